import { describe, expect, it } from 'vitest';

import { findMatches } from './live-evaluation';
import { rawPieces, rawView } from './raw-view';

const shown = (pieces: ReturnType<typeof rawPieces>) => pieces.map((p) => p.text).join('');

describe('raw view', () => {
  it('re-indents JSON and colours its parts', () => {
    const view = rawView(' {"a":[1,true,null,"x"]}');
    expect(view).toEqual({ kind: 'json', text: '{\n  "a": [\n    1,\n    true,\n    null,\n    "x"\n  ]\n}' });
    const pieces = rawPieces(view, [], 0, null);
    expect(shown(pieces)).toBe(view.text);
    const cls = (t: string) => pieces.find((p) => p.text === t)?.cls;
    expect([cls('"a"'), cls('1'), cls('true'), cls('null'), cls('"x"')]).toEqual(['key', 'number', 'boolean', 'null', 'string']);
    expect(rawView('{broken').kind).toBe('html');
  });

  it('marks matches only outside markup and highlights the selected element', () => {
    const text = '<!doctype html><div class="price">price 12</div><!-- price -->';
    const view = rawView(text);
    const matches = findMatches(view.text, 'price');
    expect(matches.length).toBe(3);
    const selectedAt = text.indexOf('<div');
    const pieces = rawPieces(view, matches, 1, { start: selectedAt, end: text.indexOf('<!--') });
    expect(shown(pieces)).toBe(text);
    // The second match is the only one in plain text: marked, and active here.
    expect(pieces.filter((p) => p.mark).map((p) => [p.text, p.mark])).toEqual([['price', 'active']]);
    expect(
      rawPieces(view, matches, 0, null)
        .filter((p) => p.mark)
        .map((p) => p.mark),
    ).toEqual(['match']);
    expect(pieces.find((p) => p.text === 'div')?.cls).toBe('tag');
    expect(pieces.find((p) => p.text === 'class')?.cls).toBe('attr');
    expect(pieces.find((p) => p.text === '"price"')?.cls).toBe('value');
    expect(pieces.find((p) => p.text === '<!-- price -->')?.cls).toBe('comment');
    expect(
      pieces
        .filter((p) => p.selected)
        .map((p) => p.text)
        .join(''),
    ).toBe('<div class="price">price 12</div>');
  });
});

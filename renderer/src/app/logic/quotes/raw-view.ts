// The coloured raw view of a downloaded text: JSON re-indented, anything else coloured as HTML,
// cut into pieces that the view writes as text nodes (the text is never parsed into the window).
import type { TextRange } from './live-evaluation';

export type RawKind = 'json' | 'html';

// JSON classes: key, string, number, boolean, null, punct; HTML classes: comment, doctype, punct,
// tag, attr, value; null is plain text (HTML) or white space (JSON).
export interface Piece {
  text: string;
  cls: string | null;
  // Plain text outside markup, where search matches are marked.
  searchable: boolean;
  mark?: 'match' | 'active';
  selected?: boolean;
}

export interface RawView {
  kind: RawKind;
  text: string;
}

// The text shown: JSON (a text beginning with "{" or "[" that parses) re-indented by two spaces,
// else the text as downloaded.
export function rawView(body: string): RawView {
  if (/^\s*[[{]/.test(body)) {
    try {
      return { kind: 'json', text: JSON.stringify(JSON.parse(body), null, 2) };
    } catch {
      // not JSON after all: shown as HTML
    }
  }
  return { kind: 'html', text: body };
}

interface Span {
  start: number;
  end: number;
  cls: string | null;
  searchable: boolean;
}

function jsonSpans(text: string): Span[] {
  const out: Span[] = [];
  const re = /("(?:[^"\\]|\\.)*")(\s*:)?|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|\b(true|false)\b|\b(null)\b|([{}[\],:])/g;
  let last = 0;
  for (const m of text.matchAll(re)) {
    if (m.index > last) out.push({ start: last, end: m.index, cls: null, searchable: false });
    if (m[1] !== undefined) {
      out.push({ start: m.index, end: m.index + m[1].length, cls: m[2] ? 'key' : 'string', searchable: true });
      if (m[2]) out.push({ start: m.index + m[1].length, end: m.index + m[0].length, cls: 'punct', searchable: false });
    } else {
      const cls = m[3] !== undefined ? 'number' : m[4] !== undefined ? 'boolean' : m[5] !== undefined ? 'null' : 'punct';
      out.push({ start: m.index, end: m.index + m[0].length, cls, searchable: cls !== 'punct' });
    }
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push({ start: last, end: text.length, cls: null, searchable: false });
  return out;
}

function htmlSpans(text: string): Span[] {
  const out: Span[] = [];
  const re = /<!--[\s\S]*?(?:-->|$)|<!doctype[^>]*>?|<\/?[A-Za-z][^\s/>]*(?:[^>"']|"[^"]*"|'[^']*')*>?/gi;
  let last = 0;
  for (const m of text.matchAll(re)) {
    if (m.index > last) out.push({ start: last, end: m.index, cls: null, searchable: true });
    const tag = m[0];
    const lower = tag.toLowerCase();
    if (lower.startsWith('<!--')) out.push({ start: m.index, end: m.index + tag.length, cls: 'comment', searchable: false });
    else if (lower.startsWith('<!doctype')) out.push({ start: m.index, end: m.index + tag.length, cls: 'doctype', searchable: false });
    else tagSpans(tag, m.index, out);
    last = m.index + tag.length;
  }
  if (last < text.length) out.push({ start: last, end: text.length, cls: null, searchable: true });
  return out;
}

function tagSpans(tag: string, at: number, out: Span[]): void {
  const re = /^(<\/?)([^\s/>]+)|([^\s=/>"']+)(?:(\s*=\s*)("[^"]*"|'[^']*'|[^\s>]+))?|(\/?>)|(\s+)|(.)/g;
  for (const m of tag.matchAll(re)) {
    let p = at + m.index;
    const push = (len: number, cls: string | null) => {
      if (len > 0) out.push({ start: p, end: p + len, cls, searchable: false });
      p += len;
    };
    if (m[1] !== undefined) {
      push(m[1].length, 'punct');
      push(m[2].length, 'tag');
    } else if (m[3] !== undefined) {
      push(m[3].length, 'attr');
      if (m[4] !== undefined) {
        push(m[4].length, 'punct');
        push(m[5].length, 'value');
      }
    } else if (m[6] !== undefined) push(m[6].length, 'punct');
    else push(m[0].length, null);
  }
}

// The view's pieces: coloured spans, search matches marked where they lie in plain text (the active
// one apart), and `selected` (a range of the shown text) highlighted.
export function rawPieces(view: RawView, matches: readonly TextRange[], active: number, selected: TextRange | null): Piece[] {
  const spans = view.kind === 'json' ? jsonSpans(view.text) : htmlSpans(view.text);
  const cuts = new Set<number>();
  const selectedCuts = selected ? [selected.start, selected.end] : [];
  const marks: { start: number; end: number; mark: 'match' | 'active' }[] = [];
  matches.forEach((m, i) => {
    marks.push({ ...m, mark: i === active ? 'active' : 'match' });
    cuts.add(m.start).add(m.end);
  });
  const sortedCuts = [...cuts].sort((a, b) => a - b);
  const out: Piece[] = [];
  let k = 0;
  let c = 0;
  for (const span of spans) {
    while (c < sortedCuts.length && sortedCuts[c] <= span.start) c++;
    const inside = selectedCuts.filter((x) => x > span.start && x < span.end);
    if (span.searchable) for (let j = c; j < sortedCuts.length && sortedCuts[j] < span.end; j++) inside.push(sortedCuts[j]);
    const points = [span.start, ...new Set(inside.sort((a, b) => a - b)), span.end];
    for (let i = 0; i + 1 < points.length; i++) {
      const start = points[i];
      const end = points[i + 1];
      const piece: Piece = { text: view.text.slice(start, end), cls: span.cls, searchable: span.searchable };
      if (span.searchable) {
        while (k < marks.length && marks[k].end <= start) k++;
        const m = marks[k];
        if (m && m.start <= start && m.end >= end) piece.mark = m.mark;
      }
      if (selected && start >= selected.start && end <= selected.end) piece.selected = true;
      out.push(piece);
    }
  }
  return out;
}

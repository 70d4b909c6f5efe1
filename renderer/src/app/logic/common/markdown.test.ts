// @vitest-environment jsdom
import createDOMPurify from 'dompurify';
import { describe, expect, it } from 'vitest';

import { allowedImageSource, helpLinkAction, kNoHelpContent, renderHelpHtml } from './markdown';

const purify = createDOMPurify(window);

function render(markdown: string): HTMLElement {
  const box = document.createElement('div');
  box.innerHTML = renderHelpHtml(markdown, purify);
  return box;
}

describe('renderHelpHtml', () => {
  it.each([
    ['a script element', 'Text\n\n<script>window.__ran = true</script>', 'script'],
    ['an onerror attribute', '<img src="data:image/png;base64,AAAA" onerror="window.__ran = true">', '[onerror]'],
    ['a javascript: link', '[click](javascript:window.__ran=true)', 'a[href^="javascript"]'],
    ['a remote image', '![x](https://example.invalid/track.png)', 'img'],
    ['an iframe', '<iframe src="https://example.invalid/"></iframe>', 'iframe'],
  ])('removes %s', (_name, markdown, selector) => {
    const box = render(markdown);
    expect(box.querySelector(selector)).toBeNull();
    expect((window as unknown as { __ran?: boolean }).__ran).toBeUndefined();
  });

  it('keeps Markdown structure, tables and images from data: URLs', () => {
    const box = render('# Title\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n![i](data:image/png;base64,AAAA)\n\n[site](https://x.invalid/)');
    expect(box.querySelector('h1')?.textContent).toBe('Title');
    expect(box.querySelectorAll('td')).toHaveLength(2);
    expect(box.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,AAAA');
    expect(box.querySelector('a')?.getAttribute('href')).toBe('https://x.invalid/');
  });

  it.each(['', '   \n\t'])('blank content %j shows the no-content paragraph', (markdown) => {
    expect(renderHelpHtml(markdown, purify)).toBe(`<p>${kNoHelpContent}</p>`);
  });
});

describe('help links and images', () => {
  it.each([
    ['https://a.invalid/x', 'open'],
    ['HTTP://a.invalid', 'open'],
    ['#section', 'ignore'],
    ['mailto:a@b.invalid', 'ignore'],
    ['file:///etc/passwd', 'ignore'],
    ['index.html', 'ignore'],
    [null, 'ignore'],
  ])('%s → %s', (href, action) => {
    expect(helpLinkAction(href)).toBe(action);
  });

  it.each([
    ['data:image/png;base64,AA', true],
    ['app://localhost/media/x.png', true],
    ['media/x.png', true],
    ['//cdn.invalid/x.png', false],
    ['https://cdn.invalid/x.png', false],
    ['javascript:alert(1)', false],
    ['data:text/html,<b>', false],
  ])('image %s allowed: %s', (src, allowed) => {
    expect(allowedImageSource(src)).toBe(allowed);
  });
});

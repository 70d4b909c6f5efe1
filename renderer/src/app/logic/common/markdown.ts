// Help text: Markdown rendered to HTML, then sanitised before it reaches the page.
import type { DOMPurify as Purifier } from 'dompurify';
import { marked } from 'marked';

export const kNoHelpContent = '(No help content available)';

// An image may come only from a data: URL or the program's own files (the app: scheme, or a path
// relative to the page); anything else is removed with its element.
export function allowedImageSource(src: string): boolean {
  const s = src.trim().toLowerCase();
  if (s.startsWith('data:image/') || s.startsWith('app:')) return true;
  if (s.startsWith('//')) return false;
  return !/^[a-z][a-z0-9+.-]*:/.test(s) && s !== '';
}

// What a click on a link in the help does: http(s) links open in the default browser, every other
// link does nothing (the page never navigates away).
export function helpLinkAction(href: string | null): 'open' | 'ignore' {
  if (!href) return 'ignore';
  return /^https?:\/\//i.test(href.trim()) ? 'open' : 'ignore';
}

const configured = new WeakSet<Purifier>();

function configure(purify: Purifier): void {
  if (configured.has(purify)) return;
  configured.add(purify);
  purify.addHook('uponSanitizeElement', (node, data) => {
    if (data.tagName === 'img') {
      const src = (node as Element).getAttribute?.('src') ?? '';
      if (!allowedImageSource(src)) (node as Element).remove();
    }
  });
}

// GitHub-flavoured Markdown to sanitised HTML: no scripts, frames, forms, event handlers or
// javascript: links; blank content gives the no-content paragraph.
export function renderHelpHtml(markdown: string | null | undefined, purify: Purifier): string {
  const text = markdown ?? '';
  if (text.trim() === '') return `<p>${kNoHelpContent}</p>`;
  configure(purify);
  const html = marked.parse(text, { gfm: true, async: false });
  return purify.sanitize(html, {
    FORBID_TAGS: ['style', 'iframe', 'frame', 'object', 'embed', 'form', 'input', 'button', 'textarea', 'select'],
    FORBID_ATTR: ['style', 'srcset'],
    ALLOW_DATA_ATTR: false,
  });
}

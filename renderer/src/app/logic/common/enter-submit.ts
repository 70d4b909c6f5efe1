// Enter in a filled-in dialog form submits it, as its primary button would.

export interface EnterKeyEvent {
  key: string;
  target: EventTarget | null;
  defaultPrevented: boolean;
  isComposing?: boolean;
  shiftKey?: boolean;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

// Input types whose own Enter means something else (a check box, a button) or that hold no text.
const kNotTextInputs = new Set(['button', 'submit', 'reset', 'checkbox', 'radio', 'file', 'image', 'range', 'color']);

// True when the key press is a plain Enter typed into a single-line text field whose own popup (a
// date or time list, a select) is closed: a multi-line field keeps Enter for its line breaks, and a
// button, toggle or open list keeps it for itself.
export function isSubmitEnter(ev: EnterKeyEvent): boolean {
  if (ev.key !== 'Enter' || ev.defaultPrevented || ev.isComposing) return false;
  if (ev.shiftKey || ev.ctrlKey || ev.altKey || ev.metaKey) return false;
  const el = ev.target as { tagName?: unknown; type?: unknown; readOnly?: unknown; getAttribute?: (n: string) => string | null } | null;
  if (el === null || typeof el.tagName !== 'string' || el.tagName.toUpperCase() !== 'INPUT') return false;
  const type = typeof el.type === 'string' ? el.type.toLowerCase() : 'text';
  if (kNotTextInputs.has(type)) return false;
  if (el.readOnly === true) return false;
  return el.getAttribute?.('aria-expanded') !== 'true';
}

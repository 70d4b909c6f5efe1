import { describe, expect, it } from 'vitest';

import { isSubmitEnter, type EnterKeyEvent } from './enter-submit';

function target(tagName: string, attrs: { type?: string; readOnly?: boolean; expanded?: string } = {}): EventTarget {
  return {
    tagName,
    type: attrs.type ?? (tagName === 'INPUT' ? 'text' : undefined),
    readOnly: attrs.readOnly ?? false,
    getAttribute: (n: string) => (n === 'aria-expanded' ? (attrs.expanded ?? null) : null),
  } as unknown as EventTarget;
}

const enter = (t: EventTarget | null, extra: Partial<EnterKeyEvent> = {}): EnterKeyEvent => ({ key: 'Enter', target: t, defaultPrevented: false, ...extra });

describe('isSubmitEnter', () => {
  it.each([
    ['a text field', enter(target('INPUT')), true],
    ['a decimal field', enter(target('input', { type: 'text' })), true],
    ['a date field with its calendar closed', enter(target('INPUT', { expanded: 'false' })), true],
    ['a time field whose list is open', enter(target('INPUT', { expanded: 'true' })), false],
    ['a multi-line field', enter(target('TEXTAREA')), false],
    ['a button', enter(target('BUTTON')), false],
    ['a check box', enter(target('INPUT', { type: 'checkbox' })), false],
    ['a read-only total', enter(target('INPUT', { readOnly: true })), false],
    ['a select', enter(target('MAT-SELECT')), false],
    ['no target', enter(null), false],
    ['an Enter already handled', enter(target('INPUT'), { defaultPrevented: true }), false],
    ['an Enter that ends a composition', enter(target('INPUT'), { isComposing: true }), false],
    ['Shift+Enter', enter(target('INPUT'), { shiftKey: true }), false],
    ['Ctrl+Enter', enter(target('INPUT'), { ctrlKey: true }), false],
    ['another key', { key: 'a', target: target('INPUT'), defaultPrevented: false }, false],
  ])('%s', (_name, ev, expected) => {
    expect(isSubmitEnter(ev)).toBe(expected);
  });
});

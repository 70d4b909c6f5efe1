import { describe, expect, it } from 'vitest';

import { StartupEventGate } from './startup-events';

interface Ev {
  readonly name: string;
  readonly n: number;
}

const dialogs = (e: Ev) => e.name === 'menu:about' || e.name === 'menu:help';

function gate() {
  const handled: string[] = [];
  const g = new StartupEventGate<Ev>((e) => handled.push(`${e.name}#${e.n}`));
  return { g, handled };
}

describe('StartupEventGate', () => {
  it('holds events until it opens, then handles the dialogs in order and every later event live', () => {
    const { g, handled } = gate();
    g.route({ name: 'menu:help', n: 1 });
    g.route({ name: 'menu:portfolio-reload', n: 2 });
    g.route({ name: 'menu:about', n: 3 });
    expect(handled).toEqual([]);
    expect(g.live).toBe(false);
    expect(g.open(dialogs, '/a.ztvdb', '/a.ztvdb')).toBe(true);
    expect(g.live).toBe(true);
    expect(handled).toEqual(['menu:help#1', 'menu:about#3']);
    g.route({ name: 'menu:portfolio-reload', n: 4 });
    expect(handled).toEqual(['menu:help#1', 'menu:about#3', 'menu:portfolio-reload#4']);
  });

  it.each([
    { name: 'nothing came, same file', events: [], own: 0, loaded: '/a', now: '/a', reload: false },
    { name: 'another file is active now', events: [], own: 0, loaded: '/a', now: '/b', reload: true },
    { name: 'a servers reload was asked for', events: ['menu:servers-reload'], own: 0, loaded: '/a', now: '/a', reload: true },
    { name: "the start-up's own switch", events: ['menu:portfolio-changed'], own: 1, loaded: '/a', now: '/a', reload: false },
    { name: 'a switch beyond its own', events: ['menu:portfolio-changed', 'menu:portfolio-changed'], own: 1, loaded: '/a', now: '/a', reload: true },
    { name: 'only dialogs', events: ['menu:about'], own: 0, loaded: null, now: null, reload: false },
  ])('answers whether the held events call for a reload: $name', ({ events, own, loaded, now, reload }) => {
    const { g } = gate();
    events.forEach((name, n) => g.route({ name, n }));
    for (let k = 0; k < own; k++) g.noteOwnSwitch();
    expect(g.open(dialogs, loaded, now)).toBe(reload);
  });

  it('counts own switches only while shut, and opens once', () => {
    const { g, handled } = gate();
    g.route({ name: 'menu:portfolio-changed', n: 1 });
    expect(g.open(dialogs, '/a', '/a')).toBe(true);
    g.noteOwnSwitch();
    expect(g.open(dialogs, '/a', '/b')).toBe(false);
    expect(handled).toEqual([]);
  });
});

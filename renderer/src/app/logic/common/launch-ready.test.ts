import { describe, expect, it } from 'vitest';

import { LaunchReady } from './launch-ready';

function harness() {
  const reports: string[] = [];
  const painted: (() => void)[] = [];
  const ready = new LaunchReady(
    () => reports.push('ready'),
    (fn) => painted.push(fn),
  );
  const paint = () => painted.splice(0).forEach((fn) => fn());
  return { ready, reports, paint };
}

describe('LaunchReady', () => {
  it.each([
    { name: 'figures before the start-up ends', steps: ['figures', 'startup:table'], paints: 1 },
    { name: 'the start-up ends before the figures', steps: ['startup:table', 'figures'], paints: 1 },
    { name: 'a start-up that opened no portfolio', steps: ['startup:none'], paints: 1 },
    // The dialog's opening is drawn too.
    { name: 'a start-up waiting in a first-start dialog', steps: ['waiting'], paints: 2 },
  ])('reports once after the paint: $name', ({ steps, paints }) => {
    const { ready, reports, paint } = harness();
    for (const step of steps) {
      expect(reports).toEqual([]);
      if (step === 'figures') ready.figures();
      else if (step === 'waiting') ready.waitingForUser();
      else ready.startup(step === 'startup:table');
    }
    for (let n = 0; n < paints; n++) {
      expect(reports).toEqual([]);
      paint();
    }
    expect(reports).toEqual(['ready']);
    ready.figures();
    ready.startup(true);
    paint();
    expect(reports).toEqual(['ready']);
  });

  it('waits for the figures of a table the start-up opened', () => {
    const { ready, reports, paint } = harness();
    ready.startup(true);
    paint();
    expect(reports).toEqual([]);
    expect(ready.reported).toBe(false);
  });
});

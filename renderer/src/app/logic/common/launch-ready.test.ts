import { describe, expect, it } from 'vitest';

import { ChartFirstDraw, LaunchReady } from './launch-ready';

// The reports sent, and the paints the test runs.
function paints() {
  const reports: string[] = [];
  const painted: (() => void)[] = [];
  const afterPaint = (fn: () => void) => void painted.push(fn);
  const paint = () => painted.splice(0).forEach((fn) => fn());
  return { reports, afterPaint, paint };
}

function harness() {
  const { reports, afterPaint, paint } = paints();
  const ready = new LaunchReady(() => reports.push('ready'), afterPaint);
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

describe('ChartFirstDraw', () => {
  function chartHarness() {
    const { reports, afterPaint, paint } = paints();
    const first = new ChartFirstDraw(() => reports.push('chart'), afterPaint);
    return { first, reports, paint };
  }

  // Steps: 'made' (the chart exists and drew), or the number of loads still running after a load began or ended.
  it.each([
    { name: 'the loads end before the chart is made', steps: [1, 0, 'made'], reported: true },
    { name: 'the chart is made while a load runs', steps: [1, 'made', 0], reported: true },
    { name: 'two loads, the older ending first', steps: ['made', 1, 2, 1, 0], reported: true },
    { name: 'a load still running', steps: ['made', 1, 2, 1], reported: false },
    { name: 'a new load began before the chart was made', steps: [1, 0, 1, 'made'], reported: false },
    { name: 'loads that ended, no chart', steps: [1, 0], reported: false },
    { name: 'a chart made before any load', steps: ['made'], reported: false },
  ] as const)('reports once after the paint: $name', ({ steps, reported }) => {
    const { first, reports, paint } = chartHarness();
    for (const step of steps) {
      if (step === 'made') first.chartMade();
      else first.loads(step);
    }
    expect(reports).toEqual([]);
    paint();
    expect(reports).toEqual(reported ? ['chart'] : []);
    // Whatever follows (the pending report, or later draws and loads), it is sent exactly once.
    first.loads(1);
    first.loads(0);
    first.chartMade();
    paint();
    expect(reports).toEqual(['chart']);
  });
});

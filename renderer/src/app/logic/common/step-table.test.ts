import { describe, expect, it } from 'vitest';

import { type Step, type StepFailure, runSteps } from './step-table';

type Behaviour = 'ok' | 'stop' | 'throw';

// A table of three steps; each row says how each step behaves and what it does on a throw.
function steps(plan: readonly [Behaviour, StepFailure][], ran: string[]): Step[] {
  return plan.map(([behaviour, onError], i) => ({
    name: `s${i + 1}`,
    onError,
    run: async () => {
      ran.push(`s${i + 1}`);
      await Promise.resolve();
      if (behaviour === 'throw') throw new Error(`boom ${i + 1}`);
      return behaviour === 'stop' ? false : undefined;
    },
  }));
}

describe('runSteps', () => {
  const cases: { name: string; plan: [Behaviour, StepFailure][]; ran: string[]; completed: boolean; endedAt: string | null; failed: string[] }[] = [
    {
      name: 'every step runs in order',
      plan: [
        ['ok', 'end'],
        ['ok', 'end'],
        ['ok', 'end'],
      ],
      ran: ['s1', 's2', 's3'],
      completed: true,
      endedAt: null,
      failed: [],
    },
    {
      name: 'a step answering false ends the table there',
      plan: [
        ['ok', 'end'],
        ['stop', 'continue'],
        ['ok', 'end'],
      ],
      ran: ['s1', 's2'],
      completed: false,
      endedAt: 's2',
      failed: [],
    },
    {
      name: 'a throw of an ending step ends the table',
      plan: [
        ['throw', 'end'],
        ['ok', 'end'],
        ['ok', 'end'],
      ],
      ran: ['s1'],
      completed: false,
      endedAt: 's1',
      failed: ['s1'],
    },
    {
      name: 'a throw of a continuing step lets the next run',
      plan: [
        ['ok', 'end'],
        ['throw', 'continue'],
        ['ok', 'end'],
      ],
      ran: ['s1', 's2', 's3'],
      completed: true,
      endedAt: null,
      failed: ['s2'],
    },
    {
      name: 'a later ending failure after a continued one',
      plan: [
        ['throw', 'continue'],
        ['throw', 'end'],
        ['ok', 'end'],
      ],
      ran: ['s1', 's2'],
      completed: false,
      endedAt: 's2',
      failed: ['s1', 's2'],
    },
  ];
  it.each(cases)('$name', async ({ plan, ran, completed, endedAt, failed }) => {
    const order: string[] = [];
    const reported: string[] = [];
    const outcome = await runSteps(steps(plan, order), (step, err) => {
      reported.push(`${step.name}: ${(err as Error).message}`);
    });
    expect(order).toEqual(ran);
    expect(outcome).toEqual({ completed, endedAt, failed });
    expect(reported).toEqual(failed.map((n) => `${n}: boom ${n.slice(1)}`));
  });

  it('waits for each step and each report before the next step starts', async () => {
    const events: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const running = runSteps(
      [
        { name: 'slow', onError: 'continue', run: async () => (await gate, events.push('slow done'), Promise.reject(new Error('late'))) },
        { name: 'next', onError: 'end', run: () => void events.push('next') },
      ],
      async () => {
        await Promise.resolve();
        events.push('reported');
      },
    );
    await Promise.resolve();
    expect(events).toEqual([]);
    release();
    await running;
    expect(events).toEqual(['slow done', 'reported', 'next']);
  });

  it('a failing report neither stops the table nor escapes', async () => {
    const order: string[] = [];
    const outcome = await runSteps(
      steps(
        [
          ['throw', 'continue'],
          ['ok', 'end'],
        ],
        order,
      ),
      () => {
        throw new Error('log down');
      },
    );
    expect(order).toEqual(['s1', 's2']);
    expect(outcome.completed).toBe(true);
  });
});

import { describe, expect, it } from 'vitest';

import { DataErrorQueue } from './error-queue';

describe('DataErrorQueue', () => {
  it.each([
    [
      'the same report within 5 s is dropped',
      [
        [0, 'a'],
        [4_999, 'a'],
      ],
      ['a'],
      0,
    ],
    [
      'the same report 6 s later while still shown is dropped as equal to the current one',
      [
        [0, 'a'],
        [6_000, 'a'],
      ],
      ['a'],
      0,
    ],
    [
      'different reports queue in order',
      [
        [0, 'a'],
        [10, 'b'],
        [20, 'c'],
      ],
      ['a'],
      2,
    ],
    [
      'a report equal to a queued one is dropped',
      [
        [0, 'a'],
        [10, 'b'],
        [20, 'c'],
        [30, 'b'],
      ],
      ['a'],
      2,
    ],
  ] as const)('%s', (_name, reports, current, waiting) => {
    let now = 0;
    const queue = new DataErrorQueue(() => now);
    for (const [at, message] of reports) {
      now = at;
      queue.report('portfolio data', message);
    }
    expect(queue.current()?.message).toBe(current[0]);
    let left = 0;
    while (queue.advance()) left++;
    expect(left).toBe(waiting);
  });

  it('after the shown error was advanced, the same error past 5 s is shown again', () => {
    let now = 0;
    const queue = new DataErrorQueue(() => now);
    queue.report('portfolio data', 'x', '/a');
    queue.advance();
    now = 5_001;
    queue.report('portfolio data', 'x', '/a');
    expect(queue.current()).toEqual({ title: 'portfolio data', message: 'x', filePath: '/a', kind: 'other' });
  });
});

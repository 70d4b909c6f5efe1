import { describe, expect, it } from 'vitest';

import { RuntimePhase } from '../contract.generated';
import { clampPercent, megabytes, runtimePhaseLabel, startsOnCancel } from './dialog-texts';

describe('dialog figures', () => {
  it.each([
    [150, 100],
    [33.4, 33],
    [33.5, 34],
    [-5, 0],
    [Number.NaN, 0],
  ])('clampPercent(%s) = %s', (input, expected) => {
    expect(clampPercent(input)).toBe(expected);
  });

  it.each([
    [RuntimePhase.downloading_archive, 'Downloading runtime...'],
    [RuntimePhase.completed, 'Completed'],
    [RuntimePhase.removing_runtime, 'Removing active runtime...'],
    [RuntimePhase.removing_backup, 'Removing runtime backup...'],
    ['unpacking_everything', 'Runtime installation'],
    ['toString', 'Runtime installation'],
    ['', 'Runtime installation'],
    [undefined, 'Runtime installation'],
  ])('phase %s', (phase, label) => {
    expect(runtimePhaseLabel(phase)).toBe(label);
  });

  it('megabytes', () => {
    expect(megabytes(1_048_576 * 41.5)).toBe('41.50 MB');
    expect(megabytes(0)).toBe('0.00 MB');
  });

  it.each([
    [undefined, undefined, true],
    ['Delete', undefined, true],
    ['Delete All', true, true],
    ['Delete', false, false],
    ['Multiply', undefined, false],
    ['Recover', undefined, false],
    ['OK', false, false],
  ])('confirm %s with cancel %s starts on Cancel: %s', (label, showCancel, expected) => {
    expect(startsOnCancel(label, showCancel)).toBe(expected);
  });
});

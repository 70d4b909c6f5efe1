import { describe, expect, it } from 'vitest';

import { OncePerFrame } from './once-per-frame';

// A fake display: frames run when the test says so.
function fakeFrames() {
  let next = 1;
  const waiting = new Map<number, () => void>();
  return {
    schedule: (cb: () => void) => (waiting.set(next, cb), next++),
    cancel: (h: number) => void waiting.delete(h),
    frame() {
      const due = [...waiting.values()];
      waiting.clear();
      due.forEach((cb) => cb());
    },
    get scheduled() {
      return waiting.size;
    },
  };
}

describe('OncePerFrame', () => {
  it('answers an idle request at once and the latest held one at the next frame', () => {
    const frames = fakeFrames();
    const ran: string[] = [];
    const keys = new OncePerFrame<string>((k) => ran.push(k), frames.schedule, frames.cancel);
    keys.push('down');
    expect(ran).toEqual(['down']);
    keys.push('up');
    keys.push('down+shift');
    expect(ran).toEqual(['down']);
    frames.frame();
    expect(ran).toEqual(['down', 'down+shift']);
    // The held request opened a frame of its own: the next one waits again.
    keys.push('up');
    expect(ran).toEqual(['down', 'down+shift']);
    frames.frame();
    expect(ran).toEqual(['down', 'down+shift', 'up']);
    // A frame with nothing held ends the holding.
    frames.frame();
    expect(frames.scheduled).toBe(0);
    keys.push('down');
    expect(ran.at(-1)).toBe('down');
  });

  it('drops what is held when stopped', () => {
    const frames = fakeFrames();
    const ran: number[] = [];
    const steps = new OncePerFrame<number>((n) => ran.push(n), frames.schedule, frames.cancel);
    steps.push(1);
    steps.push(2);
    steps.stop();
    expect(frames.scheduled).toBe(0);
    frames.frame();
    expect(ran).toEqual([1]);
    steps.push(3);
    expect(ran).toEqual([1, 3]);
  });
});

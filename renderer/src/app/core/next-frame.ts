// Resolves after the next frame's callbacks have run (before that frame is painted).
export const nextFrame = (): Promise<void> => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

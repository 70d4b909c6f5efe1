// Runs an async function from a caller that waits for nothing (a subscription, an event listener):
// its promise is let go on purpose, and a rejection reaches the page's log of unhandled rejections.
export function detached<A extends unknown[]>(run: (...args: A) => Promise<unknown>): (...args: A) => void {
  return (...args) => void run(...args);
}

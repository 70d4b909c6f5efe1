// A core call with a time limit: the call goes on, its late result is ignored.

export function withTimeout<T>(promise: Promise<T>, name: string, ms: number): Promise<T> {
  console.log(`[withTimeout] start '${name}' (${ms}ms)`);
  return new Promise<T>((resolve, reject) => {
    let settled = false;
    const timer = setTimeout(() => {
      if (settled) return;
      settled = true;
      console.warn(`[withTimeout] '${name}' timed out after ${ms}ms`);
      reject(new Error(`Operation '${name}' timed out after ${ms}ms`));
    }, ms);
    promise.then(
      (value) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        console.log(`[withTimeout] '${name}' succeeded`);
        resolve(value);
      },
      (err: unknown) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        console.warn(`[withTimeout] '${name}' failed`, err);
        reject(err);
      },
    );
  });
}

// A sequence run as a table of named steps (the frame's start-up). Each step answers whether the
// sequence goes on; a step that throws is reported with its name and then either ends the sequence
// or lets the next step run, as its row says. Steps run one at a time, in table order.

export type StepFailure = 'end' | 'continue';

export interface Step {
  readonly name: string;
  // What a throw of `run` does to the steps after it.
  readonly onError: StepFailure;
  // Resolves false to end the sequence here (nothing failed: e.g. the person quit).
  run(): Promise<boolean | void> | boolean | void;
}

export interface StepsOutcome {
  // True when every step ran and none ended the sequence (a failure allowed to continue included).
  readonly completed: boolean;
  // The step that ended the sequence, by name; null when it completed.
  readonly endedAt: string | null;
  // The steps that threw, in order.
  readonly failed: readonly string[];
}

// Runs `steps` in order. `report` hears every failure (its wait is awaited before the next step);
// a failing report is not the step's failure and never stops the table.
export async function runSteps(steps: readonly Step[], report: (step: Step, error: unknown) => Promise<void> | void): Promise<StepsOutcome> {
  const failed: string[] = [];
  for (const step of steps) {
    let goOn: boolean | void;
    try {
      goOn = await step.run();
    } catch (err) {
      failed.push(step.name);
      try {
        await report(step, err);
      } catch {
        // The report is best effort: the table's course does not depend on it.
      }
      if (step.onError === 'end') return { completed: false, endedAt: step.name, failed };
      continue;
    }
    if (goOn === false) return { completed: false, endedAt: step.name, failed };
  }
  return { completed: true, endedAt: null, failed };
}

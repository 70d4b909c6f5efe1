import { defineConfig } from 'vitest/config';

// Logic tests run in Node; a file that needs a DOM asks for jsdom in its first line.
export default defineConfig({
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // Tests change process.env.TZ; separate processes keep that to one file.
    pool: 'forks',
    // Every wait in these tests is for an outcome; the time-outs only stop a hang. A component file
    // compiles its templates in its first test, which on a loaded machine takes well over vitest's
    // default 5 s, so these bounds are far above any honest run.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});

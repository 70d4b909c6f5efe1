import { defineConfig } from 'vitest/config';

// Logic tests run in Node; a file that needs a DOM asks for jsdom in its first line.
export default defineConfig({
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // Tests change process.env.TZ; separate processes keep that to one file.
    pool: 'forks',
  },
});

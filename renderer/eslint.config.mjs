// ESLint over the interface's TypeScript and templates, its end-to-end suites and its benchmarks
// (npm run lint; ctest renderer_lint). Beside the recommended rules, the TypeScript sources get the
// type-aware ones that see what a value's type makes needless (an assertion to the type it already
// has) or unsafe (a promise left floating).
// @ts-check
import eslint from '@eslint/js';
import angular from 'angular-eslint';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  {
    files: ['src/**/*.ts'],
    extends: [eslint.configs.recommended, ...tseslint.configs.recommended, ...angular.configs.tsRecommended],
    processor: angular.processInlineTemplates,
    languageOptions: { parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname } },
    rules: {
      // The house marks a parameter it must take but does not read with a leading underscore
      // (table tests' case names, interface methods), and drops keys by destructuring them away.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', ignoreRestSiblings: true }],
      '@typescript-eslint/no-unnecessary-type-assertion': 'error',
      '@typescript-eslint/no-floating-promises': 'error',
    },
  },
  { files: ['src/**/*.html'], extends: [...angular.configs.templateRecommended] },
  {
    // The end-to-end suites and the benchmarks: modules run by Node.js, with page scripts
    // evaluated in the browser.
    files: ['e2e/**/*.mjs', 'bench/**/*.mjs'],
    extends: [eslint.configs.recommended],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
    rules: { 'no-unused-vars': ['error', { argsIgnorePattern: '^_', ignoreRestSiblings: true }] },
  },
);

// ESLint over the interface's TypeScript and templates, its end-to-end suites and its benchmarks
// (npm run lint; ctest renderer_lint). The TypeScript sources get typescript-eslint's type-aware
// recommended rules: what a value's type makes needless (an assertion to the type it already has) or
// unsafe (a promise left floating or handed where nothing waits for it, an `any` that spreads).
// @ts-check
import eslint from '@eslint/js';
import angular from 'angular-eslint';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  {
    files: ['src/**/*.ts'],
    extends: [eslint.configs.recommended, ...tseslint.configs.recommendedTypeChecked, ...angular.configs.tsRecommended],
    processor: angular.processInlineTemplates,
    languageOptions: { parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname } },
    rules: {
      // The house marks a parameter it must take but does not read with a leading underscore
      // (table tests' case names, interface methods), and drops keys by destructuring them away.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', ignoreRestSiblings: true }],
      // An async method without `await` is how a promise-returning interface is met with a value at
      // hand (the transports, the stubs).
      '@typescript-eslint/require-await': 'off',
      // Angular's validators are static functions handed over unbound by design (Validators.required).
      '@typescript-eslint/unbound-method': 'off',
      // A failure passed on as it came (a rejection's reason, a caught value) keeps its own type.
      '@typescript-eslint/prefer-promise-reject-errors': ['error', { allowThrowingUnknown: true }],
    },
  },
  {
    // Tests throw and reject with values that are no Error on purpose: the code under test must
    // cope with whatever a call throws.
    files: ['src/**/*.test.ts'],
    rules: { '@typescript-eslint/only-throw-error': 'off', '@typescript-eslint/prefer-promise-reject-errors': 'off' },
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

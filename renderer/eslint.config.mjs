// ESLint over the interface's TypeScript and templates (npm run lint; ctest renderer_lint).
// @ts-check
import eslint from '@eslint/js';
import angular from 'angular-eslint';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  {
    files: ['src/**/*.ts'],
    extends: [eslint.configs.recommended, ...tseslint.configs.recommended, ...angular.configs.tsRecommended],
    processor: angular.processInlineTemplates,
    rules: {
      // The house marks a parameter it must take but does not read with a leading underscore
      // (table tests' case names, interface methods), and drops keys by destructuring them away.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', ignoreRestSiblings: true }],
    },
  },
  { files: ['src/**/*.html'], extends: [...angular.configs.templateRecommended] },
);

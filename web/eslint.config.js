import js from '@eslint/js';
import svelte from 'eslint-plugin-svelte';
import prettier from 'eslint-config-prettier';
import globals from 'globals';

export default [
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  ...svelte.configs.recommended,
  prettier,
  ...svelte.configs.prettier,
  {
    languageOptions: { globals: { ...globals.browser } },
    rules: {
      // Lists here have no unique key (entry ids may repeat, custom fields have none): rows are
      // updated in place by position.
      'svelte/require-each-key': 'off',
    },
  },
  {
    files: ['*.config.js', 'tests/summary-reporter.js'],
    languageOptions: { globals: { ...globals.node } },
  },
];

// Lint of the page's classic scripts and of the JavaScript tooling and tests around them.
// The page's scripts share one global scope: each may use every name that a script of the page
// provides (its "Provides:" line) and the names its own "Relies on:" line takes from the others;
// any other top-level name is an accident.
'use strict';
const globals = require('globals');
const { readScripts } = require('./tools/page-scripts.js');

const scripts = readScripts();
const provided = {};
for (const s of scripts) for (const n of (s.header && s.header.provides) || []) provided[n] = 'writable';

const rules = {
  'no-undef': ['error', { typeof: false }],
  // Clashes between scripts are caught by the page test, which sees every script at once.
  'no-redeclare': ['error', { builtinGlobals: false }],
  'no-implicit-globals': ['error', { lexicalBindings: true }],
  // Globals are checked against the headers; unused private helpers are dead code.
  'no-unused-vars': ['error', { vars: 'local', args: 'none', caughtErrors: 'none' }],
};

module.exports = [
  { ignores: ['node_modules/**', 'build*/**', 'test-artifacts/**'] },
  ...scripts.map((s) => ({
    files: ['web/' + s.name],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: {
        ...globals.browser,
        // Names a script takes from the others are only read, unless a script of the page
        // provides them as shared state (the open project, the timeline selection): those stay
        // writable.
        ...Object.fromEntries(((s.header && s.header.relies) || []).map((n) => [n, 'readonly'])),
        ...provided,
      },
    },
    rules,
  })),
  {
    files: ['tests/**/*.js', 'tools/**/*.js', 'bench/**/*.js', 'eslint.config.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'commonjs', globals: { ...globals.node } },
    rules: { 'no-undef': 'error', 'no-redeclare': 'error', 'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }] },
  },
  // Browser tests hand functions to the page, where they run among its globals.
  {
    files: ['tests/e2e/**/*.js', 'tests/desktop/**/*.js', 'bench/**/*.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser, ...provided } },
  },
];

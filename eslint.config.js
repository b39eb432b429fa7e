// Lint of the page's classic scripts and of the JavaScript tooling and tests around them.
// The page's scripts share one global scope, and each is held to its header: it writes only the
// names of its own "Provides:" line and reads, besides those, only what its "Relies on:" line takes
// from the others (read-only: another script's state changes through that script's own setter).
// Any other top-level name is an accident.
'use strict';
const globals = require('globals');
const { readScripts } = require('./tools/page-scripts.js');

const scripts = readScripts();
const provided = {};
for (const s of scripts) for (const n of (s.header && s.header.provides) || []) provided[n] = 'writable';

// The globals one page script may use: the names it relies on, read-only, and its own, writable.
function headerGlobals(header) {
  const { provides = [], relies = [] } = header || {};
  return {
    ...Object.fromEntries(relies.map((n) => [n, 'readonly'])),
    ...Object.fromEntries(provides.map((n) => [n, 'writable'])),
  };
}

// Work that a newer run makes stale is dropped with one spelling, so a reader finds every guard by
// one pattern: `const at = seq` (or `++seq` when the work starts a run of its own), later
// `seq !== at` to drop and `seq === at` to go on. The other run counters read the same way.
const COUNTERS = '/^(seq|aiSeq|modelRead|previewRev)$/';
const GUARD = 'a stale-work guard reads "const at = seq" (or "++seq"), then "seq !== at" or "seq === at"';
const guards = [
  `BinaryExpression[operator=/^[!=]==?$/][right.type='Identifier'][right.name=${COUNTERS}]`,
  `BinaryExpression[operator=/^[!=]==?$/][left.type='Identifier'][left.name=${COUNTERS}][right.name!='at']`,
  `VariableDeclarator[init.type='Identifier'][init.name=${COUNTERS}][id.name!='at']`,
  `VariableDeclarator[init.type='UpdateExpression'][init.argument.name=${COUNTERS}][id.name!='at']`,
].map((selector) => ({ selector, message: GUARD }));

const rules = {
  'no-undef': ['error', { typeof: false }],
  'no-global-assign': 'error',
  'no-restricted-syntax': ['error', ...guards],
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
      globals: { ...globals.browser, ...headerGlobals(s.header) },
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

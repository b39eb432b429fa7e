// The page's scripts share one global scope. Each states what it defines there ("Provides:") and
// what it takes from the others ("Relies on:"); this test runs all of them in one realm in the
// page's order and holds every script to its header: no name defined twice, no global left out of
// or added to the header, and no `typeof` probe left for a function that a script now defines.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const espree = require('espree');
const { openPage } = require('./harness.js');
const { readScripts, placeholder } = require('../../tools/page-scripts.js');

// Probes that stay although their function exists: the call is optional by design, so the
// caller must keep working when a page is built without that script. Each entry: name -> reason.
const OPTIONAL_PROBES = {};

// Top-level let, const and class names: global, but not properties of the window.
function lexicalNames(text) {
  const ast = espree.parse(text, { ecmaVersion: 2022, sourceType: 'script' });
  const out = [];
  for (const node of ast.body) {
    if (node.type === 'VariableDeclaration' && node.kind !== 'var') {
      for (const d of node.declarations) if (d.id.type === 'Identifier') out.push(d.id.name);
    } else if (node.type === 'ClassDeclaration') {
      out.push(node.id.name);
    }
  }
  return out;
}

function probes(text) {
  return [...text.matchAll(/typeof\s+([A-Za-z_$][\w$]*)\s*[!=]==?\s*['"](function|undefined)['"]/g)].map((m) => m[1]);
}

// Runs the page and answers, per script, the globals it defined and the ones of earlier scripts it
// replaced, with any script that failed to run.
async function watch() {
  const scripts = readScripts();
  const byName = Object.fromEntries(scripts.map((s) => [s.name, s]));
  const defined = {};
  const replaced = {};
  const failed = {};
  const owner = new Map();
  const page = await openPage({
    bridge: false,
    around(name, run, w) {
      const before = new Map(Object.getOwnPropertyNames(w).map((k) => [k, Object.getOwnPropertyDescriptor(w, k)]));
      const values = new Map([...owner.keys()].map((k) => [k, w[k]]));
      try {
        run();
      } catch (e) {
        failed[name] = String(e);
      }
      // Elements with an id show up on the window too; they are the document's, not a script's.
      const own = Object.getOwnPropertyNames(w).filter((k) => !before.has(k) && !(w[k] instanceof w.Element && w.document.getElementById(k) === w[k]));
      const lexical = lexicalNames(byName[name].text);
      defined[name] = [...new Set([...own, ...lexical])];
      replaced[name] = [...values.keys()].filter((k) => w[k] !== values.get(k)).map((k) => [k, owner.get(k)]);
      for (const k of lexical) if (owner.has(k)) replaced[name].push([k, owner.get(k)]);
      for (const k of defined[name]) if (!owner.has(k)) owner.set(k, name);
    },
  });
  page.close();
  return { scripts, defined, replaced, failed, owner };
}

test('every page script keeps to its header', async (t) => {
  const { scripts, defined, replaced, failed, owner } = await watch();
  const all = new Set(owner.keys());

  await t.test('every script runs', () => {
    assert.deepEqual(failed, {});
  });

  await t.test('no global is defined by two scripts', () => {
    const clashes = Object.entries(replaced).flatMap(([name, list]) => list.map(([k, first]) => `${name} defines ${k} again (first defined by ${first})`));
    assert.deepEqual(clashes, []);
  });

  await t.test('each header names exactly the globals its script defines', () => {
    for (const s of scripts) {
      const real = defined[s.name].slice().sort();
      if (!s.header) {
        assert.ok(placeholder(s.text), `${s.name} has code but no "Provides:" / "Relies on:" header`);
        assert.deepEqual(real, [], `${s.name} defines globals without a header`);
        continue;
      }
      const said = [...new Set(s.header.provides)].sort();
      const missing = real.filter((k) => !said.includes(k));
      const extra = said.filter((k) => !real.includes(k));
      assert.deepEqual({ missing, extra }, { missing: [], extra: [] }, `${s.name}: "missing" are defined but not in its Provides line, "extra" are listed but not defined`);
    }
  });

  await t.test('a name relied on comes from another script, or is probed until that script lands', () => {
    for (const s of scripts) {
      if (!s.header) continue;
      const probed = new Set(probes(s.text));
      const own = new Set(s.header.provides);
      const unknown = s.header.relies.filter((k) => own.has(k) || (!all.has(k) && !probed.has(k)));
      assert.deepEqual(unknown, [], `${s.name} relies on names that no other script provides and that it does not probe for`);
    }
  });

  await t.test('no typeof probe waits for a function that a script now defines', () => {
    for (const s of scripts) {
      const stale = [...new Set(probes(s.text))].filter((k) => all.has(k) && !(k in OPTIONAL_PROBES));
      assert.deepEqual(stale, [], `${s.name} still probes for names that ${stale.map((k) => owner.get(k)).join(', ')} now define(s): call them directly`);
    }
  });
});

test('the header reader', async () => {
  const { readHeader, placeholder: empty } = require('../../tools/page-scripts.js');
  const cases = [
    ['// What it is.\n//\n// Provides: a, b,\n//   c\n// Relies on: x (app), y, z (tracks)\n', { provides: ['a', 'b', 'c'], relies: ['x', 'y', 'z'] }],
    ['// Provides: (nothing)\n// Relies on: (nothing)\n', { provides: [], relies: [] }],
    ['// Provides: a\n// b is not a continuation\n//  nor is this\n', { provides: ['a'], relies: [] }],
    ['// no header\n', null],
  ];
  for (const [text, want] of cases) assert.deepEqual(readHeader(text), want, text);
  assert.equal(empty('// only a comment\n/* and another */\n'), true);
  assert.equal(empty('// x\nvar a;\n'), false);
});

// Every local-storage key is spelled once, in STORAGE_KEYS; every other use reads it from there, so a
// key cannot drift between the scripts that share it.
test('local-storage keys are spelled only in STORAGE_KEYS', async () => {
  const page = await openPage({ bridge: false });
  const keys = Object.values(JSON.parse(page.ev('JSON.stringify(STORAGE_KEYS)')));
  page.close();
  const spelled = [];
  for (const s of readScripts()) {
    const texts = espree.tokenize(s.text, { ecmaVersion: 2022, loc: true }).filter((tok) => tok.type === 'String' || tok.type === 'Template');
    for (const tok of texts) {
      for (const key of keys) if (new RegExp(`(^|[^\\w])${key}([^\\w]|$)`).test(tok.value)) spelled.push(`${s.name}:${tok.loc.start.line} ${key}`);
    }
  }
  const once = keys.map((key) => spelled.filter((x) => x.endsWith(' ' + key)));
  assert.deepEqual(once.filter((list) => list.length !== 1), [], 'each key must be spelled exactly once, in STORAGE_KEYS');
});

// scripts/setup takes Node from Debian 12 (18.20) when the machine has none: every locked npm
// package must run on it. A newer release of a dev package can quietly require a newer Node.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {fileURLToPath} from 'node:url';

const DEBIAN_NODE = [18, 20, 4];

const parse = (v) => {
  const parts = v.replace(/^v/, '').split('.');
  return [0, 1, 2].map((i) => (parts[i] === undefined || /^[x*]$/i.test(parts[i]) ? 0 : Number(parts[i])));
};
const cmp = (a, b) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2];

// One comparator of a semver range: >=, >, <=, <, =, ^, ~ or a bare version.
function admits(comparator, version) {
  const m = /^(>=|<=|>|<|=|\^|~)?\s*(.+)$/.exec(comparator);
  if (!m || comparator === '*') return true;
  const [, op = '=', text] = m;
  const want = parse(text);
  const c = cmp(version, want);
  switch (op) {
    case '>=': return c >= 0;
    case '>': return c > 0;
    case '<=': return c <= 0;
    case '<': return c < 0;
    case '^': return c >= 0 && version[0] === want[0];
    case '~': return c >= 0 && version[0] === want[0] && version[1] === want[1];
    default: return text.split('.').length < 3 ? version[0] === want[0] : c === 0;
  }
}

export function satisfies(range, version) {
  return range.split('||').some((set) => {
    const comparators = set.trim().replace(/(>=|<=|>|<|=|\^|~)\s+/g, '$1').split(/\s+/).filter(Boolean);
    return comparators.every((c) => admits(c, version));
  });
}

test('the range reader', () => {
  const cases = [
    ['>=18', true], ['>= 14', true], ['>=v12.22.7', true], ['>=20', false], ['>=18.20.5', false],
    ['^18.0.0', true], ['^16.13.0 || >=18.0.0', true], ['^16 || ^20', false], ['~18.19.0', false], ['*', true],
    ['>=14 <18', false], ['18.x', true],
  ];
  for (const [range, want] of cases) assert.equal(satisfies(range, DEBIAN_NODE), want, range);
});

test("every locked package runs on Debian 12's Node", () => {
  const lock = JSON.parse(readFileSync(fileURLToPath(new URL('../../package-lock.json', import.meta.url)), 'utf8'));
  const refused = Object.entries(lock.packages)
    .filter(([, p]) => p.engines && p.engines.node && !satisfies(p.engines.node, DEBIAN_NODE))
    .map(([name, p]) => `${name}@${p.version} needs node ${p.engines.node}`);
  assert.deepEqual(refused, []);
});

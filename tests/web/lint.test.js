// The lint holds every page script to its header: it writes only its own names, reads only those and
// what its "Relies on:" line lists, and spells the stale-work guard one way. Each case plants one
// slip into a real script and expects ESLint to name the script and the name it got wrong.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ESLint } = require('eslint');

const ROOT = path.join(__dirname, '..', '..');
const eslint = new ESLint({ cwd: ROOT });

// The errors of one script with `plant` appended, as "script: message" lines.
async function errorsWith(script, plant) {
  const file = path.join(ROOT, 'web', script);
  const [result] = await eslint.lintText(fs.readFileSync(file, 'utf8') + '\n' + plant + '\n', { filePath: file });
  return result.messages.filter((m) => m.severity === 2).map((m) => `${path.basename(result.filePath)}: ${m.message}`);
}

test('the real page scripts pass the lint', async () => {
  const results = await eslint.lintFiles(['web/']);
  const errors = results.flatMap((r) => r.messages.map((m) => `${path.relative(ROOT, r.filePath)}:${m.line} ${m.message}`));
  assert.deepEqual(errors, []);
});

test('a planted slip fails the lint with the script and the name', async (t) => {
  const cases = [
    // [what, script, planted code, text the error must hold]
    ['a write of a name the script relies on', 'edit-tools.js', 'lengthOf = null;', "'lengthOf'"],
    ['a write of another script\'s state', 'assistant.js', '(() => { selected = 2; })();', "'selected'"],
    ['a write of a name the script does not rely on', 'studio.js', '(() => { aiSeq = 0; })();', "'aiSeq'"],
    ['a read of a name the script does not rely on', 'edit-tools.js', '(() => console.log(aiSeq))();', "'aiSeq'"],
    ['a read of a provided name left out of "Relies on:"', 'billing.js', '(() => console.log(current))();', "'current'"],
    ['a guard that names its run otherwise', 'billing.js', '(async () => { const mine = seq; await 0; if (seq !== mine) return; })();', 'stale-work guard'],
    ['a guard with the counter on the right', 'billing.js', '(async () => { const at = seq; await 0; if (at !== seq) return; })();', 'stale-work guard'],
  ];
  for (const [what, script, plant, name] of cases) {
    await t.test(what, async () => {
      const errors = await errorsWith(script, plant);
      assert.ok(errors.some((e) => e.startsWith(script + ':') && e.includes(name)), `${script} + ${plant}: ${JSON.stringify(errors)}`);
    });
  }
  await t.test('the guard spelled the one way passes', async () => {
    assert.deepEqual(await errorsWith('billing.js', '(async () => { const at = seq; await 0; if (seq !== at) return; })();'), []);
  });
});

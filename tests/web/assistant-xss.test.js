// Model replies and service data are outside text: drawn, they show literally, and clicking every
// button and chip they come with runs nothing of theirs.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { READY_SERVER, clip, project, openStore, openEditor, until, settle } = require('./assist-kit.js');

const J = JSON.stringify;
const EVIL = [
  '<img src=x onerror="window.__pwned=1">',
  "');window.__pwned=1;//",
  '"><svg onload="window.__pwned=1">',
  '&#39;);window.__pwned=1;(&#39;',
  '<script>window.__pwned=1</script>',
];

// Clicks every button of the element, skipping those that only leave the page.
async function clickAll(page, root) {
  for (const b of [...root.querySelectorAll('button, .chip')]) {
    if (!b.isConnected) continue;
    b.click();
    await settle(page, 2);
  }
}

test('outside text never becomes markup or handler code', async (t) => {
  const evilConf = { ...READY_SERVER, server_account: EVIL[0], api_key: EVIL[2], server_token: EVIL[1], model: EVIL[4] };
  const page = await openStore({
    conf: evilConf,
    globals: { __genPollMs: 20 },
    handlers: {
      server_data: (a) => {
        if (a.kind === 'models') return { balance: EVIL[3], items: [{ code: EVIL[1], name: EVIL[0], kind: 'image', price_unit: 1, billing_mode: 'image', min_plan_name: EVIL[2], capabilities: ['chat'], params: { ratios: [EVIL[2], '1:1'], max_count: 2 } }] };
        if (a.kind === 'templates') return { items: EVIL.map((e) => ({ category: e, name: e, description: e, prompt: e })) };
        if (a.kind === 'jobs') return { items: [] };
        return {};
      },
      generate: () => ({ job: { id: EVIL[1], status: EVIL[0], error: EVIL[2], cost: EVIL[3] } }),
      ai_chat: (a) => ({
        reply: EVIL.join(' '),
        ops: [{ op: 'caption', index: 0, text: EVIL[0] }, { op: 'remove', index: 1 }, { op: 'layerText', text: EVIL[1] }, { op: 'retime', prompt: EVIL[2] }, { op: 'generate', kind: 'image', prompt: EVIL[3] }],
        suggestions: EVIL,
        credits: EVIL[4],
        balance: EVIL[0],
        need: 'media',
      }),
      parse_chat: () => Promise.reject(EVIL[0]),
    },
  });
  t.after(() => page.close());
  page.ev(`db.projects.push(${J(project([clip('a', 5, { name: EVIL[0] }), clip('b', 5)]))})`);
  await openEditor(page);

  await t.test('editor chat: reply, plan steps, chips, cost and cards', async () => {
    await page.ev(`say(${J('改一下')})`);
    await until(page, () => !!page.document.querySelector('#props .gen-card button'));
    const text = page.ev("$('props').textContent");
    for (const e of EVIL) assert.ok(text.includes(e), e);
    assert.equal(page.document.querySelectorAll('#props img, #props svg:not(.ic), #props script').length, 0);
    await clickAll(page, page.document.getElementById('props'));
    await settle(page, 10);
    assert.equal(page.ev('window.__pwned'), undefined);
  });

  await t.test('home chat, templates and the generation panel', async () => {
    page.ev("go(0)");
    await until(page, () => page.document.querySelectorAll('#starters .starter').length === EVIL.length);
    await page.ev(`homeAsk(${J('再来')})`);
    page.ev("setGenerationMode('image_gen')");
    await until(page, () => /预估/.test(page.ev("$('genPanel').textContent")));
    page.ev(`$('prompt').value = ${J(EVIL[0])}`);
    await page.ev('homeSend()');
    await settle(page, 10);
    await page.ev('homeSend()');
    await until(page, () => page.ev('homeChat.some((m) => m.task)'));
    await settle(page, 10);
    for (const id of ['homeChat', 'starters', 'genPanel']) {
      const el = page.document.getElementById(id);
      assert.equal(el.querySelectorAll('img, svg:not(.ic), script').length, 0, id);
    }
    assert.ok(page.ev("$('homeChat').textContent").includes(EVIL[2]), 'the job error shows as text');
    await clickAll(page, page.document.getElementById('homeChat'));
    await clickAll(page, page.document.getElementById('starters'));
    page.ev('closeModal()');
    assert.equal(page.ev('window.__pwned'), undefined);
  });

  await t.test('settings page: account name and masked secrets', async () => {
    page.ev('go(8)');
    await until(page, () => !!page.document.getElementById('aiMsg'));
    await settle(page, 5);
    assert.ok(page.ev('main.textContent').includes('已登录：' + EVIL[0]));
    assert.equal(page.ev("$('aiKey').placeholder"), EVIL[2] + '（已保存，留空不修改）');
    assert.equal(page.ev("$('serverToken').placeholder"), EVIL[1] + '（已保存，留空不修改）');
    assert.equal(page.ev("$('aiModel').value"), EVIL[4]);
    assert.equal(page.document.querySelectorAll('main img, main svg:not(.ic), main script').length, 0);
    assert.equal(page.ev('aiLabel()'), 'AI 剪辑 · 澜岑账号额度');
    page.ev("aiConf.mode = 'key'");
    const el = page.document.createElement('div');
    el.innerHTML = page.ev('aiLabel()');
    assert.equal(el.textContent, 'AI 剪辑 · ' + EVIL[4]);
    assert.equal(page.ev('window.__pwned'), undefined);
  });
});

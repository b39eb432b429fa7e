// The assistant settings page: presets, sign-in and sign-out, the service model list through the back
// end, saving without losing stored values, the connection test, and the state line.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { READY_SERVER, READY_KEY, OFF, clip, project, openStore, until, settle } = require('./assist-kit.js');

const MODELS = { items: [
  { code: 'c1', name: '对话一', capabilities: ['chat'], billing_mode: 'token', price_input: 0.5, price_output: 2 },
  { code: 'v1', name: '视频一', capabilities: ['video_gen'], billing_mode: 'second', price_unit: 3 },
] };

async function openSettings(page) {
  page.ev('go(8)');
  await until(page, () => !!page.document.getElementById('aiMsg'));
  await settle(page);
}

const lastArgs = (page, cmd) => page.calls.filter((c) => c.cmd === cmd).pop().args;
const msg = (page) => page.ev("$('aiMsg').textContent");
const tick = (page, mode) => {
  const r = page.document.querySelector(`input[name=aiMode][value=${mode}]`);
  r.checked = true;
  r.dispatchEvent(new page.window.Event('change'));
};

test('key mode: presets and saving', async (t) => {
  let stored = { ...READY_KEY, base_url: 'https://llm.internal.test/v1' };
  const page = await openStore({ conf: stored, handlers: { save_ai_settings: (a) => ({ ...stored, ...a.settings, api_key: a.settings.api_key ? 'sk-****9999' : stored.api_key, ready: true }) } });
  page.handlers.ai_settings = () => stored;
  t.after(() => page.close());
  await openSettings(page);
  const doc = page.document;
  assert.equal(doc.getElementById('aiProvider').value, '0', 'no preset matches: OpenAI is shown');
  assert.equal(doc.getElementById('aiBase').value, 'https://llm.internal.test/v1', 'the stored address stays in the field');
  assert.equal(doc.getElementById('aiKey').value, '', 'secrets never go into the fields');
  assert.equal(doc.getElementById('aiKey').placeholder, 'sk-****1234（已保存，留空不修改）');
  assert.equal(doc.getElementById('keyBlock').hidden, false);
  assert.equal(doc.getElementById('serverBlock').hidden, true);
  await page.ev('saveAi(false)');
  assert.deepEqual(lastArgs(page, 'save_ai_settings').settings, { mode: 'key', provider: 'openai', base_url: 'https://llm.internal.test/v1', model: 'deepseek-chat', api_key: '', server_url: 'https://cloud.orvane.app', server_token: '' });
  assert.equal(msg(page), '已保存，AI 剪辑已开启');

  const sel = doc.getElementById('aiProvider');
  sel.selectedIndex = 4;
  sel.dispatchEvent(new page.window.Event('change'));
  assert.equal(doc.getElementById('aiBase').value, 'https://api.anthropic.com');
  doc.getElementById('aiKey').value = ' sk-new ';
  await page.ev('saveAi(false)');
  assert.equal(lastArgs(page, 'save_ai_settings').settings.provider, 'anthropic');
  assert.equal(lastArgs(page, 'save_ai_settings').settings.api_key, 'sk-new');
  assert.equal(doc.getElementById('aiKey').value, '', 'emptied after saving');

  stored = { ...READY_KEY };
  await openSettings(page);
  assert.equal(doc.getElementById('aiProvider').value, '1', 'DeepSeek matches by provider and address');

  page.handlers.save_ai_settings = () => Promise.reject('接口地址必须以 https:// 开头');
  doc.getElementById('aiKey').value = 'sk-keep';
  assert.equal(await page.ev('saveAi(false)'), false);
  assert.equal(msg(page), '接口地址必须以 https:// 开头');
  assert.equal(doc.getElementById('aiKey').value, 'sk-keep', 'a failed save keeps the typed secret');

  page.handlers.save_ai_settings = (a) => ({ ...OFF, ...a.settings, ready: false });
  tick(page, 'off');
  assert.equal(doc.getElementById('keyBlock').hidden, true);
  await page.ev('testAi()');
  assert.equal(msg(page), '先选接入方式并填完必填项');

  page.handlers.save_ai_settings = (a) => ({ ...READY_KEY, ...a.settings, ready: true });
  page.handlers.ai_chat = (a) => ({ reply: '我能帮你剪视频', ops: [], credits: 1 });
  tick(page, 'key');
  await page.ev('testAi()');
  assert.equal(msg(page), '连接成功：我能帮你剪视频（用了 1 额度）');
  assert.equal(lastArgs(page, 'ai_chat').text, '你好，用一句话介绍你能帮我做什么');
  page.handlers.ai_chat = () => Promise.reject('密钥无效');
  await page.ev('testAi()');
  assert.equal(msg(page), '连接失败：密钥无效');

  const box = doc.getElementById('cutConfirmBox');
  assert.equal(box.checked, true);
  box.checked = false;
  box.dispatchEvent(new page.window.Event('change'));
  assert.equal(page.ev("localStorage.getItem('cutConfirm')"), '0', 'written at once');
  assert.equal(page.ev('aiLabel()'), 'AI 剪辑 · deepseek-chat');
});

test('account mode: sign-in, the model list through the back end, sign-out', async (t) => {
  let stored = { ...OFF };
  const page = await openStore({
    conf: OFF,
    handlers: {
      server_login: (a) => (a.password === 'secret 1' ? (stored = { ...READY_SERVER, server_account: a.account, model: '' }) : Promise.reject('账号或密码不对')),
      server_logout: () => (stored = { ...OFF }),
      server_data: (a) => (a.kind === 'models' ? MODELS : a.kind === 'templates' ? { items: [{ name: '模板一', prompt: 'x' }] } : {}),
      save_ai_settings: (a) => ({ ...stored, ...a.settings, server_token: stored.server_token, ready: true }),
    },
  });
  page.handlers.ai_settings = () => stored;
  t.after(() => page.close());
  await openSettings(page);
  const doc = page.document;
  tick(page, 'server');
  assert.equal(doc.getElementById('serverBlock').hidden, false);
  assert.equal(doc.getElementById('serverModel').textContent, '先填写后台地址和令牌');
  doc.getElementById('serverUrl').value = ' https://svc.test ';
  doc.getElementById('serverAccount').value = ' 小林 ';
  doc.getElementById('serverPassword').value = 'wrong';
  doc.getElementById('serverPassword').dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter' }));
  await settle(page);
  assert.equal(msg(page), '账号或密码不对');
  assert.equal(doc.getElementById('serverLogin').disabled, false);
  assert.equal(doc.getElementById('serverAccount').value, ' 小林 ', 'the fields stay filled');
  assert.equal(page.calls.filter((c) => c.cmd === 'server_register').length, 0, 'Enter signs in, never registers');

  doc.getElementById('serverPassword').value = 'secret 1';
  doc.getElementById('serverPassword').dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter' }));
  await until(page, () => /登录成功/.test(msg(page)));
  assert.deepEqual(lastArgs(page, 'server_login'), { url: 'https://svc.test', account: '小林', password: 'secret 1' });
  assert.equal(msg(page), '登录成功，AI 剪辑已开启');
  assert.match(page.ev('main.textContent'), /已登录：小林/);
  assert.ok([...doc.querySelectorAll('main button')].some((b) => b.textContent === '退出登录'));
  assert.equal(doc.getElementById('serverToken').placeholder, 'odt****abcd（已保存，留空不修改）');

  await until(page, () => doc.getElementById('serverModel').options.length === 1 && doc.getElementById('serverModel').value === 'c1');
  assert.equal(doc.getElementById('serverModel').textContent, '对话一 · 输入 0.5 / 输出 2 每千 token');
  assert.equal(doc.getElementById('serverHint').textContent, '已按能力筛选模型，价格会在调用前显示。');
  const cap = doc.getElementById('serverCap');
  cap.value = 'asr';
  cap.dispatchEvent(new page.window.Event('change'));
  await settle(page);
  assert.equal(doc.getElementById('serverModel').textContent, '没有匹配模型');
  assert.equal(doc.getElementById('serverHint').textContent, '后台还没有配置该能力的模型。');

  // No model chosen: the stored one is sent, so saving never wipes it.
  page.ev("aiConf.model = 'stored-model'");
  await page.ev('saveAi(false)');
  assert.equal(lastArgs(page, 'save_ai_settings').settings.model, 'stored-model');
  assert.equal(lastArgs(page, 'save_ai_settings').settings.mode, 'server');
  cap.value = 'video_gen';
  cap.dispatchEvent(new page.window.Event('change'));
  await settle(page);
  doc.getElementById('aiModel').value = '不该发送的模型名';
  await page.ev('saveAi(false)');
  assert.equal(lastArgs(page, 'save_ai_settings').settings.model, 'v1', 'the service model, not the key block\'s model name');
  assert.equal(lastArgs(page, 'save_ai_settings').settings.server_token, '');

  // A different address or a typed token: nothing is asked for.
  const reads = () => page.calls.filter((c) => c.cmd === 'server_data' && c.args.kind === 'models').length;
  const before = reads();
  doc.getElementById('serverUrl').value = 'http://other.test';
  doc.getElementById('serverUrl').dispatchEvent(new page.window.Event('change'));
  doc.getElementById('serverUrl').value = 'https://svc.test/';
  doc.getElementById('serverToken').value = 'odt_typed';
  doc.getElementById('serverToken').dispatchEvent(new page.window.Event('change'));
  await settle(page);
  assert.equal(reads(), before);
  assert.equal(doc.getElementById('serverModel').textContent, '先填写后台地址和令牌');

  page.ev('go(0)');
  await until(page, () => page.ev('orgTemplates.length') === 1);
  assert.equal(page.ev("$('aiState').textContent"), 'AI 剪辑已开启');
  page.ev('go(8)');
  await until(page, () => !!doc.getElementById('aiMsg'));
  await page.ev('logoutServer()');
  assert.equal(msg(page), '已退出登录');
  assert.equal(page.ev('orgTemplates.length'), 0);
  assert.ok(doc.getElementById('serverAccount'));
  assert.equal(page.ev('genModels'), null);

  page.ev('go(0)');
  await until(page, () => /注册 \/ 登录使用 AI/.test(page.ev("$('aiState').textContent")));
  assert.equal(page.ev("$('aiState').textContent"), '本地规则剪辑 · 注册 / 登录使用 AI');
  assert.equal(page.ev('aiLabel()'), '本地规则 · 接入 AI 后能听懂更多说法');
  doc.querySelector('#aiState button').click();
  await until(page, () => page.document.activeElement && page.document.activeElement.id === 'serverAccount');
  assert.equal(doc.querySelector('input[name=aiMode][value=server]').checked, true);
  assert.equal(doc.getElementById('serverBlock').hidden, false);
});

// The label under the editor's composer names how the assistant is reached: it is filled whenever the
// chat tab is drawn, and again when a fresh read of the settings changes them.
test('the editor chat names the assistant in every mode', async (t) => {
  const cases = [
    ['off', OFF, '本地规则 · 接入 AI 后能听懂更多说法'],
    ['account', READY_SERVER, 'AI 剪辑 · 澜岑账号额度'],
    ['key', READY_KEY, 'AI 剪辑 · deepseek-chat'],
    ['key, a model name with markup', { ...READY_KEY, model: '<b>m</b>' }, 'AI 剪辑 · <b>m</b>'],
  ];
  for (const [mode, conf, want] of cases) {
    await t.test(mode, async () => {
      const page = await openStore({ conf, db: { projects: [project([clip('a', 4), clip('b', 5)])] } });
      t.after(() => page.close());
      const label = () => page.document.getElementById('aiLabel');
      await until(page, () => !!label() && label().textContent !== '');
      await settle(page);
      assert.equal(label().textContent, want, 'after start-up');
      assert.equal(label().children.length, 0, 'the label holds text only');
      page.ev('inspector(1); inspector(0)');
      assert.equal(label().textContent, want, 'after the chat tab is drawn again');
    });
  }
  await t.test('a change of the settings while the editor is open', async () => {
    const page = await openStore({ conf: OFF, db: { projects: [project([clip('a', 4)])] } });
    t.after(() => page.close());
    await until(page, () => !!page.document.getElementById('aiLabel'));
    await settle(page);
    page.handlers.ai_settings = () => READY_SERVER;
    await page.ev('loadAiConf()');
    assert.equal(page.document.getElementById('aiLabel').textContent, 'AI 剪辑 · 澜岑账号额度');
  });
});

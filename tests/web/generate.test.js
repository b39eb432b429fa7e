// Generation: the panel's estimates and refusals, submission, polling, claiming an uncertain job,
// saving results, resuming after a restart, and the chat cut that must keep live cards.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { READY_SERVER, OFF, clip, project, openStore, openEditor, until, settle } = require('./assist-kit.js');

const J = JSON.stringify;
const IMG = { code: 'img1', name: '图一', kind: 'image', price_unit: 2, billing_mode: 'image', params: { ratios: ['1:1', '9:16', '16:9'], max_count: 4, max_refs: 3 } };
const VID = { code: 'vid1', name: '视一', kind: 'video', price_unit: 3, billing_mode: 'second', params: { ratios: ['16:9', '9:16'], resolutions: ['720p', '1080p'], res_multiplier: { '1080p': 1.5 }, first_last: true } };

// A fake cloud: models, jobs that run for `steps` polls, and result files.
function cloud(page, options = {}) {
  const s = { balance: 100, items: [IMG, VID], jobs: {}, next: 1, steps: 1, outputs: 1, ...options };
  page.handlers.server_data = (a) => {
    if (a.kind === 'models') return JSON.parse(J({ balance: s.balance, items: s.items }));
    if (a.kind === 'jobs') return { items: s.jobList ? s.jobList() : [] };
    return {};
  };
  page.handlers.generate = (a) => {
    if (s.generate) return s.generate(a);
    const id = 'j' + s.next++;
    s.jobs[id] = { left: s.steps, req: a.req };
    return { job: { id, status: 'running', cost: 2 }, balance: s.balance };
  };
  page.handlers.generation_job = (a) => {
    if (s.poll) return s.poll(a);
    const j = s.jobs[a.id];
    if (!j) return Promise.reject('没有这个任务');
    if (j.left-- > 0) return { job: { id: a.id, status: 'running' } };
    return { job: { id: a.id, status: 'succeeded', cost: 2, outputs: Array.from({ length: s.outputs }, (_, k) => ({ url: 'https://files.test/' + a.id + '/' + k })) }, balance: s.balance - 2 };
  };
  let saved = 0;
  page.handlers.save_generated = (a) => (s.save ? s.save(a) : { id: 'gen-' + ++saved, kind: a.kind });
  return s;
}

const count = (page, cmd) => page.calls.filter((c) => c.cmd === cmd).length;
const panel = (page) => page.ev("$('genPanel').textContent");

// Opens the home page in a generation mode and waits for the fresh model read that entering it starts.
async function home(page, mode) {
  const reads = () => page.calls.filter((c) => c.cmd === 'server_data' && c.args.kind === 'models').length;
  const before = reads();
  page.ev(`go(0); setGenerationMode(${J(mode)})`);
  await until(page, () => reads() > before);
  await settle(page);
}

async function send(page, text) {
  page.ev(`$('prompt').value = ${J(text)}`);
  await page.ev('homeSend()');
  await settle(page);
}

test('panel: estimates, ranges and refusals before anything is sent', async (t) => {
  const page = await openStore({ conf: READY_SERVER, globals: { __genPollMs: 20 } });
  t.after(() => page.close());
  const s = cloud(page);

  await t.test('a video model without a duration range offers 4 to 12 seconds with 5 chosen', async () => {
    await home(page, 'video_gen');
    const selects = [...page.document.querySelectorAll('#genPanel select')];
    const dur = selects[selects.length - 1];
    assert.deepEqual([...dur.options].map((o) => o.textContent), ['4 秒', '5 秒', '6 秒', '7 秒', '8 秒', '9 秒', '10 秒', '11 秒', '12 秒']);
    assert.equal(dur.value, '5');
    assert.match(panel(page), /预估 15 积分 · 余额 100/);
    const res = selects[2];
    res.value = '1080p';
    res.dispatchEvent(new page.window.Event('change'));
    assert.match(panel(page), /预估 23 积分/, '3 × 5 s × 1.5 = 22.5, rounded up');
    assert.equal(page.ev("$('genCost').textContent"), '约 23 积分');
    assert.match(panel(page), /首帧/);
  });

  await t.test('binary noise does not round an exact price up', async () => {
    s.items = [{ ...VID, price_unit: 5, params: { ...VID.params, resolutions: ['720p'], res_multiplier: { '720p': 1.1 } } }];
    s.balance = 55;
    page.ev('genModelsAt = 0');
    await home(page, 'video_gen');
    const selects = [...page.document.querySelectorAll('#genPanel select')];
    const dur = selects[selects.length - 1];
    dur.value = '10';
    dur.dispatchEvent(new page.window.Event('change'));
    assert.match(panel(page), /预估 55 积分 · 余额 55/);
    assert.doesNotMatch(panel(page), /积分不足/);
    s.balance = 54;
    await home(page, 'video_gen');
    const again = [...page.document.querySelectorAll('#genPanel select')];
    again[again.length - 1].value = '10';
    again[again.length - 1].dispatchEvent(new page.window.Event('change'));
    assert.match(panel(page), /积分不足/);
    assert.ok([...page.document.querySelectorAll('#genPanel button')].some((b) => b.textContent === '去充值'));
    s.items = [IMG, VID];
    s.balance = 100;
  });

  await t.test('no image model, signed out, locked models', async () => {
    s.items = [VID];
    await home(page, 'image_gen');
    assert.match(panel(page), /后台还没有可用的图片模型，请联系老师或企业。/);
    s.items = [{ ...IMG, locked: true, min_plan_name: '创作者版' }];
    await home(page, 'image_gen');
    assert.match(panel(page), /这个模型需要 创作者版 套餐。/);
    await send(page, '一只猫');
    await until(page, () => /没有提交/.test(panel(page)));
    assert.match(panel(page), /这个模型需要 创作者版 套餐，没有提交。/);
    assert.equal(page.ev("$('prompt').value"), '一只猫', 'the text stays');
    s.items = [IMG, VID];
    page.handlers.ai_settings = () => OFF;
    page.ev("go(0); setGenerationMode('image_gen')");
    await settle(page);
    assert.match(panel(page), /生成图片和视频需要先在设置里登录澜岑账号。/);
    await send(page, '一只猫');
    assert.match(panel(page), /还没有登录澜岑账号，没有提交。/);
    assert.equal(count(page, 'generate'), 0);
    page.handlers.ai_settings = () => READY_SERVER;
    page.ev(`aiConf = ${J(READY_SERVER)}`);
  });

  await t.test('a changed price refuses the send and keeps the text; sending again submits', async () => {
    await home(page, 'image_gen');
    s.items = [{ ...IMG, price_unit: 3 }];
    await send(page, '海边日落');
    assert.match(panel(page), /模型或价格有变化，没有提交。确认后再发送一次。/);
    assert.equal(page.ev("$('prompt').value"), '海边日落');
    assert.equal(count(page, 'generate'), 0);
    await send(page, '海边日落');
    assert.equal(count(page, 'generate'), 1);
    assert.equal(page.ev("$('prompt').value"), '');
  });

  await t.test('Enter twice quickly submits once', async () => {
    await home(page, 'image_gen');
    const before = count(page, 'generate');
    page.ev("$('prompt').value = '两次回车'");
    const enter = () => page.document.getElementById('prompt').dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    enter();
    enter();
    await until(page, () => count(page, 'generate') > before);
    await settle(page, 20);
    assert.equal(count(page, 'generate'), before + 1);
  });

  await t.test('reference images: type, size and the total', async () => {
    await home(page, 'image_gen');
    const png = (bytes, name = 'a.png', type = 'image/png') => new page.window.File([new Uint8Array(bytes)], name, { type });
    const input = page.document.querySelector('#genPanel input[type=file]');
    const choose = async (files) => {
      Object.defineProperty(input, 'files', { value: files, configurable: true });
      input.dispatchEvent(new page.window.Event('change'));
      await settle(page, 10);
    };
    await choose([png(10, 'a.gif', 'image/gif')]);
    assert.match(panel(page), /参考图只支持 PNG、JPG、WebP。/);
    await choose([png(6 * 1024 * 1024, '大图.png')]);
    assert.match(panel(page), /「大图.png」超过 5MB，请压缩后再添加。/);
    const five = 5 * 1024 * 1024;
    const again = page.document.querySelector('#genPanel input[type=file]');
    Object.defineProperty(again, 'files', { value: [png(five, '1.png'), png(five, '2.png'), png(five, '3.png')], configurable: true });
    again.dispatchEvent(new page.window.Event('change'));
    await until(page, () => page.document.querySelectorAll('#genPanel img.gen-ref').length === 3, 20000);
    const before = count(page, 'generate');
    await send(page, '三张参考图');
    assert.match(panel(page), /参考图合计太大（约 11MB 以内），请压缩或少传几张。没有提交。/);
    assert.equal(count(page, 'generate'), before);
    page.ev("for (const b of [...document.querySelectorAll('#genPanel button')].filter((b) => b.textContent === '移除')) b.click()");
  });
});

test('a job from submission to the saved result', async (t) => {
  const page = await openStore({ conf: READY_SERVER, globals: { __genPollMs: 20 } });
  t.after(() => page.close());
  const s = cloud(page, { steps: 2 });
  const task = () => JSON.parse(page.ev('JSON.stringify(homeChat.filter((m) => m.task).pop().task)'));
  const card = () => page.ev("[...document.querySelectorAll('#homeChat .gen-card')].pop().textContent");

  await t.test('submit → running → succeeded → saved', async () => {
    await home(page, 'image_gen');
    await send(page, '海边日落 <b>');
    assert.deepEqual(page.calls.find((c) => c.cmd === 'generate').args.req, { model: 'img1', prompt: '海边日落 <b>', ratio: '16:9', n: 1 });
    assert.equal(page.ev('homeChat[0].text'), '海边日落 <b>');
    assert.equal(page.ev('homeChat[1].text'), '生成图片：海边日落 <b>');
    await until(page, () => task().saved === true);
    const t1 = task();
    assert.equal(t1.status, 'succeeded');
    assert.equal(t1.jobId, 'j1');
    assert.deepEqual(t1.assets.map((a) => a.name), ['图片 · 海边日落 <b>']);
    assert.deepEqual(JSON.parse(page.ev('JSON.stringify(db.assets[0])')), { kind: 6, id: 'gen-1', name: '图片 · 海边日落 <b>' });
    assert.match(card(), /生成成功 · 用了 2 积分/);
    assert.match(card(), /已存进素材库。/);
    assert.equal(page.document.querySelector('#homeChat b b'), null, 'the prompt is text');
    const stored = JSON.parse(page.ev("localStorage.getItem('orvaneHomeTasks')"));
    assert.equal(stored.length, 1);
    assert.equal(stored[0].task.saved, true);
  });

  await t.test('five failed polls stop watching; 继续查看 polls at once', async () => {
    let fail = true;
    s.poll = (a) => (fail ? Promise.reject('网络不通') : { job: { id: a.id, status: 'running' } });
    await send(page, '五次失败');
    await until(page, () => task().stopped === true);
    assert.equal(task().fails, 5);
    assert.match(card(), /已停止查看，任务仍在后台进行。/);
    assert.match(card(), /查询失败：网络不通/);
    const polls = count(page, 'generation_job');
    await new Promise((r) => setTimeout(r, 80));
    assert.equal(count(page, 'generation_job'), polls, 'no more polls');
    fail = false;
    const btn = [...page.document.querySelectorAll('#homeChat button')].filter((b) => b.textContent === '继续查看').pop();
    btn.click();
    assert.equal(count(page, 'generation_job'), polls + 1, 'polled at once');
    await settle(page);
    assert.equal(task().fails, 0);
    assert.equal(task().stopped, false);
    [...page.document.querySelectorAll('#homeChat button')].filter((b) => b.textContent === '停止查看').pop().click();
    s.poll = null;
  });

  await t.test('an uncertain submission is claimed from the job list, skipping taken ids', async () => {
    s.generate = () => Promise.reject('没收到后台的回应：连接超时');
    await send(page, '夜景');
    assert.equal(task().status, 'unknown');
    assert.match(card(), /没收到后台的回应：连接超时/);
    assert.ok(card().includes('查一下结果'));
    const at = task().submittedAt;
    page.ev("localStorage.setItem('orvaneRemovedJobs', JSON.stringify(['gone']))");
    const other = page.ev('homeChat.find((m) => m.task && m.task.jobId).task.jobId');
    const job = (id, extra) => ({ id, kind: 'image', model: 'img1', prompt: '夜景', created_at: at - 30000, ...extra });
    s.jobList = () => [job('gone'), job(other), job('late', { created_at: at + 700000 }), job('wrong', { prompt: '夜景 ' }), job('mine', { created_at: new Date(at - 30000).toISOString() })];
    s.jobs.mine = { left: 0 };
    [...page.document.querySelectorAll('#homeChat button')].filter((b) => b.textContent === '查一下结果').pop().click();
    await until(page, () => task().saved === true);
    assert.equal(task().jobId, 'mine');
    assert.equal(count(page, 'generate'), 3, 'nothing was sent again');

    s.jobList = () => [];
    await send(page, '夜景');
    [...page.document.querySelectorAll('#homeChat button')].filter((b) => b.textContent === '查一下结果').pop().click();
    await until(page, () => /后台暂时没有/.test(task().error || ''));
    assert.equal(task().error, '后台暂时没有这次任务的记录。可以稍后再查；确认没有扣积分后再重新生成。');
    s.jobList = () => Promise.reject('读不到');
    page.handlers.server_data = ((orig) => (a) => (a.kind === 'jobs' ? Promise.reject('读不到') : orig(a)))(page.handlers.server_data);
    [...page.document.querySelectorAll('#homeChat button')].filter((b) => b.textContent === '查一下结果').pop().click();
    await until(page, () => /查询失败/.test(task().error || ''));
    assert.equal(task().error, '查询失败：读不到');
    cloud(page, { steps: 0 });
  });

  await t.test('a save interrupted at output 2 of 3 continues from there', async () => {
    const s2 = cloud(page, { steps: 0, outputs: 3 });
    let n = 0;
    const urls = [];
    const keys = [];
    s2.save = (a) => {
      urls.push(a.output.url);
      keys.push([a.job, a.index]);
      if (++n === 2) return Promise.reject('磁盘已满');
      return { id: 'gen-x' + n, kind: 'image' };
    };
    await send(page, '三张');
    await until(page, () => !!task().saveError);
    assert.equal(task().assets.length, 1);
    assert.match(card(), /生成成功，但存进素材库失败：磁盘已满/);
    [...page.document.querySelectorAll('#homeChat button')].filter((b) => b.textContent === '重新保存').pop().click();
    await until(page, () => task().saved === true);
    assert.deepEqual(urls.map((u) => u.split('/').pop()), ['0', '1', '1', '2']);
    // Each save names its job and output, so the back end knows a repeat of one it already kept.
    const job = task().jobId;
    assert.deepEqual(keys, [[job, 0], [job, 1], [job, 1], [job, 2]]);
    assert.deepEqual(task().assets.map((a) => a.name), ['图片 · 三张 1', '图片 · 三张 2', '图片 · 三张 3']);
  });

  await t.test('a failed submission shows its reason and offers top-up only for the user\'s own credit', async () => {
    const s3 = cloud(page);
    s3.generate = () => Promise.reject('积分不足');
    await send(page, '贵的');
    assert.equal(task().status, 'failed');
    assert.match(card(), /生成失败：积分不足没有扣积分。/);
    assert.ok([...page.document.querySelectorAll('#homeChat .gen-card')].pop().textContent.includes('去充值'));
    s3.generate = () => Promise.reject('企业额度不足');
    await send(page, '贵的');
    assert.ok(!card().includes('去充值'));
    [...page.document.querySelectorAll('#homeChat button')].filter((b) => b.textContent === '再试一次').pop().click();
    assert.equal(page.ev("$('prompt').value"), '贵的');
    assert.equal(page.ev('generationMode'), 'image_gen');
  });

  await t.test('removing a home card remembers its job id', async () => {
    page.ev("localStorage.setItem('orvaneRemovedJobs', '[]')");
    const before = page.ev('homeChat.length');
    const id = page.ev('homeChat.find((m) => m.task && m.task.saved).task.jobId');
    const cardEl = [...page.document.querySelectorAll('#homeChat .gen-card')].find((el) => el.textContent.includes('已存进素材库'));
    [...cardEl.querySelectorAll('button')].find((b) => b.textContent === '移除卡片').click();
    assert.equal(page.ev('homeChat.length'), before - 2, 'the task and the user line before it');
    assert.deepEqual(JSON.parse(page.ev("localStorage.getItem('orvaneRemovedJobs')")), [id]);
  });

  await t.test('an image result on the home page becomes a project from a still clip', async () => {
    page.handlers.image_clip = (a) => {
      assert.equal(a.seconds, 5);
      return { id: 'still-1', d: 5 };
    };
    cloud(page, { steps: 0 });
    page.ev("setGenerationMode('image_gen')");
    await send(page, '竖版海报');
    await until(page, () => task().saved === true);
    const use = [...page.document.querySelectorAll('#homeChat button')].filter((b) => b.textContent === '用它开始剪辑').pop();
    page.ev(`(() => { if (typeof edit !== 'function') { globalThis.__opened = []; globalThis.edit = (i) => __opened.push(i); } })()`);
    use.click();
    await until(page, () => page.ev('db.projects.length') === 1);
    const p = JSON.parse(page.ev('JSON.stringify(db.projects[0])'));
    assert.ok(p.name.startsWith('静帧 · '));
    assert.deepEqual(p.clips, [{ id: 'still-1', name: p.name, d: 5, start: 0, end: 5 }]);
    assert.ok(p.chat.every((m) => m.task), 'the home task messages came along');
    assert.equal(page.ev('homeChat.length'), 0);
    assert.equal(page.ev("localStorage.getItem('orvaneHomeTasks')"), '[]');
    assert.equal(page.ev('db.assets[0].name'), p.name);
  });
});

test('assistant proposals wait for the user', async (t) => {
  const page = await openStore({ conf: READY_SERVER, globals: { __genPollMs: 20 } });
  t.after(() => page.close());
  const s = cloud(page, { steps: 0 });
  page.ev("go(0); homeChat.push(askGeneration({ op: 'generate', kind: 'image', prompt: '<img src=x onerror=\"window.__pwned=1\">', ratio: '9:16' })); showHomeChat()");
  await until(page, () => /模型：图一/.test(page.ev("$('homeChat').textContent")));
  const text = () => page.ev("$('homeChat').textContent");
  assert.match(text(), /AI 想生成一张图片/);
  assert.match(text(), /参数：9:16 · 1 张/);
  assert.match(text(), /预估 2 积分 · 余额 100/);
  assert.equal(page.document.querySelector('#homeChat img'), null);
  s.items = [{ ...IMG, price_unit: 4 }];
  const allow = () => [...page.document.querySelectorAll('#homeChat button')].find((b) => b.textContent === '允许生成').click();
  allow();
  await until(page, () => /模型或价格有变化/.test(text()));
  assert.match(text(), /模型或价格有变化，没有提交。确认后再点一次。/);
  assert.equal(count(page, 'generate'), 0);
  allow();
  await until(page, () => count(page, 'generate') === 1);
  assert.equal(page.calls.find((c) => c.cmd === 'generate').args.req.ratio, '9:16');
  await until(page, () => page.ev('homeChat[0].task && homeChat[0].task.saved') === true);
  assert.equal(page.ev('homeChat[0].text'), '生成图片：<img src=x onerror="window.__pwned=1">');
  assert.equal(page.ev('window.__pwned'), undefined);

  page.ev("homeChat.push(askGeneration({ op: 'generate', kind: 'video', prompt: '不要' })); showHomeChat()");
  await until(page, () => /AI 想生成一段视频/.test(text()));
  [...page.document.querySelectorAll('#homeChat button')].filter((b) => b.textContent === '拒绝').pop().click();
  assert.match(text(), /已拒绝，没有生成，也没有扣积分。/);
  assert.equal(count(page, 'generate'), 1);
});

test('restart: submitting becomes uncertain, running is polled at once', async (t) => {
  const base = { kind: 'image', model: 'img1', modelName: '图一', prompt: 'p', params: { ratio: '1:1', n: 1 }, cost: 2, assets: [], hadRefs: false, submittedAt: 1, error: null, pollError: null, fails: 0, stopped: false, saveError: null, saved: false };
  const tasks = [
    { role: 'bot', text: '生成图片：p', task: { ...base, uid: 'ga', status: 'submitting', jobId: null } },
    { role: 'bot', text: '生成图片：p', task: { ...base, uid: 'gb', status: 'running', jobId: 7 } },
  ];
  const p = project([clip('a', 5)], { chat: [{ role: 'bot', text: 'x', task: { ...base, uid: 'gc', status: 'succeeded', jobId: 'j9' } }] });
  const page = await openStore({ conf: READY_SERVER, globals: { __genPollMs: 20 }, local: { orvaneHomeTasks: J(tasks) }, db: { projects: [p] }, handlers: { generation_job: (a) => ({ job: { id: a.id, status: 'running' } }) } });
  t.after(() => page.close());
  assert.equal(page.ev('homeChat[0].task.status'), 'unknown');
  assert.equal(page.ev('homeChat[0].task.error'), '提交时软件关闭了，这次生成可能已经提交。请先查结果，不要重复提交。');
  const ids = page.calls.filter((c) => c.cmd === 'generation_job').map((c) => c.args.id);
  assert.deepEqual(ids.slice(0, 2).sort(), [7, 'j9'].sort(), 'the job id is passed as the service gave it');
});

test('the editor chat cut keeps live generation cards', async (t) => {
  const page = await openStore({ conf: READY_SERVER, globals: { __genPollMs: 20 } });
  t.after(() => page.close());
  cloud(page, { steps: 1000 });
  const live = { uid: 'glive', kind: 'image', model: 'img1', modelName: '图一', prompt: '旧的', params: { ratio: '1:1', n: 1 }, cost: 2, status: 'running', jobId: 'jlive', assets: [], submittedAt: 1, fails: 0, stopped: true, saved: false };
  const done = { ...live, uid: 'gdone', status: 'failed', jobId: 'jdone' };
  const chat = [{ role: 'bot', text: '生成图片：旧的', task: live }, { role: 'bot', text: '生成图片：旧的', task: done }];
  for (let k = 0; k < 58; k++) chat.push({ role: k % 2 ? 'bot' : 'user', text: '第 ' + k + ' 句' });
  page.ev(`db.projects.push(${J(project([clip('a', 5)], { chat }))})`);
  await openEditor(page);
  page.ev("setGenerationMode('image_gen')");
  await until(page, () => /预估/.test(panel(page)));
  page.ev("$('say').value = '新的一张'");
  await page.ev('composerSend()');
  await settle(page);
  const kept = JSON.parse(page.ev('JSON.stringify(current.chat)'));
  assert.equal(kept.length, 61, 'the last 60 plus the live card');
  assert.equal(kept[0].task.uid, 'glive');
  assert.ok(!kept.some((m) => m.task && m.task.uid === 'gdone'));
  assert.equal(kept[kept.length - 1].task.prompt, '新的一张');
  assert.deepEqual(JSON.parse(page.ev("localStorage.getItem('orvaneRemovedJobs')")), ['jdone'], 'only the finished card\'s job is remembered');
});

test('the chat cut keeps every unfinished task and pending card, and drops the rest', async (t) => {
  const page = await openStore({ conf: READY_SERVER, globals: { __genPollMs: 20 } });
  t.after(() => page.close());
  const task = (uid, status, saved) => ({ uid, kind: 'image', status, jobId: 'j' + uid, saved, assets: [] });
  // [message, kept by the cut]
  const cases = [
    [{ role: 'bot', text: '生成', task: task('sub', 'submitting', false) }, true],
    [{ role: 'bot', text: '生成', task: task('run', 'running', false) }, true],
    [{ role: 'bot', text: '生成', task: task('unk', 'unknown', false) }, true],
    [{ role: 'bot', text: '生成', task: task('unsaved', 'succeeded', false) }, true],
    [{ role: 'bot', text: '生成', task: task('saved', 'succeeded', true) }, false],
    [{ role: 'bot', text: '生成', task: task('fail', 'failed', false) }, false],
    [{ role: 'bot', text: '要生成图片，需要你确认。', gen: { state: 'pending', prompt: 'p' } }, true],
    [{ role: 'bot', text: '要生成图片，需要你确认。', gen: { state: 'cancelled', prompt: 'p' } }, false],
    [{ role: 'user', text: '旧的一句' }, false],
  ];
  const chat = cases.map(([m]) => m);
  for (let k = 0; k < 60; k++) chat.push({ role: k % 2 ? 'bot' : 'user', text: '第 ' + k + ' 句' });
  const kept = JSON.parse(page.ev(`(() => { const c = ${J(chat)}; cutChat(c); return JSON.stringify(c); })()`));
  const want = cases.filter(([, keep]) => keep).map(([m]) => m);
  assert.deepEqual(kept.slice(0, want.length), want, 'the live ones stay, in their order');
  assert.equal(kept.length, want.length + 60, 'and the last 60');
  assert.equal(kept[want.length].text, '第 0 句');
});

test('generation is not offered without the account', async (t) => {
  const page = await openStore({ conf: OFF, globals: { __genPollMs: 20 } });
  t.after(() => page.close());
  page.ev("go(0); setGenerationMode('video_gen')");
  assert.match(panel(page), /生成图片和视频需要先在设置里登录澜岑账号。/);
  assert.equal(page.ev("$('prompt').placeholder"), '描述想生成的视频，回车直接生成并扣积分');
  assert.equal(page.ev("$('starters').hidden"), true, 'the examples are hidden in a generation mode');
  page.ev("setGenerationMode('agent')");
  assert.equal(page.ev("$('genPanel').hidden"), true);
  assert.equal(count(page, 'server_data'), 0);
});

// The cloud account and generation through the page, against the test host (its own private
// keyring) and the fake cloud service on 127.0.0.1: sign-in on the settings page and its refusals,
// the model list, generated images and a video polled to their end and saved into the library, an
// assistant's proposal, lost answers and reloads mid-way, sign-out, and no request from the browser
// itself to the cloud. The cases run as one session in order: later ones use the earlier sign-in.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, tempHome, startHost, openPage, screenshot } = require('./helpers.js');

const SETTINGS_PAGE = 8;
const PROMPT = '一只橘猫坐在窗台上看雨，水彩风格';
// A result file of the fake cloud is chosen by the model code ("url:<file>").
const IMAGE_MODEL = {
  code: 'url:a.png', name: '水彩图片', kind: 'image', locked: false, min_plan_name: null, price_unit: 10, billing_mode: 'image',
  params: { ratios: ['1:1', '16:9'], max_count: 2 }, capabilities: ['image_gen'],
};
// An inline result ("b64:<file>"), priced per second with a factor for 1080p.
const VIDEO_MODEL = {
  code: 'b64:a.mp4', name: '短片模型', kind: 'video', locked: false, min_plan_name: null, price_unit: 3, billing_mode: 'second',
  params: { ratios: ['16:9', '9:16'], resolutions: ['720p', '1080p'], res_multiplier: { '1080p': 1.5 }, duration: { min: 4, max: 8, default: 5 } },
  capabilities: ['video_gen'],
};
const CHAT_MODEL = { code: 'chat-1', name: '对话模型', kind: 'chat', billing_mode: 'token', price_input: 1, price_output: 2, capabilities: ['chat'] };

async function peerCall(peer, route, body) {
  const res = await fetch(peer.url + route, body === undefined ? {} : { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  assert.equal(res.status, 200, route);
  return res.json();
}

function headerOf(logged, name) {
  const pair = logged.headers.find(([k]) => k.toLowerCase() === name);
  return pair ? pair[1] : undefined;
}

let browser;
let peer;
test.before(async () => {
  browser = await launch();
  const fake = await import('../support/fake-peer.mjs');
  (await import('../support/fake-cloud.mjs')).install(fake.addRoute);
  peer = await fake.startPeer({ bind: '127.0.0.1' });
});
test.after(async () => {
  if (browser) await browser.close();
  if (peer) await peer.close();
});

test('the cloud account and image generation through the page', async (t) => {
  await peerCall(peer, '/__config', { models: [CHAT_MODEL, IMAGE_MODEL, VIDEO_MODEL] });
  const home = tempHome();
  const host = await startHost(home);
  t.after(async () => {
    await host.stop();
    fs.rmSync(home, { recursive: true, force: true });
  });
  const data = path.join(home, 'data', 'app.orvane.studio');
  const cloud = new URL(peer.url);

  // Every request the browser makes, whatever page or script made it; jobs are polled a few times
  // a second.
  const browserRequests = [];
  const { page, errors, context } = await openPage(browser, host.url, async (ctx) => {
    ctx.on('request', (r) => browserRequests.push(r.url()));
    await ctx.addInitScript(() => {
      window.__genPollMs = 150;
    });
  });
  t.after(() => context.close());
  await page.waitForSelector('#side nav button');
  let generated = null;

  await t.test('signing in on the settings page goes through the back end and keeps the token out of the settings file', async () => {
    await page.locator('#side nav button').nth(SETTINGS_PAGE).click();
    await page.waitForSelector('input[name="aiMode"]');
    assert.equal(await page.locator('#serverBlock').isHidden(), true, 'mode "off" shows no account block');
    await page.locator('input[name="aiMode"][value="server"]').check();
    assert.equal(await page.locator('#serverBlock').isVisible(), true);
    // Refusals show the back end's text, keep what was typed and leave the button usable.
    const refusals = [
      ['a wrong password', peer.url, '小林', 'wrong-pass-1', '账号或密码错误'],
      ['a blank account', peer.url, '   ', 'secret-pass-1', '请填写后台地址、账号和密码'],
      ['a plain http address elsewhere', 'http://example.com', '小林', 'secret-pass-1', '接口地址要以 https:// 开头（本机调试可以用 http://127.0.0.1）'],
    ];
    for (const [what, url, account, password, text] of refusals) {
      await page.fill('#serverUrl', url);
      await page.fill('#serverAccount', account);
      await page.fill('#serverPassword', password);
      await page.locator('#serverLogin').click();
      await page.waitForFunction((want) => document.getElementById('aiMsg')?.textContent === want, text);
      assert.equal(await page.locator('#serverLogin').isDisabled(), false, what);
      assert.deepEqual([await page.locator('#serverAccount').inputValue(), await page.locator('#serverPassword').inputValue()], [account, password], what);
    }
    assert.equal(errors.splice(0).length, refusals.length, 'one refused command call each');
    assert.equal(await page.evaluate(() => aiReady()), false);
    assert.equal((await peerCall(peer, '/__log')).length, 1, 'only the wrong password reached the service');
    await page.fill('#serverUrl', '  ' + peer.url + '/  ');
    await page.fill('#serverAccount', ' 小林 ');
    await page.fill('#serverPassword', 'secret-pass-1');
    await page.locator('#serverRegister').click();
    await page.waitForFunction(() => document.getElementById('aiMsg')?.textContent === '注册成功，AI 剪辑已开启');
    assert.equal(await page.locator('#serverBlock p', { hasText: '已登录：' }).textContent(), '已登录：小林');
    assert.equal(await page.locator('#serverAccount').count(), 0, 'signed in, the account fields are gone');

    await page.locator('button', { hasText: '退出登录' }).click();
    await page.waitForFunction(() => document.getElementById('aiMsg')?.textContent === '已退出登录');
    assert.equal(await page.locator('#serverAccount').count(), 1);
    assert.equal(await page.locator('#serverUrl').inputValue(), peer.url, 'the stored address stays, trimmed and without its "/"');

    // Enter in the password field signs in.
    await page.locator('input[name="aiMode"][value="server"]').check();
    await page.fill('#serverAccount', '小林');
    await page.fill('#serverPassword', 'secret-pass-1');
    await page.locator('#serverPassword').press('Enter');
    await page.waitForFunction(() => document.getElementById('aiMsg')?.textContent === '登录成功，AI 剪辑已开启');
    assert.equal(await page.locator('#serverBlock p', { hasText: '已登录：' }).textContent(), '已登录：小林');
    assert.equal(await page.locator('input[name="aiMode"]:checked').getAttribute('value'), 'server');
    assert.equal(await page.evaluate(() => aiReady()), true);

    const log = await peerCall(peer, '/__log');
    const signIns = log.filter((r) => r.method === 'POST' && ['/api/client/register', '/api/client/login', '/api/client/logout'].includes(r.path));
    assert.deepEqual(signIns.map((r) => r.path), ['/api/client/login', '/api/client/register', '/api/client/logout', '/api/client/login']);
    assert.deepEqual(JSON.parse(signIns[3].body), { account: '小林', password: 'secret-pass-1' });
    assert.equal(headerOf(signIns[1], 'authorization'), undefined, 'registration carries no bearer');
    assert.match(headerOf(signIns[2], 'authorization'), /^Bearer tok-\d+$/, 'sign-out sends the token it ends');
    const modelRead = (await peerCall(peer, '/__log')).find((r) => r.path === '/api/client/models');
    assert.ok(modelRead, 'the settings page read the model list');
    assert.match(headerOf(modelRead, 'authorization'), /^Bearer tok-\d+$/);
    // The token lives in the private keyring: the settings file holds neither it nor the password.
    const file = fs.readFileSync(path.join(data, 'ai-settings.json'), 'utf8');
    assert.equal(JSON.parse(file).server_url, peer.url);
    assert.ok(!file.includes(headerOf(modelRead, 'authorization').slice(7)), file);
    assert.ok(!file.includes('secret-pass-1'), file);
    // ... but in the keyring files under the test's own home, encrypted.
    const rings = path.join(home, 'data', 'keyrings');
    const ringFiles = fs.readdirSync(rings).filter((f) => f.endsWith('.keyring'));
    assert.ok(ringFiles.length > 0, 'a private keyring was written');
    for (const f of ringFiles) assert.ok(!fs.readFileSync(path.join(rings, f)).includes(headerOf(modelRead, 'authorization').slice(7)), f);
    await screenshot(page, 'settings-signed-in');
  });

  await t.test('the settings page lists the service models of the chosen capability', async () => {
    await page.locator('#serverBlock details summary').click();
    const options = () => page.locator('#serverModel option').allTextContents();
    await page.waitForFunction(() => document.getElementById('serverHint')?.textContent === '已按能力筛选模型，价格会在调用前显示。');
    assert.deepEqual(await options(), ['对话模型 · 输入 1 / 输出 2 每千 token']);
    await page.selectOption('#serverCap', 'image_gen');
    await page.waitForFunction(() => document.querySelector('#serverModel option')?.value === 'url:a.png');
    assert.deepEqual(await options(), ['水彩图片 · 10 / image']);
    await page.selectOption('#serverCap', 'asr');
    await page.waitForFunction(() => document.getElementById('serverHint')?.textContent === '后台还没有配置该能力的模型。');
    assert.deepEqual(await options(), ['没有匹配模型']);
    await screenshot(page, 'settings-models');
    assert.deepEqual(errors, []);
  });

  await t.test("signed in, the home page offers the organisation's templates", async () => {
    await page.locator('#side nav button').nth(0).click();
    await page.waitForFunction(() => document.querySelector('#starters h4')?.textContent === '选个模板开始');
    assert.deepEqual(await page.locator('#starters .starter b').allTextContents(), ['口播']);
    assert.deepEqual(errors, []);
  });

  await t.test('an image generated from the home page is polled to its end and saved into the library', async () => {
    await peerCall(peer, '/__config', { polls: 2 });
    await page.locator('#side nav button').nth(0).click();
    await page.waitForFunction(() => document.getElementById('aiState')?.textContent === 'AI 剪辑已开启');
    await page.locator('#generationMode').click();
    await page.locator('.generation-entry', { hasText: '图片生成' }).click();
    const cost = page.locator('#genPanel .gen-cost');
    await cost.waitFor();
    assert.equal(await cost.textContent(), '预估 10 积分 · 余额 100');
    assert.equal(await page.locator('#genCost').textContent(), '约 10 积分');
    await page.fill('#prompt', PROMPT);
    await page.locator('#prompt').press('Enter');
    const card = page.locator('#homeChat .gen-card');
    await card.locator('p', { hasText: '已存进素材库。' }).waitFor({ timeout: 20000 });
    assert.equal(await page.locator('#prompt').inputValue(), '', 'a submitted prompt leaves the composer');
    assert.equal(await card.locator('b').first().textContent(), '图片生成 · 水彩图片');
    assert.ok(await card.locator('p', { hasText: '生成成功 · 用了 10 积分' }).count());
    // The result is shown from the library, its pixels come from the stored file.
    await page.waitForFunction(() => {
      const img = document.querySelector('#homeChat .gen-card img');
      return img && img.complete && img.naturalWidth === 32;
    });
    await screenshot(page, 'home-generated');

    const asset = await page.evaluate(() => db.assets[0]);
    assert.equal(asset.kind, 6);
    assert.equal(asset.name, '图片 · ' + Array.from(PROMPT).slice(0, 16).join(''));
    assert.match(asset.id, /^gen-\d+$/);
    generated = asset.id;
    assert.deepEqual(fs.readFileSync(path.join(data, 'store', 'media', asset.id)).subarray(0, 4), Buffer.from([0x89, 0x50, 0x4e, 0x47]));

    await page.locator('#side nav button').nth(2).click();
    await page.locator('.tab button', { hasText: '图片' }).click();
    assert.deepEqual(await page.locator('.asset:not(.new) .cut').allTextContents(), [asset.name]);
    await page.waitForFunction(() => {
      const img = document.querySelector('.asset:not(.new) img');
      return img && img.complete && img.naturalWidth === 32;
    });
    await screenshot(page, 'library-generated');

    // The service saw one submission and polls until the job ended; the result was fetched once.
    const log = await peerCall(peer, '/__log');
    const generate = log.filter((r) => r.path === '/api/client/ai/generate');
    assert.equal(generate.length, 1);
    assert.deepEqual(JSON.parse(generate[0].body), { model: 'url:a.png', prompt: PROMPT, ratio: '16:9', n: 1 });
    const polls = log.filter((r) => r.path === '/api/client/ai/jobs/1001');
    assert.equal(polls.length, 3, 'two polls while running, one that saw it end');
    assert.equal(log.filter((r) => r.path === '/files/a.png').length, 1);
    assert.deepEqual(errors, []);
  });

  await t.test('the library keeps the generated image after a reload', async () => {
    await page.reload();
    await page.waitForSelector('#side nav button');
    await page.locator('#side nav button').nth(2).click();
    await page.locator('.tab button', { hasText: '图片' }).click();
    assert.deepEqual(await page.locator('.asset:not(.new) .cut').allTextContents(), ['图片 · ' + Array.from(PROMPT).slice(0, 16).join('')]);
    assert.deepEqual(errors, []);
  });

  // The fake's own chat route takes one token: the one the service gave at the last sign-in.
  async function chatAnswers(content) {
    const models = (await peerCall(peer, '/__log')).filter((r) => r.path === '/api/client/models');
    await peerCall(peer, '/__config', { token: headerOf(models[models.length - 1], 'authorization').slice(7), content });
  }

  await t.test('"测试一下" on the settings page asks the cloud chat through the back end', async () => {
    await chatAnswers('{"reply":"我能按你的一句话剪视频。","ops":[],"need":null,"suggestions":[]}');
    await page.locator('#side nav button').nth(SETTINGS_PAGE).click();
    await page.waitForSelector('#serverBlock');
    await page.locator('button', { hasText: '测试一下' }).click();
    await page.waitForFunction(() => /^连接/.test(document.getElementById('aiMsg')?.textContent || ''));
    assert.equal(await page.locator('#aiMsg').textContent(), '连接成功：我能按你的一句话剪视频。（用了 1 额度）');
    const chats = (await peerCall(peer, '/__log')).filter((r) => r.path === '/api/client/ai/chat');
    assert.equal(chats.length, 1);
    assert.equal(JSON.parse(chats[0].body).capability, 'chat');
    assert.deepEqual(errors, []);
  });

  await t.test("the assistant's proposal to generate an image waits for 允许生成, then runs to the library", async () => {
    const wanted = '咖啡店门头，清晨暖光';
    await chatAnswers(JSON.stringify({ reply: '可以，先确认一下。', ops: [{ op: 'generate', kind: 'image', prompt: wanted, ratio: '1:1' }], need: null, suggestions: [] }));
    const before = (await peerCall(peer, '/__log')).filter((r) => r.path === '/api/client/ai/generate').length;
    await page.locator('#side nav button').nth(0).click();
    await page.waitForFunction(() => document.getElementById('aiState')?.textContent === 'AI 剪辑已开启');
    await page.fill('#prompt', '帮我做一张咖啡店的封面');
    await page.locator('#prompt').press('Enter');
    const card = page.locator('#homeChat .gen-card', { hasText: wanted });
    const allow = card.locator('button', { hasText: '允许生成' });
    await allow.waitFor();
    assert.equal(await card.locator('b').first().textContent(), 'AI 想生成一张图片');
    assert.ok(await card.locator('p', { hasText: '模型：水彩图片' }).count());
    assert.ok(await card.locator('p', { hasText: '参数：1:1 · 1 张' }).count());
    assert.equal(await card.locator('.gen-cost').textContent(), '预估 10 积分 · 余额 90');
    assert.equal((await peerCall(peer, '/__log')).filter((r) => r.path === '/api/client/ai/generate').length, before, 'nothing is submitted before the user allows it');
    await screenshot(page, 'home-proposal');
    await allow.click();
    await card.locator('p', { hasText: '已存进素材库。' }).waitFor({ timeout: 20000 });
    const submitted = (await peerCall(peer, '/__log')).filter((r) => r.path === '/api/client/ai/generate');
    assert.equal(submitted.length, before + 1);
    assert.deepEqual(JSON.parse(submitted[submitted.length - 1].body), { model: 'url:a.png', prompt: wanted, ratio: '1:1', n: 1 });
    const images = await page.evaluate(() => db.assets.filter((a) => a.kind === 6).map((a) => a.name));
    assert.deepEqual(images, ['图片 · ' + wanted, '图片 · ' + Array.from(PROMPT).slice(0, 16).join('')]);
    assert.deepEqual(errors, []);
  });

  await t.test('a submission whose answer was lost is claimed from the job list, never sent again', async () => {
    const wanted = '雪山湖泊倒影，航拍';
    const generations = async () => (await peerCall(peer, '/__log')).filter((r) => r.path === '/api/client/ai/generate').length;
    const before = await generations();
    await peerCall(peer, '/__config', { lost: 502 });
    await page.locator('#generationMode').click();
    await page.locator('.generation-entry', { hasText: '图片生成' }).click();
    await page.locator('#genPanel .gen-cost').waitFor();
    await page.fill('#prompt', wanted);
    await page.locator('#prompt').press('Enter');
    const card = page.locator('#homeChat .gen-card', { hasText: wanted });
    const lookup = card.locator('button', { hasText: '查一下结果' });
    await lookup.waitFor();
    assert.equal(await card.locator('.gen-warn').textContent(), '没收到后台的回应（502），这次生成可能已经提交，请先查结果，不要重复提交');
    assert.equal(await generations(), before + 1);
    await screenshot(page, 'home-uncertain');
    await peerCall(peer, '/__config', { lost: null });
    await lookup.click();
    await card.locator('p', { hasText: '已存进素材库。' }).waitFor({ timeout: 20000 });
    assert.equal(await generations(), before + 1, 'the claim found the job instead of submitting again');
    const log = await peerCall(peer, '/__log');
    assert.ok(log.some((r) => r.path === '/api/client/ai/jobs'), 'the job list was read');
    assert.equal(await page.evaluate(() => db.assets[0].name), '图片 · ' + wanted);
    // The browser reports the refused command call (the host answers a failed command with 400).
    assert.deepEqual(errors.splice(0), ['Failed to load resource: the server responded with a status of 400 (Bad Request)']);
  });

  await t.test('a reload while a job runs polls it on; one while it is submitted shows the uncertain card', async () => {
    const running = '夜晚的霓虹街道，雨后反光';
    await peerCall(peer, '/__config', { polls: 25 });
    await page.fill('#prompt', running);
    await page.locator('#prompt').press('Enter');
    await page.locator('#homeChat .gen-card', { hasText: running }).locator('p', { hasText: '生成中…会自动查询进度' }).waitFor();
    await page.reload();
    await page.waitForSelector('#homeChat .gen-card');
    const card = page.locator('#homeChat .gen-card', { hasText: running });
    await card.locator('p', { hasText: '已存进素材库。' }).waitFor({ timeout: 20000 });
    assert.equal(await page.evaluate(() => db.assets[0].name), '图片 · ' + running);

    // The service takes its time over this submission; the page is reloaded meanwhile.
    const slow = '海边日出，长焦压缩';
    await peerCall(peer, '/__script', { route: '/api/client/ai/generate', answers: [{ delay: 6000, status: 502, body: { error: 'late' } }] });
    await page.locator('#generationMode').click();
    await page.locator('.generation-entry', { hasText: '图片生成' }).click();
    await page.locator('#genPanel .gen-cost').waitFor();
    await page.fill('#prompt', slow);
    await page.locator('#prompt').press('Enter');
    await page.locator('#homeChat .gen-card', { hasText: slow }).locator('p', { hasText: '生成中…图片大约需要一两分钟' }).waitFor();
    await page.reload();
    await page.waitForSelector('#homeChat .gen-card');
    const uncertain = page.locator('#homeChat .gen-card', { hasText: slow });
    assert.equal(await uncertain.locator('.gen-warn').textContent(), '提交时软件关闭了，这次生成可能已经提交。请先查结果，不要重复提交。');
    assert.equal(await uncertain.locator('button', { hasText: '查一下结果' }).count(), 1);
    assert.deepEqual(errors, []);
  });

  await t.test('a reload while a result downloads saves it at the next start', async () => {
    const wanted = '森林小屋，晨雾';
    const images = () => page.evaluate(() => db.assets.filter((a) => a.kind === 6).length);
    await page.locator('#generationMode').click();
    await page.locator('.generation-entry', { hasText: '图片生成' }).click();
    await page.locator('#genPanel .gen-cost').waitFor();
    const before = await images();
    await peerCall(peer, '/__config', { polls: 0 });
    // The first download of the result takes its time (and then fails); the page is reloaded meanwhile.
    await peerCall(peer, '/__script', { route: '/files/a.png', answers: [{ delay: 6000, status: 404, body: 'gone' }] });
    await page.fill('#prompt', wanted);
    await page.locator('#prompt').press('Enter');
    await page.locator('#homeChat .gen-card', { hasText: wanted }).locator('p', { hasText: '正在存进素材库…' }).waitFor();
    await page.reload();
    const card = page.locator('#homeChat .gen-card', { hasText: wanted });
    await card.locator('p', { hasText: '已存进素材库。' }).waitFor({ timeout: 20000 });
    assert.equal(await images(), before + 1);
    assert.equal(await page.evaluate(() => db.assets[0].name), '图片 · ' + wanted);
    assert.deepEqual(errors, []);
  });

  await t.test('a video with its result inline is priced by its choices, saved, and measured from the file', async () => {
    const wanted = '城市延时摄影，车流光轨';
    await peerCall(peer, '/__config', { polls: 1 });
    await page.locator('#generationMode').click();
    await page.locator('.generation-entry', { hasText: '视频生成' }).click();
    const cost = page.locator('#genPanel .gen-cost');
    await cost.waitFor();
    assert.match(await cost.textContent(), /^预估 15 积分 · 余额 \d+$/);
    await page.locator('.gen-choice', { hasText: '清晰度' }).locator('select').selectOption('1080p');
    assert.match(await cost.textContent(), /^预估 23 积分 · /, '3 per second × 5 seconds × 1.5, rounded up');
    await page.fill('#prompt', wanted);
    await page.locator('#prompt').press('Enter');
    const card = page.locator('#homeChat .gen-card', { hasText: wanted });
    await card.locator('p', { hasText: '已存进素材库。' }).waitFor({ timeout: 20000 });
    const submitted = (await peerCall(peer, '/__log')).filter((r) => r.path === '/api/client/ai/generate');
    assert.deepEqual(JSON.parse(submitted[submitted.length - 1].body), { model: 'b64:a.mp4', prompt: wanted, ratio: '16:9', resolution: '1080p', duration: 5 });
    const asset = await page.evaluate(() => db.assets[0]);
    assert.equal(asset.kind, 4);
    assert.equal(asset.name, '视频 · ' + wanted);
    assert.ok(asset.d > 0.9 && asset.d < 1.2, 'the length read from the file, not the 5 seconds asked for: ' + asset.d);
    const stored = fs.readFileSync(path.join(data, 'store', 'media', asset.id));
    assert.equal(stored.subarray(4, 8).toString('latin1'), 'ftyp');
    assert.equal(await card.locator('video').count(), 1);
    await screenshot(page, 'home-video');
    assert.deepEqual(errors, []);
  });

  await t.test("signing out takes the organisation's templates and generation off the home page", async () => {
    await page.locator('#side nav button').nth(SETTINGS_PAGE).click();
    await page.locator('button', { hasText: '退出登录' }).click();
    await page.waitForFunction(() => document.getElementById('aiMsg')?.textContent === '已退出登录');
    assert.equal(await page.evaluate(() => orgTemplates.length), 0);
    await page.locator('#side nav button').nth(0).click();
    await page.waitForFunction(() => document.getElementById('aiState')?.textContent === '本地规则剪辑 · 注册 / 登录使用 AI');
    await page.locator('#generationMode').click();
    await page.locator('.generation-entry', { hasText: '图片生成' }).click();
    assert.deepEqual(await page.locator('#genPanel p').allTextContents(), ['发送即扣积分：回车直接生成并扣积分', '生成图片和视频需要先在设置里登录澜岑账号。']);
    assert.deepEqual(errors, []);
  });

  await t.test('every request the fake cloud saw came from the back end, none from the browser', async () => {
    const theirs = browserRequests.filter((u) => {
      try {
        return new URL(u).port === cloud.port;
      } catch (e) {
        return false;
      }
    });
    assert.deepEqual(theirs, []);
    assert.ok(browserRequests.some((u) => u.startsWith(host.url)), 'the browser requests were recorded');
    const log = await peerCall(peer, '/__log');
    assert.ok(log.length >= 8, 'the fake saw the whole scenario: ' + log.length);
    for (const r of log) {
      const ua = headerOf(r, 'user-agent') || '';
      assert.doesNotMatch(ua, /Mozilla|Chrome/, r.path);
      for (const name of ['origin', 'referer', 'sec-fetch-mode', 'sec-ch-ua']) assert.equal(headerOf(r, name), undefined, `${r.path}: ${name}`);
    }
    // Last, as this read is logged too: the library file is the service's result, byte for byte.
    assert.ok(generated);
    const original = Buffer.from(await (await fetch(peer.url + '/files/a.png')).arrayBuffer());
    assert.deepEqual(fs.readFileSync(path.join(data, 'store', 'media', generated)), original);
  });
});

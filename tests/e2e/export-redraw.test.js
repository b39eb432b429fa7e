// Work the user started in the editor's dialog against the test host: an MP4 export with the real
// FFmpeg and the live recording (offered when the export reports FFmpeg missing) go on while a chat reply or a
// hand edit rebuilds the page under their dialog, and still end by 取消, the close button or
// Escape; a shot job whose clip changed meanwhile ends as cancelled and closes its dialog.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { tempHome, giveTools, downloads, newDownloads, probe, hostSession, storeVideos, openFixtures } = require('./helpers.js');

// VP8/Opus test picture and tone, which the page plays and FFmpeg reads.
function makeClip(dir, name, seconds, tone, size = '320x180') {
  const out = path.join(dir, name);
  execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=size=${size}:rate=25:duration=${seconds}`, '-f', 'lavfi', '-i', `sine=frequency=${tone}:sample_rate=48000:duration=${seconds}`, '-c:v', 'libvpx', '-b:v', '400k', '-c:a', 'libopus', '-shortest', 'file:' + out]);
  return out;
}

// The time of a file's last video packet: how much film it holds even when its header names no
// duration (the web view's recorder writes none).
function lastVideoTime(file) {
  const out = execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'packet=pts_time', '-of', 'json', file], { encoding: 'utf8' });
  return Math.max(...JSON.parse(out).packets.map((p) => Number(p.pts_time)).filter(Number.isFinite));
}

test('work started in the dialog outlives page rebuilds', async (t) => {
  const home = tempHome();
  giveTools(home);
  const files = { a: makeClip(home, '甲.webm', 2, 440), b: makeClip(home, '乙.webm', 2, 660), long: makeClip(home, '长镜头.webm', 12, 550, '640x360') };
  const { page, errors } = await hostSession(t, home);
  const ids = await storeVideos(page, files);

  // Opens a project whose main track is these fixtures, whole, with empty history and chat.
  const reset = (keys) => openFixtures(page, '长任务', keys.map((k) => ids[k]));
  const title = () => page.evaluate(() => (dlg.open ? dlg.querySelector('h3')?.textContent : null));
  const waitTitle = (want, timeout = 90000) => page.waitForFunction((w) => dlg.open && dlg.querySelector('h3')?.textContent === w, want, { timeout });
  // The page's rebuilds, counted by the editor page element being replaced.
  const rebuilds = () => page.evaluate(() => window.__rebuilds || 0);
  await page.evaluate(() => {
    new MutationObserver(() => {
      window.__rebuilds = (window.__rebuilds || 0) + 1;
    }).observe(main, { childList: true });
  });

  // Requests that wait in the page until the test lets them go; the back end then answers them for
  // real. Each route stays for the whole session: a route that is taken away lets the requests it
  // holds through at once.
  const gates = {};
  let ffmpegMissing = false;
  for (const cmd of ['parse_chat', 'detect_cuts', 'render_video']) {
    await page.route(`**/ipc/${cmd}`, async (route) => {
      // The host always finds the system's FFmpeg, so its answer for a machine without one is
      // given here; its "没有找到" text offers the live recording.
      if (cmd === 'render_video' && ffmpegMissing) {
        ffmpegMissing = false;
        await route.fulfill({ status: 500, contentType: 'text/plain; charset=utf-8', body: '没有找到 FFmpeg，请先安装（macOS 可运行 brew install ffmpeg）' });
        return;
      }
      const gate = gates[cmd];
      delete gates[cmd];
      if (gate) {
        gate.arrived();
        await gate.open;
      }
      await route.continue();
    });
  }
  // The command's next request waits until release().
  function hold(cmd) {
    const gate = {};
    const sent = new Promise((resolve) => (gate.arrived = resolve));
    let release;
    gate.open = new Promise((resolve) => (release = resolve));
    gates[cmd] = gate;
    return { sent, release };
  }

  // A request typed into the chat whose local-parser answer arrives only when the returned
  // function is called; that answers once the reply's edit (done() true in the page) has redrawn
  // the page.
  async function chatLater(text, done) {
    const reply = hold('parse_chat');
    await page.locator('#say').click();
    await page.keyboard.type(text);
    await page.keyboard.press('Enter');
    await reply.sent;
    return async () => {
      const before = await rebuilds();
      reply.release();
      await page.waitForFunction(done);
      await page.waitForFunction((n) => (window.__rebuilds || 0) > n, before);
    };
  }

  // Ways in which a page rebuild arrives while the work runs; each answers when it is done.
  const ARRIVALS = {
    'a chat reply': () => chatLater('第 1 段字幕：你好', () => current.clips[0].caption === '你好'),
    'a hand edit': async () => async () => {
      const before = await rebuilds();
      await page.evaluate(() => {
        remember();
        current.clips[1].caption = '手改';
        redraw(1);
      });
      assert.ok((await rebuilds()) > before, 'the page was rebuilt');
    },
  };
  // The dialog's own ways of ending the work.
  const CANCELS = {
    取消: () => page.locator('#dlg button', { hasText: '取消' }).click(),
    'the close button': () => page.locator('#dlg [title="关闭"]').click(),
    Escape: () => page.keyboard.press('Escape'),
  };

  const openExport = async () => {
    await page.locator('.ed-topbar button', { hasText: '导出' }).click();
    await page.waitForSelector('#dlg #exportSize');
    await page.locator('#dlg button', { hasText: '开始导出' }).click();
  };
  const rendering = () => page.waitForFunction(() => /^正在渲染 \d+%$/.test(document.getElementById('exportStage')?.textContent || ''), null, { timeout: 60000 });

  for (const [how, arrival] of Object.entries(ARRIVALS)) {
    await t.test(`an MP4 export during which ${how} redraws the page ends in 导出完成`, async () => {
      await reset(Array(12).fill(0).map((_, k) => (k % 2 ? 'b' : 'a')));
      const arrive = await arrival();
      const before = downloads(home);
      let answered = false;
      const watch = (r) => {
        if (r.url().endsWith('/ipc/render_video')) answered = true;
      };
      page.on('response', watch);
      await openExport();
      await rendering();
      await arrive();
      assert.equal(answered, false, 'the page was rebuilt while FFmpeg rendered');
      assert.equal(await title(), '导出视频');
      assert.ok(await page.locator('#dlg #exportBar').isVisible(), 'the progress bar stays');
      await waitTitle('导出完成');
      page.off('response', watch);
      const [file] = newDownloads(home, before, '.mp4');
      assert.ok(file, 'an MP4 file in Downloads');
      assert.ok((await page.locator('#dlg .path').textContent()).endsWith(path.basename(file)));
      const info = probe(file);
      const video = info.streams.find((s) => s.codec_type === 'video');
      assert.deepEqual([video.codec_name, video.width, video.height], ['h264', 1280, 720]);
      assert.ok(Math.abs(Number(info.format.duration) - 24) < 0.5, 'duration ' + info.format.duration);
      await page.evaluate(() => closeModal());
    });
  }

  for (const [how, cancel] of Object.entries(CANCELS)) {
    await t.test(`after a rebuild, ${how} still cancels the export: nothing saved, no dialog`, async () => {
      await reset(Array(12).fill(0).map((_, k) => (k % 2 ? 'b' : 'a')));
      const before = downloads(home);
      const cancels = [];
      const watch = (r) => {
        if (r.url().endsWith('/ipc/cancel_render')) cancels.push(r.postDataJSON());
      };
      page.on('request', watch);
      await openExport();
      await rendering();
      await (await ARRIVALS['a hand edit']())();
      assert.equal(await title(), '导出视频');
      await cancel();
      await page.waitForFunction(() => !dlg.open);
      await new Promise((r) => setTimeout(r, 1500));
      page.off('request', watch);
      assert.equal(await title(), null);
      assert.equal(cancels.length, 1, 'one cancel_render');
      assert.deepEqual(downloads(home).filter((f) => !before.includes(f)), []);
    });
  }

  const noFFmpeg = () => {
    ffmpegMissing = true;
  };
  const startRecording = async () => {
    await openExport();
    await waitTitle('导出失败');
    await page.locator('#dlg button', { hasText: '改用实时录制' }).click();
    await page.waitForFunction(() => Number(document.getElementById('recordBar')?.value) > 0.5, null, { timeout: 30000 });
  };

  // A recording of 6 s during which the arrival rebuilds the page: it must save the whole film.
  async function recordDuring(arrival) {
    await reset(['a', 'b', 'a']);
    noFFmpeg();
    const arrive = await arrival();
    const before = downloads(home);
    await startRecording();
    await arrive();
    assert.equal(await title(), '本地导出');
    assert.ok(await page.locator('#dlg #recordBar').isVisible(), 'the progress bar stays');
    await waitTitle('导出完成', 60000);
    const [file] = downloads(home)
      .filter((f) => !before.includes(f))
      .map((f) => path.join(home, 'downloads', f));
    assert.match(String(file), /\.(webm|mp4)$/);
    const video = probe(file).streams.find((s) => s.codec_type === 'video');
    assert.deepEqual([video.width, video.height], [1280, 720]);
    assert.ok(lastVideoTime(file) > 5, 'the recording holds the whole 6 s: ' + lastVideoTime(file));
    await page.evaluate(() => closeModal());
  }

  for (const [how, arrival] of Object.entries(ARRIVALS)) {
    await t.test(`the live recording during which ${how} redraws the page ends in 导出完成 with the whole film`, async () => {
      await recordDuring(arrival);
    });
  }

  for (const [how, cancel] of Object.entries(CANCELS)) {
    await t.test(`after a rebuild, ${how} still ends the recording without saving`, async () => {
      await reset(['a', 'b', 'a']);
      noFFmpeg();
      const before = downloads(home);
      await startRecording();
      await (await ARRIVALS['a hand edit']())();
      assert.equal(await title(), '本地导出');
      await cancel();
      await page.waitForFunction(() => !dlg.open);
      // Longer than the film: a recording that went on would have saved by now.
      await new Promise((r) => setTimeout(r, 6500));
      assert.equal(await title(), null);
      assert.deepEqual(downloads(home).filter((f) => !before.includes(f)), []);
    });
  }

  const added = () => page.evaluate(() => db.assets.filter((a) => /^(调整|定格) · /.test(a.name)).length);

  await t.test('a shot job whose clip a chat reply moves while FFmpeg works answers 已取消 and closes its dialog', async () => {
    await reset(['long', 'a', 'b']);
    const arrive = await chatLater('最后一段放到最前', () => current.clips[0].name === '乙.webm');
    const assets = await added();
    await page.locator('button[data-tab="3"]').click();
    await page.locator('#fx input[name="stabilize"]').check();
    const started = page.waitForRequest('**/ipc/transform_shot');
    const answer = page.evaluate(() => processShot(document.getElementById('fx')));
    await started;
    await waitTitle('正在处理镜头');
    await arrive();
    assert.equal(await title(), '正在处理镜头', 'the job goes on under the rebuilt page');
    assert.equal(await answer, '已取消');
    assert.equal(await title(), null);
    assert.deepEqual(await page.evaluate(() => current.clips.map((c) => c.name)), ['乙.webm', '长镜头.webm', '甲.webm']);
    assert.equal(await added(), assets, 'no result was applied');
  });

  await t.test('scene detection whose clip a hand edit replaced answers 已取消 and closes its dialog', async () => {
    await reset(['long', 'a']);
    const cuts = hold('detect_cuts');
    const answer = page.evaluate(() => detectCuts(false));
    await cuts.sent;
    assert.equal(await title(), '智能分镜');
    await page.evaluate(() => {
      remember();
      current.clips.reverse();
      redraw(0);
    });
    assert.equal(await title(), '智能分镜', 'the dialog stays while the page is rebuilt');
    cuts.release();
    assert.equal(await answer, '已取消');
    assert.equal(await title(), null);
  });

  // A command that fails answers an error status, which Chromium logs; everything else is a fault.
  assert.deepEqual(errors.filter((e) => !/^Failed to load resource: the server responded with a status of [45]\d\d/.test(e)), []);
});

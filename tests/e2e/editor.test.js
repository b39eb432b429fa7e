// The editor in headless Chromium against the test host: creation with the rule planner, hand edits
// with undo and versions across a restart, export with progress, cancel and failure, live recording
// and SRT.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, tempHome, startHost, openPage, screenshot, giveTools, downloads, probe, booted } = require('./helpers.js');

let browser;
test.before(async () => {
  browser = await launch();
});
test.after(async () => {
  if (browser) await browser.close();
});

// H.264 and AAC of a test picture and a tone, seconds long.
function makeClip(dir, name, seconds) {
  const out = path.join(dir, name);
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=size=320x180:rate=25:duration=${seconds}`, '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', 'file:' + out]);
  return out;
}

function makeTone(dir, name) {
  const out = path.join(dir, name);
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=660:duration=2', '-c:a', 'libmp3lame', 'file:' + out]);
  return out;
}

// Mean brightness of the box where a one-line bottom caption of four characters sits (centred,
// 160 units wide, glyphs from about 36 units above the baseline at 0.9 of the height) at time t.
function captionBoxBrightness(file, t, width, height) {
  const raw = execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-ss', String(t), '-i', 'file:' + file, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'gray', '-s', `${width}x${height}`, '-']);
  let sum = 0;
  let n = 0;
  for (let y = Math.round(height * 0.9) - 34; y < Math.round(height * 0.9); y++) {
    for (let x = width / 2 - 80; x < width / 2 + 80; x++) {
      sum += raw[y * width + x];
      n++;
    }
  }
  return sum / n;
}

// A command that fails on purpose answers with an HTTP error status, which Chromium also writes to
// its console; every other message counts.
function unexpected(errors) {
  return errors.filter((e) => !/^Failed to load resource: the server responded with a status of (400|500)/.test(e));
}

// Every clip card of the strip and of the media panel shows its video at the clip's in point.
async function thumbsLoaded(page) {
  await page.waitForFunction(() => {
    const cards = [...document.querySelectorAll('.ed-shot-strip .ed-shot:not(.ed-add) .thumb, #mediaCards .ed-media-card .thumb')];
    return cards.length === 2 * current.clips.length && cards.every((c) => { const v = c.querySelector('video'); return v && v.getAttribute('src') && v.readyState >= 1; });
  });
}

test('the editor against the test host', async (t) => {
  const home = tempHome();
  giveTools(home);
  let host = await startHost(home);
  t.after(async () => {
    await host.stop();
    fs.rmSync(home, { recursive: true, force: true });
  });
  let { page, errors, context } = await openPage(browser, host.url);
  t.after(() => context.close());
  await booted(page);
  const clip3 = makeClip(home, 'three.mp4', 3);
  const clip5 = makeClip(home, 'five.mp4', 5);

  await t.test('two videos and "竖屏 6 秒" become a planned vertical cut', async () => {
    await page.locator('#side nav button').nth(0).click();
    await page.setInputFiles('#pick', [clip3, clip5]);
    assert.deepEqual(await page.locator('#files .file').allTextContents(), ['three.mp4', 'five.mp4']);
    await page.fill('#prompt', '竖屏 6 秒');
    await page.locator('#main .send').click();
    await page.waitForSelector('main.editor-page #screen');
    const p = await page.evaluate(() => ({ clips: current.clips.map((c) => Math.round(lengthOf(c) * 10) / 10), vertical: current.vertical, chat: current.chat.map((m) => m.text) }));
    assert.deepEqual(p.clips, [3, 3]);
    assert.equal(p.vertical, true);
    assert.ok(p.chat.some((x) => x.startsWith('已导入 2 段素材，剪成 6.0 秒')), p.chat.join(' | '));
    assert.deepEqual(await page.evaluate(() => [$('screen').width, $('screen').height]), [720, 1280]);
    await page.waitForFunction(() => $('video').readyState >= 2);
    await thumbsLoaded(page);
    await screenshot(page, 'editor-created');
    assert.deepEqual(errors, []);
  });

  await t.test('hand edits, undo and redo, history restore, versions', async () => {
    // Landscape for the export below; caption on the first clip, a version copy, a split.
    await page.evaluate(() => flipVertical());
    await page.locator('.ed-tabs button', { hasText: '字幕' }).click();
    await page.locator('#caption').click();
    await page.keyboard.type('欢迎光临');
    assert.equal(await page.locator('.ed-shot-strip .ed-shot .cap').first().textContent(), '欢迎光临');
    await page.evaluate(() => line(current.lines.length));
    assert.equal(await page.evaluate(() => current.line), 1);
    await page.evaluate(() => toggleMute());
    await page.evaluate(() => undo());
    await page.evaluate(() => line(0));
    assert.deepEqual(await page.evaluate(() => [current.mute, current.clips[0].caption, current.vertical]), [false, '欢迎光临', false]);
    await page.evaluate(() => toggleMute());
    await page.locator('.ed-topbar [title="历史版本"]').click();
    await page.locator('#dlg button', { hasText: '恢复' }).first().click();
    assert.equal(await page.evaluate(() => current.mute), false);
    await page.locator('.ed-topbar [title="撤销"]').click();
    assert.equal(await page.evaluate(() => current.mute), true, 'the restore is undone');
    await page.evaluate(() => toggleMute());
    // A rebuild that keeps the playhead inside the clip shows a second still frame: the
    // thumbnails still load.
    await page.evaluate(() => seekTo(1));
    await page.evaluate(() => prop('silent', false));
    await thumbsLoaded(page);
    assert.deepEqual(errors, []);
  });

  await t.test('caption and music export to an MP4 with progress, into Downloads', async () => {
    const tone = makeTone(home, 'tone.mp3');
    await page.evaluate(() => inspector(2));
    await page.setInputFiles('#song', tone);
    await page.waitForFunction(() => current.music && current.music.name === 'tone.mp3');
    const seen = [];
    await page.exposeFunction('__stage', (s) => seen.push(s));
    await page.evaluate(() => {
      new MutationObserver(() => $('exportStage') && window.__stage($('exportStage').textContent)).observe(dlg, { subtree: true, childList: true, characterData: true });
    });
    assert.deepEqual(await page.evaluate(() => [current.clips[0].caption, current.vertical, current.mute]), ['欢迎光临', false, false]);
    const before = downloads(home);
    await page.evaluate(() => exportVideo(720, 30));
    await page.waitForFunction(() => dlg.open && /导出完成/.test(dlg.textContent), null, { timeout: 60000 });
    const added = downloads(home).filter((f) => !before.includes(f));
    assert.equal(added.length, 1);
    assert.ok(seen.some((s) => /^正在渲染/.test(s)), seen.join(' | '));
    const file = path.join(home, 'downloads', added[0]);
    const info = probe(file);
    const video = info.streams.find((s) => s.codec_type === 'video');
    assert.deepEqual([video.width, video.height], [1280, 720]);
    assert.ok(info.streams.some((s) => s.codec_type === 'audio'), 'the export has sound');
    assert.ok(Math.abs(Number(info.format.duration) - 6) < 0.5, 'duration ' + info.format.duration);
    const source = captionBoxBrightness(clip3, 1, 1280, 720);
    const exported = captionBoxBrightness(file, 1, 1280, 720);
    assert.ok(exported > source + 2, `the caption band is brighter: ${exported} against ${source}`);
    await page.evaluate(() => closeModal());
    assert.deepEqual(errors, []);
  });

  await t.test('the preview plays clip after clip with captions and music, on an untainted canvas', async () => {
    await page.evaluate(() => seekTo(0));
    await page.evaluate(() => togglePreview());
    await page.waitForFunction(() => playing && previewAudio && Number($('seek').value) > 3.2, null, { timeout: 20000 });
    const state = await page.evaluate(() => ({ selected, title: $('toggle').title, frame: $('screen').toDataURL('image/png').length }));
    assert.equal(state.selected, 1, 'the second clip plays after the first');
    assert.equal(state.title, '暂停');
    assert.ok(state.frame > 1000, 'the canvas can be read back');
    await page.evaluate(() => togglePreview());
    assert.deepEqual(await page.evaluate(() => [playing, previewAudio, $('toggle').title]), [false, null, '播放']);
    assert.deepEqual(errors, []);
  });

  await t.test('a cancel while rendering saves nothing and shows no dialog', async () => {
    const before = downloads(home);
    await page.evaluate(() => {
      exportVideo(720, 30);
    });
    await page.waitForFunction(() => $('exportStage') && /正在渲染/.test($('exportStage').textContent), null, { timeout: 30000 });
    await page.locator('#dlg button', { hasText: '取消' }).click();
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await page.evaluate(() => dlg.open), false);
    assert.deepEqual(downloads(home), before);
    assert.deepEqual(unexpected(errors), []);
    errors.length = 0;
  });

  await t.test('without FFmpeg the export offers the live recording, which lands in Downloads', async () => {
    await page.route('**/render_video', (r) => r.fulfill({ status: 500, contentType: 'text/plain; charset=utf-8', body: '没有找到 FFmpeg，请安装后重试\n<b>x</b>' }));
    const before = downloads(home);
    await page.evaluate(() => exportVideo(720, 30));
    await page.waitForFunction(() => dlg.open && /导出失败/.test(dlg.textContent));
    assert.equal(await page.locator('#dlg b').count(), 0);
    assert.ok((await page.locator('#dlg').textContent()).includes('<b>x</b>'), 'the error text shows literally');
    await page.locator('#dlg button', { hasText: '改用实时录制' }).click();
    await page.waitForFunction(() => dlg.open && /导出完成/.test(dlg.textContent), null, { timeout: 60000 });
    const added = downloads(home).filter((f) => !before.includes(f));
    assert.equal(added.length, 1);
    assert.match(added[0], /\.(webm|mp4)$/);
    assert.ok(fs.statSync(path.join(home, 'downloads', added[0])).size > 1000);
    await page.unroute('**/render_video');
    await page.evaluate(() => closeModal());
    assert.deepEqual(unexpected(errors), []);
    errors.length = 0;
  });

  await t.test('SRT without subtitle tracks is a byte-order mark and the make_srt answer', async () => {
    const before = downloads(home);
    const answer = await page.evaluate(() => backend('make_srt', { cues: current.clips.map((c) => [lengthOf(c), c.caption || '']) }));
    await page.evaluate(() => exportSubtitles());
    await page.waitForFunction(() => dlg.open && /导出完成/.test(dlg.textContent));
    const added = downloads(home).filter((f) => !before.includes(f));
    assert.equal(added.length, 1);
    assert.match(added[0], /\.srt$/);
    assert.equal(fs.readFileSync(path.join(home, 'downloads', added[0]), 'utf8'), '\ufeff' + answer);
    assert.ok(answer.includes('欢迎光临'));
    await page.evaluate(() => closeModal());
    assert.deepEqual(errors, []);
  });

  await t.test('after a restart the project, its versions and its history are the same', async () => {
    const saved = await page.evaluate(async () => {
      await flushDB();
      return JSON.stringify({ clips: current.clips, lines: current.lines, line: current.line, history: current.history, music: current.music });
    });
    await context.close();
    await host.stop();
    host = await startHost(home);
    ({ page, errors, context } = await openPage(browser, host.url));
    await booted(page);
    await page.waitForSelector('main.editor-page #screen');
    const again = await page.evaluate(() => JSON.stringify({ clips: current.clips, lines: current.lines, line: current.line, history: current.history, music: current.music }));
    assert.deepEqual(JSON.parse(again), JSON.parse(saved));
    await page.evaluate(() => undo());
    assert.deepEqual(errors, []);
  });
});

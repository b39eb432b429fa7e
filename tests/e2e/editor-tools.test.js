// The editor tools in headless Chromium against the test host: shot processing with the real media
// tools (FFmpeg on the host's PATH, no whisper-cli), cuts, speech recognition, SRT files, shot
// replacement, the current frame and the dashboard's CSV, each checked in the project and in the
// files the host writes. The editor's own functions are called by their names in the page.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { tempHome, giveTools, newDownloads, hostSession, storeVideos, screenshot, previewReady } = require('./helpers.js');

const SIZE = 'size=320x180:rate=25';

// H.264/AAC fixtures made by FFmpeg from lavfi sources.
function makeFixtures(dir) {
  const ffmpeg = (name, args) => {
    const out = path.join(dir, name);
    execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', 'file:' + out]);
    return out;
  };
  const plain = (name, seconds, tone) =>
    ffmpeg(name, ['-f', 'lavfi', '-i', `testsrc=${SIZE}:duration=${seconds}`, '-f', 'lavfi', '-i', `sine=frequency=${tone}:sample_rate=48000:duration=${seconds}`]);
  return {
    a: plain('镜头甲.mp4', 4, 440),
    b: plain('镜头乙.mp4', 6, 660),
    // Black, white and gray for 2 s each: three scenes.
    scenes: ffmpeg('场景.mp4', [
      '-f', 'lavfi', '-i', `color=black:${SIZE}:duration=2`,
      '-f', 'lavfi', '-i', `color=white:${SIZE}:duration=2`,
      '-f', 'lavfi', '-i', `color=gray:${SIZE}:duration=2`,
      '-f', 'lavfi', '-i', 'sine=frequency=330:sample_rate=48000:duration=6',
      '-filter_complex', '[0][1][2]concat=n=3:v=1:a=0[v]', '-map', '[v]', '-map', '3',
    ]),
    // Sine 2 s, silence 1.5 s, sine 2 s: one pause.
    pauses: ffmpeg('停顿.mp4', [
      '-f', 'lavfi', '-i', `testsrc=${SIZE}:duration=5.5`,
      '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000:duration=2',
      '-f', 'lavfi', '-i', 'anullsrc=r=48000:cl=mono:d=1.5',
      '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000:duration=2',
      '-filter_complex', '[1][2][3]concat=n=3:v=0:a=1[a]', '-map', '0:v', '-map', '[a]',
    ]),
  };
}

test('editor tools against the test host', async (t) => {
  const home = tempHome();
  giveTools(home);
  const files = makeFixtures(home);
  const { page, errors } = await hostSession(t, home);

  // Every fixture stored as media and listed in the library; a project of the first two opens.
  const ids = await storeVideos(page, files);
  const asset = (key) => page.evaluate((id) => db.assets.find((a) => a.id === id), ids[key]);
  // Opens the project with a fresh main track made of these fixtures (whole lengths).
  const reset = (keys) =>
    page.evaluate(
      async (list) => {
        const clips = list.map((id) => {
          const a = db.assets.find((x) => x.id === id);
          return { id, name: a.name, d: a.d, start: 0, end: a.d };
        });
        if (!db.projects.length || db.projects[0].name !== '工具') db.projects.unshift({ id: uuid(), name: '工具', date: today(), note: '', clips });
        const p = db.projects[0];
        Object.assign(p, { clips, tracks: [], markers: [], history: [], future: [], mute: false, chat: [] });
        closeModal();
        window.edit(0, 0);
        await flushDB();
      },
      keys.map((k) => ids[k])
    );
  const dialog = async () => ({ title: await page.locator('#dlg h3').textContent(), text: await page.locator('#dlg').innerText() });
  const waitTitle = (title) => page.waitForFunction((want) => dlg.open && dlg.querySelector('h3')?.textContent === want, title, { timeout: 60000 });
  const lengths = () => page.evaluate(() => current.clips.map((c) => Math.round((c.end - c.start) * 100) / 100));

  await t.test('效果 2×: a new asset "调整 · name", the clip halves, undo brings the old one back', async () => {
    await reset(['a']);
    await page.evaluate('inspector(3)');
    await page.selectOption('#fx select[name="speed"]', '2');
    assert.equal(await page.locator('#fxDuration').textContent(), '2.00 秒');
    await page.locator('#fx button[type="submit"]').click();
    await page.waitForFunction(() => db.assets[0].name.startsWith('调整'), null, { timeout: 60000 });
    const a = await asset('a');
    const made = await page.evaluate(() => db.assets[0]);
    assert.equal(made.name, '调整 · ' + a.name);
    assert.ok(Math.abs(made.d - 2) < 0.1, 'half of 4 s: ' + made.d);
    assert.equal(await page.evaluate(() => current.clips[0].id), made.id);
    assert.ok(Math.abs((await lengths())[0] - 2) < 0.1);
    await page.evaluate('undo()');
    assert.equal(await page.evaluate(() => current.clips[0].id), ids.a);
    await screenshot(page, 'editor-effects');
  });

  await t.test('定格 2 s: a silent 2 s clip at the playhead', async () => {
    await reset(['a']);
    await page.evaluate('seekTo(1)');
    await page.evaluate(() => freezeFrame());
    await page.fill('#freezeLength', '2');
    await page.locator('#dlg button', { hasText: '插入定格' }).click();
    await page.waitForFunction(() => db.assets[0].name.startsWith('定格'), null, { timeout: 60000 });
    const clips = await page.evaluate(() => current.clips.map((c) => ({ id: c.id, silent: !!c.silent, len: c.end - c.start })));
    assert.equal(clips.length, 3);
    assert.equal(clips[1].silent, true);
    assert.ok(Math.abs(clips[1].len - 2) < 0.1, 'a 2 s freeze: ' + clips[1].len);
    assert.ok(Math.abs(clips[0].len - 1) < 0.05 && Math.abs(clips[2].len - 3) < 0.05, JSON.stringify(clips));
    assert.equal(await page.evaluate('selected'), 1, 'the freeze clip is selected');
  });

  await t.test('a 0.5 s transition between 4 s and 6 s: 3.75 + 5.75 of one 9.5 s medium', async () => {
    await reset(['a', 'b']);
    await page.evaluate(() => transitionOptions(1));
    assert.equal((await dialog()).title, '镜头 1 → 2');
    assert.equal(await page.inputValue('#joinOverlap'), '0.5');
    await page.locator('#dlg button', { hasText: '应用转场' }).click();
    await page.waitForFunction(() => db.assets[0].name.startsWith('转场'), null, { timeout: 60000 });
    assert.deepEqual(await lengths(), [3.75, 5.75]);
    const d = await page.evaluate(() => current.clips.map((c) => [c.id, c.d]));
    assert.equal(d[0][0], d[1][0], 'both pieces refer to one medium');
    assert.ok(Math.abs(d[0][1] - 9.5) < 0.1, 'joined length ' + d[0][1]);
  });

  await t.test('智能分镜 finds three shots; 去除停顿 leaves two pieces', async () => {
    await reset(['scenes']);
    await page.evaluate(() => detectCuts(false));
    await page.waitForFunction(() => dlg.querySelector('button.accent')?.textContent === '确认切分', null, { timeout: 60000 });
    assert.match((await dialog()).text, /识别出 3 个镜头，总时长不变。/);
    await page.locator('#dlg button', { hasText: '确认切分' }).click();
    assert.equal((await lengths()).length, 3);
    await reset(['pauses']);
    await page.evaluate(() => detectCuts(true));
    await page.waitForFunction(() => dlg.querySelector('button.accent')?.textContent === '确认切分', null, { timeout: 60000 });
    assert.match((await dialog()).text, /保留 2 段/);
    await page.locator('#dlg button', { hasText: '确认切分' }).click();
    assert.equal((await lengths()).length, 2);
  });

  await t.test('closing the dialog during a transform applies nothing', async () => {
    await reset(['b']);
    const before = await page.evaluate(() => db.assets.length);
    const answer = await page.evaluate(async () => {
      const run = processShot(null, undefined, 0, null, { effects: { speed: 0.5, stabilize: true } });
      await new Promise((r) => setTimeout(r, 100));
      closeModal();
      return run;
    });
    assert.ok(answer !== true, 'no success after a close: ' + answer);
    assert.equal(await page.evaluate(() => db.assets.length), before);
    assert.equal(await page.evaluate(() => current.clips[0].id), ids.b);
    assert.equal(await page.evaluate(() => dlg.open), false);
  });

  await t.test('自动字幕 without whisper-cli shows the back end text; a stubbed result with one zero-length cue keeps the others', async () => {
    await reset(['a', 'b']);
    await page.evaluate(() => captionOptions());
    await page.locator('#dlg button', { hasText: '开始识别' }).click();
    await waitTitle('识别失败');
    assert.match((await dialog()).text, /本地字幕需要 whisper-cli/);
    const srt = '1\n00:00:00,500 --> 00:00:02,000\n你好\n\n2\n00:00:03,000 --> 00:00:03,000\n\n\n3\n00:00:04,000 --> 00:00:06,000\n再见\n';
    await page.route('**/ipc/transcribe_timeline', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(srt) }));
    await page.evaluate(() => captionOptions());
    await page.locator('#dlg button', { hasText: '开始识别' }).click();
    await page.waitForFunction(() => tracksOf(current).some((tr) => tr.subtitles), null, { timeout: 30000 });
    await page.unroute('**/ipc/transcribe_timeline');
    const track = await page.evaluate(() => tracksOf(current).find((tr) => tr.subtitles));
    assert.equal(track.name, '字幕 · 本地识别');
    assert.deepEqual(track.items.map((i) => [i.at, i.text, i.end]), [[0.5, '你好', 1.5], [4, '再见', 2]]);
  });

  await t.test('SRT import and export round trip', async () => {
    await reset(['a', 'b']);
    const srt = '\ufeff1\r\n00:00:01,000 --> 00:00:02,500\r\n第一句\r\n第二行\r\n\r\n2\r\n00:00:05.250 --> 00:00:07,000\r\n第二句\r\n';
    const file = path.join(home, '台词.srt');
    fs.writeFileSync(file, srt);
    await page.evaluate('inspector(1)');
    await page.setInputFiles('#srtFile', file);
    await page.waitForFunction(() => tracksOf(current).some((tr) => tr.subtitles));
    const track = await page.evaluate(() => tracksOf(current).find((tr) => tr.subtitles));
    assert.equal(track.name, '字幕 · 台词.srt');
    const before = fs.readdirSync(path.join(home, 'downloads'));
    await page.evaluate('exportSubtitles()');
    await waitTitle('导出完成');
    const [saved] = newDownloads(home, before, '.srt');
    assert.ok(saved, 'an SRT file in Downloads');
    const bytes = fs.readFileSync(saved, 'utf8');
    assert.equal(bytes, '\ufeff1\r\n00:00:01,000 --> 00:00:02,500\r\n第一句\r\n第二行\r\n\r\n2\r\n00:00:05,250 --> 00:00:07,000\r\n第二句\r\n\r\n');
    const back = await page.evaluate((text) => parseSubtitles(text, Infinity), bytes);
    assert.deepEqual(back, track.items.map((i) => ({ at: i.at, text: i.text, end: i.end })));
  });

  await t.test('replacing a shot and keeping its sound puts the old sound on an audio track', async () => {
    await reset(['a', 'b']);
    await page.evaluate(() => chooseShot(0));
    assert.equal((await dialog()).title, '替换第 1 段');
    const k = await page.evaluate((id) => db.assets.findIndex((a) => a.id === id), ids.b);
    await page.selectOption('#shotAsset', String(k));
    await page.waitForFunction(() => document.getElementById('shotPlayer')?.getAttribute('src'));
    await screenshot(page, 'dialog-replace');
    await page.locator('#dlg button', { hasText: '确认替换' }).click();
    await page.waitForFunction((id) => current.clips[0].id === id, ids.b);
    const got = await page.evaluate(() => ({
      clip: current.clips[0],
      sound: tracksOf(current).filter((tr) => tr.kind === 'audio').flatMap((tr) => tr.items.map((i) => [i.name, i.id])),
    }));
    assert.equal(got.clip.silent, true);
    assert.ok(Math.abs(got.clip.end - got.clip.start - 4) < 0.05);
    assert.deepEqual(got.sound, [['第 1 段 的声音', ids.a]]);
  });

  await t.test('a marker added through its dialog; captions proof-read and replaced literally', async () => {
    await reset(['a', 'b']);
    await page.evaluate('seekTo(5)');
    await page.evaluate(() => editMarker());
    assert.equal((await dialog()).title, '添加标记');
    await page.fill('#markerLabel', '  产品特写  ');
    await page.locator('#dlg button', { hasText: '保存标记' }).click();
    assert.deepEqual(await page.evaluate(() => current.markers), [{ at: 5, label: '产品特写', color: 0 }]);
    await page.evaluate(() => {
      current.clips[0].caption = '价格 9 元';
      current.clips[1].caption = '只要 9 元';
      current.history = [];
      reviewCaptions();
    });
    assert.equal((await dialog()).title, '校对字幕 · 2 条');
    await page.fill('#reviewFind', '只要');
    assert.deepEqual(await page.locator('#reviewRows .review-row').evaluateAll((rows) => rows.map((r) => r.hidden)), [true, false]);
    await page.fill('#reviewFind', '9 元');
    await page.fill('#reviewWith', '$& 起');
    await screenshot(page, 'dialog-review');
    await page.locator('#dlg button', { hasText: '全部替换' }).click();
    await page.locator('#dlg button', { hasText: '保存字幕' }).click();
    assert.deepEqual(await page.evaluate(() => [current.clips.map((c) => c.caption), current.history.length]), [['价格 $& 起', '只要 $& 起'], 1]);
  });

  await t.test('保存当前帧 writes a 1280×720 PNG into Downloads', async () => {
    await reset(['a']);
    await previewReady(page);
    const before = fs.readdirSync(path.join(home, 'downloads'));
    await page.evaluate(() => exportStill());
    await waitTitle('导出完成');
    const [png] = newDownloads(home, before, '.png');
    assert.ok(png, 'a PNG file in Downloads');
    const head = fs.readFileSync(png);
    assert.equal(head.subarray(1, 4).toString(), 'PNG');
    assert.deepEqual([head.readUInt32BE(16), head.readUInt32BE(20)], [1280, 720]);
  });

  await t.test('500 imported cues export as an MP4 without failure', async () => {
    await reset(['a', 'b']);
    let srt = '';
    for (let k = 0; k < 500; k++) {
      const ms = (n) => `00:00:${String(Math.floor(n / 1000)).padStart(2, '0')},${String(n % 1000).padStart(3, '0')}`;
      srt += `${k + 1}\n${ms(k * 20)} --> ${ms(k * 20 + 15)}\n第 ${k + 1} 句\n\n`;
    }
    const file = path.join(home, '五百句.srt');
    fs.writeFileSync(file, srt);
    await page.evaluate('inspector(1)');
    await page.setInputFiles('#srtFile', file);
    await page.waitForFunction(() => tracksOf(current).some((tr) => tr.subtitles && tr.items.length === 500));
    const before = fs.readdirSync(path.join(home, 'downloads'));
    await page.evaluate('exportVideo(720, 30)');
    await page.waitForFunction(() => dlg.open && ['导出完成', '导出失败'].includes(dlg.querySelector('h3')?.textContent), null, { timeout: 240000 });
    const { title, text } = await dialog();
    assert.equal(title, '导出完成', text);
    assert.equal(newDownloads(home, before, '.mp4').length, 1);
  });

  await t.test('the dashboard CSV file bytes', async () => {
    await page.evaluate(() => {
      closeModal();
      go(4);
    });
    await screenshot(page, 'side-4-dashboard');
    const before = fs.readdirSync(path.join(home, 'downloads'));
    await page.evaluate(() => csv());
    await waitTitle('导出完成');
    const [file] = newDownloads(home, before, '.csv');
    assert.ok(file, 'a CSV file in Downloads');
    const bytes = fs.readFileSync(file);
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    const lines = bytes.toString('utf8').slice(1).split('\r\n');
    assert.equal(lines.length, 37);
    assert.equal(lines[0], '"平台","账号","作品","日期","播放量","互动次数","互动率","点赞","评论","收藏数","转发数","曝光量"');
    assert.match(lines[1], /^"抖音","样例 · 城市日记","周末街角的咖啡店 · 12","\d{4}-\d\d-\d\d","300","12","4\.00%","12","0","0","0","2300"$/);
  });

  // A command that fails answers an error status, which Chromium logs; everything else is a fault.
  assert.deepEqual(errors.filter((e) => !/^Failed to load resource: the server responded with a status of 4\d\d/.test(e)), []);
});

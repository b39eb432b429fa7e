// The timeline inside the whole editor against the test host: overlays added through the page's own
// buttons and choosers, placed through the edit line, seen on the preview canvas and in the MP4 the
// host renders at the same places; detached sound, groups and the track heads, each read back from
// the stored project and from the layers the export hands to the host.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { tempHome, giveTools, downloads, hostSession, screenshot } = require('./helpers.js');

const W = 1280;
const H = 720;

function ffmpeg(args) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

// A flat gray main clip (so that any colour in a frame comes from an overlay), a test picture with
// its own tone for the overlay track, a tone for the sound track and a solid red picture.
function makeFixtures(dir) {
  const at = (name) => path.join(dir, name);
  const av = ['-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest'];
  ffmpeg(['-f', 'lavfi', '-i', 'color=c=gray:s=320x180:r=25:d=4', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000:duration=4', ...av, 'file:' + at('灰底.mp4')]);
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=25:duration=2', '-f', 'lavfi', '-i', 'sine=frequency=660:sample_rate=48000:duration=2', ...av, 'file:' + at('小窗.mp4')]);
  ffmpeg(['-f', 'lavfi', '-i', 'sine=frequency=880:duration=2', '-c:a', 'libmp3lame', 'file:' + at('旁白.mp3')]);
  ffmpeg(['-f', 'lavfi', '-i', 'color=red:s=160x90', '-frames:v', '1', 'file:' + at('red.png')]);
  return { base: at('灰底.mp4'), over: at('小窗.mp4'), tone: at('旁白.mp3'), red: at('red.png') };
}

// One RGB frame of an exported file at second t, with a pixel reader.
function frameAt(file, t) {
  const raw = execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-ss', String(t), '-i', 'file:' + file, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-s', `${W}x${H}`, '-'], { maxBuffer: 16 << 20 });
  return {
    at: (x, y) => [...raw.subarray((y * W + x) * 3, (y * W + x) * 3 + 3)],
    // Pixels of the rectangle that are near white.
    white(x, y, w, h) {
      let n = 0;
      for (let j = y; j < y + h; j++) for (let i = x; i < x + w; i++) if (this.at(i, j).every((c) => c > 225)) n++;
      return n;
    },
    // Mean distance from flat gray over the rectangle.
    offGray(x, y, w, h) {
      let sum = 0;
      for (let j = y; j < y + h; j++) for (let i = x; i < x + w; i++) sum += this.at(i, j).reduce((s, c) => s + Math.abs(c - 128), 0) / 3;
      return sum / (w * h);
    },
  };
}

// The mean level in dB of the exported sound in a narrow band around a frequency.
function toneLevel(file, hz) {
  const r = spawnSync('ffmpeg', ['-hide_banner', '-nostats', '-i', 'file:' + file, '-vn', '-af', `bandpass=f=${hz}:width_type=h:w=30,bandpass=f=${hz}:width_type=h:w=30,volumedetect`, '-f', 'null', '-'], { encoding: 'utf8' });
  const m = /mean_volume: (-?[\d.]+|-inf) dB/.exec(r.stderr);
  if (!m) throw new Error('no level measured: ' + r.stderr);
  return m[1] === '-inf' ? -Infinity : Number(m[1]);
}

const isRed = ([r, g, b]) => r > 200 && g < 70 && b < 70;
const isGray = ([r, g, b]) => [r, g, b].every((c) => Math.abs(c - 128) < 25);

// The centre of an overlay box at 1280 × 720, as the editor lays the boxes out: a share of the
// frame's size (a third unless resized), a margin of 4 % of the short side, both even.
function boxCentre(box, scale = 100 / 3) {
  const even = (n) => Math.round(n / 2) * 2;
  const bw = even((W * scale) / 100);
  const bh = even((H * scale) / 100);
  const m = even(H * 0.04);
  const x = box === 1 || box === 3 ? m : W - bw - m;
  const y = box === 0 || box === 1 ? m : H - bh - m;
  return [x + bw / 2, y + bh / 2];
}

// Text drawn in the middle of the frame lies within this band.
const MIDDLE = [W / 2 - 200, H / 2 - 40, 400, 80];

test('the timeline in the editor against the test host', async (t) => {
  const home = tempHome();
  giveTools(home);
  const files = makeFixtures(home);
  const { page, errors } = await hostSession(t, home);

  // The spec of every render the page asks the host for.
  const renders = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/render_video')) renders.push(r.postDataJSON());
  });

  const stored = () =>
    page.evaluate(async () => {
      await flushDB();
      const got = await backend('load_db', {});
      return got.projects.find((p) => p.id === current.id);
    });
  const storedTrack = async (name) => ((await stored()).tracks || []).find((tr) => tr.name === name);
  const row = (name) => page.locator('#tl .tl-row').filter({ has: page.locator('.tl-head .tl-name', { hasText: new RegExp('^' + name + '$') }) });
  const chip = (name, label) => row(name).locator('.tl-chips button', { hasText: label });
  // The pixel of the preview canvas at (x, y).
  const previewPixel = (x, y) => page.evaluate(([a, b]) => [...$('screen').getContext('2d').getImageData(a, b, 1, 1).data].slice(0, 3), [x, y]);
  const previewWhite = () =>
    page.evaluate(([x, y, w, h]) => {
      const d = $('screen').getContext('2d').getImageData(x, y, w, h).data;
      let n = 0;
      for (let k = 0; k < d.length; k += 4) if (d[k] > 225 && d[k + 1] > 225 && d[k + 2] > 225) n++;
      return n;
    }, MIDDLE);
  // Exports through the editor's export dialog; resolves with the new MP4's path.
  async function exportMP4() {
    const before = downloads(home);
    await page.locator('.ed-topbar button', { hasText: '导出' }).click();
    await page.locator('#dlg button', { hasText: '开始导出' }).click();
    await page.waitForFunction(() => dlg.open && ['导出完成', '导出失败'].includes(dlg.querySelector('h3')?.textContent), null, { timeout: 60000 });
    const text = await page.locator('#dlg').innerText();
    assert.match(text, /导出完成/, text);
    await page.evaluate(() => closeModal());
    const added = downloads(home).filter((n) => !before.includes(n) && n.endsWith('.mp4'));
    assert.equal(added.length, 1);
    return path.join(home, 'downloads', added[0]);
  }
  // Presses in the middle of a block, moves by dx in steps, releases.
  async function drag(block, dx) {
    await block.scrollIntoViewIfNeeded();
    const r = await block.boundingBox();
    await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
    await page.mouse.down();
    await page.mouse.move(r.x + r.width / 2 + dx, r.y + r.height / 2, { steps: 6 });
    await page.mouse.up();
  }
  async function choose(open, file) {
    const chooser = page.waitForEvent('filechooser');
    await open();
    await (await chooser).setFiles(file);
  }

  // A landscape project of the gray clip, made from the home page's composer.
  await page.locator('#side nav button').nth(0).click();
  await page.setInputFiles('#pick', [files.base]);
  await page.fill('#prompt', '横屏 4 秒');
  await page.locator('#main .send').click();
  await page.waitForSelector('main.editor-page #screen');
  assert.deepEqual(await page.evaluate(() => [current.vertical, current.clips.length, Math.round(lengthOf(current.clips[0]))]), [false, 1, 4]);
  await page.waitForFunction(() => $('video').readyState >= 2);

  const [rx, ry] = boxCentre(3, 40);

  await t.test('a red picture moved to the lower left and a text: the same places in the preview and in the MP4', async () => {
    await page.locator('.tl-tools button', { hasText: '图片' }).click();
    await choose(() => page.locator('#dlg button', { hasText: '选择文件' }).click(), files.red);
    await page.waitForSelector('#tl .tl-item.image');
    assert.equal(await page.locator('#tl .tl-item.image .tl-label').textContent(), '图 · red.png');
    // The new picture is the chosen item: its edit line places and sizes it.
    await page.selectOption('.tl-edit select[aria-label="叠加位置"]', '3');
    await page.locator('.tl-edit [aria-label="叠加大小"]').fill('40');
    await page.locator('.tl-tools button', { hasText: '文字' }).click();
    await page.fill('#layerText', 'SALE 今日特价');
    await page.locator('#dlg button', { hasText: '添加' }).click();
    await page.waitForSelector('#tl .tl-item.text');

    const p = await stored();
    const picture = p.tracks.flatMap((tr) => tr.items).find((i) => i.type === 'image');
    const text = p.tracks.flatMap((tr) => tr.items).find((i) => i.type === 'text');
    assert.deepEqual([picture.box, picture.scale, picture.at, picture.end - picture.start], [3, 40, 0, 5]);
    assert.deepEqual([text.text, text.box, text.at], ['SALE 今日特价', 4, 0]);
    assert.notEqual(p.tracks.find((tr) => tr.items.includes(text)), p.tracks.find((tr) => tr.items.includes(picture)), 'the text goes onto a track of its own');

    await page.locator('#seek').fill('1');
    await page.waitForFunction(([x, y]) => {
      const d = $('screen').getContext('2d').getImageData(x, y, 1, 1).data;
      return d[0] > 200 && d[1] < 70 && d[2] < 70;
    }, [rx, ry], { timeout: 15000 });
    for (const box of [0, 1, 2]) assert.ok(isGray(await previewPixel(...boxCentre(box))), `the preview is gray at box ${box}`);
    assert.ok(isGray(await previewPixel(rx + 280, ry)), 'the preview is gray right of the picture');
    assert.ok((await previewWhite()) > 100, 'the text shows in the middle of the preview');
    await screenshot(page, 'timeline-host-overlays');

    const frame = frameAt(await exportMP4(), 1);
    assert.ok(isRed(frame.at(rx, ry)), 'red at the picture box centre: ' + frame.at(rx, ry));
    for (const box of [0, 1, 2]) assert.ok(isGray(frame.at(...boxCentre(box))), `gray at box ${box}: ${frame.at(...boxCentre(box))}`);
    assert.ok(isGray(frame.at(rx + 280, ry)), 'gray right of the picture');
    assert.ok(frame.white(...MIDDLE) > 100, 'the text shows in the middle of the frame');
    const spec = renders.at(-1).spec;
    const image = spec.overlays.find((o) => o.image && !o.temp);
    assert.deepEqual(image.rect, [28, 404, 512, 288]);
    assert.deepEqual(errors, []);
  });

  await t.test('the assistant moves the picture to the upper right: preview and MP4 follow', async () => {
    await page.locator('.ed-tabs button', { hasText: '对话' }).click();
    await page.fill('#say', '把图片放到右上角');
    await page.locator('#say').press('Enter');
    await page.locator('#chat', { hasText: '图片「red.png」已放到右上角' }).waitFor({ timeout: 15000 });
    const picture = (await stored()).tracks.flatMap((tr) => tr.items).find((i) => i.type === 'image');
    assert.deepEqual([picture.box, picture.scale], [0, 40]);
    const [ux, uy] = boxCentre(0, 40);
    await page.waitForFunction(([x, y]) => {
      const d = $('screen').getContext('2d').getImageData(x, y, 1, 1).data;
      return d[0] > 200 && d[1] < 70 && d[2] < 70;
    }, [ux, uy], { timeout: 15000 });
    assert.ok(isGray(await previewPixel(rx, ry)), 'the preview is gray where the picture was');
    const frame = frameAt(await exportMP4(), 1);
    assert.ok(isRed(frame.at(ux, uy)), 'red at the upper right box centre: ' + frame.at(ux, uy));
    assert.ok(isGray(frame.at(rx, ry)), 'gray where the picture was: ' + frame.at(rx, ry));
    assert.deepEqual(errors, []);
  });

  await t.test('overlay video, sound, detached sound, a moved group and the track heads', async () => {
    // A new track opens its chooser itself.
    await choose(() => page.locator('.tl-tools button', { hasText: '画中画轨' }).click(), files.over);
    await page.waitForFunction(() => current.tracks.some((tr) => tr.items.some((i) => i.name === '小窗.mp4')));
    await choose(() => page.locator('.tl-tools button', { hasText: '音频轨' }).click(), files.tone);
    await page.waitForFunction(() => current.tracks.some((tr) => tr.kind === 'audio' && tr.items.some((i) => i.name === '旁白.mp3')));
    const names = (await stored()).tracks.map((tr) => [tr.name, tr.kind, tr.items.map((i) => i.name)]);
    assert.deepEqual(names, [
      ['画中画 1', 'video', ['red.png']],
      ['画中画 2', 'video', ['SALE 今日特价']],
      ['画中画 3', 'video', ['小窗.mp4']],
      ['音频 1', 'audio', ['旁白.mp3']],
    ]);

    // 音画分离 on the main clip: a silent clip and its sound on a free audio track, drawn as a waveform.
    await page.locator('#tl .tl-clip').first().click();
    await page.locator('.ed-timeline-head button', { hasText: '音画分离' }).click();
    const sound = page.locator('#tl .tl-item.audio', { hasText: '第 1 段 的声音' });
    await sound.locator('.tl-wave use').waitFor({ timeout: 15000 });
    let p = await stored();
    assert.equal(p.clips[0].silent, true);
    const detached = p.tracks.find((tr) => tr.name === '音频 2');
    assert.deepEqual(detached.items.map((i) => [i.name, i.at, i.start, i.end]), [['第 1 段 的声音', 0, p.clips[0].start, p.clips[0].end]]);
    assert.ok(await row('音频 1').locator('.tl-wave use').count(), 'the sound track shows its waveform too');

    // Shift-click picks a second item, 组合 joins them, and a drag of one moves both.
    const video = page.locator('#tl .tl-item', { hasText: '小窗.mp4' });
    const tone = page.locator('#tl .tl-item', { hasText: '旁白.mp3' });
    await video.click();
    await tone.click({ modifiers: ['Shift'] });
    await page.locator('.tl-edit button', { hasText: '组合' }).click();
    p = await stored();
    const item = (name) => p.tracks.flatMap((tr) => tr.items).find((i) => i.name === name);
    const before = [item('小窗.mp4').at, item('旁白.mp3').at];
    assert.ok(item('小窗.mp4').group && item('小窗.mp4').group === item('旁白.mp3').group, 'one group');
    const zoom = await page.evaluate(() => Number(document.querySelector('[aria-label="时间线缩放"]').value));
    await drag(video, 1.5 * zoom);
    p = await stored();
    assert.deepEqual([item('小窗.mp4').at - before[0], item('旁白.mp3').at - before[1]], [1.5, 1.5]);
    assert.match(await video.textContent(), /^⛓ /);

    // The track heads: each flag lands in the stored project.
    const picture = (await storedTrack('画中画 1')).items[0];
    const [px, py] = boxCentre(picture.box, picture.scale);
    await chip('画中画 1', '隐藏').click();
    assert.equal((await storedTrack('画中画 1')).hidden, true);
    await page.locator('#seek').fill('1');
    await page.waitForFunction(([x, y]) => {
      const d = $('screen').getContext('2d').getImageData(x, y, 1, 1).data;
      return [0, 1, 2].every((c) => Math.abs(d[c] - 128) < 25);
    }, [px, py], { timeout: 15000 });
    await chip('音频 1', '静音').click();
    assert.equal((await storedTrack('音频 1')).mute, true);
    await chip('画中画 3', '锁定').click();
    assert.equal((await storedTrack('画中画 3')).locked, true);
    // A group with a member on a locked track stays where it is, whichever member is dragged.
    const placed = [item('小窗.mp4').at, item('旁白.mp3').at];
    for (const block of [video, tone]) await drag(block, zoom);
    p = await stored();
    assert.deepEqual([item('小窗.mp4').at, item('旁白.mp3').at], placed);
    await video.click();
    assert.equal(await page.locator('.tl-edit .tl-hint').textContent(), '轨道已锁定');
    // The heads still mute a locked track.
    await chip('画中画 3', '静音').click();
    assert.deepEqual([(await storedTrack('画中画 3')).mute, (await storedTrack('画中画 3')).locked], [true, true]);
    await chip('画中画 2', '✕').click();
    assert.equal(await storedTrack('画中画 2'), undefined);
    assert.equal(await page.locator('#tl .tl-item.text').count(), 0);
    // The deletion is one undo step, and redo takes the track away again.
    await page.locator('.ed-topbar [title="撤销"]').click();
    assert.deepEqual((await storedTrack('画中画 2')).items.map((i) => i.text), ['SALE 今日特价']);
    await page.locator('.ed-topbar [title="重做"]').click();
    assert.equal(await storedTrack('画中画 2'), undefined);
    assert.equal(await row('画中画 1').evaluate((e) => e.classList.contains('dim')), true);

    // The preview shows the moved video in its box while it plays there.
    const [vx, vy] = boxCentre(0);
    await page.locator('#seek').fill(String(before[0] + 2));
    await page.waitForFunction(([x, y]) => {
      const d = $('screen').getContext('2d').getImageData(x - 100, y - 50, 200, 100).data;
      let sum = 0;
      for (let k = 0; k < d.length; k += 4) sum += (Math.abs(d[k] - 128) + Math.abs(d[k + 1] - 128) + Math.abs(d[k + 2] - 128)) / 3;
      return sum / (d.length / 4) > 20;
    }, [vx, vy], { timeout: 15000 });

    // The export: no picture, no text, no muted sound; the moved video plays in its box.
    const file = await exportMP4();
    const spec = renders.at(-1).spec;
    assert.deepEqual(spec.overlays.map((o) => [o.image, o.at, o.mute]), [[false, before[0] + 1.5, true]]);
    assert.deepEqual(spec.audios.map((a) => [a.at, a.start, a.end]), [[0, p.clips[0].start, p.clips[0].end]]);
    assert.equal(spec.clips[0].mute, true, 'the main clip plays without its detached sound');
    const early = frameAt(file, 1);
    assert.ok(isGray(early.at(px, py)), 'the hidden picture is not in the frame: ' + early.at(px, py));
    assert.ok(early.white(...MIDDLE) < 10, 'the deleted text is not in the frame');
    const late = frameAt(file, before[0] + 1.5 + 0.5);
    assert.ok(late.offGray(vx - 100, vy - 50, 200, 100) > 20, 'the overlay video shows in its box');
    assert.ok(early.offGray(vx - 100, vy - 50, 200, 100) < 8, 'and not before it starts');
    // Only the detached sound of the main clip is heard: not the muted sound track's 880 Hz, nor
    // the muted overlay video's 660 Hz.
    const [main, over, voice] = [440, 660, 880].map((hz) => toneLevel(file, hz));
    assert.ok(main > -40, 'the detached sound plays: ' + main);
    assert.ok(over < -55 && voice < -55, `the muted tracks are silent: ${over} ${voice} dB`);
    await screenshot(page, 'timeline-host-tracks');
    assert.deepEqual(errors, []);
  });

  await t.test('a split clip trims with the drawn handles but not past its split point', async () => {
    await page.locator('#seek').fill('2');
    await page.waitForFunction(() => !$('video').seeking && Math.abs($('video').currentTime - 2) < 0.05);
    await page.locator('.ed-timeline-head button', { hasText: '分割' }).click();
    const cuts = async () => (await stored()).clips.map((c) => [c.start, c.end]);
    const at = (await cuts())[0][1];
    assert.ok(Math.abs(at - 2) < 0.05, 'split at 2 s: ' + at);
    const zoom = await page.evaluate(() => Number(document.querySelector('[aria-label="时间线缩放"]').value));
    const handle = (k, side) => page.locator('#tl .tl-clip').nth(k).locator('.tl-trim.' + side);
    await drag(handle(0, 'r'), zoom);
    await drag(handle(1, 'l'), -zoom);
    assert.deepEqual(await cuts(), [[0, at], [at, 4]]);
    await drag(handle(1, 'l'), 0.5 * zoom);
    const [first, second] = await cuts();
    assert.deepEqual(first, [0, at]);
    assert.ok(Math.abs(second[0] - (at + 0.5)) < 1e-6 && second[1] === 4, 'the second piece starts half a second later: ' + second);
    assert.deepEqual(errors, []);
  });
});

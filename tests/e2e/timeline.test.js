// The timeline in headless Chromium with real pointer input: the page is served as plain files and
// the editor's hooks are small recorders, so what is seen here is the timeline script alone.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, startStatic, openPage, screenshot } = require('./helpers.js');

let browser;
let site;
test.before(async () => {
  browser = await launch();
  site = await startStatic();
});
test.after(async () => {
  if (site) await site.stop();
  if (browser) await browser.close();
});

function redPNG(dir) {
  const out = path.join(dir, 'red.png');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=red:s=64x48', '-frames:v', '1', out]);
  return out;
}

// Opens the page with a timeline container, a chooser wired as the editor wires it, and recorders
// for the editor's hooks; `project` becomes the open project.
async function timeline(project) {
  const { context, page, errors } = await openPage(browser, site.url);
  await page.waitForSelector('#side nav button');
  await page.evaluate((p) => {
    document.getElementById('main').innerHTML =
      '<input id="seek" type="range" min="0" max="100" step="0.001" value="0"><div id="timeline"></div>' +
      '<input type="file" id="layerFile" multiple hidden onchange="addLayer(this.files); this.value = \'\'">';
    window.undoSteps = 0;
    window.peakCalls = [];
    window.remember = () => window.undoSteps++;
    window.redraw = () => refreshTimeline();
    window.seekTo = (t) => {
      document.getElementById('seek').value = String(t);
      movePlayhead(t);
    };
    window.mediaPath = async (id) => '/media/' + id;
    window.__ORVANE__ = {
      invoke(cmd, args) {
        if (cmd !== 'audio_peaks') return Promise.reject('该功能尚未完成');
        window.peakCalls.push(args.path);
        return new Promise((r) => setTimeout(() => r({ rate: 50, peaks: Array.from({ length: 500 }, (_, i) => Math.abs(Math.sin(i / 5))) }), 50));
      },
      listen: () => Promise.resolve(() => {}),
      convertFileSrc: (x) => x,
    };
    current = p;
    db.projects.unshift(p);
    localStorage.setItem('cutZoom', '60');
    refreshTimeline();
  }, project);
  return { context, page, errors };
}

const track = (kind, items, extra = {}) => ({ id: 't-' + kind + Math.random(), kind, name: kind === 'audio' ? '音频 1' : '画中画 1', mute: false, hidden: false, locked: false, items, ...extra });
const media = (key, at, len, extra = {}) => ({ key, id: 'm-' + key, name: key + '.webm', d: 30, start: 0, end: len, at, volume: 100, box: 0, ...extra });

// Presses at a point of the block (fraction of its width), moves by dx in steps, releases.
async function drag(page, key, where, dx) {
  const box = await page.locator(`.tl-item[data-key="${key}"]`).boundingBox();
  const x = box.x + box.width * where;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y, { steps: 5 });
  await page.mouse.up();
}

const itemOf = (page, ti, ii) => page.evaluate(([a, b]) => current.tracks[a].items[b], [ti, ii]);

test('a picture added through the chooser shows as its block', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-tl-'));
  const { context, page, errors } = await timeline({ id: 'p1', clips: [{ id: 'c', name: 'c', d: 10, start: 0, end: 10 }], tracks: [] });
  t.after(async () => {
    await context.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  await page.getByRole('button', { name: '图片' }).click();
  assert.match(await page.locator('#dlg').innerText(), /添加图片[\s\S]*将放在第 0\.0 秒。/);
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: '选择文件' }).click();
  const fc = await chooser;
  assert.equal(await page.locator('#layerFile').getAttribute('accept'), 'image/*');
  await fc.setFiles(redPNG(dir));
  await page.waitForSelector('.tl-item.image');
  assert.equal(await page.locator('.tl-item.image .tl-label').textContent(), '图 · red.png');
  const it = await itemOf(page, 0, 0);
  assert.deepEqual([it.type, it.start, it.end, it.d, it.at], ['image', 0, 5, 3600, 0]);
  assert.equal(await page.evaluate(() => current.tracks[0].name), '画中画 1');
  assert.equal(await page.evaluate(() => window.undoSteps), 1);
  await screenshot(page, 'timeline-picture');
  assert.deepEqual(errors, []);
});

test('drags with real pointer input', async (t) => {
  const { context, page, errors } = await timeline({
    id: 'p2',
    clips: [{ id: 'c', name: 'c', d: 10, start: 0, end: 10 }, { id: 'c2', name: 'c2', d: 10, start: 0, end: 10 }],
    tracks: [track('video', [media('a', 1, 2), media('b', 6, 2)]), track('video', [media('l', 1, 2)], { name: '画中画 2', locked: true })],
  });
  t.after(() => context.close());

  await t.test('a move under 3 px leaves the item and the history alone', async () => {
    await drag(page, 'a', 0.5, 2);
    assert.equal((await itemOf(page, 0, 0)).at, 1);
    assert.equal(await page.evaluate(() => window.undoSteps), 0);
    assert.ok(await page.locator('.tl-item[data-key="a"]').evaluate((e) => e.classList.contains('chosen')), 'the press chose the item');
  });

  await t.test('a move near the playhead snaps to it, with one undo step', async () => {
    await page.evaluate(() => window.seekTo(3.5));
    // 2 s × 60 px: the start lands 0.1 s (6 px) from the playhead and snaps.
    await drag(page, 'a', 0.5, 2.4 * 60);
    assert.equal((await itemOf(page, 0, 0)).at, 3.5);
    assert.equal(await page.evaluate(() => window.undoSteps), 1);
  });

  await t.test('the drawn handles trim: left edge, right edge', async () => {
    await drag(page, 'b', 0.02, 30);
    let b = await itemOf(page, 0, 1);
    assert.ok(Math.abs(b.start - 0.5) < 1e-9 && Math.abs(b.at - 6.5) < 1e-9, JSON.stringify(b));
    await drag(page, 'b', 0.98, 60);
    b = await itemOf(page, 0, 1);
    assert.ok(Math.abs(b.end - 3) < 1e-9, JSON.stringify(b));
  });

  await t.test('a locked track refuses drags and shows its dialogs', async () => {
    const before = await page.evaluate(() => window.undoSteps);
    await drag(page, 'l', 0.5, 120);
    await drag(page, 'l', 0.98, 120);
    assert.deepEqual([(await itemOf(page, 1, 0)).at, (await itemOf(page, 1, 0)).end], [1, 2]);
    assert.equal(await page.evaluate(() => window.undoSteps), before);
    const head = page.locator('.tl-row', { hasText: '画中画 2' }).locator('.tl-head');
    await head.getByTitle('添加素材到此轨').click();
    assert.match(await page.locator('#dlg').innerText(), /轨道已锁定[\s\S]*先解除锁定再添加素材。/);
    await page.evaluate(() => closeModal());
    await head.getByTitle('删除轨道').click();
    assert.match(await page.locator('#dlg').innerText(), /轨道已锁定[\s\S]*先解除锁定再删除。/);
    await page.evaluate(() => closeModal());
    assert.equal(await page.evaluate(() => current.tracks.length), 2);
  });

  await t.test('zoom keeps the second at the left edge', async () => {
    await page.evaluate(() => {
      current.tracks[0].items.push({ key: 'far', id: 'm-far', name: 'far', d: 100, start: 0, end: 60, at: 60, volume: 100, box: 0 });
      refreshTimeline();
      document.getElementById('tl').scrollLeft = 600; // 10 s at 60 px/s
    });
    await page.locator('[aria-label="时间线缩放"]').fill('120');
    await page.waitForFunction(() => document.querySelector('[aria-label="时间线缩放"]').value === '120' && document.getElementById('tl').scrollLeft === 1200);
    assert.equal(await page.evaluate(() => localStorage.getItem('cutZoom')), '120');
  });
  assert.deepEqual(errors, []);
});

test('waveforms: one request per medium, one path in <defs>', async (t) => {
  const { context, page, errors } = await timeline({
    id: 'p3',
    clips: [{ id: 'c', name: 'c', d: 10, start: 0, end: 10 }],
    tracks: [track('audio', [media('s1', 0, 3, { id: 'snd' }), media('s2', 4, 3, { id: 'snd', start: 2, end: 5, volume: 0 })])],
  });
  t.after(() => context.close());
  await page.waitForSelector('#tl .tl-wave use');
  assert.deepEqual(await page.evaluate(() => window.peakCalls), ['/media/snd']);
  assert.equal(await page.locator('#tl defs path').count(), 1);
  assert.equal(await page.locator('#tl .tl-wave').count(), 2);
  const [a, b] = await page.locator('#tl .tl-wave').evaluateAll((els) => els.map((e) => [e.getAttribute('viewBox'), e.firstElementChild.getAttribute('transform')]));
  assert.deepEqual(a, ['0 -1 150 2', 'scale(1 1)']);
  assert.deepEqual(b, ['100 -1 150 2', 'scale(1 0.05)']);
  const h = await page.locator('.tl-item[data-key="s1"] .tl-wave').boundingBox();
  const blk = await page.locator('.tl-item[data-key="s1"]').boundingBox();
  assert.ok(Math.abs(h.width - (blk.width - 2)) <= 1, 'the waveform covers the block');
  await screenshot(page, 'timeline-waveforms');
  assert.deepEqual(errors, []);
});

test('a text picture cropped to its box gives the full-frame drawing back, 1:1', async (t) => {
  const { context, page, errors } = await timeline({ id: 'p4', clips: [{ id: 'c', name: 'c', d: 10, start: 0, end: 10 }], tracks: [] });
  t.after(() => context.close());
  const texts = [
    { text: '今日特价', box: 4, color: '#ffffff', size: 48 },
    { text: 'gjpqy 底部\n\n第三行', box: 5, color: '#111111', size: 120 },
    { text: '右上角 Wy', box: 0, color: '#ffd400', size: 20 },
    { text: '左下角很长很长的一段字幕会在画面宽度处换行'.repeat(3), box: 3, color: '#ff4d4f', size: 64 },
  ];
  const got = await page.evaluate(async (list) => {
    const staged = [];
    window.__ORVANE__.invoke = (cmd, bytes) => {
      staged.push(new Blob([bytes], { type: 'image/png' }));
      return Promise.resolve('/staged/' + staged.length);
    };
    const items = list.map((x, i) => ({ key: 'x' + i, type: 'text', name: 't', d: 3600, start: 0, end: 2, at: i * 2, ...x }));
    const spec = await layerSpec({ clips: [], tracks: [{ id: 's', kind: 'video', name: '字幕', mute: false, hidden: false, locked: false, items }] }, 1280, 720);
    const out = [];
    for (let i = 0; i < items.length; i++) {
      const full = document.createElement('canvas');
      full.width = 1280;
      full.height = 720;
      drawText(full.getContext('2d'), 1280, 720, items[i]);
      const placed = document.createElement('canvas');
      placed.width = 1280;
      placed.height = 720;
      const pic = await createImageBitmap(staged[i]);
      const [x, y, w, h] = spec.overlays[i].rect;
      placed.getContext('2d').drawImage(pic, x, y);
      const a = full.getContext('2d').getImageData(0, 0, 1280, 720).data;
      const b = placed.getContext('2d').getImageData(0, 0, 1280, 720).data;
      // Compared premultiplied: PNG keeps straight colour, so faint edge pixels come back with
      // their colour rounded, though they look the same.
      let differ = 0;
      let outside = 0;
      let inked = 0;
      for (let k = 0; k < a.length; k += 4) {
        if (!a[k + 3]) continue;
        inked++;
        const px = (k / 4) % 1280;
        const py = Math.floor(k / 4 / 1280);
        if (px < x || px >= x + w || py < y || py >= y + h) outside++;
        for (let c = 0; c < 3; c++) if (Math.abs(a[k + c] * a[k + 3] - b[k + c] * b[k + 3]) / 255 > 2) differ++;
      }
      out.push({ rect: [x, y, w, h], size: [pic.width, pic.height], differ, outside, inked, area: (w * h) / (1280 * 720) });
    }
    return out;
  }, texts);
  for (const [i, r] of got.entries()) {
    assert.ok(r.inked > 100, `text ${i} draws something`);
    assert.deepEqual(r.size, r.rect.slice(2), `text ${i}: the picture is the size of its box`);
    assert.ok(r.rect.every((n) => n % 2 === 0), `text ${i}: even box ${r.rect}`);
    assert.equal(r.outside, 0, `text ${i}: ink outside the box`);
    assert.equal(r.differ, 0, `text ${i}: pixels differ from the full-frame drawing`);
    assert.ok(r.area < 0.5, `text ${i}: the box is a part of the frame`);
  }
  assert.deepEqual(errors, []);
});

// What a user does in the editor, through its buttons, cards and dialogs, against the test host:
// main-track edits with undo and redo, an MP4 export through the export dialog with the back end's
// progress, the effects panel's shot tools and a transition with undo, and a marker edited through
// its dialog. Each case checks what the page shows and what the host stored or wrote.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { tempHome, giveTools, downloads, probe, hostSession, storeVideos, openFixtures, screenshot, makeClip } = require('./helpers.js');

// One frame at t seconds as raw planar YUV 4:2:0 of 320×180: luma and the two chroma planes.
function frameAt(file, t) {
  const raw = execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-loglevel', 'error', '-ss', String(t), '-i', 'file:' + file, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'yuv420p', '-s', '320x180', '-']);
  const n = 320 * 180;
  return { y: raw.subarray(0, n), u: raw.subarray(n, n + n / 4), v: raw.subarray(n + n / 4, n + n / 2) };
}

const mean = (buf, f) => buf.reduce((s, x) => s + f(x), 0) / buf.length;
// Mean absolute luma difference of two frames.
const lumaDiff = (a, b) => a.y.reduce((s, x, i) => s + Math.abs(x - b.y[i]), 0) / a.y.length;
// Sharp luma steps along twelve rows of the upper part of a frame.
function edges(f) {
  let n = 0;
  for (let y = 10; y < 130; y += 10) for (let x = 0; x < 319; x++) if (Math.abs(f.y[y * 320 + x + 1] - f.y[y * 320 + x]) > 40) n++;
  return n;
}
// How far the colour planes lie from gray, on average.
const chroma = (f) => (mean(f.u, (x) => Math.abs(x - 128)) + mean(f.v, (x) => Math.abs(x - 128))) / 2;

test('a user in the editor against the test host', async (t) => {
  const home = tempHome();
  giveTools(home);
  const files = { a: makeClip(home, '甲.mp4', 2, 440), b: makeClip(home, '乙.mp4', 3, 550), c: makeClip(home, '丙.mp4', 4, 660) };
  const { page, errors } = await hostSession(t, home);

  // The fixtures go into the media store and the library as an import would put them.
  const ids = await storeVideos(page, files);
  const names = Object.fromEntries(Object.entries(ids).map(([k, id]) => [id, k]));

  // Opens a project whose main track is these fixtures, whole, with an empty history.
  const reset = (keys) => openFixtures(page, '用户', keys.map((k) => ids[k]));

  // The main track as fixture key and range, from the open page and from the host's store.
  const shape = (clips) => clips.map((c) => `${names[c.id] || c.id}:${Math.round(c.start * 100) / 100}-${Math.round(c.end * 100) / 100}`);
  const shown = () => page.evaluate(() => current.clips.map((c) => ({ id: c.id, start: c.start, end: c.end })));
  const stored = () =>
    page.evaluate(async () => {
      await flushDB();
      const back = await backend('load_db', {});
      const p = back.projects.find((x) => x.id === current.id);
      return { clips: p.clips.map((c) => ({ id: c.id, start: c.start, end: c.end })), markers: p.markers || [], future: (p.future || []).length };
    });
  // The strip's card labels, "n · 2.0s" each.
  const strip = () => page.locator('.ed-shot-strip .ed-shot:not(.ed-add) > .small.cut:not(.cap)').allTextContents();
  const stripOf = (clips) => clips.map((c, k) => `${k + 1} · ${(c.end - c.start).toFixed(1)}s`);
  const toolbar = (label) => page.locator('.ed-timeline-head button', { hasText: label });
  const topbar = (title) => page.locator(`.ed-topbar [title="${title}"]`);
  const card = (k) => page.locator(`.ed-shot-strip .ed-shot[data-k="${k}"]`);

  // Moves the preview slider to t seconds and waits until the preview video stands there.
  async function playhead(tSeconds) {
    await page.locator('#seek').fill(String(tSeconds));
    await page.waitForFunction(
      (want) => {
        const v = document.getElementById('video');
        let off = 0;
        for (const c of current.clips) {
          const len = c.end - c.start;
          if (off + len > want) return v && v.readyState >= 1 && !v.seeking && Math.abs(v.currentTime - (c.start + want - off)) < 0.05;
          off += len;
        }
        return false;
      },
      tSeconds
    );
  }

  await t.test('main track by hand: 前移, a card dragged onto another, 分割, 移除; 20 undos and redo', async () => {
    await reset(['a', 'b', 'c']);
    const states = [shape(await shown())];
    // Every edit shows on the strip at once and reaches the host's store.
    const check = async (what) => {
      const now = await shown();
      assert.deepEqual(await strip(), stripOf(now), what + ': the strip');
      assert.deepEqual(shape((await stored()).clips), shape(now), what + ': stored');
      states.push(shape(now));
    };

    await card(1).click();
    await toolbar('前移').click();
    await check('前移');
    assert.deepEqual(states[1], ['b:0-3', 'a:0-2', 'c:0-4']);

    await card(0).dragTo(card(2));
    await check('drag');
    assert.deepEqual(states[2], ['a:0-2', 'c:0-4', 'b:0-3']);

    await playhead(3);
    await toolbar('分割').click();
    await check('分割');
    assert.deepEqual(states[3], ['a:0-2', 'c:0-1', 'c:1-4', 'b:0-3']);

    await card(0).click();
    await toolbar('移除').click();
    await check('移除');
    assert.deepEqual(states[4], ['c:0-1', 'c:1-4', 'b:0-3']);

    // Sixteen more: splits on the last clip's own time and moves to the front, alternately, so
    // that every step changes the track.
    for (let k = 0; states.length < 21; k++) {
      if (k % 2 === 0) {
        const now = await shown();
        const total = now.reduce((s, c) => s + c.end - c.start, 0);
        const last = now[now.length - 1];
        await playhead(Math.round((total - (last.end - last.start) / 2) * 100) / 100);
        await toolbar('分割').click();
      } else {
        await card((await shown()).length - 1).click();
        await toolbar('前移').click();
      }
      await check('edit ' + states.length);
    }
    assert.equal(new Set(states.map((s) => s.join())).size, 21, 'twenty distinct edits');

    for (let k = 20; k >= 1; k--) {
      await topbar('撤销').click();
      assert.deepEqual(shape(await shown()), states[k - 1], `undo back to the state before edit ${k}`);
    }
    assert.deepEqual(await strip(), stripOf(await shown()));
    await topbar('撤销').click();
    assert.deepEqual(shape(await shown()), states[0], 'nothing older than 20 steps');
    assert.deepEqual(shape((await stored()).clips), states[0], 'the undone track is stored');

    await topbar('重做').click();
    await topbar('重做').click();
    assert.deepEqual(shape(await shown()), states[2]);
    assert.deepEqual(await strip(), stripOf(await shown()));
    assert.deepEqual(shape((await stored()).clips), states[2]);

    // An edit after the undos drops the steps that could have been redone.
    await card(1).click();
    await toolbar('前移').click();
    const after = shape(await shown());
    assert.deepEqual(after, ['c:0-4', 'a:0-2', 'b:0-3']);
    assert.equal((await stored()).future, 0, 'no redo steps stored');
    await topbar('重做').click();
    assert.deepEqual(shape(await shown()), after, 'redo does nothing');
    // A card dropped on 添加片段 goes to the end.
    await card(0).dragTo(page.locator('.ed-shot-strip .ed-add'));
    assert.deepEqual(shape(await shown()), ['a:0-2', 'b:0-3', 'c:0-4']);
    assert.deepEqual(await strip(), stripOf(await shown()));
    assert.deepEqual(shape((await stored()).clips), ['a:0-2', 'b:0-3', 'c:0-4']);
    await screenshot(page, 'editor-user-track');
    assert.deepEqual(errors, []);
  });

  // The stage texts of the export dialog, as they change.
  const seen = [];
  await page.exposeFunction('__stage', (x) => seen.push(x));
  await page.evaluate(() => {
    new MutationObserver(() => {
      const s = document.getElementById('exportStage');
      if (s) window.__stage(s.textContent);
    }).observe(dlg, { subtree: true, childList: true, characterData: true });
  });
  const EXPORTS = [
    { name: 'landscape 1080p at 25 fps', portrait: false, size: '1080', fps: '25', label: '1080p · 1920 × 1080', frame: [1920, 1080] },
    { name: 'portrait 720p at 60 fps', portrait: true, size: '720', fps: '60', label: '720p · 720 × 1280', frame: [720, 1280] },
  ];
  for (const ex of EXPORTS) {
    await t.test(`导出 through the export dialog, ${ex.name}: the back end's percentage shows while rendering`, async () => {
      await reset(['c', 'b']);
      if (ex.portrait) await page.locator('.ed-stage [title="旋转画幅"]').click();
      seen.length = 0;
      const before = downloads(home);
      await page.locator('.ed-topbar button', { hasText: '导出' }).click();
      await page.waitForSelector('#dlg #exportSize');
      assert.match(await page.locator('#dlg').innerText(), new RegExp(`MP4 · ${ex.portrait ? '竖屏 9:16' : '横屏 16:9'} · 7\\.00 秒`));
      await page.selectOption('#exportSize', ex.size);
      await page.selectOption('#exportFps', ex.fps);
      assert.equal(await page.locator('#exportSize option:checked').textContent(), ex.label);
      await page.locator('#dlg button', { hasText: '开始导出' }).click();
      await page.waitForFunction(() => dlg.open && ['导出完成', '导出失败'].includes(dlg.querySelector('h3')?.textContent), null, { timeout: 60000 });
      assert.equal(await page.locator('#dlg h3').textContent(), '导出完成', await page.locator('#dlg').innerText());
      const from = seen.indexOf('正在渲染…');
      assert.ok(from >= 0, seen.join(' | '));
      const percents = seen.slice(from + 1).map((x) => /^正在渲染 (\d+)%$/.exec(x));
      assert.ok(percents.length >= 1 && percents.every(Boolean), 'percentages follow the first render text: ' + seen.join(' | '));
      const values = percents.map((m) => Number(m[1]));
      assert.deepEqual(values, values.slice().sort((a, b) => a - b), 'the percentage only grows');
      assert.ok(values[values.length - 1] <= 100);
      const added = downloads(home).filter((f) => !before.includes(f));
      assert.equal(added.length, 1);
      const info = probe(path.join(home, 'downloads', added[0]));
      const video = info.streams.find((x) => x.codec_type === 'video');
      assert.deepEqual([video.width, video.height, video.r_frame_rate], [...ex.frame, ex.fps + '/1']);
      assert.ok(info.streams.some((x) => x.codec_type === 'audio'), 'the export has sound');
      assert.ok(Math.abs(Number(info.format.duration) - 7) < 0.3, 'duration ' + info.format.duration);
      await page.evaluate(() => closeModal());
      assert.deepEqual(errors, []);
    });
  }

  // The effects panel's own controls, submitted through its button; each result is a new medium
  // "调整 · 甲.mp4" that replaces the clip, and one 撤销 brings the source back.
  const FX = [
    {
      name: '倒放',
      set: () => page.locator('#fx input[name="reverse"]').check(),
      // The first frame is the source's last.
      look: (src, out, d, s0) => {
        const first = frameAt(out, 0);
        const near = lumaDiff(first, frameAt(src, s0 + d - 0.04));
        const far = lumaDiff(first, frameAt(src, s0));
        assert.ok(near < far / 2, `first frame matches the source's end: ${near} against ${far}`);
      },
    },
    {
      name: '调色 · 黑白',
      set: async () => {
        await page.locator('#fx summary', { hasText: '调色' }).click();
        await page.locator('#fx button', { hasText: '黑白' }).click();
        assert.equal(await page.inputValue('#fx input[name="saturation"]'), '-100');
      },
      look: (src, out, d, s0) => {
        assert.ok(chroma(frameAt(src, s0 + 1)) > 20, 'the source is colourful');
        assert.ok(chroma(frameAt(out, 1)) < 3, 'the result is gray: ' + chroma(frameAt(out, 1)));
      },
    },
    {
      name: '淡入 1 秒',
      clip: 1,
      set: async () => {
        await page.locator('#fx summary', { hasText: '声音与淡化' }).click();
        await page.locator('#fx input[name="fade_in"]').fill('1');
      },
      look: (src, out, d, s0) => {
        assert.ok(mean(frameAt(out, 0).y, (x) => x) < 20, 'black at the start');
        assert.ok(lumaDiff(frameAt(out, 1.2), frameAt(src, s0 + 1.2)) < 8, 'unchanged after the fade');
      },
    },
    {
      name: '结束放大 100%',
      clip: 1,
      set: () => page.locator('#fx input[name="zoom_end"]').fill('100'),
      look: (src, out, d, s0) => {
        assert.ok(lumaDiff(frameAt(out, 0), frameAt(src, s0)) < 8, 'no zoom at the start');
        // Twice the size shows fewer of the test picture's bar edges.
        const [zoomed, plain] = [edges(frameAt(out, d - 0.04)), edges(frameAt(src, s0 + d - 0.04))];
        assert.ok(zoomed < plain * 0.8, `magnified at the end: ${zoomed} edges against ${plain}`);
      },
    },
  ];
  const mediaFile = (id) => page.evaluate((x) => backend('media_path', { id: x }), id);

  // Shot 2 of the track is the second half of 乙.mp4, split off and kept by hand.
  const SOURCES = [
    { key: 'a', name: '甲.mp4', d: 2, start: 0 },
    { key: 'b', name: '乙.mp4', d: 1.5, start: 1.5 },
  ];
  for (const fx of FX) {
    await t.test(`效果 · ${fx.name}: a new medium for the clip, undone by 撤销`, async () => {
      await reset(['a', 'b']);
      await playhead(3.5);
      await toolbar('分割').click();
      await card(1).click();
      await toolbar('移除').click();
      const before = shape(await shown());
      const k = fx.clip || 0;
      const src = SOURCES[k];
      await card(k).click();
      await page.locator('.ed-tabs button', { hasText: '效果' }).click();
      assert.equal(await page.locator('#fx b').first().textContent(), `镜头 ${k + 1}`);
      const count = await page.evaluate(() => db.assets.length);
      await fx.set();
      await page.locator('#fx button[type="submit"]').click();
      await page.waitForFunction((n) => db.assets.length === n + 1 && !dlg.open, count, { timeout: 60000 });
      const made = await page.evaluate(() => db.assets[0]);
      assert.equal(made.name, '调整 · ' + src.name);
      assert.ok(Math.abs(made.d - src.d) < 0.1, 'the length stays: ' + made.d);
      const now = await shown();
      assert.deepEqual(now.map((c) => c.id), before.map((x, j) => (j === k ? made.id : ids[x.split(':')[0]])));
      assert.ok(Math.abs(now[k].start) < 1e-9 && Math.abs(now[k].end - made.d) < 1e-9, 'the whole new medium');
      assert.deepEqual(await strip(), stripOf(now));
      assert.equal((await stored()).clips[k].id, made.id, 'stored');
      fx.look(await mediaFile(ids[src.key]), await mediaFile(made.id), src.d, src.start);
      await topbar('撤销').click();
      assert.deepEqual(shape(await shown()), before);
      assert.deepEqual(shape((await stored()).clips), before);
      assert.deepEqual(errors, []);
    });
  }

  await t.test('the effects panel refuses an untouched form, a negative fade and a too-long overlap, and renders nothing', async () => {
    await reset(['a', 'b']);
    await page.locator('.ed-tabs button', { hasText: '效果' }).click();
    const count = await page.evaluate(() => db.assets.length);
    await page.locator('#fx button[type="submit"]').click();
    assert.equal(await page.locator('#dlg h3').textContent(), '没有调整');
    await page.evaluate(() => closeModal());

    await page.locator('#fx summary', { hasText: '声音与淡化' }).click();
    await page.locator('#fx input[name="fade_in"]').fill('-1');
    await page.locator('#fx button[type="submit"]').click();
    assert.equal(await page.evaluate(() => dlg.open), false, 'the form stops at its own check');
    assert.equal(await page.locator('#fx input[name="fade_in"]').evaluate((f) => f.validity.rangeUnderflow), true);

    await page.locator('#fx button', { hasText: '添加转场' }).click();
    await page.locator('#joinOverlap').fill('2.5');
    await page.locator('#dlg button', { hasText: '应用转场' }).click();
    assert.deepEqual(errors.splice(0), ['alert: 重叠时长不能超过较短的镜头，最长 5 秒']);
    await page.evaluate(() => closeModal());
    assert.equal(await page.evaluate(() => db.assets.length), count, 'no new medium');
    assert.deepEqual(shape(await shown()), ['a:0-2', 'b:0-3']);
    assert.equal(await page.evaluate(() => current.history.length), 0, 'no undo step');
  });

  await t.test('添加转场 from the effects panel: 闪白 0.4 s joins two shots, 撤销 parts them', async () => {
    await reset(['a', 'b']);
    await page.locator('.ed-tabs button', { hasText: '效果' }).click();
    await page.locator('#fx button', { hasText: '添加转场' }).click();
    assert.equal(await page.locator('#dlg h3').textContent(), '镜头 1 → 2');
    await page.selectOption('#joinStyle', 'fadewhite');
    await page.locator('#joinOverlap').fill('0.4');
    await page.locator('#dlg button', { hasText: '应用转场' }).click();
    await page.waitForFunction(() => db.assets[0].name === '转场 · 甲.mp4' && !dlg.open, null, { timeout: 60000 });
    const made = await page.evaluate(() => db.assets[0]);
    assert.ok(Math.abs(made.d - 4.6) < 0.1, 'joined length ' + made.d);
    const now = await shown();
    assert.deepEqual(now.map((c) => c.id), [made.id, made.id]);
    assert.deepEqual(now.map((c) => Math.round((c.end - c.start) * 100) / 100), [1.8, 2.8]);
    assert.deepEqual(await strip(), ['1 · 1.8s', '2 · 2.8s']);
    assert.deepEqual((await stored()).clips.map((c) => c.id), [made.id, made.id]);
    await topbar('撤销').click();
    assert.deepEqual(shape(await shown()), ['a:0-2', 'b:0-3']);
    assert.deepEqual(shape((await stored()).clips), ['a:0-2', 'b:0-3']);
    assert.deepEqual(errors, []);
  });

  await t.test('markers: 标记 on the ruler adds one, a double-click edits it, 标注 adds a second in order, 删除标记 removes', async () => {
    await reset(['a', 'b']);
    await playhead(1.5);
    await page.locator('#timeline .tl-ruler .tl-chip', { hasText: '标记' }).click();
    assert.equal(await page.locator('#dlg h3').textContent(), '添加标记');
    assert.equal(await page.inputValue('#markerAt'), '1.500');
    await page.locator('#markerLabel').fill('开场');
    await page.selectOption('#markerColor', '1');
    await page.locator('#dlg button', { hasText: '保存标记' }).click();
    const first = [{ at: 1.5, label: '开场', color: 1 }];
    assert.deepEqual(await page.evaluate(() => current.markers), first);
    assert.deepEqual((await stored()).markers, first);
    const mark = page.locator('#timeline .tl-marker');
    await mark.waitFor();
    assert.equal(await mark.getAttribute('title'), '开场');

    await mark.dblclick();
    assert.equal(await page.locator('#dlg h3').textContent(), '编辑标记');
    assert.equal(await page.inputValue('#markerLabel'), '开场');
    assert.equal(await page.inputValue('#markerColor'), '1');
    await page.locator('#markerLabel').fill('  产品特写  ');
    await page.locator('#markerAt').fill('3.25');
    await page.selectOption('#markerColor', '2');
    await page.locator('#dlg button', { hasText: '保存标记' }).click();
    const second = [{ at: 3.25, label: '产品特写', color: 2 }];
    assert.deepEqual(await page.evaluate(() => current.markers), second);
    assert.deepEqual((await stored()).markers, second);
    assert.equal(await page.locator('#timeline .tl-marker').count(), 1);
    assert.equal(await page.locator('#timeline .tl-marker').getAttribute('title'), '产品特写');
    assert.ok(/c2/.test(await page.locator('#timeline .tl-marker').getAttribute('class')));
    await topbar('撤销').click();
    assert.deepEqual(await page.evaluate(() => current.markers), first);
    assert.deepEqual((await stored()).markers, first);

    // A second one from the chat's 标注 sorts before it; the ruler's marks open their own entries.
    await playhead(0.5);
    await page.locator('.ed-tabs button', { hasText: '对话' }).click();
    await page.locator('.ed-composer button', { hasText: '标注' }).click();
    assert.equal(await page.locator('#dlg h3').textContent(), '添加标记');
    await page.locator('#dlg button', { hasText: '保存标记' }).click();
    const both = [{ at: 0.5, label: '标记', color: 0 }, ...first];
    assert.deepEqual(await page.evaluate(() => current.markers), both);
    assert.deepEqual(await page.locator('#timeline .tl-marker').evaluateAll((m) => m.map((x) => x.title)), ['标记', '开场']);
    await page.locator('#timeline .tl-marker[title="开场"]').dblclick();
    assert.equal(await page.inputValue('#markerLabel'), '开场');
    await page.locator('#dlg button', { hasText: '删除标记' }).click();
    assert.deepEqual(await page.evaluate(() => current.markers), both.slice(0, 1));
    assert.deepEqual((await stored()).markers, both.slice(0, 1));
    await screenshot(page, 'editor-user-marker');
    assert.deepEqual(errors, []);
  });

  assert.deepEqual(errors, []);
});

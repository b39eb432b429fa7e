// Editor page: hand edits with undo, redo and versions, project creation, caption drawing, seeking and export.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, settle } = require('./harness.js');

// A project of three clips of 4, 6 and 5 seconds in store mode.
function project(extra = {}) {
  return {
    id: 'p1',
    name: '样片',
    date: '2026-12-01',
    note: '',
    clips: [
      { id: 'a', name: 'a.mp4', d: 4, start: 0, end: 4 },
      { id: 'b', name: 'b.mp4', d: 6, start: 0, end: 6 },
      { id: 'c', name: 'c.mp4', d: 5, start: 0, end: 5 },
    ],
    media: [],
    chat: [],
    ...extra,
  };
}

// A fake 2D context: text is 40 units wide per character, every stroke and fill is recorded.
function fakeContext() {
  const ops = [];
  const ctx = {
    ops,
    font: '',
    textAlign: '',
    lineJoin: '',
    lineWidth: 0,
    strokeStyle: '',
    fillStyle: '',
    textBaseline: '',
    scaled: null,
    save() {},
    restore() {},
    scale(x, y) {
      ctx.scaled = [x, y];
    },
    measureText: (s) => ({ width: [...s].length * 40 }),
    strokeText: (s, x, y) => ops.push(['stroke', s, x, y]),
    fillText: (s, x, y) => ops.push(['fill', s, x, y]),
    fillRect() {},
    drawImage() {},
  };
  return ctx;
}

async function openEditorPage(p = project(), handlers = {}) {
  const page = await openPage({
    handlers: { load_db: () => ({ projects: [p], assets: [], tasks: [], warnings: [] }), save_db: () => null, ...handlers },
  });
  page.window.HTMLCanvasElement.prototype.getContext = () => fakeContext();
  page.window.HTMLCanvasElement.prototype.toBlob = function (cb) {
    cb(new page.window.Blob(['png'], { type: 'image/png' }));
  };
  // jsdom loads no media: a frame is "there" at once, at the time asked for.
  page.window.readVideo = (video, url, t) => {
    video.setAttribute('src', url);
    page.window.__shown = t;
    return Promise.resolve();
  };
  await settle(page);
  return page;
}

// Places the source video's playhead, as a seek in the preview would.
function playheadAt(page, t) {
  Object.defineProperty(page.document.getElementById('video'), 'currentTime', { value: t, configurable: true, writable: true });
}

// Values of the page's realm as plain data of this one.
const valueOf = (page) => (code) => JSON.parse(page.ev(`JSON.stringify(${code})`));
const starts = (val) => val('current.clips.map((c) => [c.id, c.start, c.end])');

test('history', async (t) => {
  const page = await openEditorPage();
  t.after(() => page.close());
  const ev = page.ev;
  const val = valueOf(page);
  assert.equal(page.document.querySelector('main').className, 'editor-page');

  await t.test('21 edits keep 20 steps; 20 undos reach the first edit; redo goes forward again', () => {
    for (let k = 1; k <= 21; k++) ev(`selected = 0; prop('caption', 'v${k}')`);
    assert.equal(ev('current.history.length'), 20);
    for (let k = 0; k < 20; k++) ev('undo()');
    assert.equal(ev('current.clips[0].caption'), 'v1');
    ev('undo()');
    assert.equal(ev('current.clips[0].caption'), 'v1', 'an empty history leaves the project as it is');
    ev('redo(); redo()');
    assert.equal(ev('current.clips[0].caption'), 'v3');
    assert.equal(ev('current.future.length'), 18);
  });

  await t.test('an edit after an undo empties the redo stack', () => {
    ev('undo(); toggleMute()');
    assert.equal(ev('current.future.length'), 0);
    assert.equal(ev('current.mute'), true);
  });

  await t.test('a restore from the history dialog is one undo step', () => {
    ev("prop('caption', 'latest')");
    const before = ev('current.history.length');
    ev('openHistoryDialog()');
    const rows = [...page.document.querySelectorAll('dialog .pick-list span')].map((s) => s.textContent);
    assert.equal(rows[0], '版本 ' + before);
    assert.equal(rows.at(-1), '版本 1');
    ev('restoreHistory(0)');
    assert.notEqual(ev('current.clips[0].caption'), 'latest');
    ev('undo()');
    assert.equal(ev('current.clips[0].caption'), 'latest', 'undo brings back the work from before the restore');
  });

  await t.test('the caption field: focus alone takes no step, the first keystroke takes one', () => {
    ev("prop('caption', 'old'); undo()");
    const future = ev('current.future.length');
    assert.ok(future > 0);
    ev('inspector(1)');
    const field = page.document.getElementById('caption');
    field.dispatchEvent(new page.window.FocusEvent('focus'));
    field.dispatchEvent(new page.window.FocusEvent('focus'));
    assert.equal(ev('current.future.length'), future, 'focus without typing keeps the redo stack');
    const steps = ev('current.history.length');
    for (const text of ['新', '新字', '新字幕']) {
      field.value = text;
      field.dispatchEvent(new page.window.Event('input'));
    }
    assert.equal(ev('current.history.length'), steps + 1, 'one step for the whole typing');
    assert.equal(ev('current.clips[selected].caption'), '新字幕');
    const card = page.document.querySelectorAll('.ed-shot-strip .ed-shot')[ev('selected')];
    assert.equal(card.querySelector('.cap').textContent, '新字幕', 'the strip card follows without a rebuild');
    assert.equal(page.document.getElementById('caption'), field, 'the page was not rebuilt');
    const was = ev('JSON.parse(current.history.at(-1))[0][selected].caption');
    ev('undo()');
    assert.equal(ev('current.clips[selected].caption'), was, 'undo returns to the caption from before the focus');
  });

  await t.test('restore: missing tracks and markers become empty lists, the selection is clamped', () => {
    ev('selected = 2');
    ev(`restore(JSON.stringify([[{ id: 'a', name: 'a', d: 4, start: 0, end: 4 }], false, false, '', null, null]))`);
    assert.deepEqual(val('[current.tracks, current.markers, selected]'), [[], [], 0]);
  });

  assert.deepEqual(page.errors, []);
});

test('timeline versions', async (t) => {
  const page = await openEditorPage();
  t.after(() => page.close());
  const ev = page.ev;
  const val = valueOf(page);

  await t.test('a copy of version 2 is deep: editing it leaves version 2 alone', () => {
    ev('line(1)');
    ev("prop('caption', 'in version 2')");
    ev('line(current.lines.length)');
    assert.deepEqual(val('[current.line, current.lines.length, current.history.length, current.future.length]'), [2, 3, 0, 0]);
    ev("selected = 0; prop('caption', 'in version 3'); toggleMute()");
    ev('line(1)');
    assert.deepEqual(val('[current.clips[0].caption, current.mute]'), ['in version 2', false]);
    ev('line(2)');
    assert.deepEqual(val('[current.clips[0].caption, current.mute]'), ['in version 3', true]);
    const buttons = [...page.document.querySelectorAll('.ed-timeline-head button')].map((b) => b.textContent.trim());
    assert.ok(['时间线 1', '时间线 2', '时间线 3', '复制为新版本'].every((x) => buttons.includes(x)));
  });

  await t.test('a version saved without tracks or markers switches to empty lists', () => {
    ev("current.lines.push({ clips: [{ id: 'b', name: 'b', d: 6, start: 1, end: 3 }], mute: true, vertical: true, music: null, note: 'x' })");
    ev('line(current.lines.length - 1)');
    assert.deepEqual(val('[current.tracks, current.markers, current.mute, current.vertical, current.clips.length]'), [[], [], true, true, 1]);
    assert.equal(page.document.getElementById('screen').width, 720, 'a vertical version shows the tall canvas');
  });

  await t.test('versions and edits survive a save and a fresh start', async () => {
    const saves = page.calls.filter((c) => c.cmd === 'save_db');
    const last = saves.at(-1).args.db.projects[0];
    assert.equal(last.lines.length, 4);
    assert.equal(last.lines[2].clips[0].caption, 'in version 3');
  });
});

test('main-track edits', async (t) => {
  const page = await openEditorPage();
  t.after(() => page.close());
  const ev = page.ev;
  const val = valueOf(page);

  await t.test('split: plain, a split of a split, and outside the clip', () => {
    ev('edit(0, 1)');
    playheadAt(page, 2);
    ev('split()');
    assert.deepEqual(starts(val), [['a', 0, 4], ['b', 0, 2], ['b', 2, 6], ['c', 0, 5]]);
    assert.deepEqual(val('[current.clips[1].in0, current.clips[1].out0, current.clips[2].in0, current.clips[2].out0, selected]'), [0, 2, 2, 6, 2]);
    // The second half again: both new halves stay inside its source range 2..6.
    playheadAt(page, 5);
    ev('split()');
    assert.deepEqual(val('current.clips.slice(2, 4).map((c) => [c.start, c.end, c.in0, c.out0])'), [[2, 5, 2, 5], [5, 6, 5, 6]]);
    const steps = ev('current.history.length');
    for (const at of [5, 6, 7, 0]) {
      ev('selected = 3');
      playheadAt(page, at);
      ev('split()');
      assert.equal(page.document.querySelector('dialog h2, dialog .title, dialog').textContent.includes('请先将播放头拖到片段起止范围内。'), true, String(at));
      ev('closeModal()');
    }
    assert.equal(ev('current.history.length'), steps, 'a refused split takes no step');
  });

  await t.test('删除所选 after a split removes the half that was picked', () => {
    // Clips now: a, b 0..2, b 2..5, b 5..6, c. Pick the third (second half of the first split).
    ev('pickCard(2)');
    assert.equal(ev('selected'), 2);
    ev('removePicked()');
    assert.deepEqual(starts(val), [['a', 0, 4], ['b', 0, 2], ['b', 5, 6], ['c', 0, 5]]);
    assert.deepEqual(val('[selected, mediaSelectedKey]'), [1, null]);
    ev('removePicked()');
    assert.match(page.document.querySelector('dialog').textContent, /请先选择一个媒体素材。/);
    ev('closeModal()');
  });

  await t.test('dropClip guards', () => {
    const drop = (data, k) => ev(`dropClip({ dataTransfer: { files: [], getData: () => ${JSON.stringify(data)} } }, ${k})`);
    const cases = [
      // [dragged data, card, clip order after, undo step taken]
      ['0', 2, ['b', 'b', 'a', 'c'], true],
      ['3', -1, ['b', 'b', 'a', 'c'], false], // onto the "添加片段" card: the last place, where it already is
      ['0', -1, ['b', 'a', 'c', 'b'], true],
      ['1', 1, ['b', 'a', 'c', 'b'], false],
      ['9', 0, ['b', 'a', 'c', 'b'], false],
      ['1.5', 0, ['b', 'a', 'c', 'b'], false],
      ['', 0, ['b', 'a', 'c', 'b'], false],
      ['x', 0, ['b', 'a', 'c', 'b'], false],
    ];
    for (const [data, k, order, step] of cases) {
      ev('current.history = []');
      drop(data, k);
      assert.deepEqual(val('current.clips.map((c) => c.id)'), order, `${data} onto ${k}`);
      assert.equal(ev('current.history.length'), step ? 1 : 0, `${data} onto ${k}: undo step`);
    }
  });

  await t.test('前移 shows only past the first clip, 移除 only with two clips or more', () => {
    const labels = () => [...page.document.querySelectorAll('.ed-timeline-head button')].map((b) => b.textContent.trim());
    ev('edit(0, 0)');
    assert.ok(!labels().includes('前移'));
    ev('edit(0, 1)');
    assert.ok(labels().includes('前移'));
    ev('move()');
    assert.deepEqual(val('[current.clips.map((c) => c.id), selected]'), [['a', 'b', 'c', 'b'], 0]);
    ev("current.clips.splice(1); redraw(0)");
    assert.ok(!labels().includes('移除'));
  });
});

test('creation', async (t) => {
  const page = await openEditorPage(project(), {});
  t.after(() => page.close());
  const ev = page.ev;
  const val = valueOf(page);

  await t.test('rule: lengths from the planner, ratio and sound words', async () => {
    const cases = [
      // [request, vertical before, mute before, vertical after, mute after]
      ['竖屏 6 秒', false, false, true, false],
      ['横屏', true, false, false, false],
      ['竖屏还是横屏', false, false, true, false],
      ['静音', false, false, false, true],
      ['静音，保留原声', false, false, false, true],
      ['原声', true, true, true, false],
      ['随便剪', true, true, true, true],
    ];
    page.handlers.plan_clips = (a) => a.durations.map((d) => d / 2);
    for (const [s, v0, m0, v1, m1] of cases) {
      await ev(`window.p0 = { clips: [{ id: 'x', d: 8, start: 1, end: 2, in0: 2, out0: 6 }, { id: 'y', d: 3, start: 0, end: 3 }], vertical: ${v0}, mute: ${m0} }; rule(p0, ${JSON.stringify(s)})`);
      assert.deepEqual(val('[p0.vertical, p0.mute]'), [v1, m1], s);
      const call = page.calls.filter((c) => c.cmd === 'plan_clips').at(-1);
      assert.deepEqual(call.args, { prompt: s, durations: [4, 3] });
      assert.deepEqual(val('p0.clips.map((c) => [c.start, c.end])'), [[2, 4], [0, 1.5]], 'start = lo, end = lo + planned length');
    }
  });

  await t.test('a failing plan keeps the gathered videos and the home chat', async () => {
    ev("homeChat.splice(0, homeChat.length, { role: 'bot', text: '生成中', task: 't1' }); homeGoal = '目标'");
    ev("pending = [{ kind: 4, id: 'a', name: 'a.b.mp4', d: 4 }, { kind: 4, id: 'b', name: 'b.mp4', d: 6 }]");
    page.handlers.plan_clips = () => {
      throw '规划失败';
    };
    await assert.rejects(ev("create('竖屏 6 秒')"), (e) => e === '规划失败');
    assert.deepEqual(val('[pending.length, homeChat.length, homeGoal, db.projects.length]'), [2, 1, '目标', 1]);

    page.handlers.plan_clips = (a) => a.durations.map(() => 3);
    page.handlers.check_plan = () => [[null, '素材总长不够'], [0, '片段太短']];
    await ev("create('竖屏 6 秒')");
    await settle(page);
    assert.deepEqual(val('[pending.length, homeChat.length, homeGoal, db.projects.length]'), [0, 0, '', 2]);
    const p = val('db.projects[0]');
    assert.equal(p.name, 'a.b');
    assert.equal(p.note, '目标，竖屏 6 秒');
    assert.equal(p.vertical, true);
    assert.deepEqual(p.clips.map((c) => [c.start, c.end]), [[0, 3], [0, 3]]);
    assert.deepEqual(p.chat.map((m) => m.role + ':' + m.text.split('\n')[0]), ['bot:生成中', 'user:目标，竖屏 6 秒', 'bot:已导入 2 段素材，剪成 6.0 秒']);
    assert.deepEqual(p.chat[2].text.split('\n').slice(1, 2), ['素材总长不够'], 'only project-level issues join the message');
    assert.equal(ev('current'), ev('db.projects[0]'));
    assert.equal(page.document.getElementById('screen').height, 1280);
  });

  await t.test('the home tasks move to the new project and leave the stored home copy', async () => {
    ev("homeChat.push({ role: 'bot', text: '任务', task: { kind: 'image_gen' } }, { role: 'user', text: '你好' })");
    ev("localStorage.setItem('orvaneHomeTasks', JSON.stringify([{ role: 'bot', text: '任务', task: { kind: 'image_gen' } }]))");
    ev("pending = [{ kind: 4, id: 'a', name: 'a.mp4', d: 4 }]");
    await ev("create('')");
    assert.deepEqual(val('[homeChat.length, db.projects[0].chat.map((m) => m.text.split(String.fromCharCode(10))[0])]'), [0, ['任务', '已导入 1 段素材，剪成 3.0 秒']]);
    assert.equal(ev("localStorage.getItem('orvaneHomeTasks')"), '[]', 'a restart must not bring the moved tasks back home');
    ev('db.projects.shift(); edit(0, 0)');
  });

  await t.test('appendClips changes no project when another one was opened meanwhile', async () => {
    ev("db.projects[1].clips = db.projects[1].clips || []");
    const before = ev('db.projects[0].clips.length');
    // ingest of a library record answers at once; the switch happens before it resolves.
    const run = ev("appendClips([{ kind: 4, id: 'z', name: 'z.mp4', d: 2 }])");
    ev('edit(1, 0)');
    await run;
    assert.equal(ev('db.projects[0].clips.length'), before);
    await ev("appendClips([{ kind: 4, id: 'z', name: 'z.mp4', d: 2 }])");
    assert.deepEqual(val('[current.clips.at(-1).id, selected, current.media.at(-1).id]'), ['z', ev('current.clips.length - 1'), 'z']);
  });
});

test('captions, seeking and export', async (t) => {
  const page = await openEditorPage(
    project({
      clips: [
        { id: 'a', name: 'a.mp4', d: 4, start: 0, end: 4, caption: '第一段' },
        { id: 'b', name: 'b.mp4', d: 6, start: 1, end: 6 },
        { id: 'e', name: 'e.mp4', d: 3, start: 1, end: 1.005 },
        { id: 'c', name: 'c.mp4', d: 5, start: 0, end: 5, silent: true },
      ],
      music: { id: 'm', name: 'm.mp3', volume: 40 },
    }),
    { media_path: (a) => '/media/' + a.id },
  );
  t.after(() => page.close());
  const ev = page.ev;
  const val = valueOf(page);

  await t.test('drawCaption breaks by code point at 90 % of the scaled width and places the baselines', () => {
    const draw = (w, h, c) => {
      const ctx = fakeContext();
      // The preview canvas keeps what the last drawing set: a text layer leaves "top" behind.
      ctx.textBaseline = 'top';
      page.window.__ctx = ctx;
      ev(`drawCaption(__ctx, ${w}, ${h}, ${JSON.stringify(c)})`);
      return ctx;
    };
    // 1280 x 720: the scaled width is 1280, 90 % is 1152 units = 28 characters of 40.
    const long = '字'.repeat(30);
    const cases = [
      // [width, height, caption, position, lines, baselines]
      [1280, 720, '短句', 0, ['短句'], [648]],
      [1280, 720, long, 0, ['字'.repeat(28), '字字'], [598, 648]],
      [1280, 720, long, '1', ['字'.repeat(28), '字字'], [335, 385]],
      [1280, 720, long, 2, ['字'.repeat(28), '字字'], [86.4, 136.4]],
      [1280, 720, '一\n\n二', 0, ['一', '二'], [598, 648]],
      // 720 x 1280 is scaled by 1: 648 units = 16 characters; the bottom line sits at 0.9 × 1280.
      [720, 1280, '字'.repeat(17), 0, ['字'.repeat(16), '字'], [1102, 1152]],
      // 1920 x 1080 is scaled by 1.5 into 1280 x 720 units.
      [1920, 1080, '😀'.repeat(29), 0, ['😀'.repeat(28), '😀'], [598, 648]],
    ];
    for (const [w, h, caption, position, lines, ys] of cases) {
      const ctx = draw(w, h, { caption, position });
      const fills = ctx.ops.filter((o) => o[0] === 'fill');
      assert.deepEqual(fills.map((o) => o[1]), lines, caption);
      assert.deepEqual(fills.map((o) => Math.round(o[3] * 10) / 10), ys, caption);
      assert.equal(ctx.ops.filter((o) => o[0] === 'stroke').length, lines.length, 'every line is outlined');
      assert.equal(ctx.ops[0][0], 'stroke', 'outline first');
      assert.equal(fills[0][2], (w / (Math.min(w, h) / 720)) / 2, 'centred');
      assert.deepEqual([ctx.font, ctx.lineWidth, ctx.strokeStyle, ctx.fillStyle], ['bold 40px sans-serif', 7, '#111', '#fff']);
      assert.equal(ctx.textBaseline, 'alphabetic', 'baselines as on the fresh canvas the export draws on');
    }
    assert.equal(draw(1280, 720, { caption: 'x', color: '#ffda49' }).fillStyle, '#ffda49');
    assert.equal(draw(1280, 720, { caption: '' }).ops.length, 0);
  });

  await t.test('seekTo shows the clip under the time at the right source time', async () => {
    // Clips: a 0..4, b 1..6 (5 s), e 0.005 s, c 0..5; total 14.005.
    // [time, clip shown, slider, source time]
    const cases = [
      [0, 0, 0, 0],
      [3.5, 0, 3.5, 3.5],
      [4, 1, 4, 1],
      [8.9, 1, 8.9, 5.9],
      [9.001, 2, 9.001, 1.001],
      [12, 3, 12, 2.995],
      [99, 3, 14.005, 5],
    ];
    for (const [at, clip, slider, source] of cases) {
      await ev(`seekTo(${at})`);
      assert.equal(ev('selected'), clip, String(at));
      assert.ok(Math.abs(Number(page.document.getElementById('seek').value) - slider) < 1e-9, `${at}: ${page.document.getElementById('seek').value}`);
      assert.ok(Math.abs(val('__shown') - source) < 1e-9, `${at}: source ${val('__shown')}`);
    }
  });

  await t.test('a still frame overtaken by a newer one leaves the layers and the canvas to the newer one', async () => {
    // Loads finish when told to, the older one last, as when a rebuild hands the newer frame a
    // fresh element while the older one is still seeking.
    ev(`__kept = [readVideo, syncLayers, paint]; __loads = []; __placed = []; __painted = [];
      readVideo = (video, url, t) => new Promise((resolve) => __loads.push({ t, resolve }));
      syncLayers = (t) => __placed.push(t);
      paint = (canvas, video, c) => __painted.push(c.id)`);
    const older = ev('showClip(0, 1)');
    await settle(page);
    const newer = ev('showClip(1, 2)');
    await settle(page);
    assert.equal(val('__loads.length'), 2);
    ev('__loads[1].resolve()');
    await newer;
    ev('__loads[0].resolve()');
    await older;
    await settle(page);
    assert.deepEqual(val('__placed'), [5], 'the layers stand at the newer frame (4 s + 2 s − 1 s)');
    assert.deepEqual(val('__painted'), ['b']);
    ev('[readVideo, syncLayers, paint] = __kept');
  });

  await t.test('a still frame whose size is reported after its load is drawn once the size arrives', async () => {
    // WebKitGTK's order: the load and its seek finish while the video still reports no size; a
    // resize event brings the size a moment later.
    const size = { w: 0, h: 0 };
    let video = null;
    const stage = () => {
      // A fresh load, as when the editor opens.
      video = page.document.getElementById('video');
      video.removeAttribute('src');
      Object.defineProperty(video, 'readyState', { get: () => 4, configurable: true });
      Object.defineProperty(video, 'videoWidth', { get: () => size.w, configurable: true });
      Object.defineProperty(video, 'videoHeight', { get: () => size.h, configurable: true });
    };
    const drawn = [];
    const canvasCtx = page.window.HTMLCanvasElement.prototype.getContext;
    page.window.HTMLCanvasElement.prototype.getContext = function () {
      const ctx = fakeContext();
      ctx.drawImage = (source) => drawn.push([this.id, source.id]);
      return ctx;
    };
    const sized = () => {
      size.w = 640;
      size.h = 360;
      video.dispatchEvent(new page.window.Event('resize'));
    };
    // What happens between the load and the size, and what the canvas then shows.
    const cases = [
      ['nothing', async () => {}, [['screen', 'video']]],
      ['a still frame of the next clip', () => ev('showClip(1, 2)'), [['screen', 'video']]],
      ['a page change', () => ev('go(0)'), []],
    ];
    for (const [between, act, want] of cases) {
      size.w = size.h = 0;
      drawn.length = 0;
      ev('edit(0, 0)');
      await settle(page);
      stage();
      ev('showClip(0, 1)');
      await settle(page);
      assert.deepEqual(drawn, [], `${between}: nothing is drawn without a size`);
      await act();
      await settle(page);
      sized();
      await settle(page);
      assert.deepEqual(drawn, want, `${between}: drawn once the size is there`);
      sized();
      await settle(page);
      assert.deepEqual(drawn, want, `${between}: a later resize draws nothing more`);
    }
    page.window.HTMLCanvasElement.prototype.getContext = canvasCtx;
    ev('edit(0, 0)');
    await settle(page);
  });

  await t.test('a seek that first hears an earlier seek end draws its frame when its own seek ends', async () => {
    // Chromium's order when a rebuild asks the kept element for another time while the earlier
    // ask's seek still runs: the earlier seek's end comes first, the new seek still running and its
    // frame not there; the new seek's end follows.
    ev('edit(0, 0)');
    await settle(page);
    const video = page.document.getElementById('video');
    const state = { ready: 4, seeking: false, at: 0 };
    const own = {
      readyState: { get: () => state.ready },
      seeking: { get: () => state.seeking },
      videoWidth: { get: () => 640 },
      videoHeight: { get: () => 360 },
      currentTime: {
        get: () => state.at,
        set: (t) => Object.assign(state, { at: t, seeking: true, ready: 1 }),
      },
    };
    for (const [name, how] of Object.entries(own)) Object.defineProperty(video, name, { ...how, configurable: true });
    const drawn = [];
    const canvasCtx = page.window.HTMLCanvasElement.prototype.getContext;
    page.window.HTMLCanvasElement.prototype.getContext = function () {
      const ctx = fakeContext();
      ctx.drawImage = (source) => drawn.push([this.id, source.id, state.at]);
      return ctx;
    };
    const seekEnds = () => video.dispatchEvent(new page.window.Event('seeked'));
    video.currentTime = 1;
    ev('showClip(0, 2)');
    await settle(page);
    seekEnds();
    await settle(page);
    assert.deepEqual(drawn, [], 'the earlier seek ended: no frame yet');
    Object.assign(state, { seeking: false, ready: 4 });
    seekEnds();
    await settle(page);
    assert.deepEqual(drawn, [['screen', 'video', 2]], 'the frame at 2 s is drawn when its seek ends');
    seekEnds();
    await settle(page);
    assert.equal(drawn.length, 1, 'a later seek end draws nothing more');
    page.window.HTMLCanvasElement.prototype.getContext = canvasCtx;
    for (const name of Object.keys(own)) delete video[name];
    ev('edit(0, 0)');
    await settle(page);
  });

  const exportRun = async (size, vertical) => {
    page.calls.length = 0;
    ev(`current.vertical = ${vertical}`);
    let spec = null;
    page.handlers.stage_media = (_, h) => '/stage/' + h['x-id'];
    page.handlers.render_video = (a) => ((spec = JSON.parse(JSON.stringify(a))), '/home/u/Downloads/Orvane-1.mp4');
    await ev(`exportVideo(${size}, 25)`);
    return spec;
  };

  await t.test('the export request: sizes, short clips left out, sound and caption images', async () => {
    const cases = [
      [720, false, 1280, 720],
      [720, true, 720, 1280],
      [1080, false, 1920, 1080],
      [1080, true, 1080, 1920],
    ];
    for (const [size, vertical, width, height] of cases) {
      const req = await exportRun(size, vertical);
      assert.deepEqual([req.spec.width, req.spec.height, req.spec.fps], [width, height, 25]);
      const job = req.id;
      assert.deepEqual(req.spec.clips, [
        { path: '/media/a', start: 0, end: 4, mute: false, caption: '/stage/cap-' + job + '-0' },
        { path: '/media/b', start: 1, end: 6, mute: false, caption: null },
        { path: '/media/c', start: 0, end: 5, mute: true, caption: null },
      ]);
      assert.deepEqual(req.spec.music, { path: '/media/m', volume: 40 });
      assert.deepEqual([req.spec.overlays, req.spec.audios], [[], []]);
      assert.match(page.document.querySelector('dialog').textContent, /导出完成/);
      assert.match(page.document.querySelector('dialog').textContent, /Orvane-1\.mp4/);
    }
    ev('current.mute = true');
    const muted = await exportRun(720, false);
    assert.ok(muted.spec.clips.every((c) => c.mute));
    ev('current.mute = false; current.vertical = false');
  });

  await t.test('cancel while rendering sends cancel_render for the job and shows nothing', async () => {
    page.calls.length = 0;
    let fail;
    page.handlers.render_video = () => new Promise((_, reject) => (fail = reject));
    page.handlers.cancel_render = () => null;
    const run = ev('exportVideo(720, 30)');
    for (let k = 0; k < 20 && !fail; k++) await settle(page, 1);
    assert.equal(page.document.getElementById('exportStage').textContent, '正在渲染…');
    ev('closeModal()');
    fail('已取消');
    await run;
    const job = page.calls.find((c) => c.cmd === 'render_video').args.id;
    assert.deepEqual(page.calls.find((c) => c.cmd === 'cancel_render').args, { id: job });
    assert.equal(page.document.querySelector('dialog').hasAttribute('open'), false);
  });

  await t.test('a failed export shows its text literally; only a missing FFmpeg offers the live recording', async () => {
    const cases = [
      ['没有找到 FFmpeg，请安装后重试', true],
      ['<b>x</b>\nffmpeg: error', false],
    ];
    for (const [text, offer] of cases) {
      page.handlers.render_video = () => {
        throw text;
      };
      await ev('exportVideo(720, 30)');
      const d = page.document.querySelector('dialog');
      assert.match(d.textContent, /导出失败/);
      assert.ok(d.textContent.includes(text.split('\n')[0]), 'the text shows as text');
      assert.equal(d.querySelector('b'), null);
      assert.equal([...d.querySelectorAll('button')].some((b) => b.textContent.includes('改用实时录制')), offer, text);
      ev('closeModal()');
    }
  });

  await t.test('SRT without subtitle tracks: a byte-order mark and the make_srt answer', async () => {
    page.calls.length = 0;
    page.handlers.make_srt = () => '1\n00:00:00,000 --> 00:00:04,000\n第一段\n';
    page.handlers.export_file = () => '/home/u/Downloads/字幕.srt';
    await ev('exportSubtitles()');
    const ask = page.calls.find((c) => c.cmd === 'make_srt');
    assert.deepEqual(ask.args.cues.map((c) => [Math.round(c[0] * 1000) / 1000, c[1]]), [[4, '第一段'], [5, ''], [0.005, ''], [5, '']]);
    const saved = page.calls.find((c) => c.cmd === 'export_file');
    assert.equal(saved.headers['x-extension'], 'srt');
    assert.equal(Buffer.from(saved.args).toString('utf8'), '\ufeff1\n00:00:00,000 --> 00:00:04,000\n第一段\n');
  });

  assert.deepEqual(page.errors, []);
});

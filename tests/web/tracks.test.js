// The timeline script in the real page: model, drawing, editing, layer operations and export layers.
// The editor's own functions are replaced by small recorders, so these tests see only the timeline.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, settle } = require('./harness.js');

// Opens the page with a timeline container and stand-ins for the editor's globals.
async function timelinePage(options = {}) {
  const page = await openPage(options);
  page.ev(`
    document.getElementById('main').innerHTML = '<input id="seek" type="range" min="0" max="100" step="0.001" value="0"><div id="timeline"></div><input id="layerFile" type="file" multiple>';
    var undoSteps = 0, redraws = 0, seeks = [], edits = [];
    current = null; selected = 0;
    remember = function () { undoSteps++; };
    redraw = function (j) { redraws++; refreshTimeline(); };
    seekTo = function (t) { seeks.push(t); };
    edit = function (i, j) { edits.push([i, j]); };
    mediaPath = async function (id, label) { if (String(id).startsWith('gone')) throw label + '素材缺失，无法导出'; return '/media/' + id; };
    crossable = function (el, url) { if (!url.startsWith('blob:')) el.crossOrigin = 'anonymous'; };
    paint = function () {};
    editMarker = function () {};
  `);
  return page;
}

// A project with main clips of the given lengths and the given tracks; it becomes `current`.
function open(page, project) {
  page.ev(`current = ${JSON.stringify(project)}; db.projects = [current]; layerPick = null; morePicks = new Set(); undoSteps = 0; redraws = 0;`);
}

const clip = (len, extra = {}) => ({ id: 'c' + len, name: 'clip', d: len, start: 0, end: len, ...extra });
const vtrack = (items, extra = {}) => ({ id: 't' + Math.random(), kind: 'video', name: '画中画 1', mute: false, hidden: false, locked: false, items, ...extra });
const atrack = (items, extra = {}) => ({ id: 't' + Math.random(), kind: 'audio', name: '音频 1', mute: false, hidden: false, locked: false, items, ...extra });
const vid = (key, at, start, end, extra = {}) => ({ key, id: 'm-' + key, name: key, d: 30, at, start, end, volume: 100, box: 0, ...extra });

test('model and drawing', async (t) => {
  const page = await timelinePage({ bridge: false });
  t.after(() => page.close());
  const ev = page.ev;

  await t.test('wavePath: runs of k peaks, x in peaks of the full list, -0 written 0', () => {
    const path = ev('wavePath(Array.from({ length: 20000 }, (_, i) => (i % 4 === 2 ? 0.5 : 0.1)))');
    const upper = path.slice(1, path.indexOf('Z')).split('L').slice(0, 5000);
    assert.equal(path.split('L').length, 10000);
    assert.deepEqual(upper.slice(0, 3), ['0 -0.5', '4 -0.5', '8 -0.5']);
    assert.equal(upper[4999], '19996 -0.5');
    const cases = [
      [[], ''],
      [[0, 1.5, -2, 0.12345], 'M0 0L1 -1L2 0L3 -0.123L3 0.123L2 0L1 1L0 0Z'],
      [[null, 0.0004], 'M0 0L1 0L1 0L0 0Z'],
    ];
    for (const [peaks, want] of cases) assert.equal(ev(`wavePath(${JSON.stringify(peaks)})`), want, JSON.stringify(peaks));
    assert.equal(ev('wavePath([0.2, 0.9, 0.4], 2)'), 'M0 -0.9L2 -0.4L2 0.4L0 0.9Z');
  });

  await t.test('ruler and lanes for 10 s of content at zoom 20 and 60', async () => {
    open(page, { clips: [clip(10)], tracks: [] });
    const cases = [
      [20, ['0s', '5s', '10s'], 13 * 20],
      [60, Array.from({ length: 14 }, (_, n) => n + 's'), 13 * 60],
    ];
    for (const [z, labels, lane] of cases) {
      ev(`setZoom(${z})`);
      await new Promise((r) => page.window.requestAnimationFrame(r));
      const d = page.document;
      assert.deepEqual([...d.querySelectorAll('#tl .tl-tick')].map((e) => e.textContent), labels, 'zoom ' + z);
      assert.equal(d.querySelector('#tl .tl-ruler .tl-lane').style.width, lane + 'px');
      assert.equal(d.querySelector('#tl .tl-grid').style.width, 168 + lane + 'px');
    }
  });

  await t.test('rows, blocks, labels and classes', async () => {
    open(page, {
      clips: [clip(4, { caption: '开场' }), clip(6)],
      mute: true,
      music: { id: 'mu', name: '歌', volume: 30 },
      tracks: [
        vtrack([vid('a', 0, 0, 0.01), { key: 'p', id: 'img', name: 'red.png', type: 'image', d: 3600, start: 0, end: 5, at: 5, group: 'g1' }]),
        atrack([vid('s', 2, 0, 8, { silent: true })], { name: '音频 1', locked: true }),
        vtrack([{ key: 'x', type: 'text', text: 'hi', name: 'hi', d: 3600, start: 0, end: 2, at: 9 }], { name: '画中画 2', hidden: true }),
      ],
    });
    ev('setZoom(60)');
    await new Promise((r) => page.window.requestAnimationFrame(r));
    const d = page.document;
    const heads = [...d.querySelectorAll('#tl .tl-row:not(.tl-ruler) .tl-head .tl-name')].map((e) => e.textContent);
    assert.deepEqual(heads, ['画中画 2', '画中画 1', '主轨', '音频 1', '音乐']);
    assert.ok(d.querySelector('#tl .tl-main').classList.contains('dim'), 'a muted project dims the main row');
    assert.deepEqual([...d.querySelectorAll('#tl .tl-clip .tl-label')].map((e) => e.textContent), ['1 · 开场', '2 · clip']);
    assert.equal(d.querySelectorAll('#tl .tl-clip')[1].style.left, '240px');
    const block = (key) => d.querySelector(`#tl [data-key="${key}"]`);
    assert.equal(block('a').style.width, '4px', 'an item shorter than 4 px is drawn 4 px wide');
    assert.equal(block('p').querySelector('.tl-label').textContent, '图 · ⛓ red.png');
    assert.equal(block('s').querySelector('.tl-label').textContent, 's · 声音已分离');
    assert.equal(block('x').querySelector('.tl-label').textContent, '字 · hi');
    assert.ok(block('x').classList.contains('past-end'), 'ends at 11 s, after the 10 s main track');
    assert.ok(!block('p').classList.contains('past-end'), 'ends exactly at the main track end');
    assert.deepEqual([...block('s').classList], ['tl-item', 'audio', 'locked']);
    assert.ok(d.querySelectorAll('#tl .tl-row')[1].classList.contains('dim'), 'a hidden track is dimmed');
    assert.equal(d.querySelector('#tl .tl-music .tl-label').textContent, '歌 · 循环');
    assert.equal(d.querySelector('#tl .tl-music-row .tl-sub').textContent, '30%');
    assert.equal(d.querySelector('#tl .tl-main .tl-sub').textContent, '2 段');
    assert.match(d.querySelector('.tl-edit').textContent, /^点标尺跳到该时间/);
  });

  await t.test('names stay text and handlers carry indexes only', async () => {
    const evil = '"><img src=x onerror=alert(1)>';
    open(page, {
      clips: [clip(5, { caption: evil })],
      music: { id: 'm', name: evil, volume: 25 },
      markers: [{ at: 1, label: evil, color: 2 }],
      tracks: [vtrack([vid(evil, 0, 0, 2, { name: evil })], { name: evil })],
    });
    ev('layerPick = [0, 0]; refreshTimeline()');
    const d = page.document;
    assert.equal(d.querySelectorAll('#timeline img').length, 0);
    assert.equal(d.querySelector('#tl .tl-row:not(.tl-ruler) .tl-name').textContent, evil);
    assert.equal(d.querySelector('.tl-edit .tl-name').textContent, evil);
    assert.equal(d.querySelector('#tl .tl-marker').title, evil);
    for (const el of d.querySelectorAll('#timeline [onclick], #timeline [onpointerdown], #timeline [onchange], #timeline [oninput]')) {
      for (const a of ['onclick', 'onpointerdown', 'onchange', 'oninput', 'ondblclick']) {
        const code = el.getAttribute(a);
        if (code) assert.doesNotMatch(code, /img|onerror|画中画/, code);
      }
    }
  });

  await t.test('zoom starts from cutZoom, clamped; bad values give 60', async () => {
    const cases = [['0', 60], ['abc', 60], [null, 60], ['25', 25], ['500', 160], ['2', 8]];
    for (const [stored, want] of cases) {
      const p = await timelinePage({ bridge: false, local: stored === null ? {} : { cutZoom: stored } });
      p.ev(`current = { clips: [{ id: 'c', d: 1, start: 0, end: 1 }], tracks: [] }; refreshTimeline()`);
      assert.equal(p.document.querySelector('[aria-label="时间线缩放"]').value, String(want), String(stored));
      p.close();
    }
  });

  await t.test('a start second of 1e9 neither floods the ruler nor the lanes', async () => {
    open(page, { clips: [clip(5)], tracks: [vtrack([vid('far', 1e9, 0, 2)])] });
    ev('refreshTimeline()');
    const ticks = page.document.querySelectorAll('#tl .tl-tick').length;
    assert.ok(ticks <= 20000 && ticks > 1000, 'ruler step widened: ' + ticks + ' labels');
    ev('layerPick = [0, 0]; setItem("at", "1e9")');
    assert.equal(ev('current.tracks[0].items[0].at'), 86400);
    ev('setItem("at", "1e12")');
    assert.equal(ev('current.tracks[0].items[0].at'), 86400);
    assert.equal(ev(`layerOp(current, { op: 'layerAt', kind: 'video', at: 1e9 })`), '画中画「far」现在从第 86400.0 秒开始');
    assert.equal(ev(`addText(current, 'x', 1e9); current.tracks[layerPick[0]].items[layerPick[1]].at`), 86400);
  });

  await t.test('ruler press seeks within the main track', () => {
    open(page, { clips: [clip(10)], tracks: [] });
    ev('setZoom(60)');
    ev('refreshTimeline()');
    const lane = page.document.querySelector('#tl .tl-ruler .tl-lane');
    lane.getBoundingClientRect = () => ({ left: 100, top: 0, width: 780, height: 24 });
    assert.equal(lane.getAttribute('onpointerdown'), 'rulerPress(event)');
    page.window.__lane = lane;
    for (const x of [100 + 120, 100 + 5000, 50]) ev(`rulerPress({ currentTarget: window.__lane, clientX: ${x} })`);
    assert.deepEqual([...ev('seeks')], [2, 9.99, 0]);
  });
});

test('selection, groups and patching', async (t) => {
  const page = await timelinePage({ bridge: false });
  t.after(() => page.close());
  const ev = page.ev;
  const project = () => ({
    clips: [clip(10)],
    tracks: [vtrack([vid('a', 0, 0, 2), vid('b', 3, 0, 2, { group: 'g' })]), atrack([vid('c', 5, 0, 2, { group: 'g' }), vid('d', 8, 0, 1)])],
  });
  const press = (ti, ii, keys = {}) =>
    ev(`tlDrag({ clientX: 0, preventDefault() {}, stopPropagation() {}, shiftKey: ${!!keys.shift}, metaKey: false, ctrlKey: false }, ${ti}, ${ii}, 'move'); window.dispatchEvent(new MouseEvent('pointerup'))`);

  await t.test('shift picks: add, remove, never the chosen item; groups expand', () => {
    open(page, project());
    press(0, 0, { shift: true });
    assert.deepEqual([...ev('layerPick')], [0, 0], 'with nothing chosen the pressed item becomes chosen');
    press(0, 0, { shift: true });
    assert.deepEqual([...ev('[...morePicks]')], [], 'the chosen item is not an extra pick');
    press(1, 1, { shift: true });
    press(0, 1, { shift: true });
    assert.deepEqual([...ev('[...morePicks]')], ['d', 'b']);
    assert.deepEqual(JSON.parse(ev('JSON.stringify(pickedItems())')), [[1, 1], [0, 1], [1, 0], [0, 0]]);
    press(1, 1, { shift: true });
    assert.deepEqual([...ev('[...morePicks]')], ['b']);
    const d = page.document;
    assert.ok(d.querySelector('[data-key="a"]').classList.contains('chosen'));
    assert.ok(d.querySelector('[data-key="c"]').classList.contains('picked'));
    assert.match(d.querySelector('.tl-edit').textContent, /已选 3 个/);
    press(1, 1);
    assert.deepEqual([...ev('[...morePicks]')], [], 'a plain press on another item clears the extra picks');
  });

  await t.test('joinGroup, leaveGroup, tidyGroups and groupLocked', () => {
    open(page, project());
    assert.equal(ev('joinGroup([[0, 0], [1, 1]])'), '已把 2 个素材组合，拖动其中一个会一起移动');
    assert.equal(ev('current.tracks[0].items[0].group === current.tracks[1].items[1].group'), true);
    assert.equal(ev('leaveGroup(current.tracks[0].items[1])'), '已取消组合，2 个素材可以分别移动');
    ev('current.tracks[1].items.splice(1, 1); tidyGroups()');
    assert.equal(ev('current.tracks[0].items[0].group'), undefined, 'a group of one is cleared');
    ev('current.tracks[1].items[0].group = current.tracks[0].items[1].group = "h"; current.tracks[1].locked = true');
    assert.equal(ev('groupLocked(current.tracks[0].items[1])'), true);
    assert.equal(ev('groupLocked(current.tracks[0].items[0])'), false);
  });

  await t.test('shiftGroup stops the earliest member at 0 s and keeps the shape', () => {
    open(page, project());
    assert.equal(ev('shiftGroup(current.tracks[0].items[1], -10)'), -3);
    assert.deepEqual([ev('current.tracks[0].items[1].at'), ev('current.tracks[1].items[0].at')], [0, 2]);
  });

  await t.test('a selection refresh patches in place and equals a fresh build', () => {
    const many = { clips: [clip(20)], tracks: Array.from({ length: 4 }, (_, k) => vtrack(Array.from({ length: 10 }, (_, i) => vid(`k${k}-${i}`, i * 2, 0, 1.5)))) };
    open(page, many);
    ev('refreshTimeline()');
    const tl = page.document.getElementById('tl');
    tl.scrollLeft = 40;
    const seen = [];
    const mo = new page.window.MutationObserver((records) => seen.push(...records.filter((r) => r.type === 'childList')));
    mo.observe(tl, { childList: true, subtree: true });
    press(2, 3);
    press(1, 5, { shift: true });
    mo.disconnect();
    return settle(page).then(() => {
      assert.deepEqual(seen.filter((r) => r.target.closest && r.target.closest('#tl')).length, 0, 'no element added or removed under #tl');
      assert.equal(page.document.getElementById('tl'), tl, 'the scroll box is the same element');
      const fresh = page.document.createElement('div');
      fresh.innerHTML = ev('timelineHTML(current)');
      assert.equal(page.document.getElementById('timeline').innerHTML, fresh.innerHTML);
    });
  });

  await t.test('after a whole rebuild elsewhere and after a drag, only changed rows are rewritten', async () => {
    const many = { clips: [clip(20)], tracks: [vtrack([vid('x', 0, 0, 2), vid('y', 4, 0, 2)]), vtrack([vid('z', 1, 0, 2)]), atrack([vid('w', 2, 0, 2)])] };
    open(page, many);
    const d = page.document;
    // The editor's redraw puts the whole markup in place itself.
    d.getElementById('timeline').innerHTML = ev('timelineHTML(current)');
    const rowsBefore = [...d.querySelectorAll('#tl .tl-row')];
    const untouched = d.querySelector('[data-key="w"]').closest('.tl-row').outerHTML;
    ev('setZoom(10)');
    await new Promise((r) => page.window.requestAnimationFrame(r));
    ev(`tlDrag({ clientX: 0, preventDefault() {}, stopPropagation() {} }, 0, 1, 'move')`);
    for (const x of [10, 25]) ev(`window.dispatchEvent(new MouseEvent('pointermove', { clientX: ${x} }))`);
    ev(`window.dispatchEvent(new MouseEvent('pointerup'))`);
    assert.equal(ev('current.tracks[0].items[1].at'), 6.5);
    const fresh = d.createElement('div');
    fresh.innerHTML = ev('timelineHTML(current)');
    assert.equal(d.getElementById('timeline').innerHTML, fresh.innerHTML, 'the patched timeline equals a fresh build');
    assert.deepEqual([...d.querySelectorAll('#tl .tl-row')], rowsBefore, 'every row element was kept');
    assert.notEqual(d.querySelector('[data-key="w"]').closest('.tl-row').outerHTML, untouched, 'the zoom reached every row');
    ev('layerPick = null; refreshTimeline()');
    fresh.innerHTML = ev('timelineHTML(current)');
    assert.equal(d.getElementById('timeline').innerHTML, fresh.innerHTML, 'the chosen mark is gone again');
  });

  await t.test('a refused entry shows the old value again', () => {
    open(page, project());
    ev('layerPick = [0, 1]; refreshTimeline()');
    const field = page.document.querySelector('.tl-edit input[type="number"]');
    field.value = '';
    ev('setItem("at", "abc")');
    assert.equal(page.document.querySelector('.tl-edit input[type="number"]').value, '3.00');
    assert.equal(ev('undoSteps'), 0);
  });
});

test('editing', async (t) => {
  const page = await timelinePage({ bridge: false });
  t.after(() => page.close());
  const ev = page.ev;

  // Presses at x = 0 and moves the pointer through the given x positions, then releases.
  function drag(ti, ii, mode, xs) {
    ev(`tlDrag({ clientX: 0, preventDefault() {}, stopPropagation() {} }, ${ti}, ${ii}, '${mode}')`);
    for (const x of xs) ev(`window.dispatchEvent(new MouseEvent('pointermove', { clientX: ${x} }))`);
    ev(`window.dispatchEvent(new MouseEvent('pointerup'))`);
  }
  const item = (ti, ii) => JSON.parse(ev(`JSON.stringify(current.tracks[${ti}].items[${ii}])`));

  await t.test('drags: threshold, snapping, trims and bounds', () => {
    // zoom 10 px/s: 8 px reach = 0.8 s; clip ends at 10 and 20; playhead at 4.
    const cases = [
      ['under 3 px nothing changes', [vid('m', 2, 0, 3)], 'move', [2, -2, 2.9], { at: 2 }, 0, 1],
      ['start 5 px from the playhead, end 6 px from a clip end: start snaps', [vid('m', 2, 0, 5.1)], 'move', [15], { at: 4 }, 1, 0],
      ['a tie between the two edges: start wins', [vid('m', 2, 0, 6)], 'move', [15], { at: 4 }, 1, 0],
      ['end snaps to a clip end', [vid('m', 2, 0, 3)], 'move', [45], { at: 7 }, 1, 0],
      ['no move before 0 s', [vid('m', 2, 0, 3)], 'move', [-100], { at: 0 }, 1, 0],
      ['left trim of media stops at at 0', [vid('m', 2, 10, 20)], 'left', [-500], { at: 0, start: 8 }, 1, 0],
      ['left trim never below the in point 0', [vid('m', 5, 1, 6)], 'left', [-500], { at: 4, start: 0 }, 1, 0],
      ['left trim leaves 0.1 s', [vid('m', 2, 0, 3)], 'left', [500], { start: 2.9 }, 1, 0],
      ['right trim stops at d', [vid('m', 2, 0, 3)], 'right', [5000], { end: 30 }, 1, 0],
      ['right trim leaves 0.1 s', [vid('m', 2, 1, 3)], 'right', [-500], { end: 1.1 }, 1, 0],
      ['a picture lasts up to 3600 s', [{ key: 'p', id: 'i', name: 'p', type: 'image', d: 3600, start: 0, end: 5, at: 30 }], 'right', [1e6], { end: 3600 }, 1, 0],
      ['a picture left edge keeps the right edge', [{ key: 'p', id: 'i', name: 'p', type: 'image', d: 3600, start: 0, end: 5, at: 30 }], 'left', [-23], { at: 27.7, end: 7.3, start: 0 }, 1, 0],
      ['left trim of media ends its edge at the day\'s end, the right edge stays', [vid('m', 86395, 0, 20)], 'left', [150], { at: 86400, start: 5, end: 20 }, 1, 0],
      ['left trim of a picture ends its edge at the day\'s end, the right edge stays', [{ key: 'p', id: 'i', name: 'p', type: 'image', d: 3600, start: 0, end: 30, at: 86390 }], 'left', [200], { at: 86400, end: 20, start: 0 }, 1, 0],
    ];
    for (const [name, items, mode, xs, want, steps, refreshOnly] of cases) {
      open(page, { clips: [clip(10), clip(10)], tracks: [vtrack(items)] });
      ev('setZoom(10); document.getElementById("seek").value = "4"; refreshTimeline()');
      const before = ev('redraws');
      drag(0, 0, mode, xs);
      const got = item(0, 0);
      for (const [k, v] of Object.entries(want)) assert.ok(Math.abs(got[k] - v) < 1e-9, `${name}: ${k} = ${got[k]}, want ${v}`);
      assert.equal(ev('undoSteps'), steps, name + ': undo steps');
      assert.equal(ev('redraws') - before, refreshOnly ? 0 : 1, name + ': redraw after a drag only');
    }
  });

  await t.test('a press on a block finds its trim handle from where it lands', () => {
    // Blocks of 100 px and of 10 px (where the two 7 px handles overlap, the right one is on top).
    const cases = [
      ['left handle', 100, 3, { at: 2, start: 1 }, { at: 3, start: 2 }],
      ['middle moves', 100, 50, { at: 2, start: 1 }, { at: 3, start: 1 }],
      ['right handle', 100, 96, { at: 2, start: 1, end: 11 }, { at: 2, start: 1, end: 12 }],
      ['narrow block: right handle on top', 10, 4, { at: 2, start: 1, end: 2 }, { at: 2, start: 1, end: 3 }],
      ['locked track: no trim, no move', 100, 3, { at: 2, start: 1 }, { at: 2, start: 1 }, true],
    ];
    for (const [name, width, x, from, want, locked] of cases) {
      open(page, { clips: [clip(30)], tracks: [vtrack([vid('e', from.at, from.start, from.end || 11)], { locked: !!locked })] });
      ev('setZoom(10); document.getElementById("seek").value = "25"; refreshTimeline()');
      const block = page.document.querySelector('[data-key="e"]');
      block.getBoundingClientRect = () => ({ left: 200, top: 0, width, height: 32 });
      assert.equal(block.getAttribute('onpointerdown'), 'tlDrag(event,0,0)');
      // jsdom runs no pointer-event attributes: the block's handler is called as the browser would.
      page.window.__block = block;
      ev(`tlDrag({ currentTarget: window.__block, clientX: ${200 + x}, preventDefault() {}, stopPropagation() {} }, 0, 0)`);
      for (const dx of [5, 10]) ev(`window.dispatchEvent(new MouseEvent('pointermove', { clientX: ${200 + x + dx} }))`);
      ev(`window.dispatchEvent(new MouseEvent('pointerup'))`);
      const got = item(0, 0);
      for (const [k, v] of Object.entries(want)) assert.ok(Math.abs(got[k] - v) < 1e-9, `${name}: ${k} = ${got[k]}, want ${v}`);
    }
  });

  await t.test('a dragged group stops when its earliest member reaches 0 s', () => {
    open(page, { clips: [clip(30)], tracks: [vtrack([vid('a', 5, 0, 2, { group: 'g' })]), atrack([vid('b', 2, 0, 2, { group: 'g' })])] });
    ev('setZoom(10); document.getElementById("seek").value = "20"');
    drag(0, 0, 'move', [-30, -100]);
    assert.deepEqual([item(0, 0).at, item(1, 0).at], [3, 0]);
  });

  await t.test('locked: no drag, only selection; a group touching a locked track does not move', () => {
    open(page, { clips: [clip(30)], tracks: [vtrack([vid('a', 5, 0, 2, { group: 'g' })]), atrack([vid('b', 2, 0, 2, { group: 'g' })], { locked: true })] });
    drag(1, 0, 'right', [100]);
    drag(0, 0, 'move', [100]);
    assert.deepEqual([item(0, 0).at, item(1, 0).end], [5, 2]);
    assert.deepEqual([...ev('layerPick')], [0, 0]);
    assert.equal(ev('undoSteps'), 0);
    drag(0, 0, 'right', [100]);
    assert.ok(item(0, 0).end > 2, 'a trim of an unlocked member is allowed');
  });

  await t.test('main-track trims: bounds of a split piece, right edge snaps, left never does', () => {
    const cases = [
      ['a split piece cannot pass its split point', clip(10, { d: 20, in0: 0, out0: 10 }), 'right', 500, { end: 10 }],
      ['in point never below in0', clip(10, { d: 20, start: 5, end: 10, in0: 4 }), 'left', -500, { start: 4 }],
      ['0.1 s at least', clip(10), 'left', 500, { start: 9.9 }],
      ['right edge snaps to an overlay start 7 px away', clip(10, { d: 20 }), 'right', 23, { end: 12 }],
      ['left edge does not snap', clip(10, { d: 20, start: 2, end: 12 }), 'left', -13, { start: 0.7 }],
    ];
    for (const [name, c, mode, x, want] of cases) {
      open(page, { clips: [c, clip(5)], tracks: [vtrack([vid('o', 12, 0, 3)])] });
      ev('setZoom(10); document.getElementById("seek").value = "0"; refreshTimeline(); layerPick = [0, 0]');
      ev(`clipDrag({ clientX: 0, preventDefault() {}, stopPropagation() {} }, 0, '${mode}')`);
      ev(`window.dispatchEvent(new MouseEvent('pointermove', { clientX: ${x} }))`);
      const second = page.document.querySelectorAll('#tl .tl-clip')[1].style.left;
      ev(`window.dispatchEvent(new MouseEvent('pointerup'))`);
      const got = JSON.parse(ev('JSON.stringify(current.clips[0])'));
      for (const [k, v] of Object.entries(want)) assert.ok(Math.abs(got[k] - v) < 1e-9, `${name}: ${k} = ${got[k]}`);
      assert.ok(Math.abs(parseFloat(second) - (got.end - got.start) * 10) < 0.01, name + ': the next block follows');
      assert.equal(ev('layerPick'), null, name + ': the chosen item is cleared');
    }
  });

  await t.test('setItem: numbers, empty text as 0, refusals and group moves', () => {
    const cases = [
      ['at', '2', { a: 4, b: 0 }, 1],
      ['at', '', { a: 4, b: 0 }, 1],
      ['at', 'abc', { a: 5, b: 1 }, 0],
      ['at', '-3', { a: 4, b: 0 }, 1],
      ['at', '7.5', { a: 7.5, b: 3.5 }, 1],
      ['len', '0', { end: 10.1 }, 1],
      ['len', '99', { end: 30 }, 1],
      ['start', '50', { start: 14.9 }, 1],
      ['end', '1', { end: 10.1 }, 1],
      ['volume', '40', { volume: 40 }, 1],
      ['box', '3', { box: 3 }, 1],
      ['box', '9', { box: 4 }, 1],
      ['box', '-1', { box: 0 }, 1],
      ['box', '1.6', { box: 2 }, 1],
      ['volume', '250', { volume: 100 }, 1],
      ['volume', '-5', { volume: 0 }, 1],
      ['scale', '5', { scale: 10 }, 1],
      ['scale', '500', { scale: 90 }, 1],
      ['scale', '50', { scale: 50 }, 1],
      ['opacity', '150', { opacity: 100 }, 1],
      ['mask', '7', { mask: 2 }, 1],
    ];
    for (const [field, text, want, steps] of cases) {
      open(page, { clips: [clip(10)], tracks: [vtrack([vid('a', 5, 10, 15, { group: 'g' })]), atrack([vid('b', 1, 0, 2, { group: 'g' })])] });
      ev(`layerPick = [0, 0]; setItem('${field}', ${JSON.stringify(text)})`);
      const a = item(0, 0);
      const b = item(1, 0);
      for (const [k, v] of Object.entries(want)) {
        const got = k === 'a' ? a.at : k === 'b' ? b.at : a[k];
        assert.ok(Math.abs(got - v) < 1e-9, `${field} ${text}: ${k} = ${got}`);
      }
      assert.equal(ev('undoSteps'), steps, `${field} ${text}: undo steps`);
    }
    open(page, { clips: [clip(10)], tracks: [vtrack([{ key: 't', type: 'text', text: '字', name: '字', d: 3600, start: 0, end: 5, at: 0, box: 4 }])] });
    ev(`layerPick = [0, 0]; setItem('box', '9')`);
    assert.equal(item(0, 0).box, 5, 'a text has the bottom centre as its last position');
  });

  await t.test('setText: blank text refused, size bounds', () => {
    const cases = [
      ['text', '   ', { text: 'old', name: 'old' }, 0],
      ['text', ' 新 ', { text: '新', name: '新' }, 1],
      ['size', '200', { size: 120 }, 1],
      ['size', '', { size: 48 }, 1],
      ['size', '5', { size: 20 }, 1],
      ['color', '#111111', { color: '#111111' }, 1],
    ];
    for (const [field, text, want, steps] of cases) {
      open(page, { clips: [clip(10)], tracks: [vtrack([{ key: 't', type: 'text', text: 'old', name: 'old', d: 3600, start: 0, end: 5, at: 0, size: 60 }])] });
      ev(`layerPick = [0, 0]; setText('${field}', ${JSON.stringify(text)})`);
      const got = item(0, 0);
      for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${field} ${text}`);
      assert.equal(ev('undoSteps'), steps);
    }
  });

  await t.test('tracks: names, locked dialogs, flags on locked tracks, removal', () => {
    open(page, { clips: [clip(10)], tracks: [vtrack([], { locked: true })] });
    assert.equal(ev("makeTrack(current, 'video')"), 1);
    assert.equal(ev("makeTrack(current, 'audio')"), 2);
    assert.deepEqual([...ev('current.tracks.map((t) => t.name)')], ['画中画 1', '画中画 2', '音频 1']);
    const dlg = page.document.getElementById('dlg');
    ev('chooseLayer(0)');
    assert.deepEqual([dlg.querySelector('h3').textContent, dlg.querySelector('p').textContent], ['轨道已锁定', '先解除锁定再添加素材。']);
    ev('closeModal(); removeTrack(0)');
    assert.deepEqual([dlg.querySelector('h3').textContent, dlg.querySelector('p').textContent], ['轨道已锁定', '先解除锁定再删除。']);
    assert.equal(ev('current.tracks.length'), 3);
    ev("closeModal(); trackFlag(0, 'locked')");
    assert.equal(ev('current.tracks[0].locked'), false);
    ev("trackFlag(0, 'kind')");
    assert.equal(ev('undoSteps'), 1, 'only the three flags toggle');
    ev('layerPick = [1, 0]; removeTrack(0)');
    assert.equal(ev('current.tracks.length'), 2);
    assert.equal(ev('layerPick'), null);
  });

  await t.test('placement: the example, and a track out of time order', async () => {
    ev(`putMedia = async () => {}; videoLength = async (f) => Number(f.name.split('.')[0])`);
    const cases = [
      ['three files at 10 s behind an item over 12-20', [vid('o', 12, 0, 8)], 10, ['6.mp4', '4.mp4', '3.mp4'], [20, 26, 30]],
      ['pushed past a later-listed item onto an earlier one', [vid('late', 14, 0, 4), vid('early', 10, 0, 4)], 9, ['3.mp4'], [18]],
    ];
    for (const [name, items, at, files, want] of cases) {
      open(page, { clips: [clip(10)], tracks: [vtrack(items)] });
      ev(`chooseLayer(0, ${at})`);
      await ev(`addLayer(${JSON.stringify(files)}.map((n) => new File(['x'], n, { type: 'video/mp4' })))`);
      const ats = ev('current.tracks[0].items.map((o) => o.at)').slice(items.length);
      assert.deepEqual([...ats], want, name);
      assert.deepEqual([...ev('layerPick')], [0, items.length + files.length - 1]);
      assert.equal(ev('undoSteps'), 1);
    }
  });

  await t.test('adding files: pictures skipped for sound, new tracks only with files, failures shown', async () => {
    ev(`putMedia = async (id, f) => { if (f.name === 'bad.png') throw '素材没有存进项目目录：磁盘已满'; }; videoLength = async (f) => { if (f.name === 'bad.mp4') throw '视频格式无法读取'; return 2; }`);
    open(page, { clips: [clip(10)], tracks: [atrack([])] });
    const assets = ev('db.assets.length');
    ev('chooseLayer(0, 1)');
    await ev(`addLayer([new File(['x'], 'red.png', { type: 'image/png' })])`);
    assert.equal(ev('undoSteps'), 0, 'a picture alone for a sound track changes nothing');
    ev("newLayerTrack('audio', 2)");
    assert.equal(page.document.getElementById('layerFile').accept, 'audio/*,video/*');
    assert.equal(ev('current.tracks.length'), 1, 'the track is made only once files arrive');
    await ev(`addLayer([new File(['x'], 'a.mp3', { type: 'audio/mpeg' })])`);
    assert.equal(ev('current.tracks.length'), 2);
    assert.equal(ev('current.tracks[1].items[0].at'), 2);
    assert.equal(ev('db.assets[0].kind'), 5);
    assert.equal(ev('db.assets.length'), assets + 1);
    ev("newLayerTrack('video', 0)");
    const cases = [['bad.mp4', '视频格式无法读取'], ['bad.png', '素材没有存进项目目录：磁盘已满']];
    for (const [bad, message] of cases) {
      const got = await ev(`addLayer([new File(['x'], 'ok.mp4', { type: 'video/mp4' }), new File(['x'], '${bad}', { type: '${bad.endsWith('png') ? 'image/png' : 'video/mp4'}' })]).then(() => 'no error', (e) => e)`);
      assert.equal(got, message);
      assert.equal(ev('current.tracks.length'), 2, 'nothing placed for ' + bad);
    }
    assert.equal(ev('undoSteps'), 1);
  });

  await t.test('askLayerFile picks the last unlocked track of the kind', () => {
    open(page, { clips: [clip(10)], tracks: [vtrack([]), vtrack([], { locked: true }), atrack([])] });
    ev("document.getElementById('seek').value = '3.25'; askLayerFile('image')");
    const dlg = page.document.getElementById('dlg');
    assert.equal(dlg.querySelector('h3').textContent, '添加图片');
    assert.equal(dlg.querySelector('p').textContent, '将放在第 3.3 秒。');
    assert.equal(dlg.querySelector('button.accent').getAttribute('onclick'), 'closeModal(); chooseLayer(0, 3.25)');
    ev("askLayerFile('audio', 7)");
    assert.equal(dlg.querySelector('h3').textContent, '添加配音');
    assert.equal(dlg.querySelector('button.accent').getAttribute('onclick'), 'closeModal(); chooseLayer(2, 7)');
    ev("current.tracks[2].locked = true; askLayerFile('audio', 7)");
    assert.equal(dlg.querySelector('button.accent').getAttribute('onclick'), "closeModal(); newLayerTrack('audio', 7)");
    ev('closeModal()');
  });

  await t.test('detach: twice, after a trim, every audio track busy, overlays grouped', () => {
    open(page, { clips: [clip(4), clip(6, { id: 'c2' })], tracks: [atrack([vid('busy', 3, 0, 3)])] });
    assert.equal(ev('detachClip(current, 1)'), '已把第 2 段的声音分离到音频轨，可以单独移动、裁切和调音量');
    assert.equal(ev('current.tracks.length'), 2, 'the only audio track is busy at 4 s');
    assert.equal(ev('current.tracks[1].name'), '音频 2');
    assert.deepEqual(item(1, 0).name, '第 2 段 的声音');
    assert.equal(ev('detachClip(current, 1)'), '第 2 段的声音已经分离过了');
    ev('selected = 1; detachSelectedClip()');
    assert.equal(page.document.querySelector('#dlg p').textContent, '第 2 段的声音已经在音频轨上了。');
    ev('closeModal(); current.clips[1].end = 5');
    assert.equal(ev('clipDetached(current, 1)'), false, 'a trimmed clip no longer matches its sound');
    assert.equal(ev('detachClip(current, 1)').startsWith('已把第 2 段'), true);
    assert.deepEqual([...ev('current.tracks.map((t) => t.name)')], ['音频 1', '音频 2', '音频 3'], 'both tracks were busy over 4-9 s');
    assert.equal(ev('detachClip(current, 5)'), '没有这一段');
    open(page, { clips: [clip(10)], tracks: [vtrack([vid('v', 1, 0, 2, { name: '人像' })])] });
    assert.equal(ev('detachLayer(current, 0, 0)'), '已把「人像」的声音分离到音频轨，两者已组合，取消组合后可以分开移动');
    assert.equal(ev('current.tracks[1].items[0].group === current.tracks[0].items[0].group && !!current.tracks[0].items[0].group'), true);
    assert.equal(ev('detachLayer(current, 0, 0)'), '「人像」的声音已经分离过了');
  });

  await t.test('texts: free or new tracks, untrimmed text', () => {
    open(page, { clips: [clip(10)], tracks: [vtrack([vid('a', 0, 0, 10)]), vtrack([], { hidden: true }), vtrack([], { locked: true })] });
    assert.equal(ev("addText(current, ' 今日特价 ', 2)"), '已在第 2.0 秒加文字「 今日特价 」，显示 5 秒');
    assert.deepEqual([...ev('layerPick')], [1, 0], 'a hidden free track can receive it');
    ev("current.tracks[1].hidden = false; current.tracks[1].locked = true; addText(current, 'b', -4)");
    assert.deepEqual([...ev('layerPick')], [3, 0]);
    assert.equal(ev('current.tracks[3].name'), '画中画 4');
    assert.equal(item(3, 0).at, 0);
  });
});

test('layer operations', async (t) => {
  const page = await timelinePage({ bridge: false });
  t.after(() => page.close());
  const ev = page.ev;
  const op = (o) => ev(`layerOp(current, ${JSON.stringify(o)})`);

  await t.test('the edge cases', () => {
    const sound = vid('s', 0, 0, 4, { name: '旁白' });
    const base = () => ({ clips: [clip(10)], tracks: [vtrack([vid('v', 2, 0, 3, { name: '人像' }), { key: 'p', id: 'i', name: '图', type: 'image', d: 3600, start: 0, end: 5, at: 0, volume: 95 }]), atrack([sound])] });
    const cases = [
      [{ clips: [clip(1)], tracks: [] }, { op: 'layerBox', kind: 'video', box: 1 }, '还没有画中画，可以说「在第 3 秒加个画中画」'],
      [{ clips: [clip(1)], tracks: [] }, { op: 'layerBox', kind: 'text', box: 1 }, '还没有文字，可以说「在第 2 秒加文字：今日特价」'],
      [base(), { op: 'layerVolumeBy', kind: 'image', delta: 10 }, '图片没有声音'],
      [base(), { op: 'layerBox', kind: 'video', box: 4 }, '画中画「人像」已放到全屏'],
      [base(), { op: 'layerBox', kind: 'video', box: 9 }, '画中画「人像」已放到全屏'],
      [{ clips: [clip(1)], tracks: [vtrack([{ key: 't', type: 'text', text: '字', name: '字', d: 3600, start: 0, end: 5, at: 0 }])] }, { op: 'layerBox', kind: 'text', box: 9 }, '文字「字」已放到底部居中'],
      [base(), { op: 'layerAt', kind: 'video', at: -5 }, '画中画「人像」现在从第 0.0 秒开始'],
      [base(), { op: 'layerVolumeBy', kind: 'audio', delta: 15 }, '配音「旁白」音量调到 100%'],
      [base(), { op: 'layerVolumeTo', kind: 'audio', value: -3 }, '配音「旁白」音量调到 0%'],
      [base(), { op: 'layerHide', kind: 'video', hidden: true }, '画中画 1 已隐藏'],
      [base(), { op: 'layerMute', kind: 'audio', mute: false }, '音频 1 已恢复声音'],
      [base(), { op: 'layerRemove', kind: 'audio' }, '已删除配音「旁白」'],
      [base(), { op: 'layerAdd', kind: 'audio' }, '请选择要加的配音文件'],
      [base(), { op: 'layerSpin', kind: 'video' }, '这个操作还不支持'],
      [base(), { op: 'layerGroup', on: false }, '现在没有组合'],
      [base(), { op: 'layerGroup', on: true }, '已把 2 个素材组合，拖动其中一个会一起移动'],
      [{ clips: [clip(1)], tracks: [atrack([sound])] }, { op: 'layerGroup', on: true }, '至少要有两个素材才能组合，可以在时间线上按住 Shift 点选'],
      [{ clips: [clip(1)], tracks: [atrack([sound], { locked: true })] }, { op: 'layerMute', kind: 'audio', mute: true }, '音频 1 已锁定，先在时间线上解除锁定'],
    ];
    for (const [project, o, want] of cases) {
      open(page, project);
      assert.equal(op(o), want, JSON.stringify(o));
    }
  });

  await t.test('target choice, chosen item and groups', () => {
    open(page, { clips: [clip(10)], tracks: [vtrack([vid('v1', 0, 0, 1), vid('v2', 2, 0, 1, { group: 'g' })]), atrack([vid('s', 0, 0, 1, { group: 'g' })])] });
    ev('layerPick = [1, 0]');
    assert.equal(op({ op: 'layerBox', kind: 'video', box: 2 }), '画中画「v2」已放到右下角', 'the chosen sound is not a video');
    assert.deepEqual([...ev('layerPick')], [0, 1]);
    assert.equal(op({ op: 'layerShift', kind: 'video', delta: 3 }), '画中画「v2」现在从第 5.0 秒开始，同组 1 个素材一起移动');
    assert.equal(ev('current.tracks[1].items[0].at'), 3);
    op({ op: 'layerRemove', kind: 'video' });
    assert.equal(ev('layerPick'), null);
    assert.equal(ev('current.tracks[1].items[0].group'), 'g', 'the other member keeps its mark');
    assert.equal(op({ op: 'layerGroup', on: false }), '已取消组合，1 个素材可以分别移动');
    ev("current.tracks[0].items[0].group = 'h'; current.tracks[1].items[0].group = 'g'");
    assert.equal(op({ op: 'layerGroup', on: false }), '有好几个组合，先在时间线上选中要拆开的那个');
    ev("current.tracks[1].locked = true; current.tracks[0].items[0].group = 'g'");
    assert.equal(op({ op: 'layerAt', kind: 'video', at: 9 }), '组合里有素材所在轨道已锁定，先解除锁定');
    assert.equal(ev('current.tracks[0].items[0].at'), 0);
  });

  await t.test('texts and detaching through layerOp', () => {
    open(page, { clips: [clip(10)], tracks: [vtrack([vid('v', 2, 0, 3, { name: '人像' })])] });
    ev("document.getElementById('seek').value = '1.5'");
    assert.equal(op({ op: 'layerText', text: '你好' }), '已在第 1.5 秒加文字「你好」，显示 5 秒');
    assert.equal(op({ op: 'layerDetach', index: 0 }), '已把第 1 段的声音分离到音频轨，可以单独移动、裁切和调音量');
    assert.equal(op({ op: 'layerDetach', layer: true }), '已把「人像」的声音分离到音频轨，两者已组合，取消组合后可以分开移动');
    assert.equal(op({ op: 'layerDetach', layer: true, kind: 'text' }), '文字没有声音');
  });

  await t.test('overlayRect examples', () => {
    const cases = [
      [[0, 1280, 720], [826, 28, 426, 240]],
      [[3, 1280, 720], [28, 452, 426, 240]],
      [[0, 1920, 1080], [1236, 44, 640, 360]],
      [[0, 1280, 720, 50], [612, 28, 640, 360]],
      [[0, 1280, 720, 5], [1124, 28, 128, 72]],
      [[4, 1280, 720, 50], [0, 0, 1280, 720]],
      [[1, 720, 1280, 0], [28, 28, 240, 426]],
    ];
    for (const [args, want] of cases) assert.deepEqual([...ev(`overlayRect(${args.join(',')})`)], want, args.join(','));
  });
});

// A 2D context that records what is drawn; each character is 10 px wide at any font.
const FAKE_CTX = `(() => {
  const ops = [];
  return { ops, font: '', textAlign: '', textBaseline: '', lineJoin: '', lineWidth: 0, strokeStyle: '', fillStyle: '',
    measureText: (s) => ({ width: [...s].length * 10 }),
    strokeText(s, x, y) { ops.push(['stroke', s, x, y, this.lineWidth, this.strokeStyle, this.font, this.textAlign]); },
    fillText(s, x, y) { ops.push(['fill', s, x, y, this.fillStyle]); },
    translate() {}, save() {}, restore() {} };
})()`;

test('text drawing and export layers', async (t) => {
  const page = await timelinePage();
  t.after(() => page.close());
  const ev = page.ev;

  await t.test('drawText: size, margin, outline, alignment and wrapping', () => {
    const draw = (w, h, it) => JSON.parse(ev(`(() => { const c = ${FAKE_CTX}; drawText(c, ${w}, ${h}, ${JSON.stringify(it)}); return JSON.stringify(c.ops); })()`));
    let ops = draw(1280, 720, { text: 'ab', color: '#ffd400', box: 0 });
    assert.deepEqual(ops, [['stroke', 'ab', 1244, 36, 8, '#111', 'bold 48px sans-serif', 'right'], ['fill', 'ab', 1244, 36, '#ffd400']]);
    ops = draw(1920, 1080, { text: 'x', color: '#111111', box: 3 });
    assert.deepEqual(ops[0], ['stroke', 'x', 54, 1080 - 54 - 90, 12, '#fff', 'bold 72px sans-serif', 'left']);
    assert.equal(ops[1][4], '#111111');
    ops = draw(1280, 720, { text: 'a\n\nb', size: 10 });
    assert.deepEqual(ops.filter((o) => o[0] === 'fill').map((o) => [o[1], o[3]]), [['a', (720 - 3 * 12.5) / 2], ['', (720 - 3 * 12.5) / 2 + 12.5], ['b', (720 - 3 * 12.5) / 2 + 25]]);
    assert.equal(ops[0][4], 2, 'outline at least 2 px');
    // 1280 - 2 × 36 = 1208 px of room: 120 characters per line, also inside words.
    ops = draw(1280, 720, { text: 'w'.repeat(125), box: 5 });
    assert.deepEqual(ops.filter((o) => o[0] === 'fill').map((o) => o[1].length), [120, 5]);
    assert.deepEqual(draw(1280, 720, { text: '' }), []);
  });

  await t.test('layerSpec: entries, skips and the first failure', async () => {
    const staged = [];
    page.handlers.stage_media = (bytes, headers) => {
      staged.push(headers['x-id']);
      return '/stage/' + headers['x-id'];
    };
    ev(`HTMLCanvasElement.prototype.getContext = function () { return Object.assign(${FAKE_CTX}, { canvas: this }); };
        HTMLCanvasElement.prototype.toBlob = function (cb) { cb(new Blob([this.width + 'x' + this.height])); };`);
    open(page, {
      clips: [clip(10)],
      tracks: [
        vtrack([vid('v', 1, 2, 5, { volume: 50, mask: 1, opacity: 70, scale: 50, box: 2 }), { key: 'p', id: 'img', name: 'p', type: 'image', d: 3600, start: 0, end: 3, at: 4 }, vid('tiny', 0, 0, 0.01)], { mute: true }),
        vtrack([vid('h', 0, 0, 2)], { hidden: true }),
        atrack([vid('s', 2, 0, 4, { silent: true }), { key: 'q', id: 'img2', type: 'image', d: 3600, start: 0, end: 3, at: 0 }]),
        atrack([vid('m', 0, 0, 4)], { mute: true }),
        vtrack([{ key: 't', type: 'text', text: 'ab', name: 'ab', d: 3600, start: 0, end: 2, at: 6, box: 5, size: 48 }], { name: '字幕' }),
      ],
    });
    const spec = JSON.parse(await ev('layerSpec(current, 1280, 720).then(JSON.stringify)'));
    const textRect = spec.overlays[2].rect;
    assert.deepEqual(spec, {
      overlays: [
        { path: '/media/m-v', at: 1, start: 2, end: 5, volume: 50, mute: true, image: false, mask: 1, opacity: 70, rect: [612, 332, 640, 360] },
        { path: '/media/img', at: 4, start: 0, end: 3, volume: 100, mute: true, image: true, mask: 0, opacity: 100, rect: [826, 28, 426, 240] },
        { path: '/stage/' + staged[0], at: 6, start: 0, end: 2, volume: 0, mute: true, image: true, temp: true, rect: textRect },
      ],
      audios: [{ path: '/media/m-s', at: 2, start: 0, end: 4, volume: 100, mute: true, image: false }],
    });
    assert.match(staged[0], /^txt-[0-9a-f-]{36}$/);
    // Bottom centre: two characters of 10 px around x = 640, one 60 px line from y = 624, an 8 px
    // outline: the box reaches 6 px past them, on even pixels.
    const [w, h] = [textRect[2], textRect[3]];
    assert.deepEqual(textRect, [624, 618, 32, 72]);
    const staging = page.calls.filter((c) => c.cmd === 'stage_media');
    assert.equal(new TextDecoder().decode(staging[0].args), `${w}x${h}`, 'the picture is the size of its box');

    ev("current.tracks[0].items[0].id = 'gone'; current.tracks[0].name = '画中画 1'");
    const err = await ev('layerSpec(current, 1280, 720).then(() => "no error", (e) => e)');
    assert.equal(err, '画中画 1 的素材缺失，无法导出');
  });

  await t.test('waveforms: one request per medium, failures, drawing', async () => {
    const asked = [];
    page.handlers.media_path = ({ id }) => '/m/' + id;
    page.handlers.audio_peaks = ({ path }) => {
      asked.push(path);
      if (path.endsWith('bad')) throw '无法读取波形：坏文件';
      if (path.endsWith('odd')) return { rate: 'x', peaks: 'none' };
      return { rate: 100, peaks: [0.5, 1, 0.25, 0] };
    };
    ev(`mediaPath = async (id) => '/m/' + id; window.__warn = []; console.warn = (...a) => window.__warn.push(a.map(String).join(' '))`);
    open(page, { clips: [clip(10)], tracks: [atrack([vid('a', 0, 0.25, 0.75, { id: 'w' }), vid('b', 5, 0, 0.02, { id: 'w', volume: 0 }), vid('c', 8, 0, 1, { id: 'bad' })]), vtrack([vid('v', 0, 0, 1, { id: 'vid' })])] });
    ev('refreshTimeline()');
    await settle(page, 10);
    await new Promise((r) => page.window.requestAnimationFrame(r));
    assert.deepEqual(asked.sort(), ['/m/bad', '/m/w'], 'once per medium, audio tracks only');
    assert.deepEqual([...ev('window.__warn')].length, 1);
    assert.match(ev('window.__warn[0]'), /^波形读取失败 无法读取波形：坏文件/);
    const d = page.document;
    assert.equal(d.querySelectorAll('#tl .tl-defs path').length, 1, 'one shared path per medium');
    assert.equal(d.querySelector('#tl .tl-defs path').getAttribute('d'), ev('wavePath([0.5, 1, 0.25, 0])'));
    const a = d.querySelector('[data-key="a"] .tl-wave');
    assert.equal(a.getAttribute('viewBox'), '25 -1 50 2');
    assert.equal(a.querySelector('use').getAttribute('transform'), 'scale(1 1)');
    assert.equal(d.querySelector('[data-key="b"] .tl-wave use').getAttribute('transform'), 'scale(1 0.05)');
    assert.equal(d.querySelector('[data-key="c"] .tl-wave'), null, 'a failed medium draws nothing');
    assert.equal(d.querySelector('[data-key="v"] .tl-wave'), null);
    open(page, { clips: [clip(10)], tracks: [atrack([vid('o', 0, 0, 1, { id: 'odd' })])] });
    ev('refreshTimeline()');
    await settle(page, 10);
    assert.equal(ev("waveBox({ rate: 50 }, current.tracks[0].items[0])"), '0 -1 50 2');
    assert.equal(asked.filter((p) => p === '/m/odd').length, 1);
    ev('refreshTimeline()');
    await settle(page, 10);
    assert.equal(asked.filter((p) => p === '/m/odd').length, 1, 'no retry');
  });

  await t.test('without the command channel a waveform stays loading', async () => {
    const p = await timelinePage({ bridge: false });
    p.ev(`current = ${JSON.stringify({ clips: [clip(5)], tracks: [atrack([vid('a', 0, 0, 1)])] })}; refreshTimeline()`);
    await settle(p, 10);
    p.ev('refreshTimeline()');
    assert.equal(p.document.querySelector('.tl-wave'), null);
    assert.equal(p.calls.length, 0);
    p.close();
  });
});

test('layer preview pool', async (t) => {
  const page = await timelinePage({ bridge: false });
  t.after(() => page.close());
  const ev = page.ev;
  ev(`mediaURL = async (id) => (id === 'none' ? null : 'http://127.0.0.1:9/' + id)`);

  await t.test('one element per key, cross-origin before the source, release of gone keys', async () => {
    open(page, { clips: [clip(10)], tracks: [vtrack([vid('v', 0, 0, 5), { key: 'p', id: 'img', type: 'image', d: 3600, start: 0, end: 5, at: 0 }, { key: 't', type: 'text', text: 'x', d: 3600, start: 0, end: 5, at: 0 }]), atrack([vid('s', 1, 2, 6, { volume: 150 })], { mute: true })] });
    ev('syncLayers(2, false)');
    await settle(page);
    const v = ev("layerMedia(current.tracks[0], current.tracks[0].items[0])");
    assert.equal(v, ev("layerMedia(current.tracks[0], current.tracks[0].items[0])"));
    assert.equal(v.tagName, 'VIDEO');
    assert.equal(v.crossOrigin, 'anonymous');
    assert.equal(v.getAttribute('src'), 'http://127.0.0.1:9/m-v');
    assert.equal(v.wanted, 2);
    assert.equal(ev("layerMedia(current.tracks[0], current.tracks[0].items[1])").tagName, 'IMG');
    ev("current.tracks[1].mute = false; syncLayers(2, false)");
    const s = ev("layerMedia(current.tracks[1], current.tracks[1].items[0])");
    assert.equal(s.tagName, 'AUDIO');
    assert.equal(s.volume, 1);
    assert.equal(s.wanted, 3);
    ev('current.tracks[0].items.shift(); syncLayers(2, false)');
    assert.equal(v.getAttribute('src'), null, 'the element of a gone item is released');
    assert.notEqual(ev("layerMedia(current.tracks[1], current.tracks[1].items[0])"), null);
    ev('resetLayers()');
    assert.equal(s.getAttribute('src'), null, 'a reset releases every source');
  });

  await t.test('a load that returns after a reset is dropped', async () => {
    open(page, { clips: [clip(10)], tracks: [vtrack([vid('late', 0, 0, 5)])] });
    const el = ev('layerMedia(current.tracks[0], current.tracks[0].items[0])');
    ev('resetLayers()');
    await settle(page);
    assert.equal(el.getAttribute('src'), null);
  });
});

// The editor in its window, against the test host, at the default 1240 × 810 and at 1600 × 1000,
// with five clips, two overlay tracks and a sound track: every control of the editor (each
// inspector tab, and the edit line of a chosen track item) lies inside the window or inside a
// scroll box that does, and nothing covers it; the timeline shows the main track and the rows
// around it without scrolling; a zoomed preview leaves 旋转画幅 and the transport usable; 工作区
// narrows both side panels and shows its state; 分割 answers real clicks. Then the settings page's
// 退出登录 and the way the "导出完成" dialog wraps a saved path.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { tempHome, giveTools, makeClip, hostSession, storeVideos, screenshot } = require('./helpers.js');

// Window sizes and the timeline rows (besides the ruler) each must show without scrolling.
const SIZES = [
  { width: 1240, height: 810, rows: 3 },
  { width: 1600, height: 1000, rows: 4 },
];

// Opens a project of five two-second clips, two overlay tracks and a sound track, at zoom 60.
async function openFixture(page, ids) {
  await page.evaluate(async (list) => {
    const asset = (id) => db.assets.find((a) => a.id === id);
    const clip = (id) => ({ id, name: asset(id).name, d: asset(id).d, start: 0, end: asset(id).d });
    const item = (id, at) => ({ ...clip(id), key: uuid(), at, volume: 100, box: 0 });
    const track = (kind, name, items) => ({ id: uuid(), kind, name, mute: false, hidden: false, locked: false, items });
    const tracks = [track('video', '画中画 1', [item(list[0], 0.5)]), track('video', '画中画 2', [item(list[1], 3)]), track('audio', '音频 1', [item(list[2], 1)])];
    db.projects.unshift({ id: uuid(), name: '布局', date: today(), note: '', clips: list.map(clip), tracks, markers: [], music: null, mute: false, vertical: false });
    localStorage.setItem('cutZoom', '60');
    setZoom(60);
    window.edit(0, 0);
    await flushDB();
  }, ids);
  await page.waitForSelector('#tl .tl-main');
}

// Every control of the editor a person cannot reach, as "name: why". Each scroll box that holds a
// control is scrolled to bring it to the box's middle, as a person would; then the control must lie
// inside the window and wholly inside those boxes (not under their scroll bars), each box must lie
// inside the window, and the control must be what is under its centre. Scroll positions are put back.
function unreachable(page) {
  return page.evaluate(() => {
    const view = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    const inside = (r, b) => r.left >= b.left - 0.5 && r.top >= b.top - 0.5 && r.right <= b.right + 0.5 && r.bottom <= b.bottom + 0.5;
    const port = (box) => {
      const r = box.getBoundingClientRect();
      const left = r.left + box.clientLeft;
      const top = r.top + box.clientTop;
      return { left, top, right: left + box.clientWidth, bottom: top + box.clientHeight };
    };
    const axes = (el) => {
      const s = getComputedStyle(el);
      return { x: /auto|scroll/.test(s.overflowX), y: /auto|scroll/.test(s.overflowY) };
    };
    const label = (el) => `${el.getAttribute('title') || el.getAttribute('aria-label') || el.textContent.trim().slice(0, 24) || el.placeholder || el.id || el.type} <${el.tagName.toLowerCase()}>`;
    const bad = [];
    if (document.scrollingElement.scrollWidth > innerWidth || document.scrollingElement.scrollHeight > innerHeight) bad.push('the page itself scrolls');
    const moved = [];
    for (const el of document.querySelectorAll('#main :is(button, input, select, textarea)')) {
      // Not drawn: hidden, or inside a closed <details>.
      if (!el.getClientRects().length || !el.checkVisibility()) continue;
      const boxes = [];
      for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
        const can = axes(a);
        if (can.x || can.y) boxes.push([a, can]);
      }
      for (const [box, can] of boxes) {
        const r = el.getBoundingClientRect();
        const v = port(box);
        moved.push([box, box.scrollLeft, box.scrollTop]);
        if (can.x) box.scrollLeft += (r.left + r.right) / 2 - (v.left + v.right) / 2;
        if (can.y) box.scrollTop += (r.top + r.bottom) / 2 - (v.top + v.bottom) / 2;
      }
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      if (boxes.some(([box]) => !inside(port(box), view))) bad.push(label(el) + ': its scroll box runs out of the window');
      else if (!inside(r, view)) bad.push(label(el) + ': outside the window');
      else if (boxes.some(([box]) => !inside(r, port(box)))) bad.push(label(el) + ': partly outside its scroll box or under its scroll bar');
      else if (!hit || (hit !== el && !el.contains(hit))) bad.push(label(el) + ': covered by ' + (hit ? `<${hit.tagName.toLowerCase()} class="${hit.className}">` : 'nothing'));
    }
    for (const [box, x, y] of moved.reverse()) {
      box.scrollLeft = x;
      box.scrollTop = y;
    }
    return bad;
  });
}

// The names of the timeline rows below the ruler that show whole without scrolling.
function rowsInView(page) {
  return page.evaluate(() => {
    const box = document.getElementById('tl');
    const r = box.getBoundingClientRect();
    const top = box.querySelector('.tl-ruler').getBoundingClientRect().bottom;
    const bottom = Math.min(r.top + box.clientTop + box.clientHeight, innerHeight);
    return [...box.querySelectorAll('.tl-row:not(.tl-ruler)')]
      .filter((row) => {
        const b = row.getBoundingClientRect();
        return b.top >= top - 0.5 && b.bottom <= bottom + 0.5;
      })
      .map((row) => row.querySelector('.tl-name').textContent);
  });
}

// A real click at a point of the element: its centre, or `dy` pixels above its bottom edge.
async function clickAt(page, selector, dy) {
  const b = await page.locator(selector).first().boundingBox();
  await page.mouse.click(b.x + b.width / 2, dy === undefined ? b.y + b.height / 2 : b.y + b.height - dy);
}

// What lies under the centre of each named control: the ones it is not.
function coveredControls(page, selector) {
  return page.evaluate((sel) => {
    return [...document.querySelectorAll(sel)]
      .filter((el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        return !hit || (hit !== el && !el.contains(hit));
      })
      .map((el) => el.title || el.id || el.tagName);
  }, selector);
}

// The canvas's zoom has a short transition; wait until it has its final scale.
async function zoomSettled(page, z) {
  await page.waitForFunction((want) => {
    const c = document.getElementById('screen');
    return c && Math.abs(new DOMMatrix(getComputedStyle(c).transform).a - want) < 1e-3;
  }, z);
}

test('the editor fits its window', async (t) => {
  const home = tempHome();
  giveTools(home);
  const files = {};
  for (let k = 0; k < 5; k++) files[k] = makeClip(home, `片段${k + 1}.mp4`, 2, 300 + 110 * k);
  const { page, errors } = await hostSession(t, home, { scrollbars: true });
  const ids = Object.values(await storeVideos(page, files));

  for (const size of SIZES) {
    const at = `${size.width} × ${size.height}`;
    await page.setViewportSize({ width: size.width, height: size.height });
    await openFixture(page, ids);

    await t.test(`${at}: the timeline shows the main track and the rows around it`, async () => {
      const rows = await rowsInView(page);
      assert.ok(rows.includes('主轨'), `${at}: rows in view ${rows.join(', ')}`);
      assert.ok(rows.length >= size.rows, `${at}: only ${rows.length} rows in view (${rows.join(', ')})`);
      const canvas = await page.locator('#screen').boundingBox();
      assert.ok(Math.abs(canvas.width / canvas.height - 16 / 9) < 0.02, `${at}: the preview keeps its frame shape (${canvas.width} × ${canvas.height})`);
    });

    await t.test(`${at}: every control of the editor can be reached`, async () => {
      for (const [k, tab] of ['对话', '字幕', '音频', '效果'].entries()) {
        await page.locator('.ed-tabs button', { hasText: tab }).click();
        await page.waitForFunction((n) => tabIndex === n, k);
        assert.deepEqual(await unreachable(page), [], `${at}, tab ${tab}`);
      }
      await page.locator('#tl .tl-item.video').first().click();
      await page.waitForSelector('.tl-edit select');
      assert.deepEqual(await unreachable(page), [], `${at}, a chosen overlay item`);
      await page.locator('.ed-tabs button', { hasText: '对话' }).click();
    });

    await t.test(`${at}: a zoomed preview leaves 旋转画幅 and the transport usable`, async () => {
      const transport = '.ed-stage > button, .ed-transport button, .ed-transport input';
      // The position slider is the one a second is picked on: the widest of the line.
      const sliders = await page.evaluate(() => ['#seek', '#previewVolume', '#previewZoom'].map((s) => document.querySelector(s).getBoundingClientRect().width));
      assert.ok(sliders[0] >= 96 && sliders[0] >= Math.max(...sliders), `${at}: slider widths ${sliders}`);
      for (const z of [1.1, 1.2, 1.3, 1.4]) {
        await clickAt(page, '.ed-transport [title="放大"]');
        await zoomSettled(page, z);
        assert.deepEqual(await coveredControls(page, transport), [], `zoom ${z}`);
        for (const vertical of [true, false]) {
          await clickAt(page, '.ed-stage [title="旋转画幅"]');
          await page.waitForFunction((v) => current.vertical === v, vertical);
          await zoomSettled(page, z);
          assert.deepEqual(await coveredControls(page, transport), [], `zoom ${z}, ${vertical ? 'vertical' : 'landscape'}`);
        }
      }
      for (const z of [1.3, 1.2, 1.1, 1]) {
        await clickAt(page, '.ed-transport [title="缩小"]');
        await zoomSettled(page, z);
      }
    });

    await t.test(`${at}: 工作区 narrows the assistant and media panels and shows its state`, async () => {
      const widths = () => page.evaluate(() => ['.ed-ai-panel', '.ed-media-panel'].map((s) => document.querySelector(s).getBoundingClientRect().width));
      const toggle = page.locator('.ed-topbar [title="工作区"]');
      const [ai, media] = await widths();
      assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
      await toggle.click();
      const [aiCompact, mediaCompact] = await widths();
      assert.ok(aiCompact < ai - 20 && aiCompact >= 240, `${at}: assistant panel ${ai} → ${aiCompact}`);
      assert.equal(mediaCompact, 180, `${at}: media panel ${media} → ${mediaCompact}`);
      assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
      assert.match(await toggle.getAttribute('class'), /\bon\b/);
      assert.deepEqual(await unreachable(page), [], `${at}, compact`);
      await toggle.click();
      assert.deepEqual(await widths(), [ai, media]);
      assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
      assert.doesNotMatch(await toggle.getAttribute('class'), /\bon\b/);
    });

    await t.test(`${at}: 分割 splits twice with real clicks`, async () => {
      // The playhead goes into the selected clip by a press on the ruler; the lower part of the
      // button is clicked, where a scroll bar of its line would lie.
      for (const [time, count] of [[0.5, 6], [1.25, 7]]) {
        const lane = await page.locator('#tl .tl-ruler .tl-lane').boundingBox();
        await page.mouse.click(lane.x + time * 60, lane.y + lane.height / 2);
        await page.waitForFunction((want) => {
          const v = document.getElementById('video');
          return v && !v.seeking && v.readyState >= 2 && Math.abs(offsetOf(selected) + v.currentTime - current.clips[selected].start - want) < 0.05;
        }, time);
        await clickAt(page, '.ed-timeline-head button:has-text("分割")', 4);
        await page.waitForFunction((n) => current.clips.length === n, count);
      }
    });

    await t.test(`${at}: the shot strip shows its cards whole above its scroll bar`, async () => {
      // Copies of the clips make the strip scroll sideways; each card in view must then be what is
      // under the middle of its lowest line.
      await page.evaluate(() => {
        current.clips.push(...current.clips.map((c) => ({ ...c })));
        redraw(0);
      });
      const seen = await page.evaluate(() => {
        const strip = document.querySelector('.ed-shot-strip');
        const r = strip.getBoundingClientRect();
        const left = r.left + strip.clientLeft;
        const right = left + strip.clientWidth;
        const cut = [];
        for (const card of strip.querySelectorAll('.ed-shot')) {
          const c = card.getBoundingClientRect();
          if (c.left < left || c.right > right) continue;
          const line = card.lastElementChild.getBoundingClientRect();
          const hit = document.elementFromPoint((c.left + c.right) / 2, (line.top + line.bottom) / 2);
          if (!hit || !card.contains(hit)) cut.push(`${card.dataset.k}: ${hit ? hit.className : 'nothing'} at its last line`);
        }
        return { bar: strip.offsetHeight - strip.clientHeight, scrolls: strip.scrollWidth > strip.clientWidth, cut };
      });
      assert.ok(seen.scrolls && seen.bar > 0, `${at}: the strip scrolls with a scroll bar (${JSON.stringify(seen)})`);
      assert.deepEqual(seen.cut, [], `${at}: cards cut off`);
    });

    await screenshot(page, `layout-${size.width}x${size.height}`);
  }
  assert.deepEqual(errors, []);
});

test('退出登录 and the saved path of "导出完成" keep to their width', async (t) => {
  const fake = await import('../support/fake-peer.mjs');
  (await import('../support/fake-cloud.mjs')).install(fake.addRoute);
  const peer = await fake.startPeer({ bind: '127.0.0.1' });
  t.after(() => peer.close());
  // A long folder name, so that the saved path needs two lines of the dialog.
  const home = tempHome('orvane-e2e-layout-a-long-name-');
  const { page, errors } = await hostSession(t, home);

  await t.test('退出登录 is as wide as its label', async () => {
    await page.locator('#side nav button').nth(8).click();
    await page.locator('input[name="aiMode"][value="server"]').check();
    await page.fill('#serverUrl', peer.url);
    await page.fill('#serverAccount', '小林');
    await page.fill('#serverPassword', 'secret-pass-1');
    await page.locator('#serverRegister').click();
    const out = page.locator('#serverBlock button', { hasText: '退出登录' });
    await out.waitFor();
    const [drawn, needed, block] = await out.evaluate((b) => {
      const drawnWidth = b.getBoundingClientRect().width;
      b.style.width = 'max-content';
      const neededWidth = b.getBoundingClientRect().width;
      b.style.width = '';
      return [drawnWidth, neededWidth, b.parentElement.getBoundingClientRect().width];
    });
    assert.ok(Math.abs(drawn - needed) < 1, `退出登录 is ${drawn} px wide, its label needs ${needed} px (the block is ${block} px)`);
  });

  await t.test('the saved path of "导出完成" wraps only after a folder', async () => {
    await page.evaluate(() => {
      db.projects.unshift({ id: uuid(), name: '字幕', date: today(), note: '', clips: [{ id: 'no-media', name: '片段', d: 2, start: 0, end: 2, caption: '你好' }] });
      window.edit(0, 0);
    });
    await page.locator('.ed-tabs button', { hasText: '字幕' }).click();
    await page.locator('#props button', { hasText: '导出时间线字幕 · SRT' }).click();
    await page.locator('#dlg h3', { hasText: '导出完成' }).waitFor();
    const shown = page.locator('#dlg .path');
    const saved = await shown.textContent();
    assert.ok(saved.startsWith(home + '/downloads/') && saved.endsWith('.srt'), saved);
    // The text of each drawn line of the path, from where its characters' boxes lie.
    const lines = await shown.evaluate((p) => {
      const out = [];
      let lastTop = null;
      const walk = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        for (let i = 0; i < n.data.length; i++) {
          const r = document.createRange();
          r.setStart(n, i);
          r.setEnd(n, i + 1);
          const top = r.getBoundingClientRect().top;
          if (lastTop === null || top > lastTop + 2) out.push('');
          lastTop = top;
          out[out.length - 1] += n.data[i];
        }
      }
      return out;
    });
    assert.equal(lines.join(''), saved);
    assert.ok(lines.length >= 2, `the path fits one line: ${saved}`);
    for (const line of lines.slice(0, -1)) assert.ok(line.endsWith('/'), `a line ends inside a name: ${JSON.stringify(lines)}`);
    assert.ok(lines[lines.length - 1].endsWith(path.basename(saved)), JSON.stringify(lines));
  });
  assert.deepEqual(errors, []);
});

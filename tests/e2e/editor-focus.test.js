// What the editor keeps in view for the user, against the test host at the editor's window size:
// the inspector and the timeline head follow the selected clip whichever road moved it, and every
// control writes to the clip it names; the preview keeps the playhead's frame over a rebuild; the
// timeline keeps its scroll over a redraw.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { tempHome, hostSession, storeVideos, previewReady } = require('./helpers.js');

function ffmpeg(args) {
  execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

// A flat colour of the given length with a tone, small and quick to load.
function colourClip(dir, name, colour, seconds) {
  const out = path.join(dir, name);
  ffmpeg(['-f', 'lavfi', '-i', `color=c=${colour}:s=320x180:r=25:d=${seconds}`, '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=48000:duration=${seconds}`, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', 'file:' + out]);
  return out;
}

// A busy full-HD picture with a single key frame: a frame late in it takes a fresh load a long
// decode, as a long camera file does.
function heavyClip(dir, name, seconds) {
  const out = path.join(dir, name);
  ffmpeg(['-f', 'lavfi', '-i', `testsrc2=size=1920x1080:rate=25:duration=${seconds}`, '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '1000', '-keyint_min', '1000', '-sc_threshold', '0', '-pix_fmt', 'yuv420p', 'file:' + out]);
  return out;
}

test('the editor keeps what the user is looking at', async (t) => {
  const home = tempHome();
  const files = {
    red: colourClip(home, '红.mp4', 'red', 2),
    green: colourClip(home, '绿.mp4', 'lime', 2),
    blue: colourClip(home, '蓝.mp4', 'blue', 2),
    heavy: heavyClip(home, '重.mp4', 8),
  };
  const { page, errors } = await hostSession(t, home);
  const ids = await storeVideos(page, files);

  // Opens a project of these fixtures (key or [key, start, end]) on clip j, at 60 px per second.
  const open = (keys, j = 0, extra = {}) =>
    page.evaluate(
      async ([list, j, extra]) => {
        localStorage.setItem('cutZoom', String(extra.zoom || 60));
        const clips = list.map(([id, start, end]) => {
          const a = db.assets.find((x) => x.id === id);
          return { id, name: a.name, d: a.d, start, end: end === null ? a.d : end };
        });
        db.projects = db.projects.filter((p) => p.name !== '焦点');
        db.projects.unshift({ id: uuid(), name: '焦点', date: today(), note: '', clips, tracks: extra.tracks || [], markers: [], history: [], future: [], chat: [] });
        closeModal();
        tabIndex = 0;
        window.edit(0, j);
        await flushDB();
      },
      [keys.map((k) => (Array.isArray(k) ? [ids[k[0]], k[1], k[2]] : [ids[k], 0, null])), j, extra]
    );

  const card = (k) => page.locator(`.ed-shot-strip .ed-shot[data-k="${k}"]`);
  const tab = (label) => page.locator('.ed-tabs button', { hasText: label });
  const toolbar = (label) => page.locator('.ed-timeline-head button', { hasText: label });
  const heading = () => page.locator('#props h4').first().textContent();
  const clips = () => page.evaluate(() => current.clips.map((c) => ({ caption: c.caption || '', color: c.color || '', position: c.position === undefined ? '' : String(c.position) })));
  const storedClips = () =>
    page.evaluate(async () => {
      await flushDB();
      const back = await backend('load_db', {});
      return back.projects.find((p) => p.id === current.id).clips.map((c) => ({ caption: c.caption || '', color: c.color || '', position: c.position === undefined ? '' : String(c.position) }));
    });
  const selectedNow = () => page.evaluate(() => selected);

  // Presses the ruler at second s.
  async function rulerAt(s) {
    const lane = await page.locator('#tl .tl-ruler .tl-lane').boundingBox();
    const zoom = await page.evaluate(() => Number(localStorage.getItem('cutZoom')));
    await page.mouse.click(lane.x + s * zoom, lane.y + lane.height / 2);
  }
  // Presses the position slider where second s lies.
  async function sliderAt(s) {
    const box = await page.locator('#seek').boundingBox();
    const max = await page.evaluate(() => Number($('seek').max));
    await page.mouse.click(box.x + 8 + ((box.width - 16) * s) / max, box.y + box.height / 2);
  }
  const srt = path.join(home, '台词.srt');
  fs.writeFileSync(srt, '1\n00:00:00,500 --> 00:00:01,500\n你好\n');

  // Ways the selection moves without the user picking a clip; each lands on clip 1 of three.
  const roads = [
    ['a press on the ruler at 1 s', () => rulerAt(1)],
    ['the position slider at 1 s', () => sliderAt(1)],
    ['an SRT import whose first cue is at 0.5 s', () => page.locator('#srtFile').setInputFiles(srt)],
  ];
  // What the user then does in the caption tab, and what the named clip must hold afterwards.
  const writes = [
    ['typing a caption', async () => {
      await page.locator('#caption').click();
      await page.keyboard.press('Control+A');
      await page.keyboard.type('新字幕');
    }, { caption: '新字幕' }],
    ['the colour select', () => page.locator('#props select').nth(0).selectOption('#ffda49'), { color: '#ffda49' }],
    ['the position select', () => page.locator('#props select').nth(1).selectOption('2'), { position: '2' }],
  ];

  await t.test('after a seek or an import, a caption-tab control writes to the clip the tab names', async () => {
    for (const [road, move] of roads) {
      for (const [what, write, want] of writes) {
        await open(['red', 'green', 'blue']);
        await card(1).click();
        await tab('字幕').click();
        assert.match(await heading(), /^片段 2 · /);
        await move();
        await page.waitForFunction(() => selected === 0);
        assert.match(await heading(), /^片段 1 · /, `${road}: the caption tab names the clip now selected`);
        assert.equal(await toolbar('前移').count(), 0, `${road}: 前移 is gone on the first clip`);
        const before = await clips();
        await write();
        await page.waitForFunction((w) => Object.entries(w).every(([k, v]) => (current.clips[0][k] === undefined ? '' : String(current.clips[0][k])) === v), want);
        const expect = before.map((c, k) => (k === 0 ? { ...c, ...want } : c));
        assert.deepEqual(await clips(), expect, `${road}, ${what}: only clip 1 changed`);
        assert.deepEqual(await storedClips(), expect, `${road}, ${what}: the store holds the same`);
      }
    }
    assert.deepEqual(errors, []);
  });

  await t.test('playback into the next clip moves the inspector and the timeline head along', async () => {
    await open(['red', 'green', 'blue']);
    await card(0).click();
    await tab('字幕').click();
    assert.equal(await toolbar('前移').count(), 0);
    await page.locator('#toggle').click();
    await page.waitForFunction(() => selected === 1, null, { timeout: 10000 });
    await page.locator('#toggle').click();
    assert.match(await heading(), /^片段 2 · /);
    assert.equal(await toolbar('前移').count(), 1, '前移 shows once the second clip is selected');
    await page.locator('#props select').nth(0).selectOption('#70ffcf');
    await page.waitForFunction(() => current.clips[1].color === '#70ffcf');
    assert.deepEqual((await clips()).map((c) => c.color), ['', '#70ffcf', '']);
    assert.deepEqual(errors, []);
  });

  await t.test('a caption typed while playback moves on stays with its clip; the tab follows after', async () => {
    await open(['red', 'green', 'blue']);
    await card(0).click();
    await tab('字幕').click();
    await page.locator('#toggle').click();
    await page.locator('#caption').click();
    // Typing goes on across the boundary between clip 1 and clip 2 (at 2 s).
    const typed = '一二三四五六七八九十';
    for (const ch of typed) {
      await page.keyboard.type(ch);
      await page.waitForTimeout(300);
    }
    await page.waitForFunction(() => selected >= 1, null, { timeout: 10000 });
    assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), 'caption', 'the field kept the focus');
    assert.match(await heading(), /^片段 1 · /, 'the tab still names the clip being typed for');
    assert.deepEqual((await clips()).map((c) => c.caption), [typed, '', '']);
    await page.locator('#toggle').click();
    // Leaving the field lets the tab follow the selection.
    await page.locator('.ed-preview-head b').click();
    const now = await selectedNow();
    assert.match(await heading(), new RegExp(`^片段 ${now + 1} · `));
    assert.deepEqual((await storedClips()).map((c) => c.caption), [typed, '', '']);
    assert.deepEqual(errors, []);
  });

  // A few pixels of the preview canvas, away from the middle where a text item is drawn.
  const previewSample = () =>
    page.evaluate(() => {
      const ctx = $('screen').getContext('2d');
      const out = [];
      for (let y = 90; y < 720; y += 180) for (let x = 80; x < 1280; x += 160) out.push([...ctx.getImageData(x, y, 1, 1).data].slice(0, 3));
      return out;
    });
  const near = (a, b) => a.every((p, k) => p.every((v, i) => Math.abs(v - b[k][i]) <= 8));
  // Waits until the preview has drawn the frame at the playhead (a seek has finished).
  const settled = () => previewReady(page);

  await t.test('a rebuild keeps the playhead frame on the preview', async () => {
    const cases = [
      ['adding a text item', async () => {
        await page.locator('.tl-tools button', { hasText: '文字' }).click();
        await page.locator('#layerText').fill('标题');
        await page.locator('#dlg button', { hasText: '添加' }).click();
      }],
      ['picking the strip card of the clip shown', () => card(1).click()],
      ['the caption colour', () => page.locator('#props select').nth(0).selectOption('#ffda49')],
    ];
    for (const [what, rebuild] of cases) {
      await open([['heavy', 0, 1], ['heavy', 6, 8]]);
      await card(1).click();
      await tab('字幕').click();
      await settled();
      // A 1080p frame can take a while to decode on a busy machine: the timed part starts once it shows.
      const drawn = (sample) => sample.some((p) => p.some((v) => v > 40));
      let before = await previewSample();
      for (let k = 0; k < 50 && !drawn(before); k++) {
        await page.waitForTimeout(200);
        before = await previewSample();
      }
      assert.ok(drawn(before), 'the frame is drawn before the rebuild: ' + JSON.stringify(before));
      await page.waitForTimeout(300);
      before = await previewSample();
      await rebuild();
      await page.waitForTimeout(500);
      assert.ok(near(await previewSample(), before), `${what}: the playhead frame shows within half a second`);
    }
    assert.deepEqual(errors, []);
  });

  await t.test('the timeline keeps its scroll over a trim and an undo', async () => {
    // Audio tracks lie below the main track, so the main track stays in view when scrolled a little.
    const tracks = Array.from({ length: 8 }, (_, k) => ({ id: 'a' + k, kind: 'audio', name: '音频 ' + (k + 1), items: [], hidden: false, mute: false, locked: false }));
    await open(['red', 'green', 'blue', 'red', 'green', 'blue'], 0, { zoom: 160, tracks });
    const offsets = () => page.evaluate(() => [$('tl').scrollLeft, $('tl').scrollTop, $('timeline').scrollLeft, $('timeline').scrollTop]);
    const box = await page.locator('#timeline').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 20);
    await page.keyboard.down('Shift');
    await page.mouse.wheel(0, 700);
    await page.keyboard.up('Shift');
    await page.waitForTimeout(200);
    const seen = await offsets();
    assert.ok(seen[0] + seen[2] > 100, 'scrolled sideways: ' + seen);
    assert.ok(seen[1] + seen[3] > 10, 'scrolled down: ' + seen);
    // The right edge of a main-track clip away from the sides of the view, taken where it shows
    // (the ruler stays on top of the rows scrolled under it), dragged 40 px left.
    const target = await page.evaluate((view) => {
      for (const h of document.querySelectorAll('#tl .tl-main .tl-clip .tl-trim.r')) {
        const b = h.getBoundingClientRect();
        if (b.x < view.x + 200 || b.x > view.x + view.width - 20) continue;
        for (let y = b.bottom - 2; y > b.top; y -= 2) if (document.elementFromPoint(b.x + b.width / 2, y) === h) return { x: b.x + b.width / 2, y };
      }
      return null;
    }, box);
    assert.ok(target, 'a trim handle shows in the view');
    const before = await page.evaluate(() => current.clips.map((c) => c.end - c.start));
    await page.mouse.move(target.x, target.y);
    await page.mouse.down();
    await page.mouse.move(target.x - 40, target.y, { steps: 5 });
    await page.mouse.up();
    assert.notDeepEqual(await page.evaluate(() => current.clips.map((c) => c.end - c.start)), before, 'the trim changed a clip');
    assert.deepEqual(await offsets(), seen, 'the trim kept the scroll');
    await page.locator('.ed-topbar [title="撤销"]').click();
    assert.deepEqual(await page.evaluate(() => current.clips.map((c) => c.end - c.start)), before);
    assert.deepEqual(await offsets(), seen, 'the undo kept the scroll');
    assert.deepEqual(errors, []);
  });
});

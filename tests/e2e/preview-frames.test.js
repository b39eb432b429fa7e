// Continuous preview draws the frames of the playing clip and of its video layers from copies of
// their pixels, not from the video elements: a playing video drawn straight onto a canvas leaves
// each distinct frame in the engine's decoded-image cache (tens of MB over a few seconds of play,
// see bench/editor/rounds.js). Counted at the canvas: drawImage calls whose source is a video
// element, against all the frames painted; and the picture on the stage is still the video's.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { tempHome, hostSession, storeVideos, makeClip } = require('./helpers.js');

// Counts what the page draws onto canvases, by the kind of source.
function countDraws() {
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  window.__draws = { video: 0, canvas: 0 };
  CanvasRenderingContext2D.prototype.drawImage = function (src, ...rest) {
    if (src instanceof HTMLVideoElement) window.__draws.video++;
    else if (src instanceof HTMLCanvasElement) window.__draws.canvas++;
    return draw.call(this, src, ...rest);
  };
}

test('continuous preview paints copied frames of the clip and its video layer', async (t) => {
  const home = tempHome();
  const { page, errors } = await hostSession(t, home, { setup: (c) => c.addInitScript(countDraws) });
  const ids = await storeVideos(page, { a: makeClip(home, 'a.mp4', 1.5, 400), b: makeClip(home, 'b.mp4', 1.5, 500), over: makeClip(home, 'over.mp4', 2, 600) });
  await page.evaluate(async (ids) => {
    const clip = (id, k) => ({ id, name: '片段' + k, d: 1.5, start: 0, end: 1.5, caption: '' });
    const media = Object.values(ids).map((id) => ({ id, name: id, d: 1.5 }));
    const over = { key: uuid(), id: ids.over, name: '小窗', d: 2, at: 0, start: 0, end: 2, volume: 100, box: 0 };
    const tracks = [{ id: uuid(), kind: 'video', name: '画中画 1', mute: false, hidden: false, locked: false, items: [over] }];
    db.projects.unshift({ id: uuid(), name: '逐帧', date: today(), note: '', clips: [clip(ids.a, 0), clip(ids.b, 1)], media, chat: [], tracks });
    await save();
  }, ids);
  await page.evaluate(() => openEditor(0));
  await page.waitForFunction(() => $('video') && $('video').readyState >= 2);
  await page.evaluate(() => seekTo(0));
  await page.evaluate(() => {
    window.__draws.video = window.__draws.canvas = 0;
  });
  await page.locator('#toggle').click();
  await page.waitForFunction(() => playing);
  await page.waitForFunction(() => !playing, null, { timeout: 20000 });
  const draws = await page.evaluate(() => window.__draws);
  // Each clip's first frame (and its layer's) is painted from its element before it starts playing,
  // as is a frame caught while a seek is under way; every other frame comes from a copy.
  assert.ok(draws.video <= 10, `frames drawn straight from a video element: ${draws.video} (copies: ${draws.canvas})`);
  assert.ok(draws.canvas >= 20, `frames painted from copies: ${draws.canvas}`);
  // The stage shows the clip's picture: the test pattern's colour bars, not black.
  const bars = await page.evaluate(() => {
    const ctx = $('screen').getContext('2d');
    const [w, h] = [$('screen').width, $('screen').height];
    return [0.3, 0.5, 0.7].map((x) => Array.from(ctx.getImageData(Math.round(w * x), Math.round(h * 0.2), 1, 1).data.slice(0, 3)));
  });
  for (const rgb of bars) assert.ok(Math.max(...rgb) > 100, `a colour bar on the stage: ${rgb}`);
  assert.deepEqual(errors, []);
});

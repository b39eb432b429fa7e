// The editor lets go of what it made once it is done with it: media elements that left the page
// keep no source (a source keeps the element's decoder and buffers until a garbage collection the
// page cannot count on), the canvases of an export or a recording keep no pixels, every audio
// context is closed, no blob URL stays unrevoked and no stream track stays live. Against the test
// host with FFmpeg, after a round of editor opens, preview, export, live recording and page changes.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { tempHome, hostSession, giveTools, storeVideos, makeVideo } = require('./helpers.js');
const { held } = require('./held.js');

test('what the editor made is let go of once it left the page', async (t) => {
  const home = tempHome();
  giveTools(home);
  // Every element and context the page makes stays reachable from the counter, so the counts do
  // not depend on when the collector runs.
  const { page, errors } = await hostSession(t, home, { setup: (c) => c.addInitScript(held, true) });
  const ids = await storeVideos(page, { a: makeVideo(home, 'a.webm'), b: makeVideo(home, 'b.webm'), over: makeVideo(home, 'over.webm') });
  await page.evaluate(async (ids) => {
    const clip = (id, k) => ({ id, name: '片段' + k, d: 1, start: 0, end: 1, caption: '第 ' + k + ' 段' });
    const media = Object.values(ids).map((id) => ({ id, name: id, d: 1 }));
    const over = { key: uuid(), id: ids.over, name: '小窗', d: 1, at: 0, start: 0, end: 1, volume: 100, box: 0 };
    const tracks = [{ id: uuid(), kind: 'video', name: '画中画 1', mute: false, hidden: false, locked: false, items: [over] }];
    db.projects.unshift({ id: uuid(), name: '另一个', date: today(), note: '', clips: [clip(ids.b, 0)], media, chat: [], tracks: [] });
    db.projects.unshift({ id: uuid(), name: '释放', date: today(), note: '', clips: [clip(ids.a, 0), clip(ids.b, 1)], media, chat: [], tracks });
    await save();
  }, ids);
  const stageReady = () => page.waitForFunction(() => $('video') && $('video').readyState >= 2);

  await page.evaluate(() => openEditor(0));
  await stageReady();
  // Preview across both clips with the overlay playing, then an export through FFmpeg.
  await page.evaluate(() => seekTo(0));
  await page.evaluate(() => togglePreview());
  await page.waitForFunction(() => !playing, null, { timeout: 20000 });
  await page.evaluate(() => {
    exportVideo(720, 30);
  });
  await page.waitForFunction(() => dlg.open && /导出完成/.test(dlg.textContent), null, { timeout: 60000 });
  await page.evaluate(() => closeModal());
  // The live recording, as offered when FFmpeg is missing.
  await page.route('**/render_video', (r) => r.fulfill({ status: 500, contentType: 'text/plain; charset=utf-8', body: '没有找到 FFmpeg，请安装后重试' }));
  await page.evaluate(() => {
    exportVideo(720, 30);
  });
  await page.waitForFunction(() => dlg.open && /导出失败/.test(dlg.textContent), null, { timeout: 60000 });
  await page.locator('#dlg button', { hasText: '改用实时录制' }).click();
  await page.waitForFunction(() => dlg.open && /导出完成/.test(dlg.textContent), null, { timeout: 60000 });
  await page.unroute('**/render_video');
  await page.evaluate(() => closeModal());
  // Page rebuilds: the projects page with its thumbnails, the editor again, another project (which
  // empties the overlay pool), then the projects page.
  await page.evaluate(() => go(1));
  await page.waitForFunction(() => [...document.querySelectorAll('.project-card video')].every((v) => v.readyState >= 1));
  await page.evaluate(() => openEditor(0));
  await stageReady();
  await page.evaluate(() => openEditor(1));
  await stageReady();
  await page.evaluate(() => go(1));
  await page.waitForFunction(() => [...document.querySelectorAll('.project-card video')].every((v) => v.readyState >= 1));

  const counts = await page.evaluate(() => window.__held());
  assert.ok(counts.loadedOnPage >= 2, 'the projects page shows its thumbnails: ' + JSON.stringify(counts));
  assert.deepEqual(
    { loadedOff: counts.loadedOff, canvasesOff: counts.canvasesOff, contexts: counts.contexts, urls: counts.urls, tracks: counts.tracks },
    { loadedOff: 0, canvasesOff: 0, contexts: 0, urls: 0, tracks: 0 },
  );
  const unexpected = errors.filter((e) => !/^Failed to load resource: the server responded with a status of 500/.test(e));
  assert.deepEqual(unexpected, []);
});

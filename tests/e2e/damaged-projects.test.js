// Damaged project files in the store: start-up finishes, each damaged project opens and takes a
// hand edit that is saved, a good project beside them keeps its file byte for byte, and the saved
// files hold the repaired form.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tempHome, hostSession, makeVideo, giveTools, storeVideos, booted } = require('./helpers.js');

const JUNK = [null, 5, 'x', []];
const PROJECTS_PAGE = 1;

// The damaged projects, each with a look at its stored file after the edit. `v` is a stored
// one-second video's media id.
function damagedProjects(v) {
  const clip = { id: v, name: 'a.webm', d: 1, start: 0, end: 1 };
  const snapshot = JSON.stringify([[null, { id: v, name: 'a.webm', d: 'NaN', start: 0, end: 1 }], false, false, '', 4, [null], [null]]);
  return [
    { id: 'clips-junk', clips: [...JUNK, clip], stored: (p) => assert.deepEqual(p.clips, [clip]) },
    { id: 'clips-not-list', clips: 'abc', stored: (p) => assert.deepEqual(p.clips, []) },
    {
      id: 'clip-times-text',
      media: [{ id: v, name: 'a.webm', d: 1 }],
      clips: [{ id: v, name: 'a.webm', d: 'NaN', start: 'Infinity', end: '1', in0: 'x' }],
      stored: (p) => assert.deepEqual(p.clips, [clip]),
    },
    { id: 'clip-times-null', clips: [{ id: v, name: 'a.webm', d: null, start: null, end: null }], stored: (p) => assert.deepEqual(p.clips, [clip]) },
    {
      id: 'clip-times-huge',
      clips: [{ id: v, name: 'a.webm', d: 1e308, start: 0, end: 1e308 }, clip],
      stored: (p) => assert.deepEqual(p.clips, [{ id: v, name: 'a.webm', d: 1e308, start: 0, end: 1e308 }, clip]),
    },
    {
      id: 'tracks-junk',
      clips: [clip],
      tracks: [...JUNK, { id: 't1', kind: 'video', name: '画中画 1', items: [...JUNK, { key: 'k1', type: 'text', text: '字', name: '字', d: 'NaN', at: null, start: '0', end: 1e308 }] }],
      stored: (p) => assert.deepEqual(p.tracks, [{ id: 't1', kind: 'video', name: '画中画 1', items: [{ key: 'k1', type: 'text', text: '字', name: '字', end: 1e308 }] }]),
    },
    {
      id: 'markers-junk',
      clips: [clip],
      markers: [...JUNK, { at: 1e308, label: '远', color: 1 }, { at: 'NaN', label: '标记', color: 0 }],
      stored: (p) => assert.deepEqual(p.markers, [{ at: 0, label: '标记', color: 0 }, { at: 1e308, label: '远', color: 1 }]),
    },
    { id: 'music-junk', clips: [clip], music: 5, stored: (p) => assert.equal(p.music, null) },
    {
      id: 'versions-and-history',
      clips: [clip],
      lines: [null, { clips: [null], tracks: 'x' }],
      line: 1,
      history: [snapshot],
      // Undoing the edit and then once more brings back the damaged snapshot.
      undos: 2,
      stored: (p) => {
        assert.equal(p.lines.length, 1);
        assert.equal(p.line, 0);
        assert.deepEqual(p.clips, [clip]);
        assert.deepEqual([p.music, p.tracks, p.markers], [null, [], []]);
      },
    },
  ].map((p, k) => ({ ...p, name: '损坏 ' + (k + 1) }));
}

test('damaged projects in the store never stop start-up; a good one beside them is left byte for byte', async (t) => {
  const home = tempHome();
  giveTools(home);
  const { page, errors } = await hostSession(t, home);
  const store = path.join(home, 'data', 'app.orvane.studio', 'store');
  const { v } = await storeVideos(page, { v: makeVideo(home, 'a.webm') });
  const damaged = damagedProjects(v);
  const good = {
    id: 'good-project',
    name: '完好项目',
    date: '2025/1/1',
    note: '',
    clips: [{ id: v, name: 'a.webm', d: 1, start: 0, end: 1 }],
    media: [{ id: v, name: 'a.webm', d: 1 }],
    markers: [{ at: 0.5, label: '标记', color: 2 }],
  };
  // The store is written as the page would write it, damage included, with a reminder that is due.
  await page.evaluate(
    async (projects) => {
      await flushDB();
      await backend('save_db', { db: { projects, assets: db.assets, tasks: [{ time: '2020-01-01T00:00' }] } });
    },
    [...damaged.map(({ stored, undos, ...p }) => p), good]
  );
  const goodFile = path.join(store, 'projects', 'good-project.json');
  const goodBytes = fs.readFileSync(goodFile);

  errors.length = 0;
  await page.reload();
  await booted(page);
  assert.deepEqual(errors, [], 'start-up without an alert or a page error');
  assert.equal(await page.evaluate(() => current && current.id), 'clips-junk', 'start-up opened the newest project');
  // The reminders run as usual once start-up is done.
  await page.waitForFunction(() => dlg.open && dlg.textContent.includes('该查看作品数据了'), null, { timeout: 10000 });
  await page.keyboard.press('Escape');

  for (const [k, p] of damaged.entries()) {
    await t.test(p.id, async () => {
      await page.locator('#side nav button').nth(PROJECTS_PAGE).click();
      await page.locator(`.project-card[data-i="${k}"] .tile`).click();
      await page.waitForFunction((id) => current && current.id === id && main.className === 'editor-page', p.id);
      const before = await page.evaluate(() => current.vertical);
      await page.locator('[title="旋转画幅"]').click();
      for (let u = 0; u < (p.undos || 0); u++) await page.locator('[title="撤销"]').click();
      await page.waitForFunction(() => !saving && !dirty);
      await page.waitForTimeout(300);
      assert.deepEqual(errors, []);
      const stored = JSON.parse(fs.readFileSync(path.join(store, 'projects', p.id + '.json'), 'utf8')).project;
      if (!p.undos) assert.equal(stored.vertical, !before, 'the edit was saved');
      p.stored(stored);
    });
  }

  assert.ok(fs.readFileSync(goodFile).equals(goodBytes), 'the good project file is byte for byte as before');
  // Saved in repaired form, the store needs no repair at the next start.
  await page.reload();
  await booted(page);
  assert.equal(await page.evaluate(() => dirty), false);
  assert.deepEqual(errors, []);
  assert.ok(fs.readFileSync(goodFile).equals(goodBytes));
});

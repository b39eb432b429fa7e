// The editor on a long project (1,000 clips), page served as plain files: a rebuild keeps the shot
// strip's elements and scroll, so a card clicked far down the strip stays under the pointer,
// selected; the thumbnails of cards scrolled into view load, those far away do not; a caption typed
// on a card and undone shows the old caption again.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, startStatic, openPage } = require('./helpers.js');

const CLIPS = 1000;

test('a long project in the editor', async (t) => {
  const server = await startStatic();
  const browser = await launch();
  t.after(async () => {
    await browser.close();
    await server.stop();
  });
  const { page, errors } = await openPage(browser, server.url);
  await page.waitForSelector('#side nav button');
  await page.evaluate((n) => {
    const clips = [];
    for (let k = 0; k < n; k++) clips.push({ id: 'none', name: '片段' + k + '.mp4', d: 8, start: 1, end: 5, caption: '' });
    db.projects.unshift({ id: uuid(), name: '长项目', date: today(), note: '', clips, media: [{ id: 'none', name: 'clip.mp4', d: 8 }], chat: [] });
    edit(0, 0);
  }, CLIPS);
  const card = (k) => page.locator(`.ed-shot-strip .ed-shot[data-k="${k}"]`);
  // What lies under the centre of a card: its position in the strip, or null.
  const under = (box) => page.evaluate(([x, y]) => {
    const el = document.elementFromPoint(x, y);
    const shot = el && el.closest('.ed-shot');
    return shot ? Number(shot.dataset.k) : null;
  }, [box.x + box.width / 2, box.y + box.height / 2]);

  await t.test('a click on card 900 selects it and leaves it under the pointer', async () => {
    await card(900).scrollIntoViewIfNeeded();
    const box = await card(900).boundingBox();
    assert.equal(await under(box), 900, 'the card is shown where it is clicked');
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    assert.equal(await page.evaluate(() => selected), 900);
    assert.equal(await under(box), 900, 'the strip kept its scroll across the rebuild');
    assert.match(await card(900).getAttribute('class'), /\bon\b/);
    assert.equal(await page.locator('.ed-shot-strip .ed-shot.on').count(), 1);
    assert.equal(await page.locator('.ed-shot-strip .ed-shot').count(), CLIPS + 1, 'every card and 添加片段');
  });

  await t.test('thumbnails load for the cards in view only', async () => {
    await page.waitForFunction(() => document.querySelector('.ed-shot-strip .ed-shot[data-k="900"] .thumb video'));
    assert.equal(await card(100).locator('.thumb-slot').count(), 1, 'a card far out of view keeps its empty slot');
    await card(100).scrollIntoViewIfNeeded();
    await page.waitForFunction(() => document.querySelector('.ed-shot-strip .ed-shot[data-k="100"] .thumb video'));
  });

  await t.test('a caption typed on the selected card and undone shows the old caption again', async () => {
    await page.locator('.ed-tabs button', { hasText: '字幕' }).click();
    await page.locator('#caption').click();
    await page.keyboard.type('远处');
    assert.equal(await card(900).locator('.cap').textContent(), '远处');
    await page.locator('.ed-topbar [title="撤销"]').click();
    assert.equal(await page.evaluate(() => current.clips[900].caption), '');
    assert.equal(await card(900).locator('.cap').textContent(), '');
    // Playback's selection marks a card in place; the next rebuild marks the selected one only.
    await page.evaluate(() => focusClip(3));
    await page.evaluate(() => flipVertical());
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.ed-shot-strip .ed-shot.on')].map((c) => Number(c.dataset.k))), [3]);
  });

  assert.deepEqual(errors, []);
});

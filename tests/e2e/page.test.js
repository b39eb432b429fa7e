// The page in headless Chromium: against the test host with a data folder of its own, and served
// as plain files without any back end.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, tempHome, startHost, startStatic, makeVideo, openPage, screenshot } = require('./helpers.js');

let browser;
test.before(async () => {
  browser = await launch();
});
test.after(async () => {
  if (browser) await browser.close();
});

const SIDE_PAGES = [
  [0, 'home', '今天想剪点什么？'],
  [1, 'projects', '项目'],
  [2, 'library', '素材库'],
  [3, 'reminders', '定时任务'],
];

async function booted(page) {
  await page.waitForSelector('#side nav button');
  await page.waitForFunction(() => document.querySelector('#main h1'));
}

test('against the test host', async (t) => {
  const home = tempHome();
  let host = await startHost(home);
  t.after(async () => {
    await host.stop();
    fs.rmSync(home, { recursive: true, force: true });
  });
  const { page, errors, context } = await openPage(browser, host.url);
  t.after(() => context.close());
  await booted(page);

  await t.test('boots into store mode on the home page with no console error', async () => {
    assert.equal(await page.locator('#main h1').textContent(), '今天想剪点什么？');
    assert.equal(await page.evaluate(() => useStore), true);
    assert.ok(await page.evaluate(() => localStorage.getItem('cutDBMigrated')), 'the fresh store took the (empty) local copy');
    assert.equal(await page.locator('#side nav button').count(), 9);
    assert.deepEqual(errors, []);
  });

  await t.test('each side page renders', async () => {
    for (const [n, name, title] of SIDE_PAGES) {
      await page.locator('#side nav button').nth(n).click();
      assert.equal(await page.locator('#main h1').first().textContent(), title);
      assert.equal(await page.locator('#side nav button.on').textContent(), (await page.evaluate((k) => nav[k], n)));
      await screenshot(page, `side-${n}-${name}`);
    }
    for (let n = 4; n <= 8; n++) {
      await page.locator('#side nav button').nth(n).click();
      assert.equal(await page.locator('#main h1').first().textContent(), await page.evaluate((k) => nav[k], n));
    }
    await page.evaluate(() => newReminder());
    await screenshot(page, 'dialog-reminder');
    await page.evaluate(() => closeModal());
    await page.setViewportSize({ width: 720, height: 810 });
    await page.locator('#side nav button').nth(0).click();
    assert.equal(await page.locator('#side .label').first().isVisible(), false, 'a narrow window shows icons only');
    await screenshot(page, 'narrow-home');
    await page.setViewportSize({ width: 1240, height: 810 });
    // The brand marks and lines at a size where their drawing can be checked by eye.
    await page.evaluate(() => {
      main.innerHTML =
        '<div class="row" style="gap:30px">' + orvaneLogo(160) + orvaneLogo(160, { variant: 'light' }) + orvaneLogo(160, { variant: 'badge' }) + '</div>' +
        boilUnderline(300) + boilDivider() + boilDivider({ variant: 'film' }) +
        '<div class="orvane-modal-badge">' + boilRenderBadge({ label: '澜岑正在出片', sub: '本地渲染 · 素材不上传' }) + '</div>' + boilEmptyState('还没有项目', '添加或拖入视频文件，即可开始本地剪辑。');
    });
    await screenshot(page, 'brand-sheet');
    assert.deepEqual(errors, []);
  });

  await t.test('a video dropped on the home page is stored through put_media and appears in the library', async () => {
    const file = makeVideo(home, 'drop clip.webm');
    const bytes = fs.readFileSync(file).toString('base64');
    await page.locator('#side nav button').nth(0).click();
    await page.evaluate((b64) => {
      const raw = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([raw], 'drop clip.webm', { type: 'video/webm' }));
      dt.items.add(new File(['not a video'], 'notes.txt', { type: 'text/plain' }));
      const zone = document.getElementById('drop');
      zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      zone.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, bytes);
    assert.deepEqual(await page.locator('#files .file').allTextContents(), ['drop clip.webm']);
    await screenshot(page, 'home-pending');
    // Creating a project stores the pending files first; that step is the one under test here.
    const clips = await page.evaluate(async () => {
      const got = await ingest(pending);
      await saveDB();
      return got;
    });
    assert.equal(clips.length, 1);
    assert.ok(clips[0].d > 0.9 && clips[0].d < 1.2, 'duration from the video metadata: ' + clips[0].d);
    const stored = path.join(home, 'data', 'app.orvane.studio', 'store', 'media', clips[0].id);
    assert.deepEqual(fs.readFileSync(stored), fs.readFileSync(file));
    await page.locator('#side nav button').nth(2).click();
    const tile = page.locator('.asset:not(.new)');
    assert.equal(await tile.count(), 1);
    assert.equal(await tile.locator('.cut').textContent(), 'drop clip.webm');
    await page.waitForFunction(() => {
      const v = document.querySelector('.asset video');
      return v && v.getAttribute('src') && v.readyState >= 1;
    });
    await screenshot(page, 'side-2-library-video');
    // Library and project cards stand in a grid of 200-pixel tiles.
    const columns = await page.evaluate(() => getComputedStyle(document.querySelector('#main .cards')).gridTemplateColumns.split(' '));
    assert.ok(columns.length >= 2 && columns.every((c) => c === '200px'), columns.join(' '));
    await tile.click();
    await page.waitForSelector('#dlg[open] video');
    assert.equal(await page.locator('#dlg h3').textContent(), 'drop clip.webm');
    await page.evaluate(() => closeModal());
    assert.deepEqual(errors, []);
  });

  await t.test('the asset library imports a file through its dialog', async () => {
    const file = makeVideo(home, 'second.webm');
    await page.locator('.asset.new').click();
    await page.setInputFiles('#assetFile', file);
    await page.fill('#assetName', '第二段');
    await page.locator('#dlg button', { hasText: '保存' }).click();
    await page.waitForFunction(() => db.assets.length === 2);
    assert.deepEqual(await page.locator('.asset:not(.new) .cut').allTextContents(), ['第二段', 'drop clip.webm']);
    assert.ok((await page.evaluate(() => db.assets[0].d)) > 0.9);
    assert.deepEqual(errors, []);
  });

  await t.test('a saved project survives a restart of the test host', async () => {
    await page.evaluate(async () => {
      const a = db.assets[1];
      db.projects.unshift({ id: uuid(), name: '探店 <第一版>', date: today(), note: '', clips: [{ id: a.id, name: a.name, d: a.d, start: 0, end: a.d }], media: [{ id: a.id, name: a.name, d: a.d }] });
      await saveDB();
      go(1);
    });
    await page.locator('.project-card .icon-btn').click();
    await page.fill('#projectName', '探店 "终版"');
    await page.locator('#dlg button', { hasText: '保存名称' }).click();
    await page.evaluate(() => flushDB());
    await page.waitForFunction(() => document.querySelector('.project-card .status')?.textContent === '本地可用');
    await screenshot(page, 'side-1-projects');
    await host.stop();
    host = await startHost(home);
    const second = await openPage(browser, host.url);
    t.after(() => second.context.close());
    await second.page.waitForSelector('#main.editor-page #projectTitle');
    assert.equal(await second.page.inputValue('#projectTitle'), '探店 "终版"', 'boot opens the newest project with a clip in the editor');
    await second.page.locator('#side nav button').nth(1).click();
    assert.equal(await second.page.locator('.project-card b').textContent(), '探店 "终版"');
    await second.page.waitForFunction(() => document.querySelector('.project-card .status')?.textContent === '本地可用');
    const kept = await second.page.evaluate(() => ({ names: db.assets.map((a) => a.name), clips: db.projects[0].clips.length }));
    assert.deepEqual(kept, { names: ['第二段', 'drop clip.webm'], clips: 1 });
    assert.deepEqual(second.errors, []);
  });
});

test('boiling drawings follow their classes and the reduced-motion preference', async (t) => {
  const server = await startStatic();
  t.after(() => server.stop());
  const { page, errors, context } = await openPage(browser, server.url);
  t.after(() => context.close());
  await booted(page);
  const states = () =>
    page.evaluate(() => {
      main.innerHTML =
        '<div id="boiling">' + orvaneLogo(40, { boil: true }) + '</div>' +
        '<div id="still" class="over">' + orvaneLogo(40) + '</div>' +
        '<div id="hover">' + orvaneLogo(40, { boil: 'hover' }) + '</div>' +
        '<div id="dropping" class="over">' + orvaneLogo(40, { boil: 'hover' }) + '</div>' +
        '<div id="marked">' + orvaneLogo(40, { boil: 'hover', className: 'is-boiling' }) + '</div>';
      const anim = (id, f) => {
        const g = document.querySelector(`#${id} .boil-f${f}`);
        if (!g) return 'absent';
        const cs = getComputedStyle(g);
        return cs.animationName + ' ' + cs.opacity;
      };
      return ['boiling', 'still', 'hover', 'dropping', 'marked'].map((id) => [id, anim(id, 1), anim(id, 2)]);
    });
  const moving = await states();
  assert.equal(moving[0][1].split(' ')[0], 'orvane-boil-frame');
  assert.deepEqual(moving[1], ['still', 'none 1', 'absent'], 'a still mark never boils, not even in a drop target');
  assert.deepEqual(moving[2], ['hover', 'none 1', 'none 0'], 'a hover mark stands still without the pointer');
  assert.equal(moving[3][2].split(' ')[0], 'orvane-boil-frame', 'inside a drop target');
  assert.equal(moving[4][2].split(' ')[0], 'orvane-boil-frame', 'with is-boiling');
  await page.emulateMedia({ reducedMotion: 'reduce' });
  const calm = await states();
  for (const [id, f1, f2] of calm) {
    assert.equal(f1, 'none 1', id);
    if (f2 !== 'absent') assert.equal(f2, 'none 0', id);
  }
  assert.deepEqual(errors, []);
});

test('the editor columns follow the window width, in the compact state too', async (t) => {
  const server = await startStatic();
  t.after(() => server.stop());
  const { page, errors, context } = await openPage(browser, server.url);
  t.after(() => context.close());
  await booted(page);
  await page.evaluate(() => {
    main.className = 'editor-page';
    main.innerHTML =
      '<div id="w1" class="ed-workspace"><div class="ed-ai-panel"></div><div class="ed-media-panel"></div><div class="ed-preview-panel"></div></div>' +
      '<div id="w2" class="ed-workspace compact"><div class="ed-ai-panel"></div><div class="ed-media-panel"></div><div class="ed-preview-panel"></div></div>';
  });
  const columns = () => page.evaluate(() => ['w1', 'w2'].map((id) => getComputedStyle(document.getElementById(id)).gridTemplateColumns.split(' ').length));
  for (const [width, want] of [[1400, 3], [1200, 3], [1000, 2], [720, 1]]) {
    await page.setViewportSize({ width, height: 810 });
    assert.deepEqual(await columns(), [want, want], 'window ' + width);
  }
  assert.deepEqual(errors, []);
});

test('without a back end the page runs on local storage and IndexedDB', async (t) => {
  const server = await startStatic();
  t.after(() => server.stop());
  const { page, errors, context } = await openPage(browser, server.url);
  t.after(() => context.close());
  await booted(page);
  assert.equal(await page.evaluate(() => typeof window.__ORVANE__), 'undefined');
  assert.equal(await page.evaluate(() => useStore), false);
  assert.equal(await page.locator('#main h1').textContent(), '今天想剪点什么？');
  await screenshot(page, 'fallback-home');
  const got = await page.evaluate(async () => {
    const id = uuid();
    await putMedia(id, new Blob(['frame bytes'], { type: 'video/webm' }));
    const blob = await mediaBlob(id);
    const has = await hasMedia([id, 'missing']);
    db.projects.unshift({ id: uuid(), name: '离线项目', date: today(), clips: [{ id, name: 'x', d: 1, start: 0, end: 1 }] });
    saveDB();
    return { text: await blob.text(), type: blob.type, has: [...has], url: (await mediaURL(id)).slice(0, 5) };
  });
  assert.deepEqual(got, { text: 'frame bytes', type: 'video/webm', has: [got.has[0]], url: 'blob:' });
  assert.equal(got.has.length, 1);
  await page.reload();
  await page.waitForSelector('#main.editor-page #projectTitle');
  assert.equal(await page.inputValue('#projectTitle'), '离线项目', 'a newest project with a clip opens in the editor');
  await page.locator('#side nav button').nth(1).click();
  assert.equal(await page.locator('.project-card b').textContent(), '离线项目');
  await page.waitForFunction(() => document.querySelector('.project-card .status')?.textContent === '本地可用');
  for (const [n] of SIDE_PAGES) await page.locator('#side nav button').nth(n).click();
  assert.deepEqual(errors, []);
});

test('long names are cut to one line and leave the cards at their width', async (t) => {
  const server = await startStatic();
  t.after(() => server.stop());
  const { page, errors, context } = await openPage(browser, server.url);
  t.after(() => context.close());
  await booted(page);
  const long = '很长很长的项目名称用来看看单行截断是否正常工作以及菜单按钮的位置'.repeat(2);
  const measure = (selector, nameSelector) =>
    page.evaluate(([sel, nameSel]) => {
      const box = document.querySelector(sel).getBoundingClientRect();
      const name = document.querySelector(sel).querySelector(nameSel);
      const r = name.getBoundingClientRect();
      return { width: Math.round(box.width), nameInside: r.right <= box.right + 0.5, cut: name.scrollWidth > name.clientWidth, height: Math.round(box.height) };
    }, [selector, nameSelector]);
  await page.evaluate((name) => {
    db.projects = [{ id: uuid(), name, date: 'd', clips: [] }, { id: uuid(), name: '短', date: 'd', clips: [] }];
    db.assets = [{ kind: 5, id: 'm', name }];
    go(1);
  }, long);
  const card = await measure('.project-card', 'b');
  const short = await measure('.project-card:nth-child(2)', 'b');
  assert.deepEqual(card, { ...short, cut: true }, 'the long card looks like the short one, its name cut');
  assert.equal(card.width, 200);
  await page.evaluate(() => {
    kind = 5;
    go(2);
  });
  const asset = await measure('.asset:not(.new)', '.cut');
  assert.equal(asset.width, 200);
  assert.equal(asset.nameInside, true);
  assert.equal(asset.cut, true);
  assert.deepEqual(errors, []);
});

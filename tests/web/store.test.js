// Store client: the serial save loop, loading and the first-start move, moving media out of
// IndexedDB, project checks, and fallback-mode saving.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, settle, isBytes } = require('./harness.js');

function deferred() {
  let resolve, reject;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

const PROJECT = { id: 'p1', name: '探店', date: '2025/1/1', clips: [{ id: 'm1', name: 'a.mp4', d: 10, start: 0, end: 10 }] };

test('save loop', async (t) => {
  const page = await openPage({ handlers: { load_db: () => ({ projects: [PROJECT], assets: [], tasks: [], warnings: [] }) } });
  t.after(() => page.close());
  assert.equal(page.ev('useStore'), true);

  await t.test('twenty saves during one call lead to exactly one more, carrying the newest document', async () => {
    page.calls.length = 0;
    const first = deferred();
    let n = 0;
    page.handlers.save_db = () => (++n === 1 ? first.promise : null);
    const loop = page.ev('saveDB()');
    await settle(page);
    assert.equal(page.calls.length, 1);
    for (let k = 0; k < 20; k++) {
      page.ev(`db.projects[0].name = 'v${k}'`);
      assert.equal(page.ev('saveDB()'), loop, 'a save while one runs joins the running loop');
    }
    first.resolve(null);
    await loop;
    await settle(page);
    assert.deepEqual(page.calls.map((c) => c.cmd), ['save_db', 'save_db']);
    assert.equal(page.calls[0].args.db.projects[0].name, '探店');
    assert.equal(page.calls[1].args.db.projects[0].name, 'v19');
    assert.deepEqual(Object.keys(page.calls[1].args.db), ['projects', 'assets', 'tasks']);
    assert.equal(page.ev('saving'), null);
  });

  await t.test('a failure stops the loop with the alert; the next edit saves the newest document', async () => {
    page.calls.length = 0;
    page.alerts.length = 0;
    const first = deferred();
    page.handlers.save_db = () => first.promise;
    const loop = page.ev('saveDB()');
    await settle(page);
    page.ev("db.projects[0].name = 'queued'; saveDB()");
    first.reject('保存失败（/x/projects/p1.json）：No space left on device');
    await loop;
    await settle(page);
    assert.equal(page.calls.length, 1, 'nothing is sent after a failure');
    assert.deepEqual(page.alerts, ['项目没有保存成功：保存失败（/x/projects/p1.json）：No space left on device\n请检查磁盘空间后再操作一次。']);
    assert.equal(page.ev('saving'), null);
    page.handlers.save_db = () => null;
    page.ev("db.projects[0].name = 'newest'");
    await page.ev('saveDB()');
    assert.equal(page.calls.length, 2);
    assert.equal(page.calls[1].args.db.projects[0].name, 'newest');
  });

  await t.test('flushDB with nothing to save sends nothing', async () => {
    page.calls.length = 0;
    await page.ev('flushDB()');
    assert.equal(page.calls.length, 0);
  });
});

test('loadDB chooses the mode', async (t) => {
  const local = { projects: [{ name: 'old', clips: [] }, { id: '', name: 'blank id' }], assets: [{ kind: 4, id: 'm1', name: 'a', d: 2 }], tasks: [] };
  const doc = { projects: [PROJECT], assets: null, tasks: 'x', warnings: ['项目「探店」文件损坏，已从备份恢复'] };
  const cases = [
    { name: 'no back end', bridge: false, warnings: [], store: false },
    { name: 'load_db fails', handlers: { load_db: () => Promise.reject('database is locked') }, warnings: ['读取项目失败，本次先使用浏览器缓存中的数据，修改不会写入项目目录：database is locked'], store: false, keeps: true },
    { name: 'an existing store', handlers: { load_db: () => doc }, warnings: ['项目「探店」文件损坏，已从备份恢复'], store: true, projects: 1, assets: 0, tasks: 0 },
    { name: 'assets and tasks that are not lists read as empty', handlers: { load_db: () => ({ projects: [PROJECT, null], assets: 3, tasks: null }) }, warnings: [], store: true, projects: 1, assets: 0, tasks: 0 },
    { name: 'a project list that is not a list is refused', handlers: { load_db: () => ({ projects: {}, assets: [] }) }, warnings: ['读取项目失败，本次先使用浏览器缓存中的数据，修改不会写入项目目录：项目数据格式无效'], store: false, keeps: true },
    { name: 'an answer that is not an object is refused', handlers: { load_db: () => 7 }, warnings: ['读取项目失败，本次先使用浏览器缓存中的数据，修改不会写入项目目录：项目数据格式无效'], store: false, keeps: true },
    {
      name: 'a fresh store takes the local copy',
      handlers: (() => {
        let saved = null;
        return { load_db: () => saved, save_db: (a) => ((saved = { ...a.db, warnings: [] }), null) };
      })(),
      warnings: [],
      store: true,
      migrated: true,
      projects: 2,
      assets: 1,
    },
    { name: 'the move reads back other counts', handlers: (() => { let n = 0; return { load_db: () => (n++ ? { projects: [], assets: [], tasks: [] } : null), save_db: () => null }; })(), warnings: ['迁移项目失败，本次继续使用浏览器缓存：读回的项目数量不一致'], store: false, keeps: true },
    { name: 'the move reads back null', handlers: { load_db: () => null, save_db: () => null }, warnings: ['迁移项目失败，本次继续使用浏览器缓存：读回的项目数量不一致'], store: false, keeps: true },
    { name: 'the move cannot save', handlers: { load_db: () => null, save_db: () => Promise.reject('缺少 projects') }, warnings: ['迁移项目失败，本次继续使用浏览器缓存：缺少 projects'], store: false, keeps: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openPage({ bridge: c.bridge, handlers: {}, local: { cutDB: JSON.stringify(local) } });
      try {
        Object.assign(page.handlers, c.handlers || {});
        page.calls.length = 0;
        page.ev(`useStore = false; db = (${JSON.stringify(local)})`);
        const warnings = await page.ev('loadDB()');
        assert.deepEqual([...warnings], c.warnings);
        assert.equal(page.ev('useStore'), c.store);
        if (c.keeps) assert.equal(page.ev('db.projects.length'), 2, 'the local copy stays in use');
        if (c.projects !== undefined) assert.equal(page.ev('db.projects.length'), c.projects);
        if (c.assets !== undefined) assert.equal(page.ev('db.assets.length'), c.assets);
        if (c.tasks !== undefined) assert.equal(page.ev('db.tasks.length'), c.tasks);
        const migrated = page.window.localStorage.getItem('cutDBMigrated');
        if (c.migrated) {
          assert.match(migrated, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
          const sent = page.calls.find((x) => x.cmd === 'save_db').args.db;
          for (const p of sent.projects) assert.match(p.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
        } else {
          assert.equal(migrated, null);
        }
        assert.equal(page.window.localStorage.getItem('cutDB'), JSON.stringify(local), 'the local copy is never rewritten by a load');
      } finally {
        page.close();
      }
    });
  }
});

test('a fresh store with an empty local copy saves empty lists and reads them back', async () => {
  let saved = null;
  const page = await openPage({ handlers: { load_db: () => saved, save_db: (a) => ((saved = { ...a.db, warnings: [] }), null) } });
  try {
    assert.equal(page.ev('useStore'), true);
    assert.deepEqual(JSON.parse(JSON.stringify(saved)), { projects: [], assets: [], tasks: [], warnings: [] });
    assert.ok(page.window.localStorage.getItem('cutDBMigrated'));
  } finally {
    page.close();
  }
});

test('migrateMedia moves what IndexedDB holds and counts failures', async (t) => {
  const page = await openPage({ handlers: { load_db: () => ({ projects: [], assets: [], tasks: [] }) } });
  t.after(() => page.close());
  const setup = (dbDoc, present, held, opts = {}) => {
    page.calls.length = 0;
    page.ev(`db = (${JSON.stringify(dbDoc)}); useStore = true;`);
    page.handlers.media_status = (a) => a.ids.filter((id) => present.includes(id));
    page.handlers.put_media = (bytes, h) => {
      if (opts.putFails && opts.putFails.includes(h['x-id'])) return Promise.reject('素材没有存进项目目录：disk');
      return '/store/media/' + h['x-id'];
    };
    page.window.__held = held;
    page.window.__readFails = opts.readFails || [];
    page.window.__idbFails = !!opts.idbFails;
    page.ev(`idbHas = async (ids) => { if (window.__idbFails) throw new Error('blocked'); return new Set(ids.filter((id) => window.__held.includes(id))); };
      idbMedia = async (id) => { if (window.__readFails.includes(id)) throw new Error('read'); return new Blob(['x' + id]); };`);
  };
  const doc = {
    projects: [{ id: 'p', name: 'p', clips: [{ id: 'a' }, { id: 'b' }], music: { id: 'c' }, tracks: [{ name: 't', items: [{ key: 'k', id: 'd' }, { key: 'k2', type: 'text' }] }] }],
    assets: [{ kind: 4, id: 'e' }, { kind: 4, id: 'a' }],
    tasks: [],
  };
  const cases = [
    { name: 'no media at all', doc: { projects: [], assets: [], tasks: [] }, present: [], held: [], warnings: [], puts: [] },
    { name: 'nothing missing', doc, present: ['a', 'b', 'c', 'd', 'e'], held: [], warnings: [], puts: [] },
    { name: 'IndexedDB cannot be opened', doc, present: [], held: [], opts: { idbFails: true }, warnings: [], puts: [] },
    { name: 'IndexedDB holds none of the missing', doc, present: ['a'], held: ['a'], warnings: [], puts: [] },
    { name: 'all moved', doc, present: ['a'], held: ['b', 'c', 'e'], warnings: [], puts: ['e', 'b', 'c'] },
    {
      name: 'failed reads and sends are counted, absent ids are not',
      doc,
      present: [],
      held: ['a', 'b', 'c', 'e'],
      opts: { readFails: ['b'], putFails: ['e'] },
      warnings: ['有 2 个素材没能移到项目目录，下次启动会再试；在此之前这些素材会显示为缺失。'],
      puts: ['a', 'c'],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      setup(c.doc, c.present, c.held, c.opts);
      const warnings = await page.ev('migrateMedia()');
      assert.deepEqual([...warnings], c.warnings);
      const puts = page.calls.filter((x) => x.cmd === 'put_media');
      assert.deepEqual(puts.filter((x) => !(c.opts && c.opts.putFails && c.opts.putFails.includes(x.headers['x-id']))).map((x) => x.headers['x-id']), c.puts);
      for (const x of puts) assert.ok(isBytes(x.args), 'media travel as raw bytes');
      assert.equal(page.document.getElementById('dlg').open, false, 'the progress dialog is closed');
    });
  }
  await t.test('the ids asked for are distinct and every kind of media counts', async () => {
    setup(doc, ['a', 'b', 'c', 'd', 'e'], []);
    await page.ev('migrateMedia()');
    assert.deepEqual(page.calls[0].args.ids.slice().sort(), ['a', 'b', 'c', 'd', 'e']);
  });
});

test('checkProject', async (t) => {
  const page = await openPage({ handlers: { load_db: () => ({ projects: [], assets: [], tasks: [] }) } });
  t.after(() => page.close());
  const p = {
    id: 'p',
    note: '竖屏 15 秒',
    clips: [{ id: 'a', d: 10, start: 1, end: 4 }, { id: 'b', d: 8 }],
    music: { id: 'song', name: 'bgm' },
    tracks: [{ name: '画中画 1', items: [{ id: 'img', name: '海报.png', type: 'image' }, { type: 'text', text: 'hi', name: 'hi' }, { id: 'a', name: 'a' }] }],
  };
  page.handlers.media_status = (a) => a.ids.filter((id) => id === 'a');
  page.handlers.check_plan = () => [[1, '素材缺失'], [null, '总时长 3.00 秒，距要求的 15 秒还差 12.00 秒，需补充素材']];
  page.calls.length = 0;
  const issues = JSON.parse(JSON.stringify(await page.ev(`checkProject(${JSON.stringify(p)})`)));
  assert.deepEqual(issues, [
    [1, '素材缺失'],
    [null, '总时长 3.00 秒，距要求的 15 秒还差 12.00 秒，需补充素材'],
    [null, '背景音乐缺失'],
    [null, '画中画 1 里的「海报.png」缺失'],
  ]);
  const call = page.calls.find((c) => c.cmd === 'check_plan');
  assert.deepEqual(call.args, { prompt: '竖屏 15 秒', shots: [['a', 1, 4], ['b', 0, 8]], assets: [['a', 10]] });
});

test('fallback mode saves to local storage; a refused write shows the save alert', async () => {
  const page = await openPage({ bridge: false });
  try {
    assert.equal(page.ev('useStore'), false);
    page.ev("db.projects.push({ id: 'x', name: 'n' })");
    const text = page.ev('saveDB()');
    assert.equal(page.window.localStorage.getItem('cutDB'), text);
    assert.deepEqual(JSON.parse(text), { projects: [{ id: 'x', name: 'n' }], assets: [], tasks: [] });
    page.window.Storage.prototype.setItem = () => {
      throw new page.window.DOMException('The quota has been exceeded.', 'QuotaExceededError');
    };
    assert.equal(page.ev('saveDB()'), null);
    assert.deepEqual(page.alerts, ['项目没有保存成功：The quota has been exceeded.\n请检查磁盘空间后再操作一次。']);
  } finally {
    page.close();
  }
});

test('a local copy that is not JSON is set aside and the page starts empty', async () => {
  const page = await openPage({ bridge: false, local: { cutDB: '{"projects": [' } });
  try {
    assert.equal(page.ev('db.projects.length'), 0);
    assert.equal(page.window.localStorage.getItem('cutDBBroken'), '{"projects": [');
    assert.match(page.document.getElementById('dlg').textContent, /项目存储提醒/);
  } finally {
    page.close();
  }
});

test('boot opens the projects page and shows warnings escaped', async () => {
  const page = await openPage({
    handlers: {
      load_db: () => ({ projects: [{ id: 'p', name: 'n', clips: [] }, { name: 'no id' }], assets: [], tasks: [], warnings: ['<img src=x onerror=alert(1)>坏了'] }),
      media_status: () => [],
    },
  });
  try {
    assert.equal(page.ev('page'), 1);
    assert.match(page.ev('db.projects[1].id'), /^[0-9a-f-]{36}$/);
    const dlg = page.document.getElementById('dlg');
    assert.equal(dlg.open, true);
    assert.equal(dlg.querySelector('h3').textContent, '项目存储提醒');
    assert.equal(dlg.querySelector('img'), null);
    assert.equal(dlg.querySelector('p').textContent, '<img src=x onerror=alert(1)>坏了');
  } finally {
    page.close();
  }
});

test('media adapter in store mode', async (t) => {
  const page = await openPage({ handlers: { load_db: () => ({ projects: [], assets: [], tasks: [] }) } });
  t.after(() => page.close());
  page.handlers.media_path = (a) => (a.id === 'ok' ? '/d/store/media/ok' : null);
  page.handlers.read_media = (a) => (a.id === 'ok' ? new Uint8Array([1, 2, 3]).buffer : Promise.reject('素材缺失'));
  page.handlers.put_media = (bytes, h) => '/d/store/media/' + h['x-id'];
  assert.equal(await page.ev("mediaURL('ok')"), 'http://127.0.0.1:9/tok/' + encodeURIComponent('/d/store/media/ok'));
  assert.equal(await page.ev("mediaURL('gone')"), null);
  assert.equal(await page.ev("mediaBlob('gone')"), null);
  assert.equal((await page.ev("mediaBlob('ok')")).size, 3);
  page.calls.length = 0;
  await page.ev("putMedia('abc', new Blob(['hello']))");
  assert.equal(page.calls[0].cmd, 'put_media');
  assert.deepEqual(page.calls[0].headers, { 'x-id': 'abc' });
  assert.equal(page.calls[0].args.byteLength, 5);
});

test('showIssues writes the open project\'s issues unless it changed meanwhile', async (t) => {
  const page = await openPage({ handlers: { load_db: () => ({ projects: [], assets: [], tasks: [] }) } });
  t.after(() => page.close());
  const gate = deferred();
  page.handlers.media_status = () => gate.promise;
  page.handlers.check_plan = () => [[1, '入出点无效'], [null, '方案中没有镜头']];
  const draw = () =>
    page.ev(`current = { id: 'p', clips: [{ id: 'a', d: 1 }, { id: 'b', d: 1 }], music: { id: 'm', name: 'x' } };
      main.innerHTML = '<p id="issues"></p><div class="ed-shot-strip"><div class="ed-shot"></div><div class="ed-shot"></div></div>'`);
  draw();
  let run = page.ev('showIssues()');
  gate.resolve([]);
  await run;
  assert.equal(page.document.getElementById('issues').textContent, '片段 2：入出点无效\n方案中没有镜头\n背景音乐缺失');
  assert.deepEqual([...page.document.querySelectorAll('.ed-shot')].map((c) => c.classList.contains('issue')), [false, true]);
  draw();
  const late = deferred();
  page.handlers.media_status = () => late.promise;
  run = page.ev('showIssues()');
  page.ev("current = { id: 'other', clips: [] }");
  late.resolve(['a', 'b', 'm']);
  await run;
  assert.equal(page.document.getElementById('issues').textContent, '', 'another project was opened meanwhile');
});

test('download saves through export_file and shows the path as text', async (t) => {
  const page = await openPage({ handlers: { load_db: () => ({ projects: [], assets: [], tasks: [] }) } });
  t.after(() => page.close());
  page.handlers.export_file = (bytes, h) => (h['x-extension'] === 'csv' ? '/home/u/Downloads/<Orvane>-1.csv' : Promise.reject('不支持该格式'));
  page.calls.length = 0;
  const path = await page.ev("download(new Blob(['a,b']), '作品.数据.csv')");
  assert.equal(path, '/home/u/Downloads/<Orvane>-1.csv');
  assert.equal(page.calls[0].cmd, 'export_file');
  assert.deepEqual(page.calls[0].headers, { 'x-extension': 'csv' });
  assert.ok(isBytes(page.calls[0].args));
  const dlg = page.document.getElementById('dlg');
  assert.equal(dlg.querySelector('h3').textContent, '导出完成');
  assert.equal(dlg.querySelector('.path').textContent, '/home/u/Downloads/<Orvane>-1.csv');
  await assert.rejects(page.ev("download(new Blob(['x']), 'noext')"), (e) => e === '不支持该格式');
});

test('reminders wait until the store has been loaded', async () => {
  let answer;
  const gate = new Promise((r) => (answer = r));
  const local = JSON.stringify({ projects: [], assets: [], tasks: [{ time: '2020-01-01T00:00' }] });
  const page = await openPage({ local: { cutDB: local }, handlers: { load_db: () => gate, save_db: () => null } });
  try {
    page.tick(5000);
    assert.equal(page.document.getElementById('dlg').open, false, 'no reminder from the local copy while the store loads');
    assert.equal(page.window.localStorage.getItem('cutDB'), local, 'the local copy is not rewritten');
    assert.equal(page.calls.filter((c) => c.cmd === 'save_db').length, 0);
    answer({ projects: [], assets: [], tasks: [{ time: '2020-02-02T00:00' }] });
    await settle(page, 10);
    page.tick(5000);
    assert.equal(page.document.querySelector('#dlg h3').textContent, '该查看作品数据了');
    assert.equal(page.ev('db.tasks[0].done'), true);
    await settle(page);
    assert.equal(page.calls.filter((c) => c.cmd === 'save_db').length, 1, 'the store document is saved');
    assert.equal(page.window.localStorage.getItem('cutDB'), local);
  } finally {
    page.close();
  }
});

// Page shell: the building functions, the records' helpers, brand marks, and the side pages.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, settle } = require('./harness.js');

const EMPTY = () => ({ projects: [], assets: [], tasks: [] });

test('building functions', async (t) => {
  const page = await openPage({ bridge: false });
  t.after(() => page.close());
  const ev = page.ev;

  await t.test('esc', () => {
    const cases = [
      [null, ''],
      [undefined, ''],
      [0, '0'],
      ['a&b', 'a&amp;b'],
      ['<b>', '&lt;b&gt;'],
      ['say "hi"', 'say &quot;hi&quot;'],
      ["it's", 'it&#39;s'],
      ['普通文字', '普通文字'],
    ];
    for (const [input, want] of cases) assert.equal(ev(`esc(${JSON.stringify(input) ?? 'undefined'})`), want, String(input));
  });

  await t.test('fmt', () => {
    const cases = [['null', '—'], ['undefined', '—'], ['0', '0'], ['1234567', '1,234,567'], ['12.5', '12.5'], ['-3000', '-3,000']];
    for (const [input, want] of cases) assert.equal(ev(`fmt(${input})`), want, input);
  });

  await t.test('ic draws from the table, then its own shapes, else SquarePen', () => {
    const square = ev("ic('SquarePen')");
    assert.match(square, /width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"/);
    assert.match(ev("ic('X', 20)"), /width="20"/);
    assert.notEqual(ev("ic('Play')"), square, 'Play comes from the page\'s own shapes');
    assert.equal(ev("ic('Film')"), square);
    assert.equal(ev("ic('Captions')"), square);
    assert.equal(ev("ic('toString')"), square, 'names of object members are not icons');
    // The generated table's 36, then the two the membership pages add when they load.
    assert.equal(ev('Object.keys(icons).length'), 38);
    assert.equal(ev('Object.keys(icons).slice(-2).join()'), 'Crown,Wallet');
  });

  await t.test('btn, bar and head', () => {
    const b = ev("btn('保存', \"go(1)\", 'accent', 'Plus')");
    const el = page.document.createElement('div');
    el.innerHTML = b;
    const button = el.querySelector('button');
    assert.equal(button.getAttribute('onclick'), 'go(1)');
    assert.equal(button.className, 'accent');
    assert.equal(button.textContent, '保存');
    assert.ok(button.querySelector('svg'));
    el.innerHTML = ev("head('项目 <x>', 'sub', '<i>r</i>')");
    assert.equal(el.querySelector('h1').textContent, '项目 <x>');
    assert.equal(el.querySelector('.sub').textContent, 'sub');
    assert.ok(el.querySelector('i'));
  });

  await t.test('modal replaces what the one dialog showed', () => {
    ev("modal('一', '<p>a</p>'); modal('二 <b>', '<p>b</p>')");
    const dlg = page.document.getElementById('dlg');
    assert.equal(dlg.open, true);
    assert.equal(dlg.querySelectorAll('h3').length, 1);
    assert.equal(dlg.querySelector('h3').textContent, '二 <b>');
    ev('closeModal()');
    assert.equal(dlg.open, false);
  });

  await t.test('video files by type or name', () => {
    const got = ev(`videosIn([
      new File([''], 'a.mp4', { type: '' }), new File([''], 'B.MOV', { type: 'application/octet-stream' }),
      new File([''], 'c', { type: 'video/webm' }), new File([''], 'd.mkv'), new File([''], 'e.M4V'),
      new File([''], 'f.png', { type: 'image/png' }), new File([''], 'g.mp3', { type: 'audio/mpeg' }), new File([''], 'mp4')
    ]).map((f) => f.name)`);
    assert.deepEqual([...got], ['a.mp4', 'B.MOV', 'c', 'd.mkv', 'e.M4V']);
  });
});

test('records', async (t) => {
  const page = await openPage({ bridge: false });
  t.after(() => page.close());
  const ev = page.ev;
  await t.test('clip lengths and bounds', () => {
    assert.equal(ev('lengthOf({ d: 8 })'), 8);
    assert.equal(ev('lengthOf({ d: 8, start: 2, end: 5 })'), 3);
    assert.equal(ev('lengthOf({ d: 8, start: 6, end: 5 })'), 0);
    assert.equal(ev('lo({ d: 8 })'), 0);
    assert.equal(ev('hi({ d: 8 })'), 8);
    assert.equal(ev('lo({ d: 8, in0: 2, out0: 4 })'), 2);
    assert.equal(ev('hi({ d: 8, in0: 2, out0: 4 })'), 4);
  });
  await t.test('offsets on the open project', () => {
    assert.equal(ev('offsetOf(2)'), 0, 'no open project');
    ev('current = { clips: [{ d: 2 }, { d: 5, start: 1, end: 4 }, { d: 1 }] }');
    assert.equal(ev('offsetOf(0)'), 0);
    assert.equal(ev('offsetOf(2)'), 5);
    assert.equal(ev('offsetOf(3)'), 6);
  });
  await t.test('tracks, media ids and materials of an older project', () => {
    assert.deepEqual(JSON.parse(ev('JSON.stringify(tracksOf({ tracks: null }))')), []);
    const p = { clips: [{ id: 'a', name: 'A', d: 2 }, { id: 'b', name: 'B', d: 3 }, { id: 'a', name: 'A', d: 2 }], music: { id: 'm' }, tracks: [{ items: [{ id: 'x' }, { type: 'text', text: 't' }, { id: 'b' }] }] };
    assert.deepEqual([...ev(`mediaIds(${JSON.stringify(p)})`)], ['a', 'b', 'm', 'x']);
    assert.deepEqual([...ev('mediaIds({})')], []);
    const mats = JSON.parse(ev(`JSON.stringify(materials({ media: [{ id: 'b', name: 'B', d: 3 }], clips: ${JSON.stringify(p.clips)} }))`));
    assert.deepEqual(mats, [{ id: 'b', name: 'B', d: 3 }, { id: 'a', name: 'A', d: 2 }]);
  });
  await t.test('the initial document and ids', () => {
    assert.deepEqual(JSON.parse(ev('JSON.stringify(db)')), EMPTY());
    for (let k = 0; k < 5; k++) assert.match(ev('uuid()'), /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual([...ev('nav')], ['新建项目', '项目', '素材库', '定时任务', '数据看板', '连接器', '会员', '充值', '设置']);
  });
});

test('brand marks', async (t) => {
  const page = await openPage({ bridge: false });
  t.after(() => page.close());
  const ev = page.ev;
  const el = page.document.createElement('div');
  const parse = (code) => {
    el.innerHTML = ev(code);
    return el.firstElementChild;
  };
  await t.test('the default mark is a 24-pixel still dark mark with its name', () => {
    const svg = parse('orvaneLogo()');
    assert.equal(svg.getAttribute('width'), '24px');
    assert.equal(svg.getAttribute('aria-label'), '澜岑 Orvane');
    assert.equal(svg.getAttribute('role'), 'img');
    assert.deepEqual([...svg.classList], ['orvane-boil', 'orvane-boil-static', 'orvane-logo']);
    assert.equal(svg.querySelectorAll('.boil-f1').length, 1);
    assert.equal(svg.querySelectorAll('.boil-f2, .boil-f3').length, 0);
    assert.ok(svg.querySelector('.orvane-head') && svg.querySelector('.orvane-lens'));
  });
  await t.test('sizes, variants and boiling', () => {
    assert.equal(parse("orvaneLogo('2em')").getAttribute('width'), '2em');
    assert.equal(parse('orvaneLogo(28)').getAttribute('width'), '28px');
    const hover = parse("orvaneLogo(28, { variant: 'badge', boil: 'hover', className: 'x\"y' })");
    assert.deepEqual([...hover.classList], ['orvane-boil', 'orvane-boil-hover', 'orvane-logo', 'x"y']);
    assert.equal(hover.querySelectorAll('.boil-f1, .boil-f2, .boil-f3').length, 3);
    assert.ok(hover.querySelector('rect[rx="22"]'), 'the badge tile');
    const boiling = parse('orvaneLogo(20, { boil: true })');
    assert.deepEqual([...boiling.classList], ['orvane-boil', 'orvane-logo']);
    const hidden = parse("orvaneLogo(20, { label: '' })");
    assert.equal(hidden.getAttribute('aria-hidden'), 'true');
    assert.equal(hidden.getAttribute('aria-label'), null);
  });
  await t.test('the green gleam is on unless the accent is turned off', () => {
    const cases = [
      ['orvaneLogo(24)', '#2fb37c', 1],
      ["orvaneLogo(24, { variant: 'light' })", '#1f9d6a', 1],
      ["orvaneLogo(24, { variant: 'badge', accent: true })", '#2fb37c', 1],
      ['orvaneLogo(24, { accent: false })', '#2fb37c', 0],
      ["orvaneLogo(24, { variant: 'light', accent: false })", '#1f9d6a', 0],
    ];
    for (const [code, colour, n] of cases) {
      const svg = parse(code);
      assert.equal(svg.querySelectorAll('[id^="orvane-gleam-"]').length, n, code);
      assert.equal(svg.querySelectorAll(`circle[fill="${colour}"]`).length, n, code);
      assert.equal([...svg.querySelectorAll('path')].filter((e) => /^url\(#orvane-gleam-\d+\)$/.test(e.getAttribute('stroke'))).length, n, code);
    }
  });
  await t.test('gradient ids are unique on one page', () => {
    el.innerHTML = ev("orvaneLogo(20) + orvaneLogo(20, { variant: 'badge' })");
    const ids = [...el.querySelectorAll('[id]')].map((n) => n.id);
    assert.equal(new Set(ids).size, ids.length);
    for (const id of ids) assert.match(id, /^orvane-(gleam|paper)-\d+$/);
  });
  await t.test('empty state, render badge and escaping', () => {
    const box = parse("boilEmptyState('标题 <b>x</b>', '说明', { actionHtml: '<button id=act>go</button>' })");
    assert.equal(box.querySelector('.orvane-empty-title').textContent, '标题 <b>x</b>');
    assert.equal(box.querySelector('.orvane-empty-title b'), null);
    assert.ok(box.querySelector('#act'), 'the action markup is inserted as markup');
    assert.equal(box.querySelector('.orvane-logo').getAttribute('width'), '71px');
    assert.equal(box.querySelector('.orvane-logo').getAttribute('aria-hidden'), 'true');
    assert.equal(parse("boilEmptyState('t', '', { variant: 'light' })").querySelector('.orvane-logo').getAttribute('width'), '84px');
    const frame = box.querySelector('.orvane-empty-frame');
    assert.equal(frame.getAttribute('style'), 'width:116px;height:102px');
    assert.equal(parse('boilRenderBadge({ label: null })').textContent, '正在渲染…');
    assert.equal(parse("boilRenderBadge({ label: '' })").querySelector('.orvane-render-label').textContent, '');
    const badge = parse("boilRenderBadge({ label: '澜岑正在出片', sub: '本地渲染 · 素材不上传' })");
    assert.equal(badge.getAttribute('role'), 'status');
    assert.equal(badge.getAttribute('aria-live'), 'polite');
    const marks = parse('boilCornerMarks()');
    assert.deepEqual([...marks.classList], ['orvane-boil', 'orvane-boil-hover', 'orvane-corner-marks']);
    assert.equal(marks.querySelectorAll('svg').length, 4);
    assert.match(ev('boilDivider({ variant: "film" })'), /stroke-dasharray="10 6"/);
    assert.match(ev('boilUnderline()'), /width="160px" height="12px" viewBox="0 0 160 12"/);
  });
  await t.test('the brand style element is added once', () => {
    ev('ensureBrandStyles(); ensureBrandStyles(); orvaneLogo()');
    assert.equal(page.document.querySelectorAll('#orvane-brand-styles').length, 1);
    assert.match(page.document.getElementById('orvane-brand-styles').textContent, /prefers-reduced-motion/);
    assert.equal(ev('OrvaneBrand.theme.variant'), 'dark');
  });
});

// Every inline handler is made of code only: a name from the user never reaches one.
function handlerTexts(root) {
  const out = [];
  for (const el of root.querySelectorAll('*')) for (const a of el.attributes) if (a.name.startsWith('on')) out.push(a.value);
  return out;
}

const EVIL = `x'); alert(1); ('"><img src=x onerror=alert(2)>`;

test('side pages', async (t) => {
  const page = await openPage({ bridge: false });
  t.after(() => page.close());
  const ev = page.ev;
  const doc = page.document;
  const main = doc.getElementById('main');
  const setDB = (d) => ev(`db = (${JSON.stringify(d)})`);

  await t.test('the sidebar lists nine pages and the six newest projects', () => {
    setDB({ ...EMPTY(), projects: Array.from({ length: 8 }, (_, k) => ({ id: 'p' + k, name: k ? '项目' + k : EVIL, date: 'd', clips: [] })) });
    ev('go(1)');
    const side = doc.getElementById('side');
    assert.equal(side.querySelectorAll('nav button').length, 9);
    assert.deepEqual([...side.querySelectorAll('nav button')].map((b) => b.title), ['新建项目', '项目', '素材库', '定时任务', '数据看板', '连接器', '会员', '充值', '设置']);
    assert.equal(side.querySelector('nav button.on').textContent, '项目');
    const recent = [...side.querySelectorAll('.recent')];
    assert.equal(recent.length, 6);
    assert.equal(recent[0].textContent, EVIL);
    assert.match(side.textContent, /最近/);
    assert.match(side.querySelector('.side-foot').textContent, /澜岑 Orvane\s*本地版/);
    for (const h of handlerTexts(doc.body)) assert.ok(!h.includes('alert'), h);
    assert.equal(doc.querySelectorAll('img[src=x]').length, 0);
  });

  await t.test('the home page', () => {
    setDB(EMPTY());
    ev('go(0)');
    for (const id of ['homeChat', 'prompt', 'genPanel', 'files', 'pick', 'generationMode', 'aiState', 'genCost', 'starters']) assert.ok(doc.getElementById(id), id);
    assert.equal(main.querySelector('h1').textContent, '今天想剪点什么？');
    assert.equal(doc.getElementById('prompt').getAttribute('placeholder'), '说说想做什么视频，例如「把这几段剪成 15 秒的竖屏探店视频」');
    assert.equal(doc.getElementById('generationMode').getAttribute('title'), '切换模式');
    assert.match(doc.getElementById('generationMode').textContent, /Agent/);
    assert.match(main.textContent, /添加视频/);
    assert.match(main.textContent, /从素材库选/);
    assert.ok(main.querySelector('.drop-panel.orvane-boil-trigger .orvane-corner-marks'));
    assert.equal(main.querySelectorAll('.starter').length, 4);
    ev("document.querySelectorAll('.starter')[2].click()");
    assert.equal(doc.getElementById('prompt').value, '横屏 30 秒，记录街景与日落');
  });

  await t.test('pending files: drop keeps videos, remove drops one', () => {
    ev("pending = []; dropHome(videosIn([new File(['1'], 'a.mp4', { type: 'video/mp4' }), new File(['2'], 'n.txt', { type: 'text/plain' })])); dropHome([new File(['3'], `" + "x<b>.mov" + "`)])");
    const files = doc.querySelectorAll('#files .file');
    assert.equal(files.length, 2);
    assert.equal(files[1].textContent, 'x<b>.mov');
    assert.equal(files[0].querySelector('button').getAttribute('title'), '移除');
    files[0].querySelector('button').click();
    assert.deepEqual([...ev('pending.map((f) => f.name)')], ['x<b>.mov']);
    ev('pending = []');
  });

  await t.test('choosing library videos', () => {
    setDB({ ...EMPTY(), assets: [{ kind: 5, id: 'm', name: 'song' }, { kind: 4, id: 'v0', name: 'nod' }] });
    ev('pickVideos()');
    assert.equal(doc.querySelector('#dlg h3').textContent, '素材库');
    assert.match(doc.getElementById('dlg').textContent, /素材库还没有视频。导入过的视频会自动保存到素材库。/);
    setDB({ ...EMPTY(), assets: [{ kind: 4, id: 'v1', name: 'one', d: 3.25 }, { kind: 5, id: 'm', name: 'song', d: 9 }, { kind: 4, id: 'v2', name: EVIL, d: 12 }] });
    ev('go(0); pickVideos()');
    const dlg = doc.getElementById('dlg');
    assert.equal(dlg.querySelector('h3').textContent, '从素材库选择视频');
    const boxes = dlg.querySelectorAll('input[type=checkbox]');
    assert.equal(boxes.length, 2);
    assert.match(dlg.textContent, /one3\.3 秒|one\s*3\.3 秒/);
    boxes[1].checked = true;
    [...dlg.querySelectorAll('button')].find((b) => b.textContent === '加入').click();
    assert.equal(dlg.open, false);
    assert.deepEqual([...ev('pending.map((f) => f.id)')], ['v2']);
    assert.equal(doc.querySelectorAll('#files .file').length, 1);
    ev('pending = []');
  });

  await t.test('projects page: empty, one project, search', () => {
    setDB(EMPTY());
    ev('go(1)');
    assert.match(main.textContent, /还没有项目/);
    assert.match(main.textContent, /添加或拖入视频文件，即可开始本地剪辑。/);
    assert.match(main.textContent, /开始剪辑/);
    setDB({ ...EMPTY(), projects: [{ id: 'a', name: 'Only', date: '2025/1/2', clips: [{ id: 'm', d: 4, start: 1.5, end: 4 }] }] });
    ev('go(1)');
    assert.equal(main.querySelector('input[type=search]'), null, 'one project shows no search field');
    assert.match(main.querySelector('.project-card').textContent, /1 个片段 · /);
    setDB({
      ...EMPTY(),
      projects: [
        { id: 'a', name: '咖啡 Shop', date: '2025/1/2', clips: [] },
        { id: 'b', name: '开箱', date: '2025/1/1', clips: [] },
        { id: 'c', name: 'coffee', date: '2025/1/2', clips: [] },
      ],
    });
    ev('go(1)');
    const groups = [...main.querySelectorAll('.date-group')];
    assert.deepEqual(groups.map((g) => g.querySelector('h3').textContent), ['2025/1/2', '2025/1/1']);
    assert.equal(groups[0].querySelectorAll('.project-card').length, 2);
    assert.equal(main.querySelector('input[type=search]').getAttribute('placeholder'), '搜索项目');
    ev("findProjects('  SHOP ')");
    assert.equal(groups[0].hidden, false);
    assert.equal(groups[1].hidden, true, 'a section without a match is hidden');
    assert.equal(doc.getElementById('noMatch').hidden, true);
    ev("findProjects('zzz')");
    assert.equal(doc.getElementById('noMatch').hidden, false);
    assert.match(doc.getElementById('noMatch').textContent, /没有找到匹配的项目/);
    assert.match(doc.getElementById('noMatch').textContent, /试试换个关键词，或清空搜索框查看全部项目。/);
    ev("findProjects('')");
    assert.equal(main.querySelectorAll('.project-card[hidden]').length, 0);
  });

  await t.test('projects page: media status', async () => {
    setDB({ ...EMPTY(), projects: [{ id: 'a', name: 'A', date: 'd', clips: [{ id: 'x', d: 1 }, { id: 'y', d: 1 }] }, { id: 'b', name: 'B', date: 'd', clips: [] }] });
    ev("idbHas = async (ids) => new Set(ids.filter((id) => id === 'x')); idbMedia = async () => null; go(1)");
    await settle(page, 10);
    const status = [...main.querySelectorAll('.project-card .status')].map((s) => s.textContent);
    assert.deepEqual(status, ['缺素材 1', '本地可用']);
    assert.ok(main.querySelector('.project-card .status').classList.contains('orange'));
  });

  await t.test('project menu: rename, copy, delete', () => {
    setDB({ ...EMPTY(), projects: [{ id: 'a', name: '原名', date: 'd', clips: [], chat: [{ role: 'bot', text: 'keep' }, { role: 'bot', task: { status: 'running' } }, { role: 'bot', task: { status: 'succeeded' } }, { role: 'bot', gen: { state: 'pending' } }, { role: 'bot', task: { status: 'unknown' } }] }] });
    ev('go(1); projectMenu(0)');
    const dlg = doc.getElementById('dlg');
    assert.equal(dlg.querySelector('h3').textContent, '项目管理');
    for (const label of ['保存名称', '复制项目', '删除项目']) assert.ok([...dlg.querySelectorAll('button')].some((b) => b.textContent === label), label);
    doc.getElementById('projectName').value = '   ';
    ev('renameProject(0)');
    assert.equal(ev('db.projects[0].name'), '原名', 'a blank name keeps the old one');
    ev('projectMenu(0)');
    doc.getElementById('projectName').value = '  新名 ';
    ev('renameProject(0)');
    assert.equal(ev('db.projects[0].name'), '新名');
    ev('copyProject(0)');
    assert.equal(ev('db.projects.length'), 2);
    const copy = JSON.parse(ev('JSON.stringify(db.projects[0])'));
    assert.equal(copy.name, '新名 副本');
    assert.notEqual(copy.id, 'a');
    assert.equal(copy.date, ev('today()'));
    assert.deepEqual(copy.chat.map((m) => m.text || (m.task && m.task.status)), ['keep', 'succeeded']);
    assert.equal(ev('db.projects[1].chat.length'), 5, 'the original keeps its chat');
    ev('askDelete(1)');
    assert.equal(dlg.querySelector('h3').textContent, '删除项目');
    assert.match(dlg.textContent, /删除「新名」后无法恢复。用到的视频和音乐仍保留在素材库。/);
    assert.ok([...dlg.querySelectorAll('button')].some((b) => b.textContent === '取消'));
    ev('deleteProject(1)');
    assert.deepEqual([...ev('db.projects.map((p) => p.name)')], ['新名 副本']);
    assert.equal(ev('page'), 1);
    const saved = JSON.parse(page.window.localStorage.getItem('cutDB'));
    assert.equal(saved.projects.length, 1);
  });

  await t.test('asset library: tabs, actions and empty states', () => {
    setDB({ ...EMPTY(), assets: [{ kind: 4, id: 'v', name: 'clip', d: 2 }, { kind: 5, id: 'm', name: 'song' }, { kind: 6, id: 'i', name: EVIL }] });
    ev('kind = 4; go(2)');
    assert.deepEqual([...main.querySelectorAll('.tab button')].map((b) => b.textContent), ['视频', '图片', '音乐', '设计风格', '角色', '产品', '音色']);
    assert.equal(main.querySelector('.tab button.on').textContent, '视频');
    assert.equal(main.querySelector('h1').textContent, '素材库');
    assert.match(main.textContent, /在这里管理视频、音乐和创作素材，新建项目时可直接选用。/);
    assert.equal(main.querySelector('.asset.new').textContent, '导入视频');
    assert.ok(main.querySelector('.asset video[muted], .asset video'));
    ev('setKind(6)');
    assert.equal(main.querySelector('.asset.new').textContent, '导入图片');
    assert.ok(main.querySelector('.asset img'));
    assert.equal(main.querySelectorAll('.asset')[1].textContent, EVIL);
    ev('setKind(5)');
    assert.ok(main.querySelectorAll('.asset')[1].querySelector('svg'), 'a music icon');
    const empty = [
      [0, '新建设计风格', '还没有设计风格素材', '上传并保存后，在剪辑与对话中可随时选用。'],
      [3, '新建音色', '还没有音色素材', '上传并保存后，在剪辑与对话中可随时选用。'],
    ];
    for (const [k, action, title, sub] of empty) {
      ev(`setKind(${k})`);
      assert.equal(main.querySelector('.orvane-empty-title').textContent, title);
      assert.equal(main.querySelector('.orvane-empty-sub').textContent, sub);
      assert.equal(main.querySelector('.orvane-empty-action button').textContent, action);
    }
    setDB(EMPTY());
    ev('setKind(4)');
    assert.equal(main.querySelector('.orvane-empty-sub').textContent, '项目中添加的视频也会自动保存在这里。');
    ev('newAsset()');
    const dlg = doc.getElementById('dlg');
    assert.equal(dlg.querySelector('h3').textContent, '导入视频');
    assert.equal(doc.getElementById('assetFile').getAttribute('accept'), 'video/*');
    assert.equal(doc.getElementById('assetName').getAttribute('placeholder'), '名称');
  });

  await t.test('asset library: new records and missing originals', async () => {
    setDB(EMPTY());
    ev('var __stored = []; putMedia = async (id, f) => { __stored.push(id); }; setKind(6); newAsset()');
    await ev('saveAsset(6)');
    assert.equal(ev('db.assets.length'), 0, 'saving without a file does nothing');
    ev("newAsset(); Object.defineProperty(document.getElementById('assetFile'), 'files', { value: [new File(['x'], 'logo.png', { type: 'image/png' })] })");
    await ev('saveAsset(6)');
    const rec = JSON.parse(ev('JSON.stringify(db.assets[0])'));
    assert.equal(rec.kind, 6);
    assert.equal(rec.name, 'logo.png');
    assert.equal(rec.d, undefined);
    assert.deepEqual([...ev('__stored')], [rec.id]);
    ev('mediaURL = async () => null');
    await ev('openAsset(0)');
    assert.equal(doc.querySelector('#dlg h3').textContent, 'logo.png');
    assert.match(doc.getElementById('dlg').textContent, /素材原片缺失，请重新导入。/);
  });

  await t.test('reminders', () => {
    setDB(EMPTY());
    ev('go(3)');
    assert.equal(main.querySelector('h1').textContent, '定时任务');
    assert.match(main.textContent, /仅在工作台打开时提醒查看数据，不会操作平台账号。/);
    assert.match(main.textContent, /还没有定时提醒/);
    assert.match(main.textContent, /添加本地数据复盘提醒，打开工作台时按时弹出提示。/);
    assert.match(main.textContent, /添加第一条提醒/);
    ev('newReminder()');
    assert.equal(doc.querySelector('#dlg h3').textContent, '数据复盘提醒');
    doc.getElementById('taskTime').value = '2020-01-02T03:04';
    ev('saveReminder()');
    assert.deepEqual(JSON.parse(ev('JSON.stringify(db.tasks)')), [{ time: '2020-01-02T03:04' }]);
    assert.match(main.querySelector('.panel').textContent, /数据复盘 · 2020-01-02 03:04/);
    ev("db.tasks.push({ time: '2999-01-01T00:00' }); modal('别的', '')");
    page.tick(5000);
    assert.equal(ev('db.tasks[0].done'), undefined, 'not while a dialog is open');
    ev('closeModal()');
    page.tick(5000);
    assert.equal(ev('db.tasks[0].done'), true);
    assert.equal(doc.querySelector('#dlg h3').textContent, '该查看作品数据了');
    assert.ok([...doc.querySelectorAll('#dlg button')].some((b) => b.textContent === '打开看板'));
    assert.match(main.querySelector('.panel').textContent, /· 已提醒/);
    ev('closeModal()');
    page.tick(5000);
    assert.equal(doc.getElementById('dlg').open, false, 'a reminder pops up only once; a future one waits');
    ev('deleteReminder(0)');
    assert.equal(ev('db.tasks.length'), 1);
  });

  await t.test('pages whose scripts are not loaded show their head', () => {
    for (let n = 4; n <= 8; n++) {
      ev(`go(${n})`);
      assert.equal(main.querySelector('h1').textContent, ev('nav')[n]);
    }
  });

  await t.test('go pauses page media and lets go of blob addresses', () => {
    ev(`go(2); main.innerHTML = '<video src="blob:http://127.0.0.1:5173/b9#t=2"></video>';
      var __revoked = []; URL.revokeObjectURL = (u) => __revoked.push(u); go(1)`);
    assert.deepEqual([...ev('__revoked')], ['blob:http://127.0.0.1:5173/b9']);
  });
});

test('no user or file text reaches handler code or markup, on any side page or dialog', async (t) => {
  const page = await openPage({ bridge: false });
  t.after(() => page.close());
  const doc = page.document;
  const doc0 = {
    projects: [
      { id: EVIL, name: EVIL, date: EVIL, note: EVIL, clips: [{ id: EVIL, name: EVIL, d: 2, start: EVIL, end: 2 }] },
      { id: 'p2', name: EVIL, date: EVIL, clips: [] },
    ],
    assets: [0, 1, 2, 3, 4, 5, 6].map((kind) => ({ kind, id: EVIL + kind, name: EVIL, d: 1.5 })),
    tasks: [{ time: EVIL }, { time: EVIL, done: true }],
  };
  page.ev(`db = (${JSON.stringify(doc0)}); idbMedia = async () => null; pending = [new File(['x'], ${JSON.stringify(EVIL)}, { type: 'video/mp4' }), db.assets[4]]`);
  const views = [
    ['sidebar and home page', 'go(0)'],
    ['library picker', 'go(0); pickVideos()'],
    ['projects page', 'go(1)'],
    ['project menu', 'go(1); projectMenu(0)'],
    ['delete question', 'go(1); askDelete(0)'],
    ...[4, 6, 5, 0, 1, 2, 3].map((k) => ['library tab ' + k, `kind = ${k}; go(2)`]),
    ['new library record', 'kind = 0; go(2); newAsset()'],
    ['reminders', 'go(3)'],
    ['storage warnings', `modal(${JSON.stringify(EVIL)}, '<p>' + esc(${JSON.stringify(EVIL)}) + '</p>')`],
  ];
  for (const [name, code] of views) {
    await t.test(name, async () => {
      page.ev(code);
      await settle(page);
      for (const h of handlerTexts(doc.body)) assert.ok(!h.includes('alert'), h);
      assert.equal(doc.querySelectorAll('img[src=x], [onerror]').length, 0);
      const shown = doc.getElementById('dlg').open ? doc.getElementById('dlg') : doc.body;
      const texts = [shown.textContent, ...[...shown.querySelectorAll('input')].map((i) => i.value)];
      assert.ok(texts.some((x) => x.includes(EVIL)) || name === 'new library record', 'the text is shown as it is');
    });
  }
});

test('leaving the library lets go of the blob addresses of its picture thumbnails', async () => {
  const page = await openPage({ bridge: false });
  try {
    page.ev(`db = (${JSON.stringify({ projects: [], assets: [{ kind: 6, id: 'i1', name: 'a.png' }], tasks: [] })});
      var __revoked = []; URL.revokeObjectURL = (u) => __revoked.push(u); idbMedia = async (id) => new Blob([id]); kind = 6; go(2)`);
    await settle(page, 10);
    const src = page.document.querySelector('.asset img').getAttribute('src');
    assert.match(src, /^blob:/);
    page.ev('go(3)');
    assert.deepEqual([...page.ev('__revoked')], [src]);
  } finally {
    page.close();
  }
});

test('unhandled failures show an alert', async () => {
  const page = await openPage({ bridge: false });
  try {
    const fire = (reason) => {
      const e = new page.window.Event('unhandledrejection');
      e.reason = reason;
      page.window.dispatchEvent(e);
    };
    fire(new page.window.Error('boom'));
    fire('素材缺失');
    fire({});
    assert.deepEqual(page.alerts, ['boom', '素材缺失', '操作失败，请检查本地存储']);
  } finally {
    page.close();
  }
});

test('record defaults and limits', async (t) => {
  const page = await openPage({ bridge: false });
  t.after(() => page.close());
  const ev = page.ev;
  await t.test('an older project opens with every field it lacks', () => {
    const p = JSON.parse(ev(`JSON.stringify(withDefaults({ id: 'p', name: 'old', clips: [{ id: 'a', name: 'A', d: 3 }] }))`));
    assert.deepEqual(p.media, [{ id: 'a', name: 'A', d: 3 }]);
    assert.deepEqual([p.vertical, p.mute, p.music, p.note, p.tracks, p.markers, p.chat, p.history, p.future, p.line], [false, false, null, '', [], [], [], [], [], 0]);
    assert.deepEqual(p.lines, [{ clips: p.clips, mute: false, vertical: false, music: null, note: '', tracks: [], markers: [] }]);
    const same = ev(`(() => { const q = withDefaults({ clips: [] }); return q.lines[0].clips === q.clips && q.lines[0].tracks === q.tracks; })()`);
    assert.equal(same, true, 'the version being edited shares the project\'s arrays');
    const kept = JSON.parse(ev(`JSON.stringify(withDefaults({ clips: [], vertical: true, music: { id: 'm', name: 'n', volume: 40 }, lines: [{ clips: [] }, { clips: [] }], line: 1 }))`));
    assert.equal(kept.vertical, true);
    assert.equal(kept.music.volume, 40);
    assert.equal(kept.lines.length, 2);
    assert.equal(kept.line, 1);
    assert.equal(ev('withDefaults({ clips: [], lines: [{}], line: 3 }).line'), 0);
  });
  await t.test('caption positions read digit texts and numbers alike', () => {
    for (const [v, want] of [['"2"', 2], ['2', 2], ['"1"', 1], ['0', 0], ['undefined', 0], ['"x"', 0], ['7', 0]]) assert.equal(ev(`capPos({ position: ${v} })`), want, v);
  });
  await t.test('limits and keys', () => {
    assert.deepEqual([ev('HISTORY_MAX'), ev('CHAT_MAX'), ev('CAPTION_MAX'), ev('MARKER_LABEL_MAX'), ev('MUSIC_VOLUME')], [20, 60, 100, 80, 25]);
    assert.deepEqual(Object.values(JSON.parse(ev('JSON.stringify(STORAGE_KEYS)'))), ['cutDB', 'cutDBMigrated', 'cutAdvanced', 'cutConfirm', 'cutZoom', 'orvaneRemovedJobs', 'orvaneHomeTasks', 'orvaneApiBase', 'orvaneBillingCache', 'cutDBBroken']);
  });
});

// Shared set-up of the assistant, generation and billing tests: the page in store mode with a given
// store document and settings view, and stand-ins that take the place of the editor and tool
// functions the chat calls, so a test sees exactly what the chat asked of them without running
// FFmpeg work or the full editor (each stand-in follows the editor's own rules: one snapshot per
// remember, undo and redo move along the history, redraw selects a clip and draws the chat).
'use strict';
const { openPage, settle } = require('./harness.js');

const READY_SERVER = { mode: 'server', provider: '', base_url: '', model: 'm1', api_key: '', server_url: 'https://svc.test', server_token: 'odt****abcd', server_account: '小林', ready: true };
const READY_KEY = { mode: 'key', provider: 'openai', base_url: 'https://api.deepseek.com/v1', model: 'deepseek-chat', api_key: 'sk-****1234', server_url: '', server_token: '', server_account: '', ready: true };
const OFF = { mode: 'off', provider: '', base_url: '', model: '', api_key: '', server_url: '', server_token: '', server_account: '', ready: false };

function clip(id, d, extra) {
  return { id, name: id + '.mp4', d, start: 0, end: d, ...(extra || {}) };
}

function project(clips, extra) {
  return { id: 'p-' + Math.random().toString(36).slice(2), name: '测试项目', date: '2026/12/31', note: '', clips, media: clips.map((c) => ({ id: c.id, name: c.name, d: c.d })), vertical: false, mute: false, music: null, tracks: [], chat: [], history: [], future: [], ...(extra || {}) };
}

// Opens the page in store mode. conf: the settings view ai_settings answers.
async function openStore(options = {}) {
  const store = { projects: [], assets: [], tasks: [], ...(options.db || {}) };
  const saves = [];
  const page = await openPage({
    local: options.local,
    globals: options.globals,
    handlers: {
      load_db: () => JSON.parse(JSON.stringify(store)),
      save_db: (a) => {
        saves.push(a.db);
        return null;
      },
      ai_settings: () => options.conf || OFF,
      check_plan: () => [],
      ...(options.handlers || {}),
    },
  });
  page.saves = saves;
  return page;
}

const STAND_INS = `
(() => {
  const g = globalThis;
  g.__calls = [];
  const note = (name, args) => g.__calls.push([name, ...args]);
  const stand = (name, f) => { f.__standIn = true; g[name] = f; };
  stand('snapshot', () => JSON.stringify([current.clips, current.vertical, current.mute, current.note, current.music, current.tracks, current.markers || []]));
  const restore = (s) => {
    const [clips, vertical, mute, note, music, tracks, markers] = JSON.parse(s);
    Object.assign(current, { clips, vertical, mute, note, music, tracks: tracks || [], markers });
    selected = Math.min(selected, current.clips.length - 1);
    redraw(selected);
  };
  stand('remember', () => {
    if (!Array.isArray(current.history)) current.history = [];
    current.history.push(snapshot());
    if (current.history.length > 20) current.history.shift();
    current.future = [];
  });
  stand('undo', () => {
    if (!current.history || !current.history.length) return;
    (current.future = current.future || []).push(snapshot());
    restore(current.history.pop());
  });
  stand('redo', () => {
    if (!current.future || !current.future.length) return;
    current.history.push(snapshot());
    restore(current.future.pop());
  });
  stand('inspector', (tab) => {
    tabIndex = tab;
    const props = $('props');
    if (!props) return;
    if (tab === 0) {
      props.innerHTML = '<div id="chat">' + chatHTML(current) + '</div>' + chipList(current);
      fillCards();
    } else if (tab === 3) {
      props.innerHTML = '<form><details><summary>画面</summary><input type="checkbox" name="reverse"><input type="checkbox" name="mirror"></details>' +
        '<details><summary>调色</summary><input type="range" name="brightness"></details>' +
        '<select name="speed">' + ['0.25', '0.5', '0.75', '1', '1.25', '1.5', '2', '3', '4'].map((v) => '<option value="' + v + '">' + v + '×</option>').join('') + '</select></form>';
    }
  });
  stand('redraw', (j) => {
    selected = j === undefined ? 0 : j;
    note('redraw', [selected]);
    save();
    if (!$('say')) {
      main.innerHTML = '<div id="props"></div><textarea id="say"></textarea><span id="generationHint"></span><div id="genPanel"></div><button id="generationMode"></button><span id="genCost"></span><input type="file" id="more">';
    }
    inspector(tabIndex);
  });
  stand('edit', (i, j) => { current = db.projects[i]; selected = j || 0; redraw(selected); });
  stand('rule', async (p, s) => {
    note('rule', [s]);
    if (s.includes('竖屏')) p.vertical = true;
    for (const c of p.clips) { c.start = 0; c.end = Math.min(c.d, 3); }
  });
  stand('processShot', async (form, freeze, index, join, opt) => {
    note('processShot', [freeze, index, join, opt]);
    return g.__shotAnswer === undefined ? true : typeof g.__shotAnswer === 'function' ? g.__shotAnswer() : g.__shotAnswer;
  });
  stand('layerOp', (p, o) => { note('layerOp', [o.op]); return '图层：' + o.op; });
  for (const name of ['captionOptions', 'editMarker', 'exportStill', 'reviewCaptions', 'transitionOptions', 'detectCuts', 'freezeFrame', 'chooseShot', 'exportOptions', 'pickMusic', 'askLayerFile', 'create', 'setLook', 'syncEffects']) {
    stand(name, (...args) => note(name, args));
  }
  stand('appendClips', async (entries) => note('appendClips', [entries.map((e) => e.id)]));
})();
`;

// Installs the stand-ins and opens project i in the editor stand-in.
async function openEditor(page, i = 0) {
  page.ev(STAND_INS);
  page.ev(`edit(${i}, 0)`);
  await settle(page);
}

const calls = (page, name) => JSON.parse(page.ev(`JSON.stringify(__calls.filter((c) => c[0] === ${JSON.stringify(name)}).map((c) => c.slice(1)))`));

// Waits for a condition on the page, turning the event loop (timers included) up to `ms`.
async function until(page, check, ms = 3000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (check()) return true;
    await new Promise((r) => page.window.setTimeout(r, 5));
  }
  return check();
}

module.exports = { READY_SERVER, READY_KEY, OFF, clip, project, openStore, openEditor, calls, until, settle };

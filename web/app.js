// The page: the store document and its records, the store client with its two storage modes,
// the shared HTML builders, the one dialog, the sidebar and the side pages.
//
// Provides: db, useStore, saving, dirty, bootDone, current, page, seq, pending, kind, dlg, main, nav,
//   HISTORY_MAX, CHAT_MAX, CAPTION_MAX, MARKER_LABEL_MAX, MUSIC_VOLUME, STORAGE_KEYS,
//   uuid, today, lo, hi, lengthOf, offsetOf, tracksOf, mediaIds, materials, capPos, withDefaults,
//   bridge, backend, errText, saveDB, save, flushDB, loadDB, boot, idbMedia, idbHas, putMedia,
//   mediaURL, mediaBlob, hasMedia, migrateMedia, checkProject, showIssues, markStatus, examples,
//   videoLength, ingest, $, esc, ic, btn, bar, head, fmt, modal, closeModal, releaseMedia,
//   download, go, openEditor, useExample, addPicked, videosIn, dropZone, dropHome, showPending,
//   dropPending, pickVideos, takeVideos, hydrate, findProjects, projectMenu, renameProject,
//   copyProject, askDelete, deleteProject, setKind, newAsset, saveAsset, openAsset, newReminder,
//   saveReminder, deleteReminder
// Relies on: icons (icons), orvaneLogo, boilUnderline, boilCornerMarks, boilEmptyState (brand),
//   edit, stopPreview, homeSend, showHomeChat, aiStatus, toggleGenerationMenu, renderGen, homeGoal,
//   homeChat, resumeTasks, forgetTasks, dashboard, connections, membership, recharge, settings
//
// Private helpers live in the one function scope below; only the names above are global. The
// functions of scripts that may not be loaded (the editor, the chat panel, generation, billing,
// settings) are called only when they exist, so every page works on its own.

'use strict';

// ---------------------------------------------------------------------------------------------
// Shared state and limits: the page's scripts read and set these directly.

let db = null; // the store document, read from the local copy below and replaced by the store's

// Storage mode and the serial save loop.
let useStore = false;
let saving = null;
let dirty = false;

// Set once start-up has chosen the storage mode and loaded the document; before that the document
// in memory is only the local copy, which the store may replace.
let bootDone = false;

// The project open in the editor, or null.
let current = null;

// Page shell: the page shown, the rebuild and playback counter, the home page's chosen videos and
// the asset library's tab.
let page = 0;
let seq = 0;
let pending = [];
let kind = 4;

const dlg = document.getElementById('dlg');
const main = document.getElementById('main');
const nav = ['新建项目', '项目', '素材库', '定时任务', '数据看板', '连接器', '会员', '充值', '设置'];

// Limits of the records.
const HISTORY_MAX = 20; // undo snapshots kept, oldest dropped first
const CHAT_MAX = 60; // chat messages kept when a user message or a generation task is added
const CAPTION_MAX = 100; // characters of a clip caption
const MARKER_LABEL_MAX = 80; // characters of a marker label
const MUSIC_VOLUME = 25; // volume of newly picked background music without an earlier one

// The web view's local-storage keys (all values are texts).
const STORAGE_KEYS = {
  db: 'cutDB',
  migrated: 'cutDBMigrated',
  advanced: 'cutAdvanced',
  confirm: 'cutConfirm',
  zoom: 'cutZoom',
  removedJobs: 'orvaneRemovedJobs',
  homeTasks: 'orvaneHomeTasks',
  apiBase: 'orvaneApiBase',
  billingCache: 'orvaneBillingCache',
};

(() => {
  // ---------------------------------------------------------------------------------------------
  // Store document and records

  // Reads a list field that may come back as null or something else: anything but an array is empty.
  function asList(v) {
    return Array.isArray(v) ? v : [];
  }

  // A store document always holds the three lists, and only objects as projects.
  function normalDB(v) {
    const o = v && typeof v === 'object' && !Array.isArray(v) ? v : {};
    return {
      projects: asList(o.projects).filter((p) => p && typeof p === 'object' && !Array.isArray(p)),
      assets: asList(o.assets).filter((a) => a && typeof a === 'object' && !Array.isArray(a)),
      tasks: asList(o.tasks).filter((t) => t && typeof t === 'object' && !Array.isArray(t)),
    };
  }

  // Local storage may be missing or refuse access (private modes, odd origins); reads then give none.
  function readLocal(key) {
    try {
      return window.localStorage ? window.localStorage.getItem(key) : null;
    } catch (e) {
      return null;
    }
  }

  // The local copy as it stood when the page loaded. A copy that is not valid JSON is set aside under
  // its own key before anything can overwrite it, and the page starts from empty lists.
  let brokenLocalCopy = false;
  function initialDB() {
    const text = readLocal(STORAGE_KEYS.db);
    if (text === null) return normalDB(null);
    try {
      return normalDB(JSON.parse(text));
    } catch (e) {
      brokenLocalCopy = true;
      try {
        if (readLocal('cutDBBroken') === null) window.localStorage.setItem('cutDBBroken', text);
      } catch (e2) {
        // Nothing more can be done: the copy stays in cutDB until the first save in fallback mode.
      }
      return normalDB(null);
    }
  }

  db = initialDB();

  // Random version-4 UUID; crypto.randomUUID exists only in secure contexts, so fall back to
  // getRandomValues with the version and variant bits set by hand.
  window.uuid = function uuid() {
    const c = window.crypto;
    if (c && typeof c.randomUUID === 'function') return c.randomUUID();
    const b = new Uint8Array(16);
    c.getRandomValues(b);
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
  };

  window.today = function today() {
    return new Date().toLocaleDateString();
  };

  window.lo = function lo(c) {
    return c && typeof c.in0 === 'number' ? c.in0 : 0;
  };

  window.hi = function hi(c) {
    return c && typeof c.out0 === 'number' ? c.out0 : c ? c.d : undefined;
  };

  window.lengthOf = function lengthOf(c) {
    const start = typeof c.start === 'number' ? c.start : 0;
    const end = typeof c.end === 'number' ? c.end : c.d;
    return Math.max(0, (Number(end) || 0) - start);
  };

  // Offset on the main track of the open project.
  window.offsetOf = function offsetOf(j) {
    const clips = current ? asList(current.clips) : [];
    let t = 0;
    for (let k = 0; k < j && k < clips.length; k++) t += lengthOf(clips[k]);
    return t;
  };

  window.tracksOf = function tracksOf(p) {
    if (!Array.isArray(p.tracks)) p.tracks = [];
    return p.tracks;
  };

  window.mediaIds = function mediaIds(p) {
    const ids = new Set();
    for (const c of asList(p.clips)) if (c && c.id) ids.add(c.id);
    if (p.music && p.music.id) ids.add(p.music.id);
    for (const t of asList(p.tracks)) for (const it of asList(t && t.items)) if (it && it.id) ids.add(it.id);
    return [...ids];
  };

  window.materials = function materials(p) {
    if (!Array.isArray(p.media)) p.media = [];
    const have = new Set(p.media.map((m) => m && m.id));
    for (const c of asList(p.clips)) {
      if (c && c.id && !have.has(c.id)) {
        p.media.push({ id: c.id, name: c.name, d: c.d });
        have.add(c.id);
      }
    }
    return p.media;
  };

  // Caption position of a clip: 0 bottom, 1 middle, 2 top; the caption panel stores digit texts.
  window.capPos = function capPos(c) {
    const n = Number(c && c.position);
    return n === 1 || n === 2 ? n : 0;
  };

  // Gives a project document, also one written by an older version, every field the editor relies
  // on; fields that are present are left as they are.
  window.withDefaults = function withDefaults(p) {
    if (typeof p.note !== 'string') p.note = '';
    if (!Array.isArray(p.clips)) p.clips = [];
    materials(p);
    if (typeof p.vertical !== 'boolean') p.vertical = false;
    if (typeof p.mute !== 'boolean') p.mute = false;
    if (p.music === undefined) p.music = null;
    tracksOf(p);
    if (!Array.isArray(p.markers)) p.markers = [];
    if (!Array.isArray(p.chat)) p.chat = [];
    if (!Array.isArray(p.history)) p.history = [];
    if (!Array.isArray(p.future)) p.future = [];
    if (!Array.isArray(p.lines) || !p.lines.length) {
      p.lines = [{ clips: p.clips, mute: p.mute, vertical: p.vertical, music: p.music, note: p.note, tracks: p.tracks, markers: p.markers }];
      p.line = 0;
    }
    if (!Number.isInteger(p.line) || p.line < 0 || p.line >= p.lines.length) p.line = 0;
    return p;
  };

  // Asset kinds by number; the library tabs show them in TAB order.
  const ASSET_KINDS = ['设计风格', '角色', '产品', '音色', '视频', '音乐', '图片'];
  const ASSET_TABS = [4, 6, 5, 0, 1, 2, 3];

  function soundKind(k) {
    return k === 3 || k === 5;
  }

  // ---------------------------------------------------------------------------------------------
  // The back end

  // The shell's command facility, or null when the page runs on its own (fallback mode).
  window.bridge = function bridge() {
    const o = window.__ORVANE__;
    return o && typeof o.invoke === 'function' ? o : null;
  };

  window.backend = function backend(cmd, args, headers) {
    const b = bridge();
    if (!b) return Promise.reject('没有连接到本地服务');
    return headers ? b.invoke(cmd, args, { headers }) : b.invoke(cmd, args);
  };

  // The text of a failure: the back end rejects with its text; page errors carry a message.
  window.errText = function errText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string' && e.message) return e.message;
    return String(e);
  };

  function saveFailed(e) {
    alert('项目没有保存成功：' + errText(e) + '\n' + '请检查磁盘空间后再操作一次。');
  }

  window.saveDB = function saveDB() {
    if (!useStore) {
      const text = JSON.stringify(db);
      try {
        window.localStorage.setItem(STORAGE_KEYS.db, text);
      } catch (e) {
        // A full local storage must not lose the edit silently.
        saveFailed(e);
        return null;
      }
      return text;
    }
    dirty = true;
    return flushDB();
  };

  window.save = function save() {
    return saveDB();
  };

  window.flushDB = function flushDB() {
    if (!useStore) return Promise.resolve();
    if (!saving) {
      if (!dirty) return Promise.resolve();
      saving = saveLoop();
    }
    return saving;
  };

  async function saveLoop() {
    // Let the caller record the running loop before anything can end it.
    await null;
    try {
      while (dirty) {
        dirty = false;
        await backend('save_db', { db });
      }
    } catch (e) {
      saveFailed(e);
    } finally {
      saving = null;
    }
  }

  function withIds(d) {
    for (const p of d.projects) if (!p.id) p.id = uuid();
  }

  window.loadDB = async function loadDB() {
    if (!bridge()) return [];
    let got;
    try {
      got = await backend('load_db', {});
    } catch (e) {
      return ['读取项目失败，本次先使用浏览器缓存中的数据，修改不会写入项目目录：' + errText(e)];
    }
    if (got !== null && got !== undefined) {
      // Saving over a store whose project list could not be read would drop every project in it.
      if (typeof got !== 'object' || Array.isArray(got) || !Array.isArray(got.projects)) {
        return ['读取项目失败，本次先使用浏览器缓存中的数据，修改不会写入项目目录：项目数据格式无效'];
      }
      db = normalDB(got);
      useStore = true;
      return asList(got.warnings).map((w) => String(w));
    }
    // A store that was never written: move the local copy into it once.
    try {
      withIds(db);
      await backend('save_db', { db });
      const back = await backend('load_db', {});
      if (!back || asList(back.projects).length !== db.projects.length || asList(back.assets).length !== db.assets.length) {
        throw '读回的项目数量不一致';
      }
      try {
        window.localStorage.setItem(STORAGE_KEYS.migrated, new Date().toISOString());
      } catch (e) {
        // The move itself succeeded; only its time stamp is lost.
      }
      useStore = true;
      return [];
    } catch (e) {
      return ['迁移项目失败，本次继续使用浏览器缓存：' + errText(e)];
    }
  };

  // IndexedDB "kestrelcut": one object store "media", key = media id, value = the file's blob.
  function idbOpen() {
    return new Promise((resolve, reject) => {
      if (!window.indexedDB) {
        reject(new Error('IndexedDB 不可用'));
        return;
      }
      const req = window.indexedDB.open('kestrelcut', 1);
      req.onupgradeneeded = () => {
        if (!req.result.objectStoreNames.contains('media')) req.result.createObjectStore('media');
      };
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
      req.onblocked = () => reject(new Error('IndexedDB 被占用'));
    });
  }

  // Runs one request on the "media" store in a transaction of its own and answers the request's
  // result once the transaction has completed, so a write has landed before the caller goes on.
  async function idbRun(mode, request) {
    const idb = await idbOpen();
    return new Promise((resolve, reject) => {
      let out;
      let tx;
      try {
        tx = idb.transaction('media', mode);
        const req = request(tx.objectStore('media'));
        req.onsuccess = () => {
          out = req.result;
        };
      } catch (e) {
        idb.close();
        reject(e);
        return;
      }
      tx.oncomplete = () => {
        idb.close();
        resolve(out);
      };
      tx.onabort = tx.onerror = () => {
        idb.close();
        reject(tx.error || new Error('IndexedDB 事务失败'));
      };
    });
  }

  window.idbMedia = async function idbMedia(id, blob) {
    if (blob !== undefined) return idbRun('readwrite', (st) => st.put(blob, id));
    const found = await idbRun('readonly', (st) => st.get(id));
    return found === undefined ? null : found;
  };

  window.idbHas = async function idbHas(ids) {
    const keys = (await idbRun('readonly', (st) => st.getAllKeys())) || [];
    const held = new Set(keys.map(String));
    return new Set(asList(ids).filter((id) => held.has(String(id))));
  };

  // The whole content of a blob as an ArrayBuffer (older engines lack Blob.arrayBuffer).
  function blobBytes(blob) {
    if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer();
    return new Promise((resolve, reject) => {
      const r = new FileReader();
      r.onload = () => resolve(r.result);
      r.onerror = () => reject(r.error);
      r.readAsArrayBuffer(blob);
    });
  }

  window.putMedia = async function putMedia(id, file) {
    if (!useStore) {
      await idbMedia(id, file);
      return;
    }
    const bytes = await blobBytes(file);
    await backend('put_media', bytes, { 'x-id': id });
  };

  window.mediaURL = async function mediaURL(id) {
    if (!id) return null;
    if (useStore) {
      let path;
      try {
        path = await backend('media_path', { id });
      } catch (e) {
        return null;
      }
      return typeof path === 'string' && path ? bridge().convertFileSrc(path) : null;
    }
    let blob = null;
    try {
      blob = await idbMedia(id);
    } catch (e) {
      return null;
    }
    return blob ? URL.createObjectURL(blob) : null;
  };

  window.mediaBlob = async function mediaBlob(id) {
    if (useStore) {
      try {
        const bytes = await backend('read_media', { id });
        return new Blob([bytes]);
      } catch (e) {
        return null;
      }
    }
    try {
      return (await idbMedia(id)) || null;
    } catch (e) {
      return null;
    }
  };

  window.hasMedia = async function hasMedia(ids) {
    if (!useStore) {
      try {
        return await idbHas(ids);
      } catch (e) {
        return new Set();
      }
    }
    if (!ids.length) return new Set();
    return new Set(asList(await backend('media_status', { ids })));
  };

  window.migrateMedia = async function migrateMedia() {
    const all = new Set();
    for (const a of db.assets) if (a && a.id) all.add(a.id);
    for (const p of db.projects) for (const id of mediaIds(p)) all.add(id);
    const ids = [...all];
    if (!ids.length) return [];
    const present = new Set(asList(await backend('media_status', { ids })));
    const missing = ids.filter((id) => !present.has(id));
    if (!missing.length) return [];
    let held;
    try {
      held = await idbHas(missing);
    } catch (e) {
      return [];
    }
    const move = missing.filter((id) => held.has(id));
    if (!move.length) return [];
    modal('正在整理素材', `<p>正在把素材移到项目目录…</p><progress id="moveBar" max="${move.length}" value="0"></progress>`);
    let failed = 0;
    for (let k = 0; k < move.length; k++) {
      try {
        const blob = await idbMedia(move[k]);
        if (blob) await backend('put_media', await blobBytes(blob), { 'x-id': move[k] });
      } catch (e) {
        failed++;
      }
      const bar = $('moveBar');
      if (bar) bar.value = k + 1;
    }
    closeModal();
    return failed ? ['有 ' + failed + ' 个素材没能移到项目目录，下次启动会再试；在此之前这些素材会显示为缺失。'] : [];
  };

  window.checkProject = async function checkProject(p) {
    const clips = asList(p.clips);
    const found = await hasMedia(mediaIds(p));
    let issues = [];
    if (bridge()) {
      const shots = clips.map((c) => [c.id, typeof c.start === 'number' ? c.start : 0, typeof c.end === 'number' ? c.end : c.d]);
      const assets = clips.filter((c) => found.has(c.id)).map((c) => [c.id, c.d]);
      issues = asList(await backend('check_plan', { prompt: p.note || '', shots, assets }));
    }
    if (p.music && p.music.id && !found.has(p.music.id)) issues.push([null, '背景音乐缺失']);
    for (const t of asList(p.tracks)) {
      for (const it of asList(t && t.items)) {
        if (it && it.id && !found.has(it.id)) issues.push([null, t.name + ' 里的「' + it.name + '」缺失']);
      }
    }
    return issues;
  };

  function issueLine(issue) {
    return issue[0] === null || issue[0] === undefined ? String(issue[1]) : '片段 ' + (issue[0] + 1) + '：' + issue[1];
  }

  window.showIssues = async function showIssues() {
    const p = current;
    const line = $('issues');
    if (!p || !line) return;
    const issues = await checkProject(p);
    if (current !== p || !line.isConnected) return;
    line.textContent = issues.map(issueLine).join('\n');
    const cards = document.querySelectorAll('.ed-shot-strip .ed-shot');
    for (const [k] of issues) if (typeof k === 'number' && cards[k]) cards[k].classList.add('issue');
  };

  window.markStatus = async function markStatus() {
    const cards = [...main.querySelectorAll('.project-card')];
    for (const card of cards) {
      if (!card.isConnected) return;
      const p = db.projects[Number(card.dataset.i)];
      if (!p) continue;
      const ids = mediaIds(p);
      const found = await hasMedia(ids);
      if (!card.isConnected) return;
      const lost = ids.filter((id) => !found.has(id)).length;
      const status = card.querySelector('.status');
      if (!status) continue;
      status.textContent = lost ? '缺素材 ' + lost : '本地可用';
      status.classList.toggle('orange', lost > 0);
    }
  };

  window.boot = async function boot() {
    const warnings = await loadDB();
    withIds(db);
    if (brokenLocalCopy && !useStore) warnings.push('浏览器缓存中的项目数据无法读取，已另存为 cutDBBroken，本次从空白开始。');
    if (useStore) {
      try {
        warnings.push(...(await migrateMedia()));
      } catch (e) {
        closeModal();
        warnings.push('检查素材时出错，旧素材暂时没有移到项目目录：' + errText(e));
      }
    }
    const first = db.projects[0];
    if (first && asList(first.clips).length && typeof edit === 'function') edit(0);
    else go(db.projects.length ? 1 : 0);
    bootDone = true;
    if (typeof resumeTasks === 'function') resumeTasks();
    if (warnings.length) modal('项目存储提醒', warnings.map((w) => `<p>${esc(w)}</p>`).join(''));
  };

  // ---------------------------------------------------------------------------------------------
  // Project creation inputs: video length and storing new files

  window.videoLength = function videoLength(file) {
    return new Promise((resolve, reject) => {
      const url = URL.createObjectURL(file);
      const v = document.createElement('video');
      v.preload = 'metadata';
      v.muted = true;
      const done = (ok, value) => {
        v.onloadedmetadata = v.onerror = null;
        v.removeAttribute('src');
        URL.revokeObjectURL(url);
        if (ok) resolve(value);
        else reject('视频格式无法读取');
      };
      v.onloadedmetadata = () => {
        const d = v.duration;
        if (Number.isFinite(d)) done(true, d);
        else done(false);
      };
      v.onerror = () => done(false);
      v.src = url;
    });
  };

  // Turns pending entries into main-track clips: library records are used as they are, files get a new
  // id, are stored and listed first in the library.
  window.ingest = async function ingest(entries) {
    const clips = [];
    for (const e of entries) {
      if (!(typeof Blob !== 'undefined' && e instanceof Blob)) {
        clips.push({ id: e.id, name: e.name, d: e.d, start: 0, end: e.d });
        continue;
      }
      const id = uuid();
      const d = await videoLength(e);
      await putMedia(id, e);
      db.assets.unshift({ kind: 4, id, name: e.name, d });
      clips.push({ id, name: e.name, d, start: 0, end: d });
    }
    return clips;
  };

  // ---------------------------------------------------------------------------------------------
  // Building functions

  window.$ = function $(id) {
    return document.getElementById(id);
  };

  // Escapes for both text and double- or single-quoted attributes.
  window.esc = function esc(v) {
    if (v === null || v === undefined) return '';
    return String(v)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  };

  // The page's own drawings for icons the table does not hold (Lucide shapes).
  const ICON_FALLBACK = {
    Pause: [['rect', { x: '14', y: '3', width: '5', height: '18', rx: '1' }], ['rect', { x: '5', y: '3', width: '5', height: '18', rx: '1' }]],
    Play: [['path', { d: 'M5 5a2 2 0 0 1 3.008-1.728l11.997 6.998a2 2 0 0 1 .003 3.458l-12 7A2 2 0 0 1 5 19z' }]],
    ChevronRight: [['path', { d: 'm9 18 6-6-6-6' }]],
    History: [['path', { d: 'M3 12a9 9 0 1 0 9-9 9.75 9.75 0 0 0-6.74 2.74L3 8' }], ['path', { d: 'M3 3v5h5' }], ['path', { d: 'M12 7v5l4 2' }]],
    Crown: [['path', { d: 'M11.562 3.266a.5.5 0 0 1 .876 0L15.39 8.87a1 1 0 0 0 1.516.294L21.183 5.5a.5.5 0 0 1 .798.519l-2.834 10.246a1 1 0 0 1-.956.734H5.81a1 1 0 0 1-.957-.734L2.02 6.02a.5.5 0 0 1 .798-.519l4.276 3.664a1 1 0 0 0 1.516-.294z' }], ['path', { d: 'M5 21h14' }]],
    RotateCw: [['path', { d: 'M21 12a9 9 0 1 1-9-9c2.52 0 4.93 1 6.74 2.74L21 8' }], ['path', { d: 'M21 3v5h-5' }]],
    Maximize2: [['path', { d: 'M15 3h6v6' }], ['path', { d: 'm21 3-7 7' }], ['path', { d: 'm3 21 7-7' }], ['path', { d: 'M9 21H3v-6' }]],
    ZoomIn: [['circle', { cx: '11', cy: '11', r: '8' }], ['line', { x1: '21', x2: '16.65', y1: '21', y2: '16.65' }], ['line', { x1: '11', x2: '11', y1: '8', y2: '14' }], ['line', { x1: '8', x2: '14', y1: '11', y2: '11' }]],
    ZoomOut: [['circle', { cx: '11', cy: '11', r: '8' }], ['line', { x1: '21', x2: '16.65', y1: '21', y2: '16.65' }], ['line', { x1: '8', x2: '14', y1: '11', y2: '11' }]],
    Volume2: [['path', { d: 'M11 4.702a.705.705 0 0 0-1.203-.498L6.413 7.587A1.4 1.4 0 0 1 5.416 8H3a1 1 0 0 0-1 1v6a1 1 0 0 0 1 1h2.416a1.4 1.4 0 0 1 .997.413l3.383 3.384A.705.705 0 0 0 11 19.298z' }], ['path', { d: 'M16 9a5 5 0 0 1 0 6' }], ['path', { d: 'M19.364 18.364a9 9 0 0 0 0-12.728' }]],
  };

  const SQUARE_PEN = [
    ['path', { d: 'M12 3H5a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2v-7' }],
    ['path', { d: 'M18.375 2.625a1 1 0 0 1 3 3l-9.013 9.014a2 2 0 0 1-.853.505l-2.873.84a.5.5 0 0 1-.62-.62l.84-2.873a2 2 0 0 1 .506-.852z' }],
  ];

  window.ic = function ic(name, size) {
    const px = size === undefined || size === null ? 16 : size;
    const table = typeof icons === 'object' && icons ? icons : {};
    const shape = (Object.prototype.hasOwnProperty.call(table, name) && table[name]) ||
      (Object.prototype.hasOwnProperty.call(ICON_FALLBACK, name) && ICON_FALLBACK[name]) ||
      (table.SquarePen || SQUARE_PEN);
    const inner = shape
      .map(([tag, attrs]) => '<' + tag + Object.keys(attrs).map((k) => ` ${k}="${esc(attrs[k])}"`).join('') + '/>')
      .join('');
    return `<svg class="ic" width="${esc(px)}" height="${esc(px)}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${inner}</svg>`;
  };

  // label is markup (callers escape their texts); action is handler code made only of fixed code,
  // positions and numbers, never of a user or back-end text.
  window.btn = function btn(label, action, cls, icon) {
    return `<button type="button"${cls ? ` class="${esc(cls)}"` : ''} onclick="${esc(action)}">${icon ? ic(icon) : ''}${label}</button>`;
  };

  window.bar = function bar(left, right) {
    return `<div class="between"><div class="row">${left || ''}</div><div class="row">${right || ''}</div></div>`;
  };

  window.head = function head(title, subtitle, actions) {
    return `<header class="page-head"><div class="between"><h1>${esc(title)}</h1><div class="row">${actions || ''}</div></div>${subtitle ? `<p class="sub">${esc(subtitle)}</p>` : ''}</header>`;
  };

  window.fmt = function fmt(n) {
    if (n === null || n === undefined) return '—';
    return Number(n).toLocaleString('zh-CN');
  };

  // Pauses the media elements under root and lets go of their blob addresses; pictures shown from
  // blob addresses (library thumbnails in fallback mode) hold their file in memory the same way.
  window.releaseMedia = function releaseMedia(root) {
    if (!root) return;
    for (const m of root.querySelectorAll('video, audio, img')) {
      try {
        if (typeof m.pause === 'function') m.pause();
      } catch (e) {
        // A media element that never loaded has nothing to pause.
      }
      const src = m.getAttribute('src') || '';
      if (src.startsWith('blob:')) URL.revokeObjectURL(src.split('#')[0]);
    }
  };

  window.modal = function modal(title, body) {
    releaseMedia(dlg);
    dlg.innerHTML =
      `<div class="between dlg-head"><h3>${esc(title)}</h3><button type="button" class="icon-btn" title="关闭" onclick="closeModal()">${ic('X')}</button></div>` +
      (body || '');
    if (!dlg.open) dlg.showModal();
  };

  window.closeModal = function closeModal() {
    if (dlg.open) dlg.close();
  };

  dlg.addEventListener('close', () => releaseMedia(dlg));

  window.download = async function download(blob, name) {
    const dot = String(name).lastIndexOf('.');
    const ext = dot >= 0 ? String(name).slice(dot + 1) : '';
    const path = await backend('export_file', await blobBytes(blob), { 'x-extension': ext });
    modal('导出完成', `<p class="path">${esc(path)}</p>`);
    return path;
  };
  const NAV_ICONS = ['SquarePen', 'FolderOpen', 'Shapes', 'AlarmClock', 'ChartColumn', 'Plug', 'Crown', 'Wallet', 'Settings2'];

  // The home page's starter examples; the chat panel draws them too.
  window.examples = [
    { category: '餐饮', title: '招牌菜特写', request: '竖屏 15 秒，按备菜、出锅、成品顺序剪辑' },
    { category: '电商', title: '新品开箱', request: '竖屏 30 秒，突出产品细节' },
    { category: '文旅', title: '城市漫游', request: '横屏 30 秒，记录街景与日落' },
    { category: '个人 IP', title: '口播精剪', request: '竖屏 60 秒，保留原声' },
  ];

  // The narrow window shows the navigation as icons only; the title keeps each one named.
  function sidebar() {
    const side = $('side');
    const links = nav
      .map((label, n) => `<button type="button" class="nav${n === page ? ' on' : ''}" title="${esc(label)}" onclick="go(${n})">${ic(NAV_ICONS[n])}<span class="label">${esc(label)}</span></button>`)
      .join('');
    const recent = db.projects
      .slice(0, 6)
      .map((p, i) => `<button type="button" class="recent cut" title="${esc(p.name)}" onclick="openEditor(${i})"><span class="label cut">${esc(p.name)}</span></button>`)
      .join('');
    side.innerHTML =
      `<div class="brand">${orvaneLogo(28, { variant: 'badge', boil: 'hover' })}<span class="label"><b>澜岑</b> <small>Orvane</small></span></div>` +
      `<nav>${links}</nav>` +
      (recent ? `<div class="side-label label">最近</div><div class="recents">${recent}</div>` : `<div class="side-label label">最近</div>`) +
      `<footer class="side-foot">${orvaneLogo(20, { variant: 'badge' })}<span class="label">澜岑 Orvane <small>本地版</small></span></footer>`;
  }

  function renderPage(n) {
    switch (n) {
      case 0: return home();
      case 1: return projectsPage();
      case 2: return library();
      case 3: return reminders();
      case 4: if (typeof dashboard === 'function') return dashboard(); break;
      case 5: if (typeof connections === 'function') return connections(); break;
      case 6: if (typeof membership === 'function') return membership(); break;
      case 7: if (typeof recharge === 'function') return recharge(); break;
      case 8: if (typeof settings === 'function') return settings(); break;
    }
    // A page whose script has not arrived yet shows its head only.
    main.className = '';
    main.innerHTML = head(nav[n] || '', '');
  }

  window.go = function go(n) {
    if (typeof stopPreview === 'function') stopPreview();
    seq++;
    releaseMedia(main);
    page = n;
    closeModal();
    main.className = '';
    sidebar();
    renderPage(n);
    main.scrollTop = 0;
    if (document.scrollingElement) document.scrollingElement.scrollTop = 0;
  };

  window.openEditor = function openEditor(i, j) {
    if (typeof edit === 'function') edit(i, j === undefined ? 0 : j);
  };

  // ---------------------------------------------------------------------------------------------
  // Home page

  function home() {
    main.innerHTML = `<section class="hero">
  <div class="hero-head">${orvaneLogo(44, { variant: 'badge', boil: true })}<h1>今天想剪点什么？</h1>${boilUnderline(160)}</div>
  <div id="homeChat" class="home-chat" hidden></div>
  <div id="drop" class="panel drop-panel orvane-boil-trigger">
    ${boilCornerMarks({ size: 16, inset: 6, boil: 'hover' })}
    <textarea id="prompt" rows="3" placeholder="说说想做什么视频，例如「把这几段剪成 15 秒的竖屏探店视频」"></textarea>
    <div id="genPanel"></div>
    <div id="files" class="files"></div>
    <div class="between compose">
      <div class="row">
        ${btn('添加视频', "$('pick').click()", 'outline small', 'Video')}
        ${btn('从素材库选', 'pickVideos()', 'outline small', 'Shapes')}
        <button type="button" id="generationMode" class="outline small" title="切换模式" onclick="if (typeof toggleGenerationMenu === 'function') toggleGenerationMenu()">${ic('Sparkles')}Agent${ic('ChevronDown', 14)}</button>
      </div>
      <div class="row">
        <span id="aiState" class="muted"></span>
        <span id="genCost" class="orange small"></span>
        <button type="button" class="send accent" title="发送" onclick="if (typeof homeSend === 'function') homeSend()">${ic('ArrowUp')}</button>
      </div>
    </div>
    <input type="file" id="pick" accept="video/*,.mp4,.mov,.m4v,.webm,.mkv" multiple hidden onchange="addPicked(this)">
  </div>
  <div id="starters" class="starters"></div>
</section>`;
    const prompt = $('prompt');
    prompt.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && e.keyCode !== 229) {
        e.preventDefault();
        if (typeof homeSend === 'function') homeSend();
      }
    });
    dropZone($('drop'), dropHome);
    showPending();
    if (typeof showHomeChat === 'function') showHomeChat();
    else startersFallback();
    if (typeof aiStatus === 'function') aiStatus();
  }

  // Starter examples for a page without the chat panel's own drawing of them.
  function startersFallback() {
    const box = $('starters');
    if (!box) return;
    box.innerHTML = '<h4>可以这样开始</h4><div class="grid">' +
      examples
        .map((x, i) => `<button type="button" class="panel starter" onclick="useExample(${i})"><small class="orange">${esc(x.category)}</small><b>${esc(x.title)}</b><span class="muted">${esc(x.request)}</span></button>`)
        .join('') +
      '</div>';
  }

  window.useExample = function useExample(i) {
    const field = $('prompt');
    if (!field || !examples[i]) return;
    field.value = examples[i].request;
    field.focus();
  };

  window.addPicked = function addPicked(input) {
    pending.push(...Array.from(input.files || []));
    input.value = '';
    showPending();
  };

  function isVideoFile(f) {
    if (f.type && f.type.startsWith('video/')) return true;
    return /\.(mp4|mov|m4v|webm|mkv)$/i.test(f.name || '');
  }

  window.videosIn = function videosIn(files) {
    return Array.from(files || []).filter(isVideoFile);
  };

  // Marks el while files are dragged over it and hands the dropped video files to take.
  window.dropZone = function dropZone(el, take) {
    if (!el) return;
    el.addEventListener('dragover', (e) => {
      e.preventDefault();
      el.classList.add('over');
    });
    el.addEventListener('dragenter', (e) => {
      e.preventDefault();
      el.classList.add('over');
    });
    el.addEventListener('dragleave', (e) => {
      if (e.relatedTarget && el.contains(e.relatedTarget)) return;
      el.classList.remove('over');
    });
    el.addEventListener('drop', (e) => {
      e.preventDefault();
      el.classList.remove('over');
      const files = videosIn(e.dataTransfer && e.dataTransfer.files);
      if (files.length) take(files);
    });
  };

  window.dropHome = function dropHome(files) {
    pending.push(...files);
    showPending();
  };

  window.showPending = function showPending() {
    const box = $('files');
    if (box) {
      box.innerHTML = pending
        .map((f, i) => `<span class="file">${ic('Video', 14)}<span class="cut">${esc(f.name)}</span><button type="button" class="icon-btn small" title="移除" onclick="dropPending(${i})">${ic('X', 14)}</button></span>`)
        .join('');
    }
    if (typeof renderGen === 'function') renderGen();
    const goal = typeof homeGoal !== 'undefined' ? homeGoal : '';
    const chat = typeof homeChat !== 'undefined' && Array.isArray(homeChat) ? homeChat : null;
    if (pending.length && goal && chat) {
      const last = chat[chat.length - 1];
      if (!(last && last.ready)) {
        chat.push({ role: 'bot', text: '已加 ' + pending.length + ' 个视频。点发送就按「' + goal + '」开始剪，也可以先补充要求。', ready: true });
        if (typeof showHomeChat === 'function') showHomeChat();
      }
    }
  };

  window.dropPending = function dropPending(i) {
    pending.splice(i, 1);
    showPending();
  };

  function libraryVideos() {
    return db.assets.map((a, i) => [a, i]).filter(([a]) => a.kind === 4 && typeof a.d === 'number');
  }

  window.pickVideos = function pickVideos() {
    const vids = libraryVideos();
    if (!vids.length) {
      modal('素材库', '<p>素材库还没有视频。导入过的视频会自动保存到素材库。</p>');
      return;
    }
    modal(
      '从素材库选择视频',
      '<div class="stack pick-list">' +
        vids.map(([a, i]) => `<label class="choice"><input type="checkbox" value="${i}"><span class="cut">${esc(a.name)}</span><span class="muted">${esc(a.d.toFixed(1))} 秒</span></label>`).join('') +
        '</div>' +
        bar('', btn('加入', 'takeVideos()', 'accent')),
    );
  };

  window.takeVideos = function takeVideos() {
    for (const box of dlg.querySelectorAll('input[type=checkbox]:checked')) {
      const a = db.assets[Number(box.value)];
      if (a) pending.push(a);
    }
    closeModal();
    showPending();
  };

  // ---------------------------------------------------------------------------------------------
  // Projects page

  function projectsPage() {
    const list = db.projects;
    const actions = (list.length >= 2 ? `<input type="search" id="findProject" placeholder="搜索项目" oninput="findProjects(this.value)">` : '') + btn('新建项目', 'go(0)', 'accent', 'Plus');
    let body;
    if (!list.length) {
      body = boilEmptyState('还没有项目', '添加或拖入视频文件，即可开始本地剪辑。', { actionHtml: btn('开始剪辑', 'go(0)', 'accent') });
    } else {
      const dates = [];
      for (const p of list) if (!dates.includes(p.date)) dates.push(p.date);
      body = dates
        .map((date) => {
          const cards = list
            .map((p, i) => [p, i])
            .filter(([p]) => p.date === date)
            .map(([p, i]) => projectCard(p, i))
            .join('');
          return `<section class="date-group"><h3>${esc(date)}</h3><div class="cards">${cards}</div></section>`;
        })
        .join('');
      body += `<div id="noMatch" hidden>${boilEmptyState('没有找到匹配的项目', '试试换个关键词，或清空搜索框查看全部项目。')}</div>`;
    }
    main.innerHTML = head('项目', '保存在此设备，清除应用数据会移除本地工程。', actions) + body;
    hydrate();
  }

  function projectCard(p, i) {
    const clip = asList(p.clips)[0];
    const thumb = clip ? `<video muted preload="metadata" data-media="${esc(clip.id)}" data-t="${esc(clip.start || 0)}"></video>` : '';
    return `<article class="project-card panel" data-i="${i}" data-name="${esc(String(p.name || '').toLowerCase())}">
  <button type="button" class="tile" onclick="openEditor(${i})">${thumb}</button>
  <div class="between"><b class="cut">${esc(p.name)}</b><button type="button" class="icon-btn small" title="项目管理" onclick="projectMenu(${i})">•••</button></div>
  <div class="muted small">${asList(p.clips).length} 个片段 · <span class="status"></span></div>
</article>`;
  }

  // Loads thumbnails of the media tiles on the page, then the projects' media status.
  window.hydrate = async function hydrate() {
    const at = seq;
    for (const el of [...main.querySelectorAll('[data-media]')]) {
      if (!el.isConnected || at !== seq) continue;
      const url = await mediaURL(el.dataset.media);
      if (!url) continue;
      if (!el.isConnected || at !== seq) {
        if (url.startsWith('blob:')) URL.revokeObjectURL(url);
        continue;
      }
      const t = Number(el.dataset.t);
      el.setAttribute('src', el.dataset.t !== undefined && t > 0 ? url + '#t=' + t : url);
    }
    // A status that cannot be read leaves the cards without one; the editor reports missing media.
    if (at === seq && page === 1) await markStatus().catch(() => {});
  };

  window.findProjects = function findProjects(query) {
    const q = String(query).trim().toLowerCase();
    let any = false;
    for (const group of main.querySelectorAll('.date-group')) {
      let shown = 0;
      for (const card of group.querySelectorAll('.project-card')) {
        const hit = card.dataset.name.includes(q);
        card.hidden = !hit;
        if (hit) shown++;
      }
      group.hidden = shown === 0;
      if (shown) any = true;
    }
    const none = $('noMatch');
    if (none) none.hidden = any;
  };

  window.projectMenu = function projectMenu(i) {
    const p = db.projects[i];
    if (!p) return;
    modal(
      '项目管理',
      `<div class="stack"><input id="projectName" value="${esc(p.name)}">` +
        bar(btn('复制项目', `copyProject(${i})`, 'outline') + btn('删除项目', `askDelete(${i})`, 'outline'), btn('保存名称', `renameProject(${i})`, 'accent')) +
        '</div>',
    );
  };

  window.renameProject = function renameProject(i) {
    const p = db.projects[i];
    const field = $('projectName');
    if (!p || !field) return;
    const name = field.value.trim();
    if (name) p.name = name;
    save();
    go(1);
  };

  const LIVE_TASK = ['submitting', 'running', 'unknown'];

  window.copyProject = function copyProject(i) {
    const p = db.projects[i];
    if (!p) return;
    const copy = JSON.parse(JSON.stringify(p));
    copy.id = uuid();
    copy.name = p.name + ' 副本';
    copy.date = today();
    copy.chat = asList(copy.chat).filter((m) => !(m && m.task && LIVE_TASK.includes(m.task.status)) && !(m && m.gen && m.gen.state === 'pending'));
    db.projects.unshift(copy);
    save();
    go(1);
  };

  window.askDelete = function askDelete(i) {
    const p = db.projects[i];
    if (!p) return;
    modal('删除项目', `<p>删除「${esc(p.name)}」后无法恢复。用到的视频和音乐仍保留在素材库。</p>` + bar('', btn('取消', 'closeModal()', 'outline') + btn('删除', `deleteProject(${i})`, 'accent danger')));
  };

  window.deleteProject = function deleteProject(i) {
    const p = db.projects[i];
    if (!p) return;
    db.projects.splice(i, 1);
    if (typeof forgetTasks === 'function') forgetTasks(asList(p.chat));
    save();
    go(1);
  };

  // ---------------------------------------------------------------------------------------------
  // Asset library

  function assetAction(k) {
    return (k >= 4 ? '导入' : '新建') + ASSET_KINDS[k];
  }

  function library() {
    const tabs = '<div class="tab">' + ASSET_TABS.map((k) => `<button type="button"${k === kind ? ' class="on"' : ''} onclick="setKind(${k})">${esc(ASSET_KINDS[k])}</button>`).join('') + '</div>';
    const recs = db.assets.map((a, i) => [a, i]).filter(([a]) => a.kind === kind);
    const action = assetAction(kind);
    let body;
    if (recs.length) {
      body =
        '<div class="cards">' +
        `<button type="button" class="asset new" onclick="newAsset()"><span class="tile">${ic('Plus', 36)}</span><span>${esc(action)}</span></button>` +
        recs.map(([a, i]) => `<button type="button" class="asset" onclick="openAsset(${i})"><span class="tile">${assetThumb(a)}</span><span class="cut">${esc(a.name)}</span></button>`).join('') +
        '</div>';
    } else {
      const sub = kind === 4 ? '项目中添加的视频也会自动保存在这里。' : '上传并保存后，在剪辑与对话中可随时选用。';
      body = boilEmptyState('还没有' + ASSET_KINDS[kind] + '素材', sub, { actionHtml: btn(esc(action), 'newAsset()', 'accent', 'Plus') });
    }
    main.innerHTML = head('素材库', '在这里管理视频、音乐和创作素材，新建项目时可直接选用。') + tabs + body;
    hydrate();
  }

  function assetThumb(a) {
    if (soundKind(a.kind)) return ic('Music', 36);
    if (a.kind === 4) return `<video muted preload="metadata" data-media="${esc(a.id)}"></video>`;
    return `<img alt="" data-media="${esc(a.id)}">`;
  }

  window.setKind = function setKind(k) {
    kind = k;
    go(2);
  };

  window.newAsset = function newAsset() {
    const accept = soundKind(kind) ? 'audio/*' : kind === 4 ? 'video/*' : 'image/*';
    modal(
      assetAction(kind),
      `<div class="stack"><input type="file" id="assetFile" accept="${accept}"><input id="assetName" placeholder="名称">` + bar('', btn('保存', `saveAsset(${kind})`, 'accent')) + '</div>',
    );
  };

  window.saveAsset = async function saveAsset(k) {
    const file = $('assetFile') && $('assetFile').files[0];
    if (!file) return;
    const name = $('assetName').value.trim();
    const rec = { kind: k, id: uuid(), name: name || file.name };
    if (k === 4) rec.d = await videoLength(file);
    await putMedia(rec.id, file);
    db.assets.unshift(rec);
    save();
    go(2);
  };

  window.openAsset = async function openAsset(i) {
    const a = db.assets[i];
    if (!a) return;
    const url = await mediaURL(a.id);
    if (!url) {
      modal(a.name, '<p>素材原片缺失，请重新导入。</p>');
      return;
    }
    let player;
    if (soundKind(a.kind)) player = `<audio controls src="${esc(url)}"></audio>`;
    else if (a.kind === 4) player = `<video controls class="full" src="${esc(url)}"></video>`;
    else player = `<img class="full" alt="" src="${esc(url)}">`;
    modal(a.name, player);
    if (url.startsWith('blob:') && !soundKind(a.kind) && a.kind !== 4) {
      // An image keeps no media element to release it later: let go once it has been decoded.
      const img = dlg.querySelector('img');
      if (img) img.addEventListener('load', () => URL.revokeObjectURL(url), { once: true });
    }
  };

  // ---------------------------------------------------------------------------------------------
  // Reminders

  function reminders() {
    const tasks = db.tasks;
    let body;
    if (tasks.length) {
      body = tasks
        .map((t, i) => `<div class="panel">${bar(`${ic('Clock3')}<span>${esc('数据复盘 · ' + String(t.time).replace('T', ' ') + (t.done ? ' · 已提醒' : ''))}</span>`, btn('删除', `deleteReminder(${i})`, 'outline small', 'Trash2'))}</div>`)
        .join('');
      body = `<div class="stack">${body}</div>`;
    } else {
      body = boilEmptyState('还没有定时提醒', '添加本地数据复盘提醒，打开工作台时按时弹出提示。', { actionHtml: btn('添加第一条提醒', 'newReminder()', 'accent', 'Plus') });
    }
    main.innerHTML = head('定时任务', '仅在工作台打开时提醒查看数据，不会操作平台账号。', btn('新建提醒', 'newReminder()', 'accent', 'Plus')) + body;
  }

  window.newReminder = function newReminder() {
    modal('数据复盘提醒', `<div class="stack"><input type="datetime-local" id="taskTime">` + bar('', btn('保存', 'saveReminder()', 'accent')) + '</div>');
  };

  window.saveReminder = function saveReminder() {
    const field = $('taskTime');
    if (!field || !field.value) return;
    db.tasks.push({ time: field.value });
    save();
    go(3);
  };

  window.deleteReminder = function deleteReminder(i) {
    db.tasks.splice(i, 1);
    save();
    reminders();
  };

  function checkReminders() {
    // A reminder taken from the local copy while the store still loads would be marked in a document
    // about to be replaced, and saved over the local copy.
    if (!bootDone || dlg.open) return;
    const now = Date.now();
    const due = db.tasks.find((t) => !t.done && typeof t.time === 'string' && new Date(t.time).getTime() <= now);
    if (!due) return;
    due.done = true;
    save();
    if (page === 3) reminders();
    modal('该查看作品数据了', bar('', btn('打开看板', 'go(4)', 'accent', 'ChartColumn')));
  }

  // ---------------------------------------------------------------------------------------------
  // Page-wide handlers and start-up

  window.addEventListener('unhandledrejection', (e) => {
    const r = e.reason;
    let text = '';
    if (r && typeof r.message === 'string' && r.message) text = r.message;
    else if (typeof r === 'string' && r) text = r;
    alert(text || '操作失败，请检查本地存储');
  });

  // A file dropped outside a drop zone must not make the web view open it in place of the page.
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', (e) => e.preventDefault());

  setInterval(checkReminders, 5000);

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot, { once: true });
  else boot();
})();

// The page: store document, store client, HTML builders, dialog, sidebar, side pages, project creation, editor with
// history and versions, canvas preview, MP4 and SRT export, the sample dashboard and connectors. Private helpers
// live in the one function scope below.
// Provides: db, useStore, saving, dirty, bootDone, current, selected, tabIndex, mediaTab, mediaView, mediaFilter,
//   setSelected, setTabIndex,
//   mediaSort, mediaSelectedKey, previewZoom, previewVolume, workspaceCompact, editorToggles, playing, previewAudio,
//   page, seq, pending, kind, dlg, main, nav, HISTORY_MAX, CHAT_MAX, CAPTION_MAX, MARKER_LABEL_MAX, MUSIC_VOLUME,
//   uuid, today, lo, hi, lengthOf, offsetOf, tracksOf, mediaIds, materials, capPos, withDefaults, bridge,
//   backend, errText, saveDB, save, flushDB, loadDB, idbMedia, idbHas, putMedia, mediaURL, mediaBlob, hasMedia,
//   migrateMedia, checkProject, showIssues, markStatus, examples, boot, videoLength, ingest, $, esc, ic, btn, bar, head, fmt,
//   releaseMedia, modal, workModal, closeModal, download, go, openEditor, useExample, addPicked, videosIn, dropZone, dropHome,
//   showPending, dropPending, pickVideos, takeVideos, hydrate, findProjects, projectMenu, renameProject, copyProject,
//   askDelete, deleteProject, setKind, newAsset, saveAsset, openAsset, newReminder, saveReminder, deleteReminder, rule,
//   create, appendClips, snapshot, remember, restore, undo, redo, syncLine, line, redraw, edit, inspector, prop, reorder,
//   move, dropClip, removeClip, pickCard, removePicked, split, flipVertical, toggleMute, setMusicVolume, removeMusic,
//   pickMusic, useMusic, addMusic, openHistoryDialog, restoreHistory, toggleAdvanced, renameCurrent, newLineDialog,
//   quickAction, useChip, sendComposer, showInfo, openExport, toggleWorkspace, flipToggle, showForm, setMediaTab,
//   cycleMediaFilter, setMediaView, setThumbSize, sortMedia, findMedia, setPreviewVolume, setPreviewZoom,
//   toggleFullScreen, paint, drawCaption, missingFrame, crossable, readVideo, updateTime, focusClip, showClip, seekTo,
//   stopPreview, togglePreview, play, mediaPath, captionPath, exportVideo, exportSubtitles, dashboard, connections,
//   choose, draw, order, review, csv, dashSearch, dashWindow, dashMore
// Relies on: icons (icons), orvaneLogo, boilUnderline, boilCornerMarks, boilEmptyState, boilRenderBadge (brand),
//   layerPick, morePicks, refreshTimeline, movePlayhead, syncLayers, drawLayers, layerVideos, pauseLayers,
//   resetLayers, layerSpec, layerMedia, addLayer, detachSelectedClip (tracks), studioPanel, captionOptions, reviewCaptions, editMarker,
//   exportStill (studio), exportOptions, timelineSrt, importSubtitles (edit-tools), chatHTML, say, aiReady, homeSend,
//   showHomeChat, aiStatus, toggleGenerationMenu, homeGoal, homeChat (assistant), renderGen, composerSend, resumeTasks,
//   setLayerPick (tracks), setHomeGoal, STORAGE_KEYS, aiLabel (assistant),
//   forgetTasks, takeHomeTasks (generate), membership, recharge, settings
//
// The other scripts' functions are called by their own names: the page always loads all of them.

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

// The editor: the open project (or null), the selected clip's position and the inspector tab; the
// media panel's tab, view, filter, sort and picked media id; the preview's zoom and volume; the
// compact layout and the timeline head's toggles. None of it is saved.
let current = null;
let selected = 0;
let tabIndex = 0;
let mediaTab = 0;
let mediaView = 'grid';
let mediaFilter = '全部';
let mediaSort = '默认';
let mediaSelectedKey = null;
let previewZoom = 1;
let previewVolume = 1;
let workspaceCompact = false;
let editorToggles = { snap: true, scrub: true, magnet: true, link: true, axis: false, voice: false, captions: false };

// The assistant moves the selection and the inspector tab as its operations say.
function setSelected(k) {
  selected = k;
}
function setTabIndex(n) {
  tabIndex = n;
}

// Continuous preview: running or not, and its audio context.
let playing = false;
let previewAudio = null;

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

(() => {
  // ---------------------------------------------------------------------------------------------
  // Store document and records

  // Reads a list field that may come back as null or something else: anything but an array is empty.
  function asList(v) {
    return Array.isArray(v) ? v : [];
  }

  function isRecord(v) {
    return !!v && typeof v === 'object' && !Array.isArray(v);
  }

  // A store document always holds the three lists, and only objects as projects. Every project is
  // repaired as it is read (repairProject); a repaired one is due for saving, so that the store
  // gets the repaired form with the next save.
  function normalDB(v) {
    const o = isRecord(v) ? v : {};
    const d = {
      projects: asList(o.projects).filter(isRecord),
      assets: asList(o.assets).filter(isRecord),
      tasks: asList(o.tasks).filter(isRecord),
    };
    for (const p of d.projects) if (repairProject(p, d.assets)) dirty = true;
    return d;
  }

  // ---------------------------------------------------------------------------------------------
  // Repairing stored projects. A project file may have been damaged outside the page (by hand, by
  // another program, by a broken disk) and the editor reads its records everywhere without checks,
  // so a single bad entry would stop start-up at every reload. The repair follows the records' own
  // shapes: list entries that are not objects are dropped, a time that is not a finite number
  // counts as absent, and a clip gets the defaults the main track reads directly. Finite times are
  // kept as they are, however large: checkProject reports those that do not fit their source.

  const time = (v) => typeof v === 'number' && Number.isFinite(v);

  // Keeps the record entries of a list field; a field that is not a list becomes empty. Answers
  // whether anything changed.
  function keepRecords(o, key) {
    if (o[key] === undefined) return false;
    const all = asList(o[key]);
    const kept = all.filter(isRecord);
    if (kept.length === all.length && all === o[key]) return false;
    o[key] = kept;
    return true;
  }

  // Removes the named fields whose value is not a time; answers whether any was removed.
  function dropBadTimes(o, keys) {
    let changed = false;
    for (const k of keys) {
      if (o[k] !== undefined && !time(o[k])) {
        delete o[k];
        changed = true;
      }
    }
    return changed;
  }

  // A clip's source duration when its own is lost: what the project's media list or the library
  // knows of that source, else the furthest point the clip itself names, else nothing at all.
  function lostDuration(c, sources) {
    const m = sources.find((e) => isRecord(e) && e.id === c.id && time(e.d) && e.d >= 0);
    if (m) return m.d;
    return Math.max(0, ...[c.end, c.out0, c.start].filter(time));
  }

  function repairClip(c, sources) {
    let changed = dropBadTimes(c, ['d', 'start', 'end', 'in0', 'out0']);
    if (!time(c.d)) {
      c.d = lostDuration(c, sources);
      changed = true;
    }
    if (!time(c.start)) {
      c.start = 0;
      changed = true;
    }
    if (!time(c.end)) {
      c.end = c.d;
      changed = true;
    }
    return changed;
  }

  // The fields a project shares with its timeline versions and undo snapshots: the main track, the
  // tracks with their items, the markers and the music. `sources` are the media records known to
  // the project and the library (entries with "id" and "d").
  function repairCut(cut, sources) {
    let changed = keepRecords(cut, 'clips');
    for (const c of asList(cut.clips)) if (repairClip(c, sources)) changed = true;
    if (keepRecords(cut, 'tracks')) changed = true;
    for (const t of asList(cut.tracks)) {
      if (keepRecords(t, 'items')) changed = true;
      for (const it of asList(t.items)) if (dropBadTimes(it, ['d', 'at', 'start', 'end'])) changed = true;
    }
    if (keepRecords(cut, 'markers')) changed = true;
    let moved = false;
    for (const m of asList(cut.markers)) {
      if (!time(m.at)) {
        // A marker is nothing without its place: the start of the film keeps it and its label.
        m.at = 0;
        moved = true;
      }
    }
    if (moved) cut.markers.sort((x, y) => x.at - y.at);
    if (cut.music !== undefined && cut.music !== null && !isRecord(cut.music)) {
      cut.music = null;
      changed = true;
    }
    return changed || moved;
  }

  // Repairs one stored project and each of its timeline versions in place; answers whether anything
  // changed. A version that is not an object is dropped and the index of the version being edited
  // follows its entry; when that entry itself is lost it is made again from the project's fields,
  // which hold the version being edited.
  function repairProject(p, assets) {
    const sources = [...asList(p.media), ...asList(assets)];
    let changed = repairCut(p, sources);
    if (!Array.isArray(p.lines)) return changed;
    const editing = Number.isInteger(p.line) ? p.line : 0;
    let line = editing;
    const lines = [];
    p.lines.forEach((v, k) => {
      if (k === editing) line = lines.length;
      if (isRecord(v)) {
        if (repairCut(v, sources)) changed = true;
        lines.push(v);
      } else if (k === editing) {
        lines.push({ clips: p.clips, mute: p.mute, vertical: p.vertical, music: p.music, note: p.note, tracks: p.tracks, markers: p.markers });
      }
    });
    if (lines.length !== p.lines.length || p.lines.some((v, k) => v !== lines[k])) {
      p.lines = lines;
      if (Number.isInteger(p.line)) p.line = line;
      changed = true;
    }
    return changed;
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
        if (readLocal(STORAGE_KEYS.broken) === null) window.localStorage.setItem(STORAGE_KEYS.broken, text);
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
      // Only well-formed shots go to the check, which refuses the whole plan for one bad value; its
      // positions count the shots sent and are turned back into clip positions.
      const sent = [];
      const shots = [];
      clips.forEach((c, k) => {
        const shot = isRecord(c) ? [c.id, time(c.start) ? c.start : 0, time(c.end) ? c.end : c.d] : [];
        if (typeof shot[0] === 'string' && time(shot[1]) && time(shot[2])) {
          sent.push(k);
          shots.push(shot);
        }
      });
      const assets = clips.filter((c) => isRecord(c) && typeof c.id === 'string' && found.has(c.id) && time(c.d)).map((c) => [c.id, c.d]);
      issues = asList(await backend('check_plan', { prompt: p.note || '', shots, assets }));
      issues = issues.map((x) => (Array.isArray(x) && typeof x[0] === 'number' ? [sent[x[0]], x[1]] : x));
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
    if (brokenLocalCopy && !useStore) warnings.push('浏览器缓存中的项目数据无法读取，已另存为 ' + STORAGE_KEYS.broken + '，本次从空白开始。');
    if (useStore) {
      try {
        warnings.push(...(await migrateMedia()));
      } catch (e) {
        closeModal();
        warnings.push('检查素材时出错，旧素材暂时没有移到项目目录：' + errText(e));
      }
    }
    const first = db.projects[0];
    if (first && asList(first.clips).length) edit(0);
    else go(db.projects.length ? 1 : 0);
    bootDone = true;
    resumeTasks();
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
        releaseMedia(v);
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

  // Escapes for both text and double- or single-quoted attributes. Most texts need none, and a
  // long project's rebuild escapes thousands of them: those are answered after one look.
  const ESCAPED = /[&<>"']/;
  window.esc = function esc(v) {
    if (v === null || v === undefined) return '';
    const text = String(v);
    if (!ESCAPED.test(text)) return text;
    return text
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

  // Lets go of the media under root, or of root itself: pauses them, revokes their blob addresses
  // (pictures shown from blob addresses, library thumbnails in fallback mode, hold their file in
  // memory the same way) and empties them: a video or audio element keeps its player, decoder and
  // buffers until it is collected, which a page with a small script heap may put off for a long
  // time. Canvases give back their pixels. Called when what root shows is being replaced or thrown
  // away, so none of it is shown again.
  window.releaseMedia = function releaseMedia(root) {
    if (!root) return;
    const els = root.matches('video, audio, img, canvas') ? [root] : root.querySelectorAll('video, audio, img, canvas');
    for (const m of els) {
      if (m.tagName === 'CANVAS') {
        m.width = 0;
        m.height = 0;
        continue;
      }
      try {
        if (typeof m.pause === 'function' && !m.paused) m.pause();
      } catch (e) {
        // A media element that never loaded has nothing to pause.
      }
      const src = m.getAttribute('src') || '';
      if (src.startsWith('blob:')) URL.revokeObjectURL(src.split('#')[0]);
      m.removeAttribute('src');
      if (m.tagName !== 'IMG' && m.networkState !== HTMLMediaElement.NETWORK_EMPTY) m.load();
    }
  };

  // Work the user started in the dialog (an export, a recording, a shot job) keeps it until the
  // work ends: a page rebuild or another dialog leaves it in place, so only its own controls end
  // that work. Holds the running work's mark, or null.
  let dialogWork = null;

  window.modal = function modal(title, body) {
    if (dialogWork) return;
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

  // A saved path for the "导出完成" dialog: one unbreakable piece per folder and one for the file
  // name, so a long path wraps only after a "/" and never inside the name or its extension.
  function pathHTML(path) {
    const parts = String(path).split('/');
    const name = parts.pop();
    return parts.map((dir) => `<span>${esc(dir)}/</span><wbr>`).join('') + `<span>${esc(name)}</span>`;
  }

  // Opens the dialog of work the user started and holds it (above). Its close button, a 取消 that
  // closes the dialog and Escape end the hold and call onCancel. Answers the function the work
  // calls when it ends, before it shows its result; null when other work holds the dialog, which
  // then stays as it is.
  window.workModal = function workModal(title, body, onCancel) {
    if (dialogWork) return null;
    modal(title, body);
    const mark = {};
    dialogWork = mark;
    const end = () => {
      if (dialogWork === mark) dialogWork = null;
      dlg.removeEventListener('close', closed);
    };
    // The close event arrives after the dialog closed; one left over from an earlier dialog finds
    // this one open and is not a cancel.
    function closed() {
      if (dlg.open) return;
      end();
      if (onCancel) onCancel();
    }
    dlg.addEventListener('close', closed);
    return end;
  };

  window.download = async function download(blob, name) {
    const dot = String(name).lastIndexOf('.');
    const ext = dot >= 0 ? String(name).slice(dot + 1) : '';
    const path = await backend('export_file', await blobBytes(blob), { 'x-extension': ext });
    modal('导出完成', `<p class="path">${pathHTML(path)}</p>`);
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
  // What the sidebar was last drawn from: every edit passes through go(), and the sidebar rarely
  // changes then, so an unchanged one is left alone (a new one would have the page restyled).
  let sideDrawn = '';

  function sidebar() {
    const side = $('side');
    const links = nav
      .map((label, n) => `<button type="button" class="nav${n === page ? ' on' : ''}" title="${esc(label)}" onclick="go(${n})">${ic(NAV_ICONS[n])}<span class="label">${esc(label)}</span></button>`)
      .join('');
    const recent = db.projects
      .slice(0, 6)
      .map((p, i) => `<button type="button" class="recent cut" title="${esc(p.name)}" onclick="openEditor(${i})"><span class="label cut">${esc(p.name)}</span></button>`)
      .join('');
    // The logos differ only by their gradients' fresh ids: the links and the recent projects decide.
    const drawn = links + recent;
    if (drawn === sideDrawn && side.firstElementChild) return;
    side.innerHTML =
      `<div class="brand">${orvaneLogo(28, { variant: 'badge', boil: 'hover' })}<span class="label"><b>澜岑</b> <small>Orvane</small></span></div>` +
      `<nav>${links}</nav>` +
      (recent ? `<div class="side-label label">最近</div><div class="recents">${recent}</div>` : `<div class="side-label label">最近</div>`) +
      `<footer class="side-foot">${orvaneLogo(20, { variant: 'badge' })}<span class="label">澜岑 Orvane <small>本地版</small></span></footer>`;
    sideDrawn = drawn;
  }

  function renderPage(n) {
    switch (n) {
      case 0: return home();
      case 1: return projectsPage();
      case 2: return library();
      case 3: return reminders();
      case 4: return dashboard();
      case 5: return connections();
      case 6: return membership();
      case 7: return recharge();
      case 8: return settings();
    }
    // A page whose script has not arrived yet shows its head only.
    main.className = '';
    main.innerHTML = head(nav[n] || '', '');
  }

  window.go = function go(n) {
    stopPreview();
    seq++;
    releaseMedia(main);
    page = n;
    if (!dialogWork) closeModal();
    sidebar();
    // The editor replaces the projects page at once: no need to build it first. It sets the page's
    // class itself, so a redraw leaves the styles of its kept lists untouched.
    if (!opening) {
      main.className = '';
      renderPage(n);
    }
    // A rebuild of the editor that found the page at the top skips the reset: a scroll write costs a
    // layout of the whole page.
    if (opening !== 'top') {
      main.scrollTop = 0;
      if (document.scrollingElement) document.scrollingElement.scrollTop = 0;
    }
  };

  window.openEditor = function openEditor(i, j) {
    edit(i, j === undefined ? 0 : j);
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
        <button type="button" id="generationMode" class="outline small" title="切换模式" onclick="toggleGenerationMenu()">${ic('Sparkles')}Agent${ic('ChevronDown', 14)}</button>
      </div>
      <div class="row">
        <span id="aiState" class="muted"></span>
        <span id="genCost" class="orange small"></span>
        <button type="button" class="send accent" title="发送" onclick="homeSend()">${ic('ArrowUp')}</button>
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
        homeSend();
      }
    });
    dropZone($('drop'), dropHome);
    showPending();
    showHomeChat();
    aiStatus();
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
    renderGen();
    const goal = homeGoal;
    const chat = homeChat;
    if (pending.length && goal) {
      const last = chat[chat.length - 1];
      if (!(last && last.ready)) {
        chat.push({ role: 'bot', text: '已加 ' + pending.length + ' 个视频。点发送就按「' + goal + '」开始剪，也可以先补充要求。', ready: true });
        showHomeChat();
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
      if (!el.isConnected || seq !== at) continue;
      const url = await mediaURL(el.dataset.media);
      if (!url) continue;
      if (!el.isConnected || seq !== at) {
        if (url.startsWith('blob:')) URL.revokeObjectURL(url);
        continue;
      }
      const t = Number(el.dataset.t);
      el.setAttribute('src', el.dataset.t !== undefined && t > 0 ? url + '#t=' + t : url);
    }
    // A status that cannot be read leaves the cards without one; the editor reports missing media.
    if (seq === at && page === 1) await markStatus().catch(() => {});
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
    forgetTasks(asList(p.chat));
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
  // Project creation and import

  // Plans the clips' lengths from the request and takes its ratio and sound words. The project is
  // changed only once the planner has answered, so a failed plan leaves it as it was.
  window.rule = async function rule(p, s) {
    const text = String(s || '');
    const clips = asList(p.clips);
    const lengths = asList(await backend('plan_clips', { prompt: text, durations: clips.map((c) => hi(c) - lo(c)) }));
    if (text.includes('竖屏')) p.vertical = true;
    else if (text.includes('横屏')) p.vertical = false;
    if (text.includes('静音')) p.mute = true;
    else if (text.includes('原声')) p.mute = false;
    clips.forEach((c, i) => {
      c.start = lo(c);
      c.end = lo(c) + (Number(lengths[i]) || 0);
    });
  };

  // The name without its last extension: "a.b.mp4" -> "a.b"; a name without a dot stays.
  function baseName(name) {
    const n = String(name || '');
    const dot = n.lastIndexOf('.');
    return dot > 0 ? n.slice(0, dot) : n;
  }

  window.create = async function create(t) {
    const field = $('prompt');
    const typed = t === undefined ? (field ? field.value.trim() : '') : String(t);
    const s = [homeGoal, typed].filter(Boolean).join('，');
    if (!pending.length) {
      homeSend();
      return;
    }
    const entries = pending.slice();
    const clips = await ingest(entries);
    const p = { id: uuid(), name: baseName(entries[0].name), date: today(), note: s, clips, media: clips.map((c) => ({ id: c.id, name: c.name, d: c.d })) };
    const assistant = s !== '' && aiReady();
    // Plan before anything is consumed: a failed plan keeps the gathered videos and the home chat.
    if (!assistant) await rule(p, s);
    const issues = assistant ? [] : await checkProject(p);
    pending = [];
    setHomeGoal('');
    const chat = homeChat;
    // The generation script also keeps the home tasks in local storage; taking them through it
    // clears that copy too, so a restart does not bring the moved tasks back to the home chat.
    const moved = takeHomeTasks();
    chat.length = 0;
    p.chat = moved;
    if (!assistant) {
      if (s) p.chat.push({ role: 'user', text: s });
      const total = clips.reduce((sum, c) => sum + lengthOf(c), 0);
      const lines = ['已导入 ' + clips.length + ' 段素材，剪成 ' + total.toFixed(1) + ' 秒', ...issues.filter((x) => x[0] === null || x[0] === undefined).map((x) => String(x[1])), '接下来可以直接说想怎么改，例如「删掉第 2 段」「第 1 段字幕：欢迎光临」「开头剪掉 2 秒」'];
      p.chat.push({ role: 'bot', text: lines.join('\n') });
    }
    db.projects.unshift(p);
    save();
    tabIndex = 0;
    edit(0, 0);
    if (assistant) say(s, { first: true });
  };

  window.appendClips = async function appendClips(entries) {
    const p = current;
    const list = asList(entries);
    if (!p || !list.length) return;
    const clips = await ingest(list);
    if (current !== p || !editorShown() || !clips.length) return;
    remember();
    const media = materials(p);
    for (const c of clips) media.push({ id: c.id, name: c.name, d: c.d });
    const first = p.clips.length;
    p.clips.push(...clips);
    redraw(first);
  };

  // ---------------------------------------------------------------------------------------------
  // Editor page and history

  // Set while edit() switches pages, so that go() leaves out the projects page it would throw away.
  let opening = false;
  let thumbSize = 108;
  let captionStep = false; // the caption field was focused and has taken no undo step yet

  function editorShown() {
    return page === 1 && main.classList.contains('editor-page') && !!$('screen');
  }

  // Hours, minutes and seconds of a time in seconds.
  function clock(t) {
    const s = Math.max(0, Math.floor(Number(t) || 0));
    const two = (n) => String(n).padStart(2, '0');
    return two(Math.floor(s / 3600)) + ':' + two(Math.floor(s / 60) % 60) + ':' + two(s % 60);
  }

  function totalOf(p) {
    return asList(p && p.clips).reduce((sum, c) => sum + lengthOf(c), 0);
  }

  window.snapshot = function snapshot() {
    const p = current;
    return JSON.stringify([p.clips, p.vertical, p.mute, p.note, p.music, p.tracks, p.markers || []]);
  };

  window.remember = function remember() {
    const p = current;
    if (!Array.isArray(p.history)) p.history = [];
    p.history.push(snapshot());
    while (p.history.length > HISTORY_MAX) p.history.shift();
    p.future = [];
  };

  window.restore = function restore(text) {
    const p = current;
    const [clips, vertical, mute, note, music, tracks, markers] = JSON.parse(text);
    Object.assign(p, { clips, vertical, mute, note, music });
    p.tracks = Array.isArray(tracks) ? tracks : [];
    p.markers = Array.isArray(markers) ? markers : [];
    // Snapshots are stored with the project and may be as damaged as it was.
    if (!Array.isArray(p.clips)) p.clips = [];
    repairCut(p, [...asList(p.media), ...db.assets]);
    if (!pickedItem(p)) clearPicks();
    selected = Math.max(0, Math.min(selected, p.clips.length - 1));
    redraw(selected);
  };

  // The track item the timeline's selection points at, or none. The selection belongs to the
  // timeline script.
  function pickedItem(p) {
    const pick = Array.isArray(layerPick) ? layerPick : null;
    const t = pick ? asList(p.tracks)[pick[0]] : null;
    return t ? asList(t.items)[pick[1]] : undefined;
  }

  function clearPicks() {
    setLayerPick(null);
    morePicks.clear();
  }

  window.undo = function undo() {
    const p = current;
    if (!p || !asList(p.history).length) return;
    if (!Array.isArray(p.future)) p.future = [];
    p.future.push(snapshot());
    restore(p.history.pop());
  };

  window.redo = function redo() {
    const p = current;
    if (!p || !asList(p.future).length) return;
    p.history.push(snapshot());
    restore(p.future.pop());
  };

  window.syncLine = function syncLine() {
    const p = current;
    if (!p || !Array.isArray(p.lines)) return;
    if (!Array.isArray(p.markers)) p.markers = [];
    p.lines[p.line] = { clips: p.clips, mute: p.mute, vertical: p.vertical, music: p.music, note: p.note, tracks: p.tracks, markers: p.markers };
  };

  window.line = function line(n) {
    const p = current;
    if (!p || n === p.line || n < 0 || n > p.lines.length) return;
    syncLine();
    if (n === p.lines.length) p.lines.push(JSON.parse(JSON.stringify(p.lines[p.line])));
    p.line = n;
    const v = JSON.parse(JSON.stringify(p.lines[n]));
    Object.assign(p, { music: null, mute: false, vertical: false, note: '', tracks: [], markers: [] });
    for (const k of ['clips', 'mute', 'vertical', 'music', 'note', 'tracks', 'markers']) if (v[k] !== undefined && v[k] !== null) p[k] = v[k];
    if (!Array.isArray(p.clips)) p.clips = [];
    p.history = [];
    p.future = [];
    clearPicks();
    // The version being edited shares the project's arrays again.
    syncLine();
    redraw(0);
  };

  window.redraw = function redraw(j) {
    const k = j === undefined ? 0 : j;
    const slider = $('seek');
    const at = slider ? Number(slider.value) : NaN;
    syncLine();
    save();
    const i = db.projects.indexOf(current);
    if (i < 0) return;
    // The playhead stays where it was when it lies inside the clip shown.
    const c = current.clips[k];
    const begin = c ? offsetOf(k) : 0;
    const keep = c && Number.isFinite(at) && at > begin && at < begin + lengthOf(c);
    showEditor(i, k, keep ? c.start + at - begin : undefined);
  };

  window.edit = function edit(i, j) {
    showEditor(i, j);
  };

  // What a rebuild of the same project keeps: the timeline's scroll offsets and the stage's video
  // element, which holds the frame on show and the loaded medium, so the rebuilt preview shows the
  // playhead's frame at once instead of loading the file again. The offsets are read before anything
  // changes (a read after a change costs a layout of the whole editor), and written back only to
  // scrollers the rebuild replaced: a kept one still has them.
  function keptView() {
    const box = $('timeline');
    const tl = $('tl');
    const scrolled = (el) => (el ? { el, at: [el.scrollLeft, el.scrollTop] } : null);
    const kept = { box: scrolled(box), tl: scrolled(tl), top: main.scrollTop === 0 && (!document.scrollingElement || document.scrollingElement.scrollTop === 0) };
    kept.video = $('video');
    if (kept.video) kept.video.remove();
    return kept;
  }

  function restoreView(kept) {
    const fresh = $('video');
    if (kept.video && fresh) {
      kept.video.pause();
      fresh.replaceWith(kept.video);
    }
    for (const [el, was] of [[$('timeline'), kept.box], [$('tl'), kept.tl]]) if (el && was && el !== was.el) [el.scrollLeft, el.scrollTop] = was.at;
  }

  function showEditor(i, j, pos) {
    const p = db.projects[i];
    if (!p) return;
    // A rebuild of the open project keeps the shot strip's, media panel's and timeline's elements
    // where their markup is unchanged (below), so a long project is not parsed and laid out anew.
    const again = p === current && editorShown();
    const kept = again ? keptView() : null;
    opening = kept && kept.top ? 'top' : true;
    try {
      go(1);
    } finally {
      opening = false;
    }
    if (p !== current) {
      resetLayers();
      clearPicks();
    }
    current = p;
    withDefaults(p);
    syncLine();
    const n = p.clips.length;
    selected = Math.max(0, Math.min(Number.isInteger(j) ? j : 0, n - 1));
    main.className = 'editor-page';
    const lists = { strip: stripEntries(), media: mediaEntries() };
    if (!(again && renewEditor(totalOf(p), lists))) buildEditor(totalOf(p), lists);
    wireEditor();
    // The timeline's own redraw also installs its ruler's seek handler.
    refreshTimeline();
    if (kept) restoreView(kept);
    inspector(tabIndex);
    if (n) showClip(selected, pos).catch(() => {});
    else missingFrame($('screen'));
    showIssues().catch(() => {});
    watchThumbs(again);
  }

  const QUICK = [
    ['口播剪辑', ''],
    ['MG动画', ''],
    ['Seedance 2.5', 'PRO'],
    ['音色克隆', 'NEW'],
    ['数字人口播视频', 'NEW'],
    ['社媒账号诊断与选题', ''],
    ['爆款视频复刻', ''],
    ['AI短片工作室', ''],
  ];

  // Information dialogs of buttons that only explain: [title, text].
  const INFO = [
    ['升级 Pro', '本地版已包含完整剪辑、字幕、音频和导出能力。'],
    ['更多功能', '更多 AI 工作流将在本地版本中逐步开放。'],
    ['选择工具', 'A 为选择工具。拖动时间线素材可移动，拖动边缘可裁切。'],
    ['设计风格', '可在素材库中管理项目风格。'],
    ['技能', '可用技能会根据当前项目显示。'],
  ];

  const TOGGLES = [
    ['snap', '吸附'],
    ['scrub', '音频刮擦'],
    ['magnet', '主轨磁吸'],
    ['link', '联动'],
    ['axis', '预览轴'],
    ['voice', '录制旁白'],
  ];

  const FILTERS = ['全部', '视频', '音频'];
  const MEDIA_TABS = ['媒体池', '素材库', '文字稿'];
  const VIEWS = ['grid', 'list', 'thumb'];

  function advanced() {
    return readLocal(STORAGE_KEYS.advanced) === '1';
  }

  function editorHTML(total, lists) {
    const p = current;
    const [cw, ch] = p.vertical ? [720, 1280] : [1280, 720];
    const name = String(p.name || '');
    const quick = QUICK.map(([label, badge], k) => `<button type="button" onclick="quickAction(${k})">${esc(label)}${badge ? `<span class="corner">${badge}</span>` : ''}</button>`).join('');
    const tabs = ['对话', '字幕', '音频', '效果'].map((label, k) => `<button type="button" data-tab="${k}" onclick="inspector(${k})">${label}</button>`).join('');
    return `<header class="ed-topbar">
  <button type="button" class="icon-btn" title="返回项目" onclick="go(1)">${ic('ArrowLeft')}</button>
  <button type="button" class="icon-btn" title="撤销" onclick="undo()">${ic('Undo2')}</button>
  <button type="button" class="icon-btn" title="重做" onclick="redo()">${ic('Redo2')}</button>
  <button type="button" class="icon-btn" title="历史版本" onclick="openHistoryDialog()">${ic('History')}</button>
  <button type="button" id="workspaceToggle" class="icon-btn${workspaceCompact ? ' on' : ''}" title="工作区" aria-pressed="${workspaceCompact}" onclick="toggleWorkspace()">${ic('Shapes')}</button>
  <input id="projectTitle" class="ed-name" value="${esc(name)}" aria-label="项目名称" onchange="renameCurrent(this.value)">
  ${btn('导出', 'openExport()', 'accent small', 'Download')}
  <button type="button" class="ed-upgrade outline small" onclick="showInfo(0)">${ic('Crown')}升级 Pro <small class="orange">圣诞 · 6折</small></button>
</header>
<div class="ed-workspace${workspaceCompact ? ' compact' : ''}">
  <section class="ed-ai-panel">
    <div class="ed-panel-head between"><b>AI</b>${btn('新对话', "inspector(0); $('say').focus()", 'icon-btn small', 'Plus')}</div>
    <div class="ed-ai-body stack">
      <h2>你想对《${esc(name)}》做什么？</h2>
      <div class="ed-quick">${quick}<button type="button" onclick="showInfo(1)">更多</button></div>
      <div class="tab ed-tabs">${tabs}</div>
      <div id="props" class="stack"></div>
    </div>
  </section>
  <section class="ed-media-panel${mediaView === 'list' ? ' ed-media-list' : ''}">
    <div class="ed-media-tabs">${MEDIA_TABS.map((label, k) => `<button type="button"${k === mediaTab ? ' class="on"' : ''} onclick="setMediaTab(${k})">${label}</button>`).join('')}</div>
    <div class="stack ed-media-body">
      <input type="search" id="findMedia" placeholder="搜索素材" oninput="findMedia(this.value)">
      <div class="row">
        ${btn('导入素材', "$('more').click()", 'outline small', 'Upload')}
        ${btn('新建文件夹', 'showForm(0)', 'outline small', 'FolderOpen')}
        ${btn('按类型筛选', 'cycleMediaFilter()', 'outline small', 'Search')}
      </div>
      <div id="mediaStatus" class="muted">${esc(mediaStatusText())}</div>
      <div id="mediaCards" class="stack">${joined(lists.media)}</div>
    </div>
    <div class="ed-media-footer">
      ${btn('删除所选', 'removePicked()', 'icon-btn small', 'Trash2')}
      ${VIEWS.map((v, k) => `<button type="button" class="icon-btn small${v === mediaView ? ' on' : ''}" title="${v}" onclick="setMediaView(${k})">${ic(['Shapes', 'AudioLines', 'Image'][k], 14)}</button>`).join('')}
      <input type="range" min="80" max="180" value="${thumbSize}" class="ed-zoom" oninput="setThumbSize(this.value)">
      ${btn('排序媒体', 'sortMedia()', 'icon-btn small', 'ArrowDown')}
    </div>
  </section>
  <section class="ed-preview-panel">
    <div class="ed-preview-head between"><b>预览</b><div class="row">
      ${btn('保存当前帧', 'exportStill()', 'toolbar-action', 'Image')}
      ${btn('连续预览', 'togglePreview()', 'toolbar-action', 'Play')}
      ${btn('导出视频', 'openExport()', 'toolbar-action', 'Download')}
    </div></div>
    <pre id="issues" class="orange small"></pre>
    <div class="ed-stage">
      <video id="video" playsinline muted preload="auto" hidden></video>
      <canvas id="screen" width="${cw}" height="${ch}" style="transform: scale(${previewZoom})"></canvas>
      <button type="button" class="icon-btn" title="旋转画幅" onclick="flipVertical()">${ic('RotateCw')}</button>
    </div>
    <div class="ed-transport">
      <button type="button" id="toggle" class="icon-btn" title="播放" aria-label="播放" onclick="togglePreview()">${ic('Play')}</button>
      <input type="range" id="seek" min="0" max="${total}" step="0.001" value="0" oninput="seekTo(Number(this.value))">
      <span id="clock" class="ed-clock">${clock(0)} / ${clock(total)}</span>
      <button type="button" class="icon-btn" title="音量" onclick="setPreviewVolume(previewVolume > 0 ? 0 : 100)">${ic('Volume2')}</button>
      <input type="range" id="previewVolume" class="ed-volume" min="0" max="100" value="${Math.round(previewVolume * 100)}" oninput="setPreviewVolume(this.value)">
      <button type="button" class="icon-btn" title="缩小" onclick="setPreviewZoom(previewZoom - 0.1)">${ic('ZoomOut')}</button>
      <input type="range" id="previewZoom" class="ed-zoom" min="80" max="140" value="${Math.round(previewZoom * 100)}" oninput="setPreviewZoom(this.value / 100)">
      <button type="button" class="icon-btn" title="放大" onclick="setPreviewZoom(previewZoom + 0.1)">${ic('ZoomIn')}</button>
      <button type="button" class="icon-btn" title="全屏" onclick="toggleFullScreen()">${ic('Maximize2')}</button>
    </div>
    <div class="ed-shot-strip">${joined(lists.strip)}</div>
    ${p.music ? `<div class="muted small ed-music-line">${esc(p.music.name)} · ${esc(p.music.volume)}%</div>` : ''}
    ${timelineHead()}
    <div id="timeline" class="ed-timeline"></div>
  </section>
</div>
<input type="file" id="more" accept="video/*,.mp4,.mov,.m4v,.webm,.mkv" multiple hidden onchange="appendClips(videosIn(this.files)); this.value = ''">
<input type="file" id="song" accept="audio/*" hidden onchange="addMusic(this.files[0]); this.value = ''">
<input type="file" id="layerFile" multiple hidden onchange="addLayer([...this.files]); this.value = ''">`;
  }

  function timelineHead() {
    const p = current;
    const n = p.clips.length;
    const versions = p.lines.map((_, k) => `<button type="button" class="toolbar-action${k === p.line ? ' on' : ''}" onclick="line(${k})">时间线 ${k + 1}</button>`).join('');
    const toggleButtons = TOGGLES.map(([key, label], k) => `<button type="button" class="ed-toggle${editorToggles[key] ? ' on' : ''}" onclick="flipToggle(${k})">${label}</button>`).join('');
    return `<div class="ed-timeline-head">
  ${btn('新建时间线', 'newLineDialog()', 'toolbar-action', 'Plus')}
  <button type="button" class="toolbar-action" onclick="showInfo(2)">选择 (A) ▾</button>
  <button type="button" class="toolbar-action${advanced() ? ' on' : ''}" onclick="toggleAdvanced()">${advanced() ? '收起精细调整' : '精细调整'}</button>
  ${btn('分割', 'split()', 'toolbar-action', 'Scissors')}
  <button type="button" class="toolbar-action" onclick="detachSelectedClip()">音画分离</button>
  ${selected > 0 ? btn('前移', 'move()', 'toolbar-action') : ''}
  ${n >= 2 ? btn('移除', 'removeClip()', 'toolbar-action', 'Trash2') : ''}
  ${versions}
  ${btn('复制为新版本', 'line(current.lines.length)', 'toolbar-action')}
  ${toggleButtons}
  ${btn('录制设置', 'showForm(2)', 'icon-btn small', 'Settings2')}
  <span class="row">
    <button type="button" class="icon-btn" title="播放" onclick="togglePreview()">${ic('Play')}</button>
    <span id="headClock" class="ed-clock">${clock(0)} / ${clock(totalOf(p))}</span>
    <button type="button" class="ed-toggle${editorToggles.captions ? ' on' : ''}" onclick="flipToggle(6)">${ic('Type', 14)}</button>
    ${btn('字幕预设', 'showForm(1)', 'toolbar-action')}
    <button type="button" class="icon-btn" title="全屏" onclick="toggleFullScreen()">${ic('Maximize2')}</button>
  </span>
</div>`;
  }

  // A card's thumbnail starts as an empty slot: a video element costs far more to make than the
  // rest of a card, so on a long project only the cards near the view get one.
  function clipThumb(c) {
    return `<i class="thumb-slot" data-clip="${esc(c.id)}" data-t="${esc(typeof c.start === 'number' ? c.start : 0)}"></i>`;
  }

  function thumbVideo(slot) {
    const v = document.createElement('video');
    v.muted = true;
    v.preload = 'metadata';
    v.dataset.media = slot.dataset.clip;
    v.dataset.t = slot.dataset.t;
    slot.replaceWith(v);
    return v;
  }

  // A rebuilt page has new cards, so a load that finds its element gone lets go of the address.
  // (Still frames raise seq as well; they must not stop the thumbnails.)
  async function loadThumb(v) {
    const url = await mediaURL(v.dataset.media);
    if (!url) return;
    if (!v.isConnected) {
      releaseURL(url);
      return;
    }
    const t = Number(v.dataset.t);
    v.setAttribute('src', t > 0 ? url + '#t=' + t : url);
    addressed.add(v);
  }

  // Thumbnails that were given an address: one without an address now had it taken by a release.
  const addressed = new WeakSet();

  const THUMB_MARGIN = 240; // pixels around a list's view whose cards load their thumbnail

  // The empty thumbnail slots of one list's cards in view, found by halving: the cards stand in
  // list order along the list's scroll direction, so a project of thousands of clips costs a few
  // dozen position reads here, where a watch on every slot would be reckoned on every frame.
  function shownSlots(box, scroller, vertical) {
    if (!box || !scroller || !box.isConnected) return [];
    const r = scroller.getBoundingClientRect();
    const low = Math.max(vertical ? r.top : r.left, 0) - THUMB_MARGIN;
    const high = Math.min(vertical ? r.bottom : r.right, vertical ? window.innerHeight : window.innerWidth) + THUMB_MARGIN;
    if (!(r.width > 0 && r.height > 0) || high < low) return [];
    const cards = box.children;
    const shown = (k) => {
      while (k < cards.length && cards[k].hidden) k++;
      return k;
    };
    let a = 0;
    let b = cards.length;
    while (a < b) {
      const mid = (a + b) >> 1;
      const m = shown(mid);
      if (m >= b) b = mid;
      else {
        const c = cards[m].getBoundingClientRect();
        if ((vertical ? c.bottom : c.right) < low) a = m + 1;
        else b = mid;
      }
    }
    const slots = [];
    for (let k = shown(a); k < cards.length; k = shown(k + 1)) {
      const c = cards[k].getBoundingClientRect();
      if ((vertical ? c.top : c.left) > high) break;
      slots.push(...cards[k].querySelectorAll('.thumb-slot'));
    }
    return slots;
  }

  // All positions are read before any slot becomes a video: a read after a change would cost a
  // layout of the editor per card.
  function loadThumbs() {
    const strip = main.querySelector('.ed-shot-strip');
    const cards = $('mediaCards');
    const slots = [...shownSlots(strip, strip, false), ...shownSlots(cards, cards && cards.closest('.ed-media-body'), true)];
    for (const slot of slots) loadThumb(thumbVideo(slot)).catch(() => {});
  }

  // One look per frame, after scrolling, resizing or a change of the lists.
  let thumbFrame = 0;
  function laterThumbs() {
    if (thumbFrame || !editorShown()) return;
    thumbFrame = requestAnimationFrame(() => {
      thumbFrame = 0;
      if (editorShown()) loadThumbs();
    });
  }

  const watchedLists = new WeakSet();
  let listSizes = null;

  // Starts the thumbnails of the cards in view. After a rebuild that kept the lists (`again`), a
  // kept thumbnail whose address the page switch let go of (a revoked blob address, or none left at
  // all) gets its empty slot back, so it loads again once in view; one still waiting for its
  // address, or whose medium has none, stays. The lists' scrollers outlive rebuilds: each is
  // watched once.
  function watchThumbs(again) {
    if (again) {
      for (const v of main.querySelectorAll('.thumb video[data-media]')) {
        const src = v.getAttribute('src') || '';
        if (src.startsWith('blob:') || (!src && addressed.has(v))) v.replaceWith(thumbSlot(v.dataset.media, v.dataset.t));
      }
    }
    const cards = $('mediaCards');
    for (const el of [main.querySelector('.ed-shot-strip'), cards && cards.closest('.ed-media-body')]) {
      if (!el || watchedLists.has(el)) continue;
      watchedLists.add(el);
      el.addEventListener('scroll', laterThumbs, { passive: true });
      if (typeof ResizeObserver === 'function') {
        if (!listSizes) listSizes = new ResizeObserver(laterThumbs);
        listSizes.observe(el);
      }
    }
    laterThumbs();
  }

  window.addEventListener('resize', laterThumbs);

  function thumbSlot(media, t) {
    const slot = document.createElement('i');
    slot.className = 'thumb-slot';
    slot.dataset.clip = media;
    slot.dataset.t = t;
    return slot;
  }

  // The strip's cards as list entries (see patchList): markup, class and hidden state.
  function stripEntries() {
    const i = db.projects.indexOf(current);
    const cards = current.clips.map((c, k) => {
      const cls = 'ed-shot' + (k === selected ? ' on' : '');
      return [`<div class="${cls}" draggable="true" data-k="${k}" onclick="openEditor(${i}, ${k})"><div class="thumb">${clipThumb(c)}</div><div class="small cut">${k + 1} · ${lengthOf(c).toFixed(1)}s</div><div class="cap small cut">${esc(c.caption || '')}</div></div>`, cls, false];
    });
    cards.push([`<div class="ed-shot ed-add" data-k="-1" onclick="$('more').click()"><div class="thumb row">${ic('Plus', 24)}</div><div class="small">添加片段</div></div>`, 'ed-shot ed-add', false]);
    return cards;
  }

  function mediaStatusText() {
    return '我的资产 · ' + (mediaTab ? MEDIA_TABS[mediaTab] + ' · ' : '') + mediaFilter;
  }

  function mediaEntries() {
    const p = current;
    if (!p.clips.length) return [['<p class="muted">暂无视频素材</p>', 'muted', false]];
    let order = p.clips.map((c, k) => [c, k]);
    if (mediaSort === '名称') order = order.slice().sort((a, b) => String(a[0].name || '').localeCompare(String(b[0].name || ''), 'zh'));
    const hideVideo = mediaFilter === '音频';
    const cards = order.map(([c, k]) => {
      const label = c.name || '片段 ' + (k + 1);
      const on = k === selected || (mediaSelectedKey !== null && c.id === mediaSelectedKey);
      const cls = 'ed-media-card' + (on ? ' on' : '');
      return [`<button type="button" class="${cls}" data-text="${esc(String(label).toLowerCase())}" style="width:${thumbSize}px"${hideVideo ? ' hidden' : ''} onclick="pickCard(${k})"><div class="thumb">${clipThumb(c)}</div><div class="small cut">${lengthOf(c).toFixed(1)}s · ${esc(label)}</div></button>`, cls, hideVideo];
    });
    if (p.music && mediaFilter !== '视频') cards.push([`<button type="button" class="ed-media-card" data-text="${esc(String(p.music.name || '').toLowerCase())}" onclick="inspector(2)">♫ ${esc(p.music.name)}</button>`, 'ed-media-card', false]);
    return cards;
  }

  const joined = (entries) => entries.map((e) => e[0]).join('');

  // Markup each element of a kept list was drawn from: an element whose entry is unchanged is kept.
  const drawnAs = new WeakMap();

  function fragment(html) {
    const tpl = document.createElement('template');
    tpl.innerHTML = html;
    return tpl.content;
  }

  // Brings a list's children in line with its entries [markup, class, hidden], position by
  // position. An element whose markup is unchanged stays (with its loaded thumbnail) and only gets
  // its class and hidden state back, which playback's marks, the issue marks and the media search
  // change in place; the others are parsed in one go and put in. Answers the elements put in.
  function patchList(box, entries) {
    const live = Array.from(box.children);
    const changed = [];
    entries.forEach((e, k) => {
      const el = live[k];
      if (el && drawnAs.get(el) === e[0]) {
        if (el.className !== e[1]) el.className = e[1];
        if (el.hidden !== e[2]) el.hidden = e[2];
      } else changed.push(k);
    });
    for (const el of live.slice(entries.length)) el.remove();
    const fresh = Array.from(fragment(changed.map((k) => entries[k][0]).join('')).children);
    changed.forEach((k, n) => {
      const el = fresh[n];
      drawnAs.set(el, entries[k][0]);
      if (live[k]) live[k].replaceWith(el);
      else box.append(el);
    });
    return fresh;
  }

  function drawnList(box, entries) {
    Array.from(box.children).forEach((el, k) => entries[k] && drawnAs.set(el, entries[k][0]));
  }

  // The lists a rebuild keeps; their children are brought in line by patchList, the timeline's by
  // its own refresh.
  const KEPT = '.ed-shot-strip, #mediaCards, #timeline';

  // The shot strip's height is fixed (see the style sheet) and holds room for its scroll bar, whose
  // thickness depends on the system: measured once, before the first editor is built.
  let barMeasured = false;
  function measureBar() {
    if (barMeasured) return;
    barMeasured = true;
    const probe = document.createElement('div');
    probe.style.cssText = 'position: absolute; visibility: hidden; overflow: scroll; width: 60px; height: 60px';
    document.body.append(probe);
    document.documentElement.style.setProperty('--bar', probe.offsetHeight - probe.clientHeight + 'px');
    probe.remove();
  }

  // The first build of the editor for a project.
  function buildEditor(total, lists) {
    measureBar();
    main.innerHTML = editorHTML(total, lists);
    drawnList(main.querySelector('.ed-shot-strip'), lists.strip);
    drawnList($('mediaCards'), lists.media);
  }

  // A rebuild of the shown editor: every part is brought in line with its freshly built twin (see
  // renewChildren); the kept lists keep their place (and their scroll) and get the fresh attributes.
  // Answers false when the page's structure differs (the caller then builds it whole).
  function renewEditor(total, lists) {
    const fresh = fragment(editorHTML(total, { strip: [], media: [] }));
    if (!renewChildren(main, fresh)) return false;
    patchList(main.querySelector('.ed-shot-strip'), lists.strip);
    patchList($('mediaCards'), lists.media);
    return true;
  }

  // A form control whose value is not the one its markup gives: typed, picked or set by a script.
  function altered(el) {
    if (el.tagName === 'TEXTAREA') return el.value !== el.defaultValue;
    if (el.tagName === 'SELECT') return Array.from(el.options).some((o) => o.selected !== o.defaultSelected);
    if (el.type === 'checkbox' || el.type === 'radio') return el.checked !== el.defaultChecked;
    return el.type !== 'file' && el.value !== el.defaultValue;
  }

  const FORM = 'input, textarea, select';

  // An element can stay when the fresh one would be the same to the user: the same markup, no
  // focus inside (a new element takes it away, as before) and no control with a value of its own
  // (a new one shows its markup's value again).
  function sameAsFresh(x, y) {
    if (x.outerHTML !== y.outerHTML) return false;
    const focus = document.activeElement;
    if (focus && focus !== document.body && x.contains(focus)) return false;
    return !(x.matches(FORM) ? [x] : Array.from(x.querySelectorAll(FORM))).some(altered);
  }

  // Elements whose contents hold more than their markup: they are replaced, never patched.
  const WHOLE = 'input, textarea, select, video, audio, canvas, img, iframe';

  // Brings live's children in line with fresh's. An element the same as its twin stays; one that
  // differs only inside (same tag and number of children) gets the fresh attributes and its
  // children renewed the same way, so that a change stays where it is and the rest of the editor
  // (its long lists above all) is not laid out again; any other is replaced. Answers false when a
  // kept list cannot be reached.
  function renewChildren(live, fresh) {
    const a = Array.from(live.childNodes);
    const b = Array.from(fresh.childNodes);
    if (a.length !== b.length) return false;
    for (let k = 0; k < a.length; k++) {
      const x = a[k];
      const y = b[k];
      const holds = y.nodeType === 1 && (y.matches(KEPT) || y.querySelector(KEPT));
      if (!holds) {
        if (x.nodeType === 3 && y.nodeType === 3) {
          if (x.nodeValue !== y.nodeValue) x.nodeValue = y.nodeValue;
        } else if (x.nodeType === 1 && y.nodeType === 1 && x.tagName === y.tagName && x !== document.activeElement && !x.matches(WHOLE) && x.childNodes.length === y.childNodes.length) {
          if (sameAsFresh(x, y)) continue;
          renewAttributes(x, y);
          renewChildren(x, y);
        } else x.replaceWith(y);
        continue;
      }
      if (x.nodeType !== 1 || x.tagName !== y.tagName) return false;
      renewAttributes(x, y);
      if (!y.matches(KEPT) && !renewChildren(x, y)) return false;
    }
    return true;
  }

  function renewAttributes(x, y) {
    for (const at of Array.from(y.attributes)) if (x.getAttribute(at.name) !== at.value) x.setAttribute(at.name, at.value);
    for (const at of Array.from(x.attributes)) if (!y.hasAttribute(at.name)) x.removeAttribute(at.name);
  }

  // Listeners the markup cannot carry: drag and drop on the strip, one set on the strip itself for
  // all its cards (the strip outlives rebuilds, so it is wired once).
  const wiredStrips = new WeakSet();

  function wireEditor() {
    const strip = main.querySelector('.ed-shot-strip');
    if (!strip || wiredStrips.has(strip)) return;
    wiredStrips.add(strip);
    const cardOf = (e) => (e.target instanceof Element ? e.target.closest('.ed-shot') : null);
    strip.addEventListener('dragstart', (e) => {
      const card = cardOf(e);
      const k = card ? Number(card.dataset.k) : -1;
      if (k >= 0 && e.dataTransfer) e.dataTransfer.setData('text/plain', String(k));
    });
    strip.addEventListener('dragover', (e) => cardOf(e) && e.preventDefault());
    strip.addEventListener('drop', (e) => {
      const card = cardOf(e);
      if (!card) return;
      e.preventDefault();
      e.stopPropagation();
      dropClip(e, Number(card.dataset.k));
    });
  }

  const CHIPS = ['自动字幕', '定格当前画面', '换镜头，保留原声', '竖屏 15 秒', '删掉第 2 段', '最后一段放到最前', '第 1 段字幕：', '第 1 段静音', '配个音乐', '在第 2 秒加个画中画', '撤销'];

  function chipTexts(p) {
    const last = asList(p.chat).filter((m) => m && m.role === 'bot').pop();
    return last && Array.isArray(last.suggestions) && last.suggestions.length ? last.suggestions : CHIPS;
  }

  // The chip texts sit in the inspector's own table, so a handler names only a position.
  let chipList0 = [];

  function tabChat(p) {
    const log = chatHTML(p);
    chipList0 = chipTexts(p);
    const chips = chipList0.map((x, k) => `<button type="button" onclick="useChip(${k})">${esc(x)}</button>`).join('');
    return `<div id="chat" class="ed-chat stack">${log}</div>
<div class="chips">${chips}</div>
<div class="ed-composer stack">
  <textarea id="say" rows="2" placeholder="告诉 AI 如何剪辑（/ 技能，@ 素材或项目）"></textarea>
  <div id="generationHint" class="generation-hint">对话剪辑模型 · 按 token 计费</div>
  <div id="genPanel"></div>
  <div class="between">
    <div class="row">
      <button type="button" id="generationMode" class="outline small" title="切换模式" onclick="toggleGenerationMenu()">${ic('Sparkles')}Agent${ic('ChevronDown', 14)}</button>
      ${btn('添加', "$('more').click()", 'outline small', 'Plus')}
      ${btn('设计风格', 'showInfo(3)', 'outline small')}
      ${btn('技能', 'showInfo(4)', 'outline small')}
      ${btn('标注', 'editMarker()', 'outline small')}
    </div>
    <div class="row"><span id="genCost" class="orange small"></span><button type="button" class="send accent" title="发送" onclick="sendComposer()">${ic('ArrowUp')}</button></div>
  </div>
</div>
<div class="row muted"><span id="aiLabel">${aiLabel()}</span><button type="button" class="link" onclick="go(8)">设置</button></div>`;
  }

  function tabCaption(p, c, k) {
    if (!c) return '<p class="muted">暂无片段</p>';
    const colours = [['#fff', '白色'], ['#ffda49', '黄色'], ['#70ffcf', '薄荷绿']];
    const spots = [['0', '底部'], ['1', '居中'], ['2', '顶部']];
    const colour = c.color || '#fff';
    const spot = String(capPos(c));
    return `<h4>片段 ${k + 1} · ${esc(c.name)}</h4>
<label class="stack">片段字幕<textarea id="caption" maxlength="${CAPTION_MAX}" rows="3" placeholder="输入文字，分割片段可切换字幕">${esc(c.caption || '')}</textarea></label>
<div class="row">
  <select onchange="prop('color', this.value, ${k})">${colours.map(([v, label]) => `<option value="${v}"${v === colour ? ' selected' : ''}>${label}</option>`).join('')}</select>
  <select onchange="prop('position', this.value, ${k})">${spots.map(([v, label]) => `<option value="${v}"${v === spot ? ' selected' : ''}>${label}</option>`).join('')}</select>
</div>
<div class="row">
  ${btn('自动字幕', 'captionOptions()', 'outline small')}
  ${btn('导入 SRT 字幕', "$('srtFile').click()", 'outline small')}
  ${btn('批量校对', 'reviewCaptions()', 'outline small')}
  ${btn('导出时间线字幕 · SRT', 'exportSubtitles()', 'outline small', 'FileDown')}
</div>
<input type="file" id="srtFile" accept=".srt" hidden onchange="importSubtitles(this)">
<h4>画幅</h4>
${btn(p.vertical ? '竖屏 9:16 · 切换横屏' : '横屏 16:9 · 切换竖屏', 'flipVertical()', 'outline small', 'TabletSmartphone')}`;
  }

  function tabSound(p, c, k) {
    const music = p.music;
    return `<h4>片段原声</h4>
<div class="row">
  <button type="button" class="outline small${p.mute ? '' : ' on'}" onclick="toggleMute()">原声</button>
  ${c ? btn(c.silent ? '恢复片段原声' : '静音此片段', `prop('silent', ${!c.silent}, ${k})`, 'outline small') : ''}
</div>
<h4>背景音乐 · 自动循环</h4>
${btn(music ? '更换音乐' : '添加音乐', 'pickMusic()', 'outline small', 'Music')}
${
  music
    ? `<div class="stack"><span class="cut">${esc(music.name)}</span><span id="vol">音乐音量 ${esc(music.volume)}%</span><input type="range" min="0" max="100" value="${esc(music.volume)}" oninput="$('vol').textContent = '音乐音量 ' + this.value + '%'" onchange="setMusicVolume(Number(this.value))">${btn('移除音乐', 'removeMusic()', 'outline small', 'Trash2')}</div>`
    : ''
}`;
  }

  // The clip the inspector's controls were drawn for (none on the chat tab, which shows no clip):
  // each control writes to that clip, whatever is selected by the time it is used.
  let inspected = null;

  window.inspector = function inspector(n) {
    const area = $('props');
    if (!area || !current) return;
    tabIndex = n;
    for (const b of main.querySelectorAll('.ed-tabs button')) b.classList.toggle('on', Number(b.dataset.tab) === n);
    const p = current;
    const k = selected;
    const c = p.clips[k];
    inspected = n === 0 ? null : c || null;
    if (n === 0) area.innerHTML = tabChat(p);
    else if (n === 1) area.innerHTML = tabCaption(p, c, k);
    else if (n === 2) area.innerHTML = tabSound(p, c, k);
    else area.innerHTML = studioPanel(c, k);
    if (n === 0) wireComposer();
    if (n === 1) wireCaption(c, k);
    const chat = $('chat');
    if (chat) chat.scrollTop = chat.scrollHeight;
    if (n === 0) renderGen();
  };

  // A field the user types or picks in: redrawing it would take the focus and the half-typed text.
  function typingIn(area) {
    const el = document.activeElement;
    if (!el || !area.contains(el)) return false;
    if (el.tagName === 'TEXTAREA' || el.tagName === 'SELECT') return true;
    return el.tagName === 'INPUT' && !['button', 'checkbox', 'radio', 'range', 'file', 'submit', 'reset'].includes(el.type);
  }

  let followLater = null;

  // The selection moved without a rebuild (a seek, playback, an import): the timeline head and the
  // open inspector tab follow it. A field the user is in keeps writing to its own clip, and the tab
  // follows once the focus leaves the inspector.
  function followSelection() {
    const p = current;
    if (!p || !editorShown()) return;
    const headNow = main.querySelector('.ed-timeline-head');
    if (headNow && !!headNow.querySelector('[onclick="move()"]') !== selected > 0) headNow.outerHTML = timelineHead();
    const area = $('props');
    if (!area || tabIndex === 0 || inspected === (p.clips[selected] || null)) return;
    if (!typingIn(area)) {
      inspector(tabIndex);
      return;
    }
    if (followLater) return;
    followLater = (e) => {
      if (e.relatedTarget && area.contains(e.relatedTarget)) return;
      area.removeEventListener('focusout', followLater);
      followLater = null;
      if (area.isConnected && current === p) followSelection();
    };
    area.addEventListener('focusout', followLater);
  }

  function wireComposer() {
    const field = $('say');
    if (!field) return;
    field.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && e.keyCode !== 229) {
        e.preventDefault();
        sendComposer();
      }
    });
  }

  // The caption field takes its undo step at the first keystroke after focus, so that a click
  // without typing neither empties the redo stack nor pushes real steps out of the history.
  function wireCaption(c, k) {
    const field = $('caption');
    if (!field || !c) return;
    field.addEventListener('focus', () => {
      captionStep = true;
    });
    field.addEventListener('input', () => {
      if (!current || current.clips[k] !== c) return;
      if (captionStep) {
        remember();
        captionStep = false;
      }
      c.caption = field.value.slice(0, CAPTION_MAX);
      const card = main.querySelectorAll('.ed-shot-strip .ed-shot')[k];
      const cap = card && card.querySelector('.cap');
      if (cap) cap.textContent = c.caption;
      // The card no longer shows the markup it was drawn from.
      if (card) drawnAs.delete(card);
      save();
      // The preview shows the caption only while it shows this clip.
      const video = $('video');
      if (selected === k && video && video.readyState >= 2) paint($('screen'), video, c);
    });
  }

  // j: the clip the control was drawn for, the selected one when absent.
  window.prop = function prop(k, v, j) {
    const at = Number.isInteger(j) ? j : selected;
    const c = current && current.clips[at];
    if (!c) return;
    remember();
    c[k] = v;
    redraw(at);
  };

  window.reorder = function reorder(j, k) {
    const clips = current.clips;
    if (j === k || !clips[j] || k < 0 || k >= clips.length) return;
    remember();
    const [c] = clips.splice(j, 1);
    clips.splice(k, 0, c);
    redraw(k);
  };

  window.move = function move() {
    if (selected > 0) reorder(selected, selected - 1);
  };

  window.dropClip = function dropClip(e, k) {
    const dt = e && e.dataTransfer;
    const files = videosIn(dt && dt.files);
    if (files.length) {
      appendClips(files);
      return;
    }
    const n = current.clips.length;
    const to = k < 0 ? n - 1 : k;
    const data = dt ? String(dt.getData('text/plain')) : '';
    if (!/^\d+$/.test(data)) return;
    const from = Number(data);
    if (from >= n || from === to) return;
    reorder(from, to);
  };

  window.removeClip = function removeClip() {
    const clips = current.clips;
    if (clips.length < 2) return;
    remember();
    clips.splice(selected, 1);
    redraw(0);
  };

  // A media card picks its clip: the clip is selected and its media id remembered.
  window.pickCard = function pickCard(k) {
    const c = current && current.clips[k];
    if (!c) return;
    mediaSelectedKey = c.id;
    edit(db.projects.indexOf(current), k);
  };

  // Removes the picked clip. After a split both halves carry the same media id, so the clip
  // removed is the selected one when it carries the picked id, else the first that does.
  window.removePicked = function removePicked() {
    const clips = current.clips;
    if (mediaSelectedKey === null) {
      modal('删除素材', '<p>请先选择一个媒体素材。</p>');
      return;
    }
    let k = clips[selected] && clips[selected].id === mediaSelectedKey ? selected : clips.findIndex((c) => c.id === mediaSelectedKey);
    if (k < 0) {
      mediaSelectedKey = null;
      modal('删除素材', '<p>请先选择一个媒体素材。</p>');
      return;
    }
    if (clips.length <= 1) {
      modal('删除素材', '<p>项目至少需要保留一个镜头。</p>');
      return;
    }
    remember();
    clips.splice(k, 1);
    mediaSelectedKey = null;
    redraw(Math.max(0, k - 1));
  };

  window.split = function split() {
    const c = current && current.clips[selected];
    const video = $('video');
    const pos = video ? Number(video.currentTime) : NaN;
    if (!c || !(pos > c.start && pos < c.end)) {
      modal('无法分割', '<p>请先将播放头拖到片段起止范围内。</p>');
      return;
    }
    remember();
    const second = { ...c, start: pos, in0: pos, out0: hi(c) };
    c.in0 = lo(c);
    c.end = pos;
    c.out0 = pos;
    current.clips.splice(selected + 1, 0, second);
    redraw(selected + 1);
  };

  window.flipVertical = function flipVertical() {
    remember();
    current.vertical = !current.vertical;
    redraw(selected);
  };

  window.toggleMute = function toggleMute() {
    remember();
    current.mute = !current.mute;
    redraw(selected);
  };

  window.setMusicVolume = function setMusicVolume(v) {
    if (!current.music) return;
    remember();
    current.music.volume = Math.max(0, Math.min(100, Math.round(v)));
    redraw(selected);
  };

  window.removeMusic = function removeMusic() {
    remember();
    current.music = null;
    redraw(selected);
  };

  window.pickMusic = function pickMusic() {
    const songs = db.assets.map((a, i) => [a, i]).filter(([a]) => a && a.kind === 5);
    const list = songs.length
      ? '<div class="stack pick-list">' + songs.map(([a, i]) => `<button type="button" class="choice" onclick="useMusic(${i})">${ic('Music')}<span class="cut">${esc(a.name)}</span></button>`).join('') + '</div>'
      : '<p>素材库还没有音乐，添加过的音乐会自动保存到素材库。</p>';
    modal('选择背景音乐', list + bar('', btn('从电脑选择', "closeModal(); $('song').click()", 'accent', 'Upload')));
  };

  function musicVolume() {
    return current.music && typeof current.music.volume === 'number' ? current.music.volume : MUSIC_VOLUME;
  }

  window.useMusic = function useMusic(n) {
    const a = db.assets[n];
    if (!a || !current) return;
    closeModal();
    remember();
    current.music = { id: a.id, name: a.name, volume: musicVolume() };
    redraw(selected);
  };

  function decodeAudio(bytes) {
    const Ctx = window.AudioContext || window.webkitAudioContext;
    if (!Ctx) return Promise.reject('无法解码音乐');
    const ctx = new Ctx();
    return ctx.decodeAudioData(bytes).finally(() => ctx.close());
  }

  window.addMusic = async function addMusic(file) {
    if (!file) return;
    const p = current;
    await decodeAudio(await blobBytes(file));
    const id = uuid();
    await putMedia(id, file);
    db.assets.unshift({ kind: 5, id, name: file.name });
    save();
    if (current !== p || !editorShown()) return;
    remember();
    p.music = { id, name: file.name, volume: musicVolume() };
    redraw(selected);
  };

  window.openHistoryDialog = function openHistoryDialog() {
    const list = asList(current && current.history);
    if (!list.length) {
      modal('历史版本', '<p>当前没有可恢复的历史版本。</p>');
      return;
    }
    const rows = [];
    for (let k = list.length; k >= 1; k--) rows.push(bar(`<span>版本 ${k}</span>`, btn('恢复', `restoreHistory(${k - 1})`, 'outline small')));
    modal('历史版本', '<p>选择一个版本恢复当前时间线。</p><div class="stack pick-list">' + rows.join('') + '</div>');
  };

  // Restoring an older version keeps the present one as an undo step: it is in neither the
  // history nor the versions, so without the step one click would lose the latest work.
  window.restoreHistory = function restoreHistory(k) {
    const text = asList(current && current.history)[k];
    if (text === undefined) return;
    closeModal();
    remember();
    restore(text);
  };

  window.toggleAdvanced = function toggleAdvanced() {
    try {
      window.localStorage.setItem(STORAGE_KEYS.advanced, advanced() ? '' : '1');
    } catch (e) {
      // The switch only changes the look; a refused write leaves it as it was.
    }
    redraw(selected);
  };

  window.renameCurrent = function renameCurrent(text) {
    const name = String(text).trim();
    if (name) current.name = name;
    else if ($('projectTitle')) $('projectTitle').value = current.name;
    save();
  };

  window.newLineDialog = function newLineDialog() {
    modal('新建时间线', '<p>当前版本会在本地创建一个新的时间线版本。</p>' + bar('', btn('创建', 'closeModal(); line(current.lines.length)', 'accent')));
  };

  window.quickAction = function quickAction(k) {
    if (!QUICK[k]) return;
    toComposer(QUICK[k][0]);
  };

  window.useChip = function useChip(k) {
    if (chipList0[k] !== undefined) toComposer(chipList0[k]);
  };

  function toComposer(text) {
    if (tabIndex !== 0 || !$('say')) inspector(0);
    const field = $('say');
    if (!field) return;
    field.value = text;
    field.focus();
  }

  window.sendComposer = function sendComposer() {
    composerSend();
  };

  window.showInfo = function showInfo(k) {
    if (INFO[k]) modal(INFO[k][0], `<p>${esc(INFO[k][1])}</p>`);
  };

  window.openExport = function openExport() {
    exportOptions();
  };

  window.toggleWorkspace = function toggleWorkspace() {
    workspaceCompact = !workspaceCompact;
    const w = main.querySelector('.ed-workspace');
    if (w) w.classList.toggle('compact', workspaceCompact);
    const b = $('workspaceToggle');
    if (b) {
      b.classList.toggle('on', workspaceCompact);
      b.setAttribute('aria-pressed', String(workspaceCompact));
    }
  };

  window.flipToggle = function flipToggle(k) {
    const key = k === 6 ? 'captions' : TOGGLES[k] && TOGGLES[k][0];
    if (!key) return;
    editorToggles[key] = !editorToggles[key];
    const head = main.querySelector('.ed-timeline-head');
    const buttons = head ? head.querySelectorAll('.ed-toggle') : [];
    if (buttons[k]) buttons[k].classList.toggle('on', editorToggles[key]);
  };

  // Dialogs whose controls only close them: [title, body markup, button label].
  const FORMS = [
    ['新建文件夹', '<input placeholder="名称">', '创建'],
    ['字幕预设', '<select><option>默认白字</option><option>薄荷绿强调</option><option>黄色重点</option></select>', '应用到当前字幕'],
    ['录制设置', '<select><option>720p · 30 fps</option><option>1080p · 30 fps</option></select><p>设置会应用到下一次实时录制导出。</p>', '完成'],
  ];

  window.showForm = function showForm(k) {
    const [title, body, label] = FORMS[k] || [];
    if (title) modal(title, `<div class="stack">${body}${bar('', btn(label, 'closeModal()', 'accent'))}</div>`);
  };

  window.setMediaTab = function setMediaTab(k) {
    mediaTab = k;
    for (const [n, b] of [...main.querySelectorAll('.ed-media-tabs button')].entries()) b.classList.toggle('on', n === k);
    const status = $('mediaStatus');
    if (status) status.textContent = mediaStatusText();
  };

  window.cycleMediaFilter = function cycleMediaFilter() {
    mediaFilter = FILTERS[(FILTERS.indexOf(mediaFilter) + 1) % FILTERS.length];
    const status = $('mediaStatus');
    if (status) status.textContent = mediaStatusText();
    const cards = $('mediaCards');
    if (cards) {
      patchList(cards, mediaEntries());
      watchThumbs(true);
    }
  };

  window.setMediaView = function setMediaView(k) {
    mediaView = VIEWS[k] || 'grid';
    const panel = main.querySelector('.ed-media-panel');
    if (panel) panel.classList.toggle('ed-media-list', mediaView === 'list');
    for (const [n, b] of [...main.querySelectorAll('.ed-media-footer .icon-btn[title]')].entries()) b.classList.toggle('on', VIEWS[n] === mediaView);
    laterThumbs();
  };

  window.setThumbSize = function setThumbSize(v) {
    thumbSize = Math.max(80, Math.min(180, Number(v) || 108));
    for (const card of main.querySelectorAll('.ed-media-card')) card.style.width = thumbSize + 'px';
    laterThumbs();
  };

  window.sortMedia = function sortMedia() {
    mediaSort = mediaSort === '默认' ? '名称' : '默认';
    redraw(selected);
  };

  window.findMedia = function findMedia(query) {
    const q = String(query).trim().toLowerCase();
    for (const card of main.querySelectorAll('#mediaCards .ed-media-card')) card.hidden = !card.dataset.text.includes(q) || (mediaFilter === '音频' && !card.textContent.startsWith('♫'));
    laterThumbs();
  };

  window.setPreviewVolume = function setPreviewVolume(v) {
    previewVolume = Math.max(0, Math.min(1, Number(v) / 100));
    const video = $('video');
    if (video) video.volume = previewVolume;
    const slider = $('previewVolume');
    if (slider) slider.value = String(Math.round(previewVolume * 100));
  };

  window.setPreviewZoom = function setPreviewZoom(z) {
    previewZoom = Math.max(0.8, Math.min(1.4, Math.round(Number(z) * 100) / 100 || 1));
    const canvas = $('screen');
    if (canvas) canvas.style.transform = `scale(${previewZoom})`;
    const slider = $('previewZoom');
    if (slider) slider.value = String(Math.round(previewZoom * 100));
  };

  window.toggleFullScreen = function toggleFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else if (main.requestFullscreen) main.requestFullscreen().catch(() => {});
  };

  // ---------------------------------------------------------------------------------------------
  // Preview and export

  function canvasSize(p) {
    return p.vertical ? [720, 1280] : [1280, 720];
  }

  // Lets go of the blob address an element plays, so that a fallback-mode file is not kept in memory.
  function releaseSrc(el) {
    const src = el ? el.getAttribute('src') || '' : '';
    if (src.startsWith('blob:')) URL.revokeObjectURL(src.split('#')[0]);
  }

  function releaseURL(url) {
    if (url && url.startsWith('blob:')) URL.revokeObjectURL(url);
  }

  // The element has a frame of known size to draw.
  function drawable(video) {
    return video.readyState >= 2 && !!video.videoWidth && !!video.videoHeight;
  }

  // pictures, when given, maps the video and its video layers to canvases holding their current
  // frames (see frameCopier); an element without one is drawn as it is.
  window.paint = function paint(canvas, video, c, pictures) {
    if (!canvas || !video || !drawable(video)) return;
    const ctx = canvas.getContext('2d');
    const w = canvas.width;
    const h = canvas.height;
    const s = Math.min(w / video.videoWidth, h / video.videoHeight);
    const dw = video.videoWidth * s;
    const dh = video.videoHeight * s;
    ctx.fillStyle = '#000';
    ctx.fillRect(0, 0, w, h);
    ctx.drawImage((pictures && pictures.get(video)) || video, (w - dw) / 2, (h - dh) / 2, dw, dh);
    drawLayers(ctx, w, h, pictures);
    drawCaption(ctx, w, h, c);
  };

  // Lines of a caption: its paragraphs, each broken by code point where the next one would make
  // the line wider than max.
  function captionLines(ctx, text, max) {
    const out = [];
    for (const para of String(text).split('\n')) {
      let cur = '';
      for (const ch of para) {
        if (cur && ctx.measureText(cur + ch).width > max) {
          out.push(cur);
          cur = ch;
        } else {
          cur += ch;
        }
      }
      if (cur) out.push(cur);
    }
    return out;
  }

  window.drawCaption = function drawCaption(ctx, width, height, c) {
    if (!c || !c.caption) return;
    const scale = Math.min(width, height) / 720;
    const w = width / scale;
    const h = height / scale;
    ctx.save();
    ctx.scale(scale, scale);
    ctx.font = 'bold 40px sans-serif';
    ctx.textAlign = 'center';
    // The preview canvas keeps the baseline a text layer or the missing-media frame set; captions
    // sit on the alphabetic baseline, as on the fresh canvas the export draws them on.
    ctx.textBaseline = 'alphabetic';
    ctx.lineJoin = 'round';
    ctx.lineWidth = 7;
    ctx.strokeStyle = '#111';
    ctx.fillStyle = c.color || '#fff';
    const lines = captionLines(ctx, c.caption, w * 0.9);
    const n = lines.length;
    const spot = capPos(c);
    let y = spot === 0 ? 0.9 * h - 50 * (n - 1) : spot === 1 ? 0.5 * h - 25 * (n - 1) : 0.12 * h;
    for (const text of lines) {
      ctx.strokeText(text, w / 2, y);
      ctx.fillText(text, w / 2, y);
      y += 50;
    }
    ctx.restore();
  };

  window.missingFrame = function missingFrame(canvas) {
    if (!canvas) return;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#000';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.font = '32px sans-serif';
    ctx.fillStyle = '#969696';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText('素材缺失，请重新导入', canvas.width / 2, canvas.height / 2);
  };

  // Asset addresses are another origin: asked for without credentials they can be drawn without
  // tainting the canvas, which recording and frame reading need. Blob addresses are the page's own.
  window.crossable = function crossable(el, url) {
    if (String(url).startsWith('blob:')) el.removeAttribute('crossorigin');
    else el.crossOrigin = 'anonymous';
  };

  window.readVideo = function readVideo(video, url, t) {
    return new Promise((resolve, reject) => {
      const done = (ok) => {
        video.onloadedmetadata = video.onloadeddata = video.onseeked = video.onerror = null;
        if (ok) resolve();
        else reject('视频无法播放');
      };
      video.onloadedmetadata = () => {
        video.currentTime = t;
      };
      video.onloadeddata = () => {
        if (!video.seeking) done(true);
      };
      video.onseeked = () => !video.seeking && done(true);
      video.onerror = () => done(false);
      video.src = url;
    });
  };

  window.updateTime = function updateTime(t) {
    const slider = $('seek');
    if (slider) slider.value = String(t);
    const text = clock(t) + ' / ' + clock(slider ? Number(slider.max) : totalOf(current));
    for (const id of ['clock', 'headClock']) if ($(id)) $(id).textContent = text;
    movePlayhead(t);
  };

  function markSelected(k) {
    const cards = main.querySelectorAll('.ed-shot-strip .ed-shot');
    cards.forEach((card, n) => card.classList.toggle('on', n === k));
  }

  window.focusClip = function focusClip(k) {
    selected = k;
    markSelected(k);
    followSelection();
  };

  // Moves an element that already holds the medium to source time t. A seek asked for while an
  // earlier one runs (a superseded load's, say) may first hear the earlier one's end, still seeking
  // and without a frame: only the end of the last seek counts.
  function seekVideo(video, t) {
    return new Promise((resolve, reject) => {
      const done = (ok) => {
        video.onloadedmetadata = video.onloadeddata = video.onseeked = video.onerror = null;
        if (ok) resolve();
        else reject('视频无法播放');
      };
      video.onloadedmetadata = video.onloadeddata = null;
      video.onseeked = () => !video.seeking && done(true);
      video.onerror = () => done(false);
      if (Math.abs(video.currentTime - t) < 0.001 && !video.seeking) done(true);
      else video.currentTime = t;
    });
  }

  // The stage element kept over a rebuild still plays this address, fully usable. (Store-mode
  // addresses name the file; a blob address is new on every ask, so those load again.)
  function holdsMedium(video, url) {
    return !!url && video.getAttribute('src') === url && !video.error && video.readyState >= 1;
  }

  window.showClip = async function showClip(j, pos) {
    const p = current;
    const c = p && p.clips[j];
    if (!c) return;
    const at = ++seq;
    const t = pos === undefined ? c.start : pos;
    selected = j;
    markSelected(j);
    followSelection();
    updateTime(offsetOf(j) + t - c.start);
    const url = await mediaURL(c.id);
    if (seq !== at) {
      releaseURL(url);
      return;
    }
    const canvas = $('screen');
    const video = $('video');
    if (!canvas || !video) {
      releaseURL(url);
      return;
    }
    if (!url) {
      missingFrame(canvas);
      return;
    }
    video.volume = previewVolume;
    try {
      if (holdsMedium(video, url)) {
        await seekVideo(video, t);
      } else {
        releaseSrc(video);
        crossable(video, url);
        await readVideo(video, url, t);
      }
    } catch (e) {
      // A page rebuild lets go of old addresses, so a superseded load may fail on its own.
      if (seq === at) throw e;
      return;
    }
    // A superseded load leaves the layers where the newer one put them.
    if (seq !== at) return;
    syncLayers(offsetOf(j) + t - c.start, false);
    paint(canvas, video, c);
    paintWhenReady(canvas, video, c, at);
  };

  // The still frame is drawn once the video can show it, unless a newer action came first.
  // WebKitGTK reports a freshly loaded frame (loaded data, a finished seek) before the video's size,
  // which follows in a resize event; and a frame not yet decoded arrives with loaded data, a seek's
  // end or can-play. Without this wait such a frame would leave the stage black until the next seek.
  const STILL_EVENTS = ['resize', 'loadeddata', 'seeked', 'canplay'];
  let stillWait = null;
  function paintWhenReady(canvas, video, c, at) {
    if (stillWait) stillWait.stop();
    if (drawable(video)) return;
    const ready = () => {
      if (!drawable(video)) return;
      stop();
      if (seq === at) paint(canvas, video, c);
    };
    const stop = () => {
      for (const name of STILL_EVENTS) video.removeEventListener(name, ready);
      stillWait = null;
    };
    for (const name of STILL_EVENTS) video.addEventListener(name, ready);
    stillWait = { stop };
  }

  window.seekTo = function seekTo(t) {
    stopPreview();
    const clips = current ? current.clips : [];
    if (!clips.length) return Promise.resolve();
    let off = 0;
    for (let k = 0; k < clips.length; k++) {
      const c = clips[k];
      if (off + lengthOf(c) > t) return showClip(k, Math.min(c.end, c.start + t - off));
      off += lengthOf(c);
    }
    const k = clips.length - 1;
    const c = clips[k];
    return showClip(k, Math.min(c.end, c.start + t - offsetOf(k)));
  };

  function showToggle(on) {
    const b = $('toggle');
    if (!b) return;
    b.innerHTML = ic(on ? 'Pause' : 'Play');
    b.title = on ? '暂停' : '播放';
    b.setAttribute('aria-label', b.title);
  }

  window.stopPreview = function stopPreview() {
    if (!playing) return;
    seq++;
    playing = false;
    const video = $('video');
    if (video) video.pause();
    pauseLayers();
    if (previewAudio) previewAudio.close().catch(() => {});
    previewAudio = null;
    showToggle(false);
  };

  window.togglePreview = function togglePreview() {
    if (playing) stopPreview();
    else play(false);
  };

  // A playing video drawn straight onto a 2D canvas leaves every distinct frame it showed in the
  // engine's decoded-image cache, which lets go of them only when memory runs short: a few seconds
  // of play cost tens of MB that stay. A frame copied out as plain pixels and drawn from a canvas of
  // the video's size is not kept, so playback copies each frame first. copy(videos) answers a map
  // from each video whose frame could be copied to the canvas holding it (the others are drawn as
  // they are, as on an engine that cannot copy frames); release() lets go of the canvases. A live
  // recording keeps drawing the video itself (wanted false): its loop waiting on copies stalled in
  // a page that nothing else redrew.
  function frameCopier(wanted) {
    let usable = wanted && typeof VideoFrame === 'function';
    let released = false;
    const held = new Map();
    const copyOne = async (video) => {
      if (!usable || released || video.readyState < 2) return null;
      let frame = null;
      try {
        frame = new VideoFrame(video);
        const w = frame.displayWidth;
        const h = frame.displayHeight;
        let slot = held.get(video);
        if (!slot || slot.pixels.width !== w || slot.pixels.height !== h) slot = { pixels: new ImageData(w, h), canvas: slot ? slot.canvas : null };
        await frame.copyTo(slot.pixels.data, { format: 'RGBA', colorSpace: 'srgb' });
        if (released) return null;
        if (!slot.canvas) slot.canvas = document.createElement('canvas');
        if (slot.canvas.width !== w || slot.canvas.height !== h) [slot.canvas.width, slot.canvas.height] = [w, h];
        slot.canvas.getContext('2d').putImageData(slot.pixels, 0, 0);
        held.set(video, slot);
        return slot.canvas;
      } catch (e) {
        // An engine without copies to RGBA keeps drawing the videos themselves; a frame not there
        // yet (a seek under way) is simply drawn from its video.
        if (e instanceof TypeError || (e && e.name === 'NotSupportedError')) usable = false;
        return null;
      } finally {
        if (frame) frame.close();
      }
    };
    const copy = async (videos) => {
      const out = new Map();
      const copies = await Promise.all(videos.map(copyOne));
      videos.forEach((v, k) => copies[k] && out.set(v, copies[k]));
      return out;
    };
    const release = () => {
      released = true;
      for (const slot of held.values()) releaseMedia(slot.canvas);
      held.clear();
    };
    return { copy, release };
  }

  // Calls onFrame with the timeline time on every animation frame until the run is over (live()
  // false), the video ends or fails, or it reaches the clip's out point; the next frame waits for
  // onFrame.
  function follow(video, c, begin, live, onFrame) {
    return new Promise((resolve) => {
      let failed = false;
      video.onerror = () => {
        failed = true;
      };
      const over = () => !live() || failed || video.ended || video.error || video.currentTime >= c.end;
      const step = async () => {
        if (over()) {
          video.onerror = null;
          resolve();
          return;
        }
        await onFrame(begin + video.currentTime - c.start, over);
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
  }

  // Sound sources of the shown track items, for the recording's mix.
  function trackSounds(p) {
    const els = [];
    for (const t of tracksOf(p)) {
      if (!t || (t.kind === 'video' && t.hidden) || (t.kind === 'audio' && t.mute)) continue;
      for (const it of asList(t.items)) if (it && it.id && it.type !== 'image' && it.type !== 'text') els.push(layerMedia(t, it));
    }
    return els.filter(Boolean);
  }

  window.play = async function play(recording) {
    stopPreview();
    const at = ++seq;
    const rec = !!recording;
    // A preview ends with any stop or page rebuild; a recording is work the user started and ends
    // only by its own dialog's controls.
    let cancelled = false;
    const live = rec ? () => !cancelled : () => seq === at;
    let release = null;
    const p = current;
    const video = rec ? document.createElement('video') : $('video');
    const canvas = rec ? document.createElement('canvas') : $('screen');
    if (!p || !video || !canvas) return;
    const total = totalOf(p);
    if (!total) {
      alert('没有可播放的片段');
      return;
    }
    const slider = $('seek');
    let from = rec || !slider ? 0 : Number(slider.value) || 0;
    if (from >= total - 0.02) from = 0;
    [canvas.width, canvas.height] = canvasSize(p);
    if (rec) {
      // 取消, the close button and Escape end the recording without saving.
      release = workModal(
        '本地导出',
        `<div class="orvane-modal-badge">${boilRenderBadge({ label: '澜岑正在出片', sub: '本地渲染 · 素材不上传' })}</div><p>请保持窗口在前台</p><progress id="recordBar" max="${total}" value="0"></progress>` +
          bar('', btn('取消', 'closeModal()', 'outline')),
        () => {
          cancelled = true;
        },
      );
      if (!release) return;
    }
    const Ctx = window.AudioContext || window.webkitAudioContext;
    const audio = new Ctx();
    const out = rec ? audio.createMediaStreamDestination() : audio.destination;
    const sound = !!p.music || !p.mute || tracksOf(p).some((t) => t && !t.mute && asList(t.items).length);
    let recorder = null;
    let stream = null;
    const chunks = [];
    const frames = frameCopier(!rec);
    if (!rec) {
      playing = true;
      previewAudio = audio;
      showToggle(true);
    }
    audio.resume().catch(() => {});
    try {
      if (rec) {
        video.playsInline = true;
        resetLayers();
        for (const el of trackSounds(p)) audio.createMediaElementSource(el).connect(out);
        stream = canvas.captureStream(30);
        if (sound) for (const track of out.stream.getAudioTracks()) stream.addTrack(track);
        recorder = new MediaRecorder(stream);
        recorder.ondataavailable = (e) => {
          if (e.data && e.data.size) chunks.push(e.data);
        };
      }
      let music = null;
      let buffer = null;
      if (p.music) {
        const blob = await mediaBlob(p.music.id);
        if (!blob) throw '背景音乐缺失，请重新添加或移除音乐';
        buffer = await audio.decodeAudioData(await blobBytes(blob));
        if (!live()) return;
        music = audio.createBufferSource();
        music.buffer = buffer;
        music.loop = true;
        const gain = audio.createGain();
        gain.gain.value = (Number(p.music.volume) || 0) / 100;
        music.connect(gain).connect(out);
      }
      let clipGain = null;
      let started = false;
      for (let k = 0; k < p.clips.length && live(); k++) {
        const c = p.clips[k];
        const begin = offsetOf(k);
        const len = lengthOf(c);
        if (begin + len <= from || len === 0) continue;
        const url = await mediaURL(c.id);
        if (!live()) {
          releaseURL(url);
          break;
        }
        if (!url) throw '片段 ' + (k + 1) + ' 素材缺失，无法' + (rec ? '导出' : '预览');
        if (!rec) focusClip(k);
        releaseSrc(video);
        crossable(video, url);
        // A stop or a page rebuild in the meantime lets go of the element, so a superseded load or
        // start may fail on its own; only a failure of the running preview is reported.
        try {
          await readVideo(video, url, c.start + Math.max(0, from - begin));
        } catch (e) {
          if (live()) throw e;
          break;
        }
        if (!live()) break;
        const silent = !!(p.mute || c.silent);
        if (rec) {
          if (!clipGain) {
            clipGain = audio.createGain();
            audio.createMediaElementSource(video).connect(clipGain).connect(out);
          }
          clipGain.gain.value = silent ? 0 : 1;
          video.muted = false;
        } else {
          video.muted = silent;
          video.volume = previewVolume;
        }
        const now = begin + video.currentTime - c.start;
        syncLayers(now, true);
        paint(canvas, video, c);
        try {
          await video.play();
        } catch (e) {
          if (live()) throw e;
          break;
        }
        if (!live()) break;
        if (!started) {
          started = true;
          if (recorder) recorder.start();
          if (music) music.start(0, buffer.duration ? from % buffer.duration : 0);
        }
        const bar0 = rec ? $('recordBar') : null;
        await follow(video, c, begin, live, async (t, over) => {
          syncLayers(t, true);
          const pictures = await frames.copy([video, ...layerVideos()]);
          if (over()) return;
          paint(canvas, video, c, pictures);
          if (rec) {
            if (bar0) bar0.value = t;
          } else {
            updateTime(t);
          }
        });
        video.pause();
        if (!rec && live()) updateTime(begin + len);
      }
      if (rec && recorder && recorder.state === 'recording') {
        const stopped = new Promise((resolve) => {
          recorder.onstop = resolve;
        });
        recorder.stop();
        await stopped;
        if (live()) {
          release();
          closeModal();
          const type = recorder.mimeType || 'video/webm';
          await download(new Blob(chunks, { type }), /mp4/i.test(type) ? '实时录制.mp4' : '实时录制.webm');
        }
      }
    } finally {
      if (rec) {
        resetLayers();
        releaseMedia(video);
        releaseMedia(canvas);
        if (recorder && recorder.state !== 'inactive') recorder.stop();
        if (stream) for (const track of stream.getTracks()) track.stop();
        if (release) release();
        if (dlg.open && $('recordBar')) closeModal();
        recorder = null;
        stream = null;
      } else if (live()) {
        stopPreview();
      }
      frames.release();
      audio.close().catch(() => {});
    }
  };

  window.mediaPath = async function mediaPath(id, label) {
    if (bridge()) {
      let path = null;
      try {
        path = await backend('media_path', { id });
      } catch (e) {
        path = null;
      }
      if (typeof path === 'string' && path) return path;
    }
    const blob = useStore ? null : await idbMedia(id).catch(() => null);
    if (!blob) throw label + '素材缺失，无法导出';
    return backend('stage_media', await blobBytes(blob), { 'x-id': id });
  };

  window.captionPath = async function captionPath(c, width, height, name) {
    if (!c || !c.caption) return null;
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    drawCaption(canvas.getContext('2d'), width, height, c);
    const png = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    releaseMedia(canvas);
    if (!png) throw '字幕图片生成失败';
    return backend('stage_media', await blobBytes(png), { 'x-id': name });
  };

  // The export request's clips: every clip longer than 0.01 s with its staged media and caption.
  async function exportClips(p, job, width, height, cancelled) {
    const clips = [];
    for (let k = 0; k < p.clips.length; k++) {
      const c = p.clips[k];
      if (lengthOf(c) <= 0.01) continue;
      const path = await mediaPath(c.id, '片段 ' + (k + 1) + ' 的');
      const caption = await captionPath(c, width, height, 'cap-' + job + '-' + k);
      clips.push({ path, start: c.start, end: c.end, mute: !!(p.mute || c.silent), caption });
      if (cancelled()) return null;
    }
    return clips;
  }

  window.exportVideo = async function exportVideo(size, fps) {
    const p = current;
    if (!p) return;
    const short = size === 1080 ? 1080 : 720;
    const rate = fps || 30;
    const job = Date.now();
    const long = (short * 16) / 9;
    const [width, height] = p.vertical ? [short, long] : [long, short];
    const total = totalOf(p);
    if (!total) {
      alert('没有可导出的片段');
      return;
    }
    stopPreview();
    let cancelled = false;
    let unlisten = null;
    const release = workModal(
      '导出视频',
      `<div class="orvane-modal-badge">${boilRenderBadge({ label: '澜岑正在出片', sub: '本地渲染 · 素材不上传' })}</div><p id="exportStage">正在准备素材…</p><progress id="exportBar" max="${total}" value="0"></progress>` +
        bar('', btn('取消', 'closeModal()', 'outline')),
      () => {
        cancelled = true;
        backend('cancel_render', { id: job }).catch(() => {});
      },
    );
    if (!release) return;
    // The result dialog replaces this one: let go of it and stop listening before it opens.
    const done = () => {
      release();
      if (unlisten) unlisten();
      unlisten = null;
    };
    try {
      const clips = await exportClips(p, job, width, height, () => cancelled);
      if (!clips || cancelled) return;
      const music = p.music ? { path: await mediaPath(p.music.id, '背景音乐'), volume: p.music.volume } : null;
      const layers = await layerSpec(p, width, height);
      if (cancelled) return;
      const b = bridge();
      if (b && typeof b.listen === 'function') {
        unlisten = await b.listen('render-progress', (e) => {
          const got = e && e.payload;
          const progress = $('exportBar');
          if (!got || got.id !== job || !progress) return;
          progress.value = got.seconds;
          const stage = $('exportStage');
          if (stage) stage.textContent = '正在渲染 ' + Math.round(Math.min(100, (got.seconds / total) * 100)) + '%';
        });
      }
      if (cancelled) return;
      const stage = $('exportStage');
      if (stage) stage.textContent = '正在渲染…';
      const spec = { width, height, fps: rate, clips, music, overlays: asList(layers.overlays), audios: asList(layers.audios) };
      const path = await backend('render_video', { id: job, spec });
      done();
      if (cancelled) return;
      modal('导出完成', `<p class="path">${pathHTML(path)}</p>`);
    } catch (e) {
      done();
      if (cancelled) return;
      const text = errText(e);
      const live = text.includes('没有找到');
      modal('导出失败', `<p>${esc(text).replace(/\n/g, '<br>')}</p>` + (live ? '<p class="muted">实时录制使用 720p、30 fps，格式由系统决定。</p>' + bar('', btn('改用实时录制', 'play(true)', 'accent')) : ''));
    } finally {
      done();
    }
  };

  window.exportSubtitles = async function exportSubtitles() {
    const p = current;
    if (!p) return;
    const BOM = '\ufeff';
    if (tracksOf(p).some((t) => t && t.subtitles)) {
      const text = timelineSrt(p);
      if (!text) {
        alert('没有可导出的字幕');
        return;
      }
      await download(new Blob([BOM + text]), '字幕.srt');
      return;
    }
    const srt = await backend('make_srt', { cues: p.clips.map((c) => [lengthOf(c), c.caption || '']) });
    await download(new Blob([BOM + srt]), '字幕.srt');
  };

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

// =============================================================================================
// Sample dashboard and connectors: built-in fictional accounts and works, made once when the page
// loads. Nothing here contacts a platform or reads an account.

var { dashboard, connections, choose, draw, order, review, csv, dashSearch, dashWindow, dashMore } = (() => {
  const DAY = 86400000;
  const loaded = new Date();
  const PLATFORMS = {
    xiaohongshu: ['小红书', '红', '#ee2842'],
    youtube: ['YouTube', '▶', '#e22'],
    douyin: ['抖音', '♪', '#050505'],
    tiktok: ['TikTok', '♫', '#050505'],
    bilibili: ['哔哩哔哩', '哔', '#e76193'],
  };
  const accounts = [
    { platform: 'douyin', name: '样例 · 城市日记', followers: 830, at: loaded.toISOString() },
    { platform: 'xiaohongshu', name: '样例 · 一日三餐', followers: 1200, at: loaded.toISOString() },
    { platform: 'bilibili', name: '样例 · 开箱室', followers: 410, at: loaded.toISOString() },
  ];
  const TITLES = ['周末街角的咖啡店', '十分钟家常菜', '桌面好物开箱'];
  const works = Array.from({ length: 36 }, (_, i) => ({
    account: i % 3,
    title: TITLES[i % 3] + ' · ' + (12 - Math.floor(i / 3)),
    date: new Date(loaded.getTime() - i * DAY).toISOString().slice(0, 10),
    views: 300 + ((173 * i) % 1420),
    likes: 12 + ((13 * i) % 60),
    comments: i % 7,
    favourites: (9 * i) % 17,
    shares: i % 4,
    impressions: 2300 + 43 * i,
  }));
  const reference = accounts.map((a) => a.at.slice(0, 10)).sort().pop();

  const has = (v) => v !== null && v !== undefined;
  const METRICS = [
    ['播放量', (r) => (has(r.views) ? r.views : null)],
    ['互动次数', (r) => {
      const parts = [r.likes, r.comments, r.favourites, r.shares];
      return parts.some(has) ? parts.reduce((s, v) => s + (has(v) ? v : 0), 0) : null;
    }],
    ['互动率', (r) => {
      const n = METRICS[1][1](r);
      return has(n) && has(r.views) && r.views !== 0 ? (100 * n) / r.views : null;
    }],
    ['点赞', (r) => (has(r.likes) ? r.likes : null)],
    ['评论', (r) => (has(r.comments) ? r.comments : null)],
    ['收藏数', (r) => (has(r.favourites) ? r.favourites : null)],
    ['转发数', (r) => (has(r.shares) ? r.shares : null)],
    ['曝光量', (r) => (has(r.impressions) ? r.impressions : null)],
  ];
  const RATE = 2;
  const CHARTS = [[0, '#2fb37c'], [1, '#e8a848'], [5, '#6ca6f8']];
  const WINDOWS = [7, 30, 90, 365];
  const PAGE_ROWS = 30;
  const MORE_ROWS = 50;
  const BARS = 40;

  const state = { ch: -1, days: 0, query: '', sort: -1, dir: -1, limit: PAGE_ROWS };

  const metric = (r, k) => METRICS[k][1](r);
  const shown = (k, v) => (k === RATE ? (has(v) ? v.toFixed(2) + '%' : '—') : fmt(v));
  const dateMs = (text) => Date.parse(text + 'T00:00:00Z');

  function badge(platform) {
    const [name, mark, color] = PLATFORMS[platform];
    return `<span class="badge" style="background:${color}" title="${esc(name)}">${esc(mark)}</span>`;
  }

  // The rows that pass the filters, in display order.
  function rows() {
    const q = state.query.toLowerCase();
    const ref = dateMs(reference);
    const passed = works.filter(
      (r) => (state.ch < 0 || r.account === state.ch) && (state.days === 0 || ref - dateMs(r.date) < state.days * DAY) && r.title.toLowerCase().includes(q)
    );
    return sortRows(passed, state.sort, state.dir);
  }

  // By date text (sort −1) or by a metric column with null values last in either direction.
  function sortRows(list, sort, dir) {
    if (sort < 0) return list.sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0) * dir);
    return list.sort((a, b) => {
      const x = metric(a, sort);
      const y = metric(b, sort);
      if (!has(x) || !has(y)) return has(x) ? -1 : has(y) ? 1 : 0;
      return (x - y) * dir;
    });
  }

  function chart(list, k, color) {
    const values = list.map((r) => metric(r, k));
    const total = values.some(has) ? values.reduce((s, v) => s + (has(v) ? v : 0), 0) : null;
    const dates = list.map((r) => dateMs(r.date));
    const first = dates.length ? Math.min(...dates) : 0;
    const last = dates.length ? Math.max(...dates) : 0;
    const span = Math.max(DAY, last - first + DAY);
    const bars = new Array(BARS).fill(0);
    list.forEach((r, n) => {
      bars[Math.floor(((dates[n] - first) * BARS) / span)] += values[n] || 0;
    });
    const peak = Math.max(1, ...bars);
    const rects = bars
      .map((v, j) => {
        const h = 1 + (64 * v) / peak;
        return `<rect x="${8 * j}" y="${68 - h}" width="5" height="${h}" rx="1" fill="${color}"><title>${fmt(v)}</title></rect>`;
      })
      .join('');
    const day = (ms) => new Date(ms).toISOString().slice(0, 10);
    return `<div class="panel dash-chart"><div class="between"><b>${METRICS[k][0]}</b><span class="muted">按发布日期分组</span></div>
<div class="num">${fmt(total)}</div>
<svg class="plot" viewBox="0 0 320 68" preserveAspectRatio="none" aria-hidden="true">${rects}</svg>
<div class="between muted"><span>${list.length ? day(first) : '—'}</span><span>${list.length ? day(last) : '—'}</span></div></div>`;
  }

  function table(list) {
    const arrow = (k) => (state.sort === k ? (state.dir < 0 ? '↓' : '↑') : '⌄');
    const heads = `<th onclick="order(-1)">作品 / 日期 ${arrow(-1)}</th>` + METRICS.map(([name], k) => `<th onclick="order(${k})">${name} ${arrow(k)}</th>`).join('');
    if (!list.length) return `<div class="table"><table><thead><tr>${heads}</tr></thead></table></div><div class="empty"><b>没有匹配的作品</b><p>试试调整搜索关键词、频道或日期筛选。</p></div>`;
    const body = list
      .slice(0, state.limit)
      .map((r) => {
        const a = accounts[r.account];
        const cells = METRICS.map((_, k) => `<td>${shown(k, metric(r, k))}</td>`).join('');
        return `<tr><td><div class="cut">${esc(r.title)}</div><div class="row muted">${badge(a.platform)}<span>${esc(a.name)} · ${r.date}</span>${btn('复盘', `review(${works.indexOf(r)})`, 'link small')}</div></td>${cells}</tr>`;
      })
      .join('');
    return `<div class="table"><table><thead><tr>${heads}</tr></thead><tbody>${body}</tbody></table></div>`;
  }

  function draw() {
    const list = rows();
    const charts = document.getElementById('dashCharts');
    if (!charts) return;
    charts.innerHTML = CHARTS.map(([k, color]) => chart(list, k, color)).join('');
    document.getElementById('dashCount').textContent = list.length + ' 条';
    document.getElementById('dashTable').innerHTML =
      table(list) +
      '<p class="muted dash-note">展示所选作品的累计数据。互动次数为已提供的赞、评、藏、转之和，互动率按播放量计算。— 表示不可用。</p>' +
      (list.length > state.limit ? btn('加载更多', 'dashMore()', 'outline small') : '');
  }

  function dashboard() {
    const actions = `<span class="muted">虚构样例 · ${reference}</span>` + btn('重置筛选', 'choose(-1)', 'outline small') + btn('作品复盘', 'review()', 'outline small');
    const tabs =
      `<button type="button"${state.ch < 0 ? ' class="on"' : ''} onclick="choose(-1)">全部频道</button>` +
      accounts.map((a, k) => `<button type="button"${state.ch === k ? ' class="on"' : ''} onclick="choose(${k})">${badge(a.platform)} ${esc(a.name)}</button>`).join('');
    const windows = `<option value="0"${state.days === 0 ? ' selected' : ''}>全部日期</option>` + WINDOWS.map((d) => `<option value="${d}"${state.days === d ? ' selected' : ''}>近 ${d} 天发布</option>`).join('');
    main.innerHTML =
      head('数据看板', '按账号查看作品表现，比较播放量和互动情况。', actions) +
      `<div class="tab">${tabs}</div>
<div id="dashCharts" class="grid"></div>
<div class="between dash-tools"><div class="row"><h3>作品表现</h3><span id="dashCount" class="muted"></span></div>
<div class="row"><input id="dashQuery" type="search" placeholder="搜索作品标题" value="${esc(state.query)}" oninput="dashSearch(this.value)"><select id="dashWindow" onchange="dashWindow(this.value)">${windows}</select>${btn('导出 CSV', 'csv()', 'outline small')}</div></div>
<div id="dashTable"></div>`;
    draw();
  }

  function choose(k) {
    state.ch = k;
    state.query = '';
    state.days = 0;
    state.limit = PAGE_ROWS;
    go(4);
  }

  function order(k) {
    if (state.sort === k) state.dir = -state.dir;
    else {
      state.sort = k;
      state.dir = -1;
    }
    draw();
  }

  function dashSearch(text) {
    state.query = String(text);
    state.limit = PAGE_ROWS;
    draw();
  }

  function dashWindow(value) {
    state.days = Number(value) || 0;
    state.limit = PAGE_ROWS;
    draw();
  }

  function dashMore() {
    state.limit += MORE_ROWS;
    draw();
  }

  // The largest non-null value of a metric among rows, with its row (the first of equals).
  function best(list, k) {
    let top = null;
    for (const r of list) {
      const v = metric(r, k);
      if (has(v) && (!top || v > top.v)) top = { r, v };
    }
    return top;
  }

  function review(k) {
    const list = k === undefined || k === null ? rows() : works[k] ? [works[k]] : [];
    const parts = CHARTS.map(([m]) => {
      const top = best(list, m);
      return top ? `<h4>${METRICS[m][0]}${list.length > 1 ? '最高' : ''}　${shown(m, top.v)}</h4><p>${esc(top.r.title)}</p>` : '';
    }).join('');
    modal('作品复盘', `<div class="stack"><p>本地统计 · ${list.length} 条作品 · 未调用模型</p>${parts}<p class="muted">不同平台的统计口径可能不同。</p></div>`);
  }

  // A cell a spreadsheet could read as a formula gets an apostrophe in front; every cell is quoted.
  function cell(v) {
    let t = has(v) ? String(v) : '';
    if (/^[=+@\-\s]/.test(t)) t = "'" + t;
    return '"' + t.replace(/"/g, '""') + '"';
  }

  function csvText(list) {
    const headLine = ['平台', '账号', '作品', '日期', ...METRICS.map(([name]) => name)];
    const lines = list.map((r) => {
      const a = accounts[r.account];
      const values = METRICS.map((_, k) => {
        const v = metric(r, k);
        return k === RATE && has(v) ? v.toFixed(2) + '%' : v;
      });
      return [PLATFORMS[a.platform][0], a.name, r.title, r.date, ...values];
    });
    return '\ufeff' + [headLine, ...lines].map((line) => line.map(cell).join(',')).join('\r\n');
  }

  function csv() {
    return download(new Blob([csvText(rows())], { type: 'text/csv' }), '作品数据.csv');
  }

  function connections() {
    const panels = accounts
      .map((a, k) => {
        const count = works.filter((r) => r.account === k).length;
        return `<div class="panel between dash-account"><div class="row">${badge(a.platform)}<b>${esc(PLATFORMS[a.platform][0])} · ${esc(a.name)}</b></div>
<div class="row"><span class="muted">${a.at.slice(0, 10)}　粉丝 ${a.followers}　${count} 条作品</span>${btn('查看数据', `choose(${k})`, 'outline small')}</div></div>`;
      })
      .join('');
    main.innerHTML = head('连接器', '以下为虚构示例。未连接任何平台，不读取个人账号。', '') + `<div class="stack">${panels}</div>`;
  }

  // The sample holds no missing value and no title a spreadsheet would run, so tests reach the
  // ordering of nulls and the cell rule here.
  order.sortRows = sortRows;
  csv.cell = cell;

  return { dashboard, connections, choose, draw, order, review, csv, dashSearch, dashWindow, dashMore };
})();
// End of the sample dashboard and connectors.
// =============================================================================================

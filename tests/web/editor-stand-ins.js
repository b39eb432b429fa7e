// Small stand-ins for the editor and timeline globals that the editor tools call, so their logic is
// tested on its own: the editor's redraw, preview and export are replaced by recorders (a redraw
// closes the dialog, as the real one does through page switching); history and the timeline's
// data functions are used as they are when the page has them, else stood in for.
'use strict';

const STAND_INS = `
  current = null;
  selected = 0;
  __redraws = [];
  __seeks = [];
  __exports = [];
  redraw = (j) => { __redraws.push(j === undefined ? 0 : j); selected = j || 0; if (dlg.open) dlg.close(); };
  seekTo = (t) => { __seeks.push(t); };
  stopPreview = () => {};
  exportVideo = (size, fps) => { __exports.push([size, fps]); };
  if (typeof snapshot !== 'function') {
    snapshot = () => JSON.stringify([current.clips, current.vertical, current.mute, current.note, current.music, current.tracks, current.markers || []]);
  }
  if (typeof remember !== 'function') {
    remember = () => { if (!Array.isArray(current.history)) current.history = []; current.history.push(snapshot()); current.future = []; };
  }
  if (typeof STILL_MAX === 'undefined') STILL_MAX = 3600;
  if (typeof itemLen !== 'function') itemLen = (it) => Math.max(0, it.end - it.start);
  if (typeof layerPick === 'undefined') layerPick = null;
  if (typeof morePicks === 'undefined') morePicks = new Set();
  // The timeline's track maker takes its new track from the page; stand in while the page lacks it.
  if (typeof newTrack !== 'function') {
    newTrack = (p, kind) => {
      const list = tracksOf(p);
      const n = list.filter((t) => t.kind === kind).length + 1;
      const t = { id: uuid(), kind, name: (kind === 'audio' ? '音频 ' : '画中画 ') + n, mute: false, hidden: false, locked: false, items: [] };
      list.push(t);
      return t;
    };
  }
  if (typeof makeTrack !== 'function') {
    makeTrack = (p, kind) => {
      const list = tracksOf(p);
      const n = list.filter((t) => t.kind === kind).length + 1;
      list.push({ id: uuid(), kind, name: (kind === 'audio' ? '音频 ' : '画中画 ') + n, mute: false, hidden: false, locked: false, items: [] });
      return list.length - 1;
    };
  }
  if (typeof detachClip !== 'function') {
    detachClip = (p, j) => {
      const c = p.clips[j];
      const k = makeTrack(p, 'audio');
      tracksOf(p)[k].items.push({ key: uuid(), id: c.id, name: '第 ' + (j + 1) + ' 段 的声音', d: c.d, at: offsetOf(j), start: c.start, end: c.end, volume: 100 });
      layerPick = [k, 0];
      c.silent = true;
      return '已把第 ' + (j + 1) + ' 段的声音分离到音频轨，可以单独移动、裁切和调音量';
    };
  }
`;

// Installs the stand-ins and opens project p (a plain object) as the current one.
function useEditor(page, project, select = 0) {
  page.ev(STAND_INS);
  page.ev(`current = ${JSON.stringify(project)}; db.projects = [current]; selected = ${select}`);
}

// Every inline handler is made of code only: a name from the user never reaches one.
function handlerTexts(root) {
  const out = [];
  for (const el of root.querySelectorAll('*')) for (const a of el.attributes) if (a.name.startsWith('on')) out.push(a.value);
  return out;
}

const EVIL = `x'); alert(1); ('"><img src=x onerror=alert(2)>`;

// A File whose text can be read, as in a browser (jsdom's File has no text()).
function readableFiles(page) {
  page.ev(`Blob.prototype.text = function () {
    return new Promise((resolve, reject) => { const r = new FileReader(); r.onload = () => resolve(r.result); r.onerror = () => reject(r.error); r.readAsText(this); });
  }`);
}

// Puts files into a file field the way a chooser would; files is page code for a list of files.
function chooseFiles(page, id, files) {
  page.ev(`Object.defineProperty(document.getElementById(${JSON.stringify(id)}), 'files', { value: ${files}, configurable: true })`);
}

module.exports = { useEditor, handlerTexts, EVIL, readableFiles, chooseFiles };

// Small stand-ins for the editor globals that the editor tools call, so their logic is tested on its
// own: the editor's redraw, preview and export are replaced by recorders (a redraw closes the
// dialog, as the real one does through page switching); history and the timeline's data functions
// are the page's own.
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

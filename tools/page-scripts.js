// Reads the page's scripts and the contract each one opens with, for the lint and the page tests.
// The page's scripts share one global scope, so each states in its first lines which globals it
// defines ("Provides:") and which it takes from the others ("Relies on:"):
//
//   // Provides: nameA, nameB,
//   //   nameC
//   // Relies on: x, y (app), z (tracks)
//
// A continuation line starts with "//" and at least two spaces; a "(script)" note after a name is
// ignored; "(nothing)" is an empty list.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const WEB = path.join(__dirname, '..', 'web');
const HEADER_LINES = 30;

// The scripts of web/index.html in their load order.
function pageScripts(web = WEB) {
  const html = fs.readFileSync(path.join(web, 'index.html'), 'utf8');
  return [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
}

function names(list) {
  return list
    .replace(/\([^)]*\)/g, ' ')
    .split(/[\s,]+/)
    .filter(Boolean);
}

// The script's header as { provides, relies } (lists of names), or null when it has none. Each list
// is null when its line is absent.
function readHeader(text) {
  const lines = text.split('\n').slice(0, HEADER_LINES);
  const field = (label) => {
    const at = lines.findIndex((l) => l.startsWith('// ' + label + ':'));
    if (at < 0) return null;
    let list = lines[at].slice(('// ' + label + ':').length);
    for (let k = at + 1; k < lines.length && /^\/\/ {2,}\S/.test(lines[k]); k++) list += ',' + lines[k].slice(2);
    return names(list);
  };
  const provides = field('Provides');
  const relies = field('Relies on');
  return provides || relies ? { provides: provides || [], relies: relies || [] } : null;
}

// A script still waiting for its code holds comments only.
function placeholder(text) {
  return text.replace(/\/\/[^\n]*/g, '').replace(/\/\*[\s\S]*?\*\//g, '').trim() === '';
}

// Every script of the page: { name, file, text, header }.
function readScripts(web = WEB) {
  return pageScripts(web).map((name) => {
    const file = path.join(web, name);
    const text = fs.readFileSync(file, 'utf8');
    return { name, file, text, header: readHeader(text) };
  });
}

module.exports = { WEB, pageScripts, readHeader, placeholder, readScripts };

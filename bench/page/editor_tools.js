// Benchmark of the editor tools' page code, reported as ratios to the speed goals (below 1 is
// inside the goal); nothing is asserted.
//   node: parseSubtitles of a 5,000-cue file (goal 100 ms), timelineSrt of 5,000 entries (50 ms),
//         in the page loaded by the jsdom harness of the page tests.
//   Chromium (headless, Debian's build through playwright-core): the caption review of 500 entries
//         opening (200 ms) and one search keystroke (16 ms), on the page served as plain files.
// Usage: node bench/page/editor_tools.js   (ROUNDS=N: timed runs per figure, best kept; default 5)
'use strict';
const path = require('node:path');
const { openPage } = require('../../tests/web/harness.js');
const { useEditor } = require('../../tests/web/editor-stand-ins.js');
const { launch, startStatic } = require('../../tests/e2e/helpers.js');

const ROUNDS = Math.max(1, Number(process.env.ROUNDS) || 5);
const CUES = 5000;
const REVIEW = 500;

// Best of ROUNDS wall times of fn in milliseconds.
async function best(fn) {
  let low = Infinity;
  for (let k = 0; k < ROUNDS; k++) {
    const t0 = process.hrtime.bigint();
    await fn();
    low = Math.min(low, Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return low;
}

function stamp(ms) {
  const p = (n, w) => String(n).padStart(w, '0');
  return `${p(Math.floor(ms / 3600000), 2)}:${p(Math.floor(ms / 60000) % 60, 2)}:${p(Math.floor(ms / 1000) % 60, 2)},${p(ms % 1000, 3)}`;
}

// A long file: two-line cues of 1.5 s every 2 s, with CR LF line ends as players write them.
function srtFile(n) {
  let out = '\ufeff';
  for (let k = 0; k < n; k++) out += `${k + 1}\r\n${stamp(k * 2000)} --> ${stamp(k * 2000 + 1500)}\r\n第 ${k + 1} 句字幕\r\n第二行 ${k}\r\n\r\n`;
  return out;
}

// A project of clips with captions and one subtitle track: n entries in all.
function project(n) {
  const clips = Array.from({ length: n / 2 }, (_, k) => ({ id: 'v' + k, name: 'v' + k, d: 4, start: 0, end: 2, caption: '镜头 ' + k }));
  const items = Array.from({ length: n / 2 }, (_, k) => ({ key: 'q' + k, type: 'text', name: '字幕 ' + k, text: '字幕 ' + k + '\n第二行', at: k * 2 + 0.5, start: 0, end: 1.2, d: 3600, box: 5 }));
  return { id: 'bench', name: 'bench', clips, tracks: [{ id: 't', kind: 'video', name: '字幕 · bench', subtitles: true, mute: false, hidden: false, locked: false, items }] };
}

async function nodeFigures() {
  const page = await openPage({ handlers: { load_db: () => null } });
  try {
    useEditor(page, project(CUES));
    page.window.__srt = srtFile(CUES);
    const parse = await best(() => {
      if (page.ev('parseSubtitles(__srt, Infinity).length') !== CUES) throw new Error('parse lost cues');
    });
    const write = await best(() => {
      if (!page.ev('timelineSrt(current)').endsWith('\r\n\r\n')) throw new Error('no SRT written');
    });
    return [
      ['parseSubtitles, 5,000 cues (node)', parse, 100],
      ['timelineSrt, 5,000 entries (node)', write, 50],
    ];
  } finally {
    page.close();
  }
}

// The page without a back end; editor functions it lacks are stood in for, as in the page tests.
async function browserFigures() {
  const server = await startStatic();
  const browser = await launch();
  try {
    const page = await browser.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => typeof bootDone !== 'undefined' && bootDone);
    const opened = [];
    const typed = [];
    for (let k = 0; k < ROUNDS; k++) {
      const [open, key] = await page.evaluate((p) => {
        if (typeof stopPreview !== 'function') window.stopPreview = () => {};
        if (typeof seekTo !== 'function') window.seekTo = () => {};
        current = p;
        if (dlg.open) dlg.close();
        const t0 = performance.now();
        reviewCaptions();
        // Layout and style of the new rows belong to the opening.
        void dlg.getBoundingClientRect().height;
        const t1 = performance.now();
        const find = document.getElementById('reviewFind');
        find.value = '字幕 49';
        const t2 = performance.now();
        reviewFilter();
        void dlg.getBoundingClientRect().height;
        const t3 = performance.now();
        return [t1 - t0, t3 - t2];
      }, project(REVIEW));
      opened.push(open);
      typed.push(key);
    }
    return [
      ['caption review of 500 entries opens (Chromium)', Math.min(...opened), 200],
      ['one search keystroke in it (Chromium)', Math.min(...typed), 16],
    ];
  } finally {
    await browser.close();
    await server.stop();
  }
}

async function main() {
  const rows = [...(await nodeFigures()), ...(await browserFigures())];
  console.log(`editor tools, best of ${ROUNDS} (${path.basename(process.execPath)} ${process.version})`);
  for (const [name, ms, goal] of rows) console.log(`${name.padEnd(50)} ${ms.toFixed(2).padStart(9)} ms  goal ${String(goal).padStart(3)} ms  ratio ${(ms / goal).toFixed(3)}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

// Benchmark of the editor on big projects (100, 1,000 and 10,000 clips), in headless Chromium:
// - a hand edit and its undo (`flipVertical`, then `undo`), each followed by a forced layout and
//   the microtasks it queued (the store client's save starts there), against the project's own
//   JSON round trip (`JSON.parse(JSON.stringify(current))`): the ratio edit / round trip, goal 20;
// - opening the project in the editor (from the projects page, with its layout);
// - saving the whole store document.
// Each figure is the median of 5 runs. The page runs against the test host (store mode) when it is
// built (ORVANE_TESTHOST or build-test/), and always as plain files (fallback mode: local storage).
// The clips point at a media id nothing stores, so media loading stays out of the figures.
// Prints ratios; asserts nothing. Usage: bench/editor/run scale [--sizes 100,1000,10000]
'use strict';
const fs = require('node:fs');
const { launch, startStatic, startHost, tempHome, openPage, booted } = require('../../tests/e2e/helpers.js');

const GOAL = 20;
const RUNS = 5;

function median(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

function hostBuilt() {
  const p = process.env.ORVANE_TESTHOST || require('node:path').join(__dirname, '..', '..', 'build-test', 'src', 'shell', 'orvane-testhost');
  return fs.existsSync(p);
}

// Runs in the page: a project of n clips, first in the list, with captions on every other clip.
function addProject(n) {
  const clips = [];
  for (let k = 0; k < n; k++) clips.push({ id: 'none', name: '片段' + k + '.mp4', d: 8, start: 1, end: 5, caption: k % 2 ? '第 ' + k + ' 段字幕' : '' });
  db.projects.unshift({ id: uuid(), name: '大项目', date: today(), note: '', clips, media: [{ id: 'none', name: 'clip.mp4', d: 8 }], chat: [] });
}

// Runs in the page: the timings of one size, median of `runs` each.
async function measure(runs) {
  // A task boundary without the timers' clamping: queued microtasks (the save's start) run first.
  const yieldTask = () => new Promise((r) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => r();
    ch.port2.postMessage(0);
  });
  const layout = () => void document.body.offsetHeight;
  const idle = async () => {
    await flushDB();
    await new Promise((r) => setTimeout(r, 50));
    await flushDB();
  };
  const out = { open: [], edit: [], trip: [], save: [] };
  for (let k = 0; k < runs; k++) {
    go(1);
    layout();
    await idle();
    let t0 = performance.now();
    edit(0, 0);
    layout();
    await yieldTask();
    out.open.push(performance.now() - t0);
    await idle();
  }
  // One pair before timing, so that the history holds what it holds in every timed pair.
  flipVertical();
  undo();
  await idle();
  for (let k = 0; k < runs; k++) {
    const t0 = performance.now();
    flipVertical();
    layout();
    await yieldTask();
    undo();
    layout();
    await yieldTask();
    out.edit.push(performance.now() - t0);
    await idle();
    const t1 = performance.now();
    JSON.parse(JSON.stringify(current));
    out.trip.push(performance.now() - t1);
  }
  for (let k = 0; k < runs; k++) {
    await idle();
    const t0 = performance.now();
    await save();
    out.save.push(performance.now() - t0);
  }
  return out;
}

async function runSize(browser, url, n, store) {
  const { context, page, errors } = await openPage(browser, url);
  try {
    if (store) await booted(page);
    else await page.waitForSelector('#side nav button');
    await page.evaluate(addProject, n);
    const raw = await page.evaluate(measure, RUNS);
    const m = {};
    for (const [k, xs] of Object.entries(raw)) m[k] = median(xs);
    return { ...m, errors };
  } finally {
    await context.close();
  }
}

function report(mode, n, m) {
  const ratio = m.edit / m.trip;
  console.log(
    `${mode}, ${n} clips: edit+undo ${m.edit.toFixed(1)} ms, JSON round trip ${m.trip.toFixed(2)} ms, ratio ${ratio.toFixed(1)} (goal ${GOAL}: ${(ratio / GOAL).toFixed(2)} of it); ` +
      `open ${m.open.toFixed(0)} ms, save ${m.save.toFixed(1)} ms`,
  );
  if (m.errors.length) console.log('  page errors:', m.errors.slice(0, 5));
}

async function main() {
  const at = process.argv.indexOf('--sizes');
  const sizes = at > 0 ? process.argv[at + 1].split(',').map(Number) : [100, 1000, 10000];
  const browser = await launch();
  try {
    const server = await startStatic();
    try {
      for (const n of sizes) report('plain files', n, await runSize(browser, server.url, n, false));
    } finally {
      await server.stop();
    }
    if (hostBuilt()) {
      // A store of its own per size, so that each save carries one big project.
      for (const n of sizes) {
        const home = tempHome();
        const host = await startHost(home);
        try {
          report('test host', n, await runSize(browser, host.url, n, true));
        } finally {
          await host.stop();
          fs.rmSync(home, { recursive: true, force: true });
        }
      }
    } else {
      console.log('test host not built: store mode left out');
    }
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

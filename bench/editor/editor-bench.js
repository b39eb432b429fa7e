// Benchmark of the editor page in headless Chromium, served as plain files (local storage and
// IndexedDB, so the media are the page's own blob URLs):
// - a hand edit on a project of 100 clips: script and forced layout of the rebuild, media loading
//   left out (the clips have no media, so each shows the missing-media frame);
// - continuous preview of 20 one-second clips: source video elements and audio contexts made per
//   run, and script time per animation frame, with and without the copy of the video frame;
// - media release: blob URLs made minus revoked after 10 clip switches, and the live recording's
//   stream tracks once it has ended.
// Figures are printed as ratios to their goals (below 1 is within the goal); nothing is asserted.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, startStatic } = require('../../tests/e2e/helpers.js');

const EDIT_GOAL_MS = 100;
const FRAME_GOAL_MS = 4;

function median(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// One second of a test picture with a tone, in WebM (VP8 and Vorbis), which Chromium plays.
function makeClip(dir) {
  const out = path.join(dir, 'clip.webm');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=30:duration=1', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', '-c:v', 'libvpx', '-b:v', '300k', '-c:a', 'libvorbis', '-shortest', 'file:' + out]);
  return fs.readFileSync(out);
}

// Opens the page with n clips of one stored medium in a project, the editor on it.
async function openProject(browser, url, clip, n) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  page.on('dialog', (d) => {
    errors.push('alert: ' + d.message());
    d.dismiss().catch(() => {});
  });
  await page.route('**/bench-clip.webm', (r) => r.fulfill({ body: clip, contentType: 'video/webm' }));
  await page.addInitScript(() => {
    // Counters of what the page makes: blob URLs, audio contexts and video elements.
    const made = { urls: 0, revoked: 0, audio: 0, videos: 0, streams: [] };
    window.__made = made;
    const create = URL.createObjectURL.bind(URL);
    const revoke = URL.revokeObjectURL.bind(URL);
    URL.createObjectURL = (b) => (made.urls++, create(b));
    URL.revokeObjectURL = (u) => (made.revoked++, revoke(u));
    const Ctx = window.AudioContext;
    window.AudioContext = class extends Ctx {
      constructor(...a) {
        super(...a);
        made.audio++;
      }
    };
    const createElement = Document.prototype.createElement;
    Document.prototype.createElement = function (tag, ...rest) {
      if (String(tag).toLowerCase() === 'video') made.videos++;
      return createElement.call(this, tag, ...rest);
    };
    const capture = HTMLCanvasElement.prototype.captureStream;
    HTMLCanvasElement.prototype.captureStream = function (...a) {
      const s = capture.apply(this, a);
      made.streams.push(s);
      return s;
    };
    // Script time of every animation-frame callback, and the part of it spent copying the video
    // frame onto the canvas (the browser's work, without a GPU in headless runs).
    const frames = [];
    window.__frames = frames;
    let copying = 0;
    const draw = CanvasRenderingContext2D.prototype.drawImage;
    CanvasRenderingContext2D.prototype.drawImage = function (...a) {
      const t0 = performance.now();
      try {
        return draw.apply(this, a);
      } finally {
        copying += performance.now() - t0;
      }
    };
    window.__copies = [];
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (fn) =>
      raf((t) => {
        const t0 = performance.now();
        copying = 0;
        fn(t);
        frames.push(performance.now() - t0);
        window.__copies.push(copying);
      });
  });
  await page.goto(url);
  await page.waitForSelector('#side nav button');
  await page.evaluate(async (count) => {
    const blob = await (await fetch('/bench-clip.webm')).blob();
    await putMedia('m', blob);
    const clips = [];
    for (let k = 0; k < count; k++) clips.push({ id: 'm', name: '片段' + k, d: 1, start: 0, end: 1, caption: k % 2 ? '第 ' + k + ' 段字幕' : '' });
    db.projects.unshift({ id: 'bench', name: '基准', date: today(), note: '', clips, media: [{ id: 'm', name: 'clip', d: 1 }], chat: [] });
    save();
    edit(0, 0);
  }, n);
  return { context, page, errors };
}

async function handEdit(browser, url, clip, n) {
  const { context, page, errors } = await openProject(browser, url, clip, n);
  // Without media the rebuild alone is measured: the clips point at an id nothing stores.
  const times = await page.evaluate(async () => {
    for (const c of current.clips) c.id = 'none';
    const out = [];
    for (let k = 0; k < 40; k++) {
      const t0 = performance.now();
      selected = k % current.clips.length;
      prop('caption', '改动 ' + k);
      void document.body.offsetHeight;
      out.push(performance.now() - t0);
      await new Promise((r) => setTimeout(r, 0));
    }
    return out;
  });
  await context.close();
  return { median: median(times.slice(5)), errors };
}

async function preview(browser, url, clip) {
  const { context, page, errors } = await openProject(browser, url, clip, 20);
  const result = await page.evaluate(async () => {
    await new Promise((r) => setTimeout(r, 300));
    const before = { audio: window.__made.audio, videos: window.__made.videos };
    window.__frames.length = 0;
    window.__copies.length = 0;
    $('seek').value = '0';
    const run = play(false);
    await run;
    return { audio: window.__made.audio - before.audio, videos: window.__made.videos - before.videos, frames: window.__frames.slice(), own: window.__frames.map((x, k) => x - window.__copies[k]) };
  });
  // Ten clip switches on the still frame, then the live recording of two clips.
  const release = await page.evaluate(async () => {
    const base = window.__made.urls - window.__made.revoked;
    for (let k = 0; k < 10; k++) await showClip(k % current.clips.length);
    const switches = window.__made.urls - window.__made.revoked - base;
    current.clips.splice(2);
    // Saving goes to the back end, which a plain-file page has not: the recording itself is measured.
    window.download = async () => {};
    await play(true);
    const s = window.__made.streams.at(-1);
    return { switches, tracks: s ? s.getTracks().map((t) => t.readyState) : [], dialogOpen: dlg.open && !!$('recordBar') };
  });
  await context.close();
  return { ...result, ...release, errors };
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-bench-'));
  const clip = makeClip(dir);
  const server = await startStatic();
  const browser = await launch();
  try {
    const small = await handEdit(browser, server.url, clip, 10);
    const big = await handEdit(browser, server.url, clip, 100);
    console.log(`hand edit, 100 clips: median / ${EDIT_GOAL_MS} ms goal = ${(big.median / EDIT_GOAL_MS).toFixed(3)}; 100 clips / 10 clips = ${(big.median / small.median).toFixed(2)}`);
    const p = await preview(browser, server.url, clip);
    const busy = p.frames.filter((x) => x > 0);
    console.log(`preview, 20 clips: ${p.videos} video elements and ${p.audio} audio contexts made for the run (goal 0 and 1: the stage's element is reused)`);
    const own = p.own.filter((x, k) => p.frames[k] > 0);
    console.log(`preview frames: ${p.frames.length}; median script / ${FRAME_GOAL_MS} ms goal = ${(median(busy) / FRAME_GOAL_MS).toFixed(3)}; slowest / goal = ${(Math.max(...busy) / FRAME_GOAL_MS).toFixed(3)}`);
    console.log(`  without the video-frame copy (drawImage): median / goal = ${(median(own) / FRAME_GOAL_MS).toFixed(3)}; slowest / goal = ${(Math.max(...own) / FRAME_GOAL_MS).toFixed(3)}`);
    console.log(`blob URLs held after 10 clip switches, over the start: ${p.switches} (goal 0)`);
    console.log(`recording's stream tracks at its end: ${JSON.stringify(p.tracks)} (goal all "ended"); dialog still open: ${p.dialogOpen}`);
    const errors = [...small.errors, ...big.errors, ...p.errors];
    if (errors.length) console.log('page errors:', errors);
  } finally {
    await browser.close();
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

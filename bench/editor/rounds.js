// Benchmark of the editor's memory over repeated work, in headless Chromium against the test host
// (store mode, media served by the host, FFmpeg on the host's PATH for the export). Each round:
// open a 20-clip project from the projects page, 3 s of continuous preview, an MP4 export through
// the page until "导出完成". After every round it reads the renderer processes' memory (Pss and RSS
// from /proc, the processes named by the browser itself), the JS heap and DOM counters, and what the
// page holds: media elements with a source on and off the page, audio contexts not closed, blob
// URLs not revoked and live stream tracks. Prints the growth from round 2 to the last round as a
// ratio to the 30 MB goal (below 1 is within the goal); asserts nothing.
// Before the editor emptied what it left behind (8 rounds, 20 clips of 640 × 360 with music and an
// overlay video): renderer Pss 261.4 MB at round 2, 618.0 MB at round 8, growth 356.6 MB, 59.4 MB a
// round, ratio 11.886; forced collections changed nothing (357.1 MB), the JS heap stayed at 3 MB.
// With that, still about 50 MB a round (ratio near 10): every distinct frame of a playing video
// drawn onto a canvas stayed in Chromium's purgeable decoded-image cache, whatever the canvas size
// and whether the canvas, the video element or its address were new or kept. Since preview draws
// copies of the frames' pixels: open and preview only, growth 292.8 MB (ratio 9.759) before, 27.7 MB
// (0.922) after; all three steps, 24.1 MB (0.802) and, in one noisy run, 74.0 MB (2.467).
// Usage: node bench/editor/rounds.js   ROUNDS=N in the environment (default 8); PHASES=open,preview
// (any of open, preview, export; default all three) runs only those steps of a round; GC=1 also prints
// the figures after a forced garbage collection (what the page still references, not what merely
// waits for a collection); PRESSURE=1 adds a critical memory-pressure signal to it, which makes
// Chromium drop its purgeable caches (decoded video frames among them).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, tempHome, startHost, openPage, giveTools, booted, storeVideos } = require('../../tests/e2e/helpers.js');
const { held } = require('../../tests/e2e/held.js');

const ROUNDS = Math.max(3, Number(process.env.ROUNDS) || 8);
const CLIPS = 20;
const GROWTH_GOAL_MB = 30;
const PHASES = new Set((process.env.PHASES || 'open,preview,export').split(','));

function makeClip(dir, k) {
  const out = path.join(dir, `clip${k}.mp4`);
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=size=640x360:rate=25:duration=1`, '-f', 'lavfi', '-i', `sine=frequency=${300 + 20 * k}:duration=1`, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', 'file:' + out]);
  return out;
}

function makeTone(dir) {
  const out = path.join(dir, 'music.mp3');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=660:duration=4', '-c:a', 'libmp3lame', 'file:' + out]);
  return out;
}

function kB(pid, file, field) {
  try {
    const m = new RegExp('^' + field + ':\\s+(\\d+) kB', 'm').exec(fs.readFileSync(`/proc/${pid}/${file}`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch (e) {
    return 0; // the process has ended
  }
}

// Memory of the browser's processes by type, in MB, as the browser names its own processes.
async function processMemory(cdp) {
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  const out = {};
  for (const p of processInfo) {
    const o = (out[p.type] = out[p.type] || { pss: 0, rss: 0, n: 0 });
    o.pss += kB(p.id, 'smaps_rollup', 'Pss') / 1024;
    o.rss += kB(p.id, 'status', 'VmRSS') / 1024;
    o.n++;
    o.each = (o.each || []).concat(Math.round(kB(p.id, 'smaps_rollup', 'Pss') / 1024));
  }
  return out;
}

async function measure(browserCdp, pageCdp, page) {
  const procs = await processMemory(browserCdp);
  const heap = await pageCdp.send('Runtime.getHeapUsage');
  const dom = await pageCdp.send('Memory.getDOMCounters');
  const counts = await page.evaluate(() => window.__held());
  const r = procs.renderer || { pss: 0, rss: 0, n: 0 };
  return { pss: r.pss, rss: r.rss, renderers: r.n, procs, heap: heap.usedSize / 1048576, nodes: dom.nodes, ...counts };
}

async function round(page, k) {
  if (PHASES.has('open') || k === 1) {
    await page.evaluate(() => go(1));
    await page.evaluate(() => openEditor(0));
    await page.waitForFunction(() => $('video') && $('video').readyState >= 2, null, { timeout: 20000 });
  }
  if (PHASES.has('preview')) {
    await page.evaluate(() => seekTo(0));
    await page.evaluate(() => togglePreview());
    await page.waitForFunction(() => playing);
    await new Promise((r) => setTimeout(r, 3000));
    await page.evaluate(() => playing && togglePreview());
  }
  if (PHASES.has('export')) {
    await page.evaluate(() => {
      exportVideo(720, 30);
    });
    await page.waitForFunction(() => dlg.open && /导出完成|导出失败/.test(dlg.textContent), null, { timeout: 120000 });
    const text = await page.evaluate(() => dlg.textContent);
    if (!/导出完成/.test(text)) throw new Error('export failed: ' + text);
    await page.evaluate(() => closeModal());
  }
  await new Promise((r) => setTimeout(r, 1000));
}

function line(k, m) {
  return (
    `round ${k}: renderer Pss ${m.pss.toFixed(1)} MB, RSS ${m.rss.toFixed(1)} MB (processes ${m.procs.renderer ? m.procs.renderer.each.join(' + ') : 0} MB); JS heap ${m.heap.toFixed(1)} MB, ${m.nodes} DOM nodes; ` +
    `media on the page ${m.onPage} (${m.loadedOnPage} with a source), off the page with a source ${m.loadedOff}; canvases off the page ${m.canvasesOff}; audio contexts open ${m.contexts}; blob URLs held ${m.urls}; live stream tracks ${m.tracks}`
  );
}

async function main() {
  const home = tempHome();
  giveTools(home);
  const host = await startHost(home);
  const browser = await launch();
  try {
    const { context, page, errors } = await openPage(browser, host.url, (c) => c.addInitScript(held, false));
    await booted(page);
    const files = {};
    for (let k = 0; k < CLIPS; k++) files['c' + k] = makeClip(home, k);
    files.over = makeClip(home, CLIPS);
    const ids = await storeVideos(page, files);
    const tone = fs.readFileSync(makeTone(home)).toString('base64');
    await page.evaluate(
      async ([ids, n, tone]) => {
        const raw = Uint8Array.from(atob(tone), (ch) => ch.charCodeAt(0));
        const music = uuid();
        await putMedia(music, new File([raw], 'music.mp3', { type: 'audio/mpeg' }));
        const clips = [];
        for (let k = 0; k < n; k++) clips.push({ id: ids['c' + k], name: '片段' + k, d: 1, start: 0, end: 1, caption: k % 2 ? '第 ' + k + ' 段字幕' : '' });
        const media = Object.values(ids).map((id) => ({ id, name: id, d: 1 }));
        const over = { key: uuid(), id: ids.over, name: '小窗', d: 1, at: 0.5, start: 0, end: 1, volume: 100, box: 0 };
        const tracks = [{ id: uuid(), kind: 'video', name: '画中画 1', mute: false, hidden: false, locked: false, items: [over] }];
        db.projects.unshift({ id: uuid(), name: '内存基准', date: today(), note: '', clips, media, chat: [], tracks, music: { id: music, name: 'music.mp3', volume: 25 } });
        await save();
      },
      [ids, CLIPS, tone],
    );
    const browserCdp = await browser.newBrowserCDPSession();
    const pageCdp = await context.newCDPSession(page);
    const rows = [];
    const collected = [];
    for (let k = 1; k <= ROUNDS; k++) {
      await round(page, k);
      const m = await measure(browserCdp, pageCdp, page);
      rows.push(m);
      console.log(line(k, m));
      if (process.env.GC === '1' || process.env.PRESSURE === '1') {
        await pageCdp.send('HeapProfiler.collectGarbage');
        if (process.env.PRESSURE === '1') await pageCdp.send('Memory.simulatePressureNotification', { level: 'critical' });
        await new Promise((r) => setTimeout(r, 500));
        const g = await measure(browserCdp, pageCdp, page);
        collected.push(g);
        console.log(`  after a collection${process.env.PRESSURE === '1' ? ' and a memory-pressure signal' : ''}: ` + line(k, g));
      }
    }
    const first = rows[1];
    const last = rows[rows.length - 1];
    const grow = last.pss - first.pss;
    console.log(`renderer growth, round 2 → ${ROUNDS}: Pss ${grow.toFixed(1)} MB (${(grow / (ROUNDS - 2)).toFixed(1)} MB a round), RSS ${(last.rss - first.rss).toFixed(1)} MB; / ${GROWTH_GOAL_MB} MB goal = ${(grow / GROWTH_GOAL_MB).toFixed(3)}`);
    const others = Object.keys(last.procs).filter((t) => t !== 'renderer');
    console.log(`other processes, round 2 → ${ROUNDS} (Pss): ` + others.map((t) => `${t} ${(last.procs[t].pss - (first.procs[t] || { pss: 0 }).pss).toFixed(1)} MB`).join(', '));
    if (collected.length > 1) {
      const g = collected[collected.length - 1].pss - collected[1].pss;
      console.log(`after forced collections${process.env.PRESSURE === '1' ? ' and memory-pressure signals' : ''}: renderer Pss growth ${g.toFixed(1)} MB; / goal = ${(g / GROWTH_GOAL_MB).toFixed(3)}`);
    }
    if (errors.length) console.log('page errors:', errors);
    await context.close();
  } finally {
    await browser.close();
    await host.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

// Benchmark: the timeline of a 500-item project (10 tracks of 50) in headless Chromium: a full
// rebuild, a selection refresh, a waveform refresh, one pointer move of a drag, the playhead, the
// staging of a 500-cue subtitle track, and the release of pooled media. Each figure is the median
// of its rounds and is printed beside its budget as a ratio (below 1 is within the budget).
// Nothing here is asserted: the figures depend on the machine.
'use strict';
const { launch, startStatic } = require('../../tests/e2e/helpers.js');

const ROUNDS = Number(process.env.ROUNDS) || 30;

// Runs in the page. Builds the project, installs the stand-ins of a command channel and of the
// editor's media lookup, and measures with performance.now(), forcing layout where the browser
// would have to lay out before the next frame.
async function measure(rounds) {
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const layout = () => document.getElementById('tl').getBoundingClientRect().width;
  const box = document.createElement('div');
  box.id = 'timeline';
  document.body.append(box);
  const seek = document.createElement('input');
  seek.type = 'range';
  seek.id = 'seek';
  seek.max = '1000';
  seek.value = '12';
  document.body.append(seek);

  const peaks = Array.from({ length: 60 * 50 }, (_, i) => Math.abs(Math.sin(i / 7)));
  let peakCalls = 0;
  let staged = 0;
  window.__ORVANE__ = {
    invoke(cmd) {
      if (cmd === 'audio_peaks') {
        peakCalls++;
        return Promise.resolve({ rate: 50, peaks });
      }
      if (cmd === 'stage_media') return Promise.resolve('/staged/' + ++staged + '.png');
      return Promise.reject('该功能尚未完成');
    },
    listen: () => Promise.resolve(() => {}),
    convertFileSrc: (p) => p,
  };
  window.mediaPath = async (id) => '/media/' + id;
  window.mediaURL = async (id) => '/media/' + id + '.webm';

  const tracks = [];
  for (let k = 0; k < 10; k++) {
    const audio = k >= 5;
    const items = [];
    for (let i = 0; i < 50; i++) {
      // Audio items share 15 media, so 150 audio blocks draw 15 distinct waveforms at most.
      const id = audio ? 'snd' + (i % 3) + '-' + k : 'vid' + k + '-' + i;
      items.push({ key: `k${k}-${i}`, id, name: `素材 ${k}-${i}`, d: 60, start: 1, end: 4, at: i * 4, volume: 80, box: 0 });
    }
    tracks.push({ id: 't' + k, kind: audio ? 'audio' : 'video', name: (audio ? '音频 ' : '画中画 ') + (k % 5 + 1), mute: false, hidden: false, locked: false, items });
  }
  const clips = Array.from({ length: 20 }, (_, i) => ({ id: 'c' + i, name: 'clip' + i, d: 10, start: 0, end: 10, caption: '第' + i + '段' }));
  current = { id: 'bench', name: 'bench', clips, tracks, markers: [] };
  db.projects.unshift(current);

  const out = {};
  const full = [];
  for (let r = 0; r < rounds; r++) {
    box.innerHTML = '';
    const t0 = performance.now();
    box.innerHTML = timelineHTML(current);
    layout();
    full.push(performance.now() - t0);
  }
  out.rebuild = median(full);

  refreshTimeline();
  const sel = [];
  for (let r = 0; r < rounds; r++) {
    layerPick = [r % 10, (r * 7) % 50];
    const t0 = performance.now();
    refreshTimeline();
    layout();
    sel.push(performance.now() - t0);
  }
  out.selection = median(sel);

  // Waveforms: the first drawing starts one load per medium; wait for the arrivals, then time a
  // refresh with every waveform drawn.
  refreshTimeline();
  await new Promise((r) => setTimeout(r, 300));
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  out.peakCalls = peakCalls;
  out.waveUses = document.querySelectorAll('#tl .tl-wave use').length;
  out.wavePaths = document.querySelectorAll('#tl defs path').length;
  out.markupKB = timelineHTML(current).length / 1024;
  const wave = [];
  for (let r = 0; r < rounds; r++) {
    layerPick = [5 + (r % 5), (r * 3) % 50];
    const t0 = performance.now();
    refreshTimeline();
    layout();
    wave.push(performance.now() - t0);
  }
  out.waveRefresh = median(wave);

  // One drag: a press on a block, then pointer moves on the window.
  layerPick = null;
  refreshTimeline();
  const tl = document.getElementById('tl');
  let added = 0;
  const mo = new MutationObserver((records) => {
    for (const rec of records) if (rec.type === 'childList') added++;
  });
  const block = tl.querySelector('.tl-item[data-key="k2-10"]');
  const r0 = block.getBoundingClientRect();
  const x0 = r0.left + r0.width / 2;
  block.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, clientX: x0, clientY: r0.top + 5, button: 0 }));
  mo.observe(tl, { childList: true, subtree: true });
  const moves = [];
  for (let r = 0; r < rounds * 4; r++) {
    const t0 = performance.now();
    window.dispatchEvent(new PointerEvent('pointermove', { clientX: x0 + 5 + r * 3, clientY: r0.top + 5 }));
    layout();
    moves.push(performance.now() - t0);
  }
  await new Promise((r) => setTimeout(r, 0));
  mo.disconnect();
  out.move = median(moves);
  out.moveChildList = added;
  window.dispatchEvent(new PointerEvent('pointerup', { clientX: x0 + 200, clientY: r0.top + 5 }));

  const play = [];
  for (let r = 0; r < rounds * 4; r++) {
    const t0 = performance.now();
    movePlayhead(r * 0.5);
    layout();
    play.push(performance.now() - t0);
  }
  out.playhead = median(play);

  // A 500-cue subtitle track staged for a 720p export.
  const cues = Array.from({ length: 500 }, (_, i) => ({ key: 'cue' + i, type: 'text', text: '第 ' + i + ' 句字幕，中文与 English 混排', name: 'cue', color: '#ffffff', size: 48, d: 3600, start: 0, end: 1.8, at: i * 2, box: 5 }));
  const subs = { id: 'subs', clips, tracks: [{ id: 's', kind: 'video', name: '字幕', subtitles: true, mute: false, hidden: false, locked: false, items: cues }] };
  const t0 = performance.now();
  const spec = await layerSpec(subs, 1280, 720);
  out.stage500 = performance.now() - t0;
  out.staged = staged;
  out.rectArea = spec.overlays.reduce((s, o) => s + o.rect[2] * o.rect[3], 0) / spec.overlays.length / (1280 * 720);

  // Pool: elements of gone items give up their source at the next sync; a reset leaves none.
  const pooled = { id: 'pool', clips, tracks: [{ id: 'v', kind: 'video', name: '画中画 1', mute: false, hidden: false, locked: false, items: Array.from({ length: 20 }, (_, i) => ({ key: 'pv' + i, id: 'pv' + i, name: 'v', d: 10, start: 0, end: 10, at: 0 })) }] };
  current = pooled;
  syncLayers(1, false);
  const els = [];
  await new Promise((r) => setTimeout(r, 50));
  // The pool is private: its elements are reached through layerMedia, which answers the pooled one.
  for (const it of pooled.tracks[0].items) els.push(layerMedia(pooled.tracks[0], it));
  out.poolWithSource = els.filter((e) => e.getAttribute('src')).length;
  pooled.tracks[0].items.splice(10);
  syncLayers(1, false);
  out.goneWithSource = els.slice(10).filter((e) => e.getAttribute('src')).length;
  resetLayers();
  out.afterReset = els.filter((e) => e.getAttribute('src')).length;
  return out;
}

(async () => {
  const browser = await launch();
  const site = await startStatic();
  try {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(site.url);
    await page.waitForSelector('#side nav button');
    const r = await page.evaluate(measure, ROUNDS);
    const version = browser.version();
    const row = (what, ms, budget) => console.log(`${what.padEnd(44)} ${ms.toFixed(2).padStart(9)} ms   budget ${String(budget).padStart(5)} ms   ratio ${(ms / budget).toFixed(3)}`);
    console.log(`Chromium ${version}, 500 items on 10 tracks, median of ${ROUNDS} rounds`);
    row('full rebuild (markup, DOM, layout)', r.rebuild, 40);
    row('selection refresh (patch, layout)', r.selection, 16);
    row('refresh with 250 waveform blocks', r.waveRefresh, 16);
    row('pointer move of a drag (layout)', r.move, 2);
    row('playhead move (layout)', r.playhead, 2);
    row('500 text cues staged at 720p', r.stage500, 15000);
    console.log(`childList mutations under #tl during the drag: ${r.moveChildList}`);
    console.log(`waveforms: ${r.peakCalls} peak requests, ${r.wavePaths} paths in <defs>, ${r.waveUses} <use>; markup ${r.markupKB.toFixed(0)} KB`);
    console.log(`text pictures: ${r.staged} staged, mean crop ${(r.rectArea * 100).toFixed(1)} % of the frame`);
    console.log(`pool: ${r.poolWithSource} of 20 with a source; gone items still holding one: ${r.goneWithSource}; after reset: ${r.afterReset}`);
    if (errors.length) console.log('page errors:', errors);
    await context.close();
  } finally {
    await site.stop();
    await browser.close();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});

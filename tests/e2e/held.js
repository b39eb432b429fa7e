// What a page still holds of the heavy things it makes: media elements that keep a source (and so
// a decoder and its buffers), canvases with pixels, audio contexts not closed, blob URLs not
// revoked and live stream tracks. Installed before the page loads (context.addInitScript(held,
// strong)); window.__held() answers the counts.
//
// strong = true keeps every made element and context reachable, so that what the page let go of
// is told from what it kept whatever the garbage collector did in between (browser tests: counts
// that do not depend on timing); strong = false holds them weakly, so that counting keeps nothing
// alive (benchmarks of memory).
'use strict';

function held(strong) {
  const keep = strong ? (x) => ({ deref: () => x }) : (x) => new WeakRef(x);
  const media = [];
  const canvases = [];
  const contexts = [];
  const streams = [];
  const urls = new Set();
  const seen = new WeakSet();
  const note = (el) => {
    if (seen.has(el)) return;
    seen.add(el);
    (el.tagName === 'CANVAS' ? canvases : media).push(keep(el));
  };
  const createElement = Document.prototype.createElement;
  Document.prototype.createElement = function (tag, ...rest) {
    const el = createElement.call(this, tag, ...rest);
    if (/^(video|audio|canvas)$/i.test(String(tag))) note(el);
    return el;
  };
  new MutationObserver((records) => {
    for (const r of records) {
      for (const n of r.addedNodes) {
        if (n.nodeType !== 1) continue;
        if (/^(VIDEO|AUDIO|CANVAS)$/.test(n.tagName)) note(n);
        for (const m of n.querySelectorAll('video, audio, canvas')) note(m);
      }
    }
  }).observe(document, { subtree: true, childList: true });
  const create = URL.createObjectURL.bind(URL);
  const revoke = URL.revokeObjectURL.bind(URL);
  URL.createObjectURL = (b) => {
    const u = create(b);
    urls.add(u);
    return u;
  };
  URL.revokeObjectURL = (u) => {
    urls.delete(u);
    return revoke(u);
  };
  const Ctx = window.AudioContext;
  window.AudioContext = class extends Ctx {
    constructor(...a) {
      super(...a);
      contexts.push(keep(this));
    }
  };
  const capture = HTMLCanvasElement.prototype.captureStream;
  HTMLCanvasElement.prototype.captureStream = function (...a) {
    const s = capture.apply(this, a);
    streams.push(keep(s));
    return s;
  };
  const alive = (list) => list.map((w) => w.deref()).filter(Boolean);
  window.__held = () => {
    // A media element keeps its player until it is emptied (no source, then load(), which leaves
    // currentSrc as it was but the network state empty) or collected.
    const loaded = alive(media).filter((m) => m.getAttribute('src') || m.networkState !== HTMLMediaElement.NETWORK_EMPTY);
    const drawn = alive(canvases).filter((c) => c.width * c.height > 0);
    return {
      onPage: document.querySelectorAll('video, audio').length,
      loadedOnPage: loaded.filter((m) => m.isConnected).length,
      loadedOff: loaded.filter((m) => !m.isConnected).length,
      canvasesOff: drawn.filter((c) => !c.isConnected).length,
      contexts: alive(contexts).filter((c) => c.state !== 'closed').length,
      urls: urls.size,
      tracks: alive(streams)
        .flatMap((s) => s.getTracks())
        .filter((t) => t.readyState === 'live').length,
    };
  };
}

module.exports = { held };

// Loads the real page into one jsdom window: the body of web/index.html (inline handlers live), then every script of the
// page in its order, run with vm in the window's own context so that they share one global scope the
// way classic scripts do. window.__ORVANE__ is a recording fake whose answers each test sets.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { JSDOM, VirtualConsole } = require('jsdom');

const WEB = path.join(__dirname, '..', '..', 'web');
const PAGE = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');
const SCRIPTS = [...PAGE.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);

// Raw bodies may come from the page's own realm, where instanceof against ours fails.
function isBytes(v) {
  const tag = Object.prototype.toString.call(v);
  return tag === '[object ArrayBuffer]' || ArrayBuffer.isView(v) || /Array\]$/.test(tag);
}

// A fake command channel: answers come from `handlers` (cmd -> function(args, headers)), every call
// is recorded with a copy of its arguments as they were when the call was made.
function fakeBridge() {
  const calls = [];
  const handlers = {};
  return {
    calls,
    handlers,
    api: {
      invoke(cmd, args, options) {
        let copy = args;
        if (args && typeof args === 'object' && !isBytes(args)) copy = JSON.parse(JSON.stringify(args));
        calls.push({ cmd, args: copy, headers: options && options.headers ? { ...options.headers } : undefined });
        const h = handlers[cmd];
        if (!h) return Promise.reject('该功能尚未完成');
        try {
          return Promise.resolve(h(args, options && options.headers));
        } catch (e) {
          return Promise.reject(e);
        }
      },
      listen() {
        return Promise.resolve(() => {});
      },
      convertFileSrc(p) {
        return 'http://127.0.0.1:9/tok/' + encodeURIComponent(p);
      },
    },
  };
}

// Opens the page. options.bridge: false for a page without the back end; options.handlers: the
// answers while the page boots; options.local: local-storage entries present before the page loads;
// options.globals: window globals set before the scripts run; options.around: see below.
async function openPage(options = {}) {
  const errors = [];
  const vc = new VirtualConsole();
  vc.on('jsdomError', (e) => {
    if (!/Not implemented/.test(String(e && e.message))) errors.push(e);
  });
  const dom = new JSDOM(PAGE.replace(/<script[^>]*><\/script>/g, ''), {
    url: 'http://127.0.0.1:5173/',
    runScripts: 'dangerously',
    pretendToBeVisual: true,
    virtualConsole: vc,
  });
  const w = dom.window;
  const alerts = [];
  w.alert = (t) => alerts.push(String(t));
  // jsdom knows the dialog element but not its modal behaviour.
  w.HTMLDialogElement.prototype.showModal = function () {
    this.setAttribute('open', '');
  };
  w.HTMLDialogElement.prototype.close = function () {
    if (!this.hasAttribute('open')) return;
    this.removeAttribute('open');
    this.dispatchEvent(new w.Event('close'));
  };
  w.HTMLMediaElement.prototype.pause = function () {};
  let blobs = 0;
  w.URL.createObjectURL = () => 'blob:http://127.0.0.1:5173/b' + ++blobs;
  w.URL.revokeObjectURL = () => {};
  // Repeating timers are kept so that a test can run one round of them at once.
  const intervals = [];
  const setInterval = w.setInterval.bind(w);
  w.setInterval = (fn, ms, ...rest) => {
    intervals.push({ fn, ms });
    return setInterval(fn, ms, ...rest);
  };
  for (const [k, v] of Object.entries(options.local || {})) w.localStorage.setItem(k, v);
  // Window globals the scripts read when they load (such as a shorter poll interval).
  Object.assign(w, options.globals || {});
  const bridge = fakeBridge();
  // Lookups a page makes while it draws; tests that care set their own.
  Object.assign(bridge.handlers, { media_status: () => [], media_path: () => null }, options.handlers || {});
  if (options.bridge !== false) w.__ORVANE__ = bridge.api;
  const ctx = dom.getInternalVMContext();
  // options.around(name, run): runs one script through run(), for tests that watch each script.
  const around = options.around || ((name, run) => run());
  for (const s of SCRIPTS) {
    around(s, () => vm.runInContext(fs.readFileSync(path.join(WEB, s), 'utf8'), ctx, { filename: s }), w);
  }
  const page = {
    dom,
    window: w,
    document: w.document,
    bridge,
    calls: bridge.calls,
    handlers: bridge.handlers,
    alerts,
    errors,
    ev: (code) => vm.runInContext(code, ctx),
    // Runs the page's repeating timers of that period once.
    tick: (ms) => {
      for (const t of intervals) if (t.ms === ms) t.fn();
    },
    close: () => w.close(),
  };
  await page.ev('new Promise((r) => setTimeout(r, 0))');
  await settle(page);
  return page;
}

// Waits until the page's pending work has run out (a few turns of the event loop).
async function settle(page, turns = 5) {
  for (let k = 0; k < turns; k++) await new Promise((r) => page.window.setTimeout(r, 0));
}

module.exports = { openPage, settle, isBytes, SCRIPTS };

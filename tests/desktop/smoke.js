// Runs at the end of the app page inside the real window (orvane-smoke) and reports each check
// through the "smoke" message channel; the window closes when it is done.
(async function () {
  'use strict';
  const post = (m) => window.webkit.messageHandlers.smoke.postMessage(JSON.stringify(m));
  let failed = false;
  function check(name, ok, detail) {
    post({type: 'log', text: (ok ? 'ok   ' : 'FAIL ') + name + (ok ? '' : ' ' + JSON.stringify(detail))});
    if (!ok) failed = true;
  }
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  function within(ms, promise, what) {
    return Promise.race([promise, sleep(ms).then(() => { throw what + ' timed out'; })]);
  }
  async function rejection(promise) {
    try {
      return {value: await promise};
    } catch (e) {
      return {error: e};
    }
  }
  const bytesOf = (buffer) => Array.from(new Uint8Array(buffer));
  const O = window.__ORVANE__;

  try {
    // The page is the embedded index.html.
    check('page from the embedded table', location.href === 'orvane://localhost/index.html' &&
          document.title === '澜岑 Orvane · 本地剪辑工作台' &&
          !!document.getElementById('side') && !!document.getElementById('main') && !!document.getElementById('dlg'),
          {href: location.href, title: document.title});
    check('bridge present', !!O && typeof O.invoke === 'function' && typeof O.listen === 'function' &&
          typeof O.convertFileSrc === 'function', typeof O);
    // The page boots against the real store: a fresh data folder takes the (empty) browser cache,
    // switches to store mode and lands on the home page with the sidebar, without any warning.
    for (let i = 0; i < 100 && !(typeof bootDone !== 'undefined' && bootDone); i++) await sleep(100);
    const heading = document.querySelector('#main h1');
    check('page boots to the home page in store mode',
          typeof bootDone !== 'undefined' && bootDone && useStore === true && page === 0 &&
          !!heading && heading.textContent === '今天想剪点什么？' &&
          document.querySelectorAll('#side nav button').length === 9 && !document.getElementById('dlg').open,
          {booted: typeof bootDone !== 'undefined' && bootDone, store: typeof useStore !== 'undefined' && useStore,
           heading: heading && heading.textContent, dialog: document.getElementById('dlg').textContent});
    check('inner size 1240 x 810', innerWidth === 1240 && innerHeight === 810, [innerWidth, innerHeight]);

    check('drops reach the page', window.__SMOKE__.windowDrop === false && window.__SMOKE__.viewDrop === true,
          [window.__SMOKE__.windowDrop, window.__SMOKE__.viewDrop]);

    // JSON round trip, with a request header.
    const r = await O.invoke('smoke_echo', {a: 1, s: '澜岑'}, {headers: {'x-test': 'yes'}});
    check('JSON round trip', r && r.json && r.json.a === 1 && r.json.s === '澜岑' && r.headers['x-test'] === 'yes' &&
          r.content_type.startsWith('application/json'), r);

    // Raw round trips: typed array, ArrayBuffer, Blob, empty body.
    const bytes = new Uint8Array([0, 1, 2, 3, 254, 255]);
    const idBytes = (id) => Array.from(new TextEncoder().encode(id));
    const raw = await O.invoke('smoke_echo', bytes, {headers: {'x-id': 'clip-9'}});
    check('raw round trip', raw instanceof ArrayBuffer &&
          JSON.stringify(bytesOf(raw)) === JSON.stringify([...bytes, ...idBytes('clip-9')]), raw && bytesOf(raw));
    const fromBuffer = await O.invoke('smoke_echo', bytes.buffer, {headers: {'x-id': 'b'}});
    check('raw ArrayBuffer body', JSON.stringify(bytesOf(fromBuffer)) === JSON.stringify([...bytes, ...idBytes('b')]),
          bytesOf(fromBuffer));
    const fromBlob = await O.invoke('smoke_echo', new Blob([bytes]), {headers: {'x-id': 'blob'}});
    check('Blob body sent as bytes', JSON.stringify(bytesOf(fromBlob)) === JSON.stringify([...bytes, ...idBytes('blob')]),
          bytesOf(fromBlob));
    const big = new Uint8Array(3 * 1024 * 1024 + 17);
    for (let i = 0; i < big.length; i++) big[i] = i % 251;
    const bigBack = new Uint8Array(await O.invoke('smoke_echo', big, {headers: {'x-id': 'big'}}));
    let same = bigBack.length === big.length + 3;
    for (let i = 0; same && i < big.length; i++) same = bigBack[i] === big[i];
    check('3 MiB raw body intact', same, bigBack.length);
    const empty = await O.invoke('smoke_echo', new Uint8Array(0), {headers: {'x-id': 'e'}});
    check('empty raw body', JSON.stringify(bytesOf(empty)) === JSON.stringify(idBytes('e')), bytesOf(empty));

    // The real router behind the window.
    const unknown = await rejection(O.invoke('no_such_cmd', {}));
    check('unknown command refused', unknown.error === '找不到命令 no_such_cmd', unknown);
    const real = await rejection(O.invoke('plan_clips', {}));
    check('a real command answers', typeof real.error === 'string' && real.error.length > 0, real);

    // Commands only by POST from the app page itself.
    const before = await O.invoke('smoke_count', {});
    const get = await fetch('orvane://localhost/ipc/smoke_echo');
    check('GET refused', get.status === 405, get.status);
    const frameReport = new Promise((resolve) => {
      window.addEventListener('message', (e) => resolve(e.data), {once: true});
    });
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.srcdoc = '<script>' +
        'const has = typeof window.__ORVANE__;' +
        'fetch("orvane://localhost/ipc/smoke_echo", {method: "POST", body: "x"})' +
        '.then(() => "answered", () => "refused").then((r) => parent.postMessage(has + " " + r, "*"));' +
        '</' + 'script>';
    document.body.appendChild(frame);
    const report = await within(5000, frameReport, 'frame report');
    const after = await O.invoke('smoke_count', {});
    check('foreign frame: no bridge, command not run', report.startsWith('undefined ') && after === before,
          {report, before, after});
    frame.remove();

    // An event sent from another thread.
    const event = new Promise((resolve) => O.listen('smoke-event', resolve));
    await O.invoke('smoke_emit', {name: 'smoke-event', payload: {id: 7, seconds: 1.5}});
    const got = await within(5000, event, 'event');
    check('event arrives', got.event === 'smoke-event' && got.payload.id === 7 && got.payload.seconds === 1.5, got);

    // Library files play through the asset address (WebM and H.264/AAC MP4, sniffed: the files
    // have no extension); a file in a subfolder does not load.
    async function plays(path, width, what) {
      const video = document.createElement('video');
      video.muted = true;
      video.src = O.convertFileSrc(path);
      document.body.appendChild(video);
      const played = await within(20000, new Promise((resolve) => {
        video.addEventListener('timeupdate', () => { if (video.currentTime > 0.2) resolve('played'); });
        video.addEventListener('error', () => resolve('error ' + (video.error && video.error.code)));
        video.play().catch((e) => resolve('play rejected ' + e));
      }), what + ' playback');
      check(what + ' plays through the asset address', played === 'played' && video.videoWidth === width,
            {played, width: video.videoWidth, src: video.src});
      video.pause();
      video.remove();
    }
    await plays(window.__SMOKE__.media, 160, 'WebM');
    await plays(window.__SMOKE__.mediaMp4, 176, 'MP4');
    // The preview and the export draw library video onto a canvas and read it back: with the
    // asset server's CORS answer for the page origin, the canvas stays readable.
    const cors = document.createElement('video');
    cors.crossOrigin = 'anonymous';
    cors.muted = true;
    cors.src = O.convertFileSrc(window.__SMOKE__.mediaMp4);
    const corsLoad = await within(20000, new Promise((resolve) => {
      cors.addEventListener('loadeddata', () => resolve('loaded'));
      cors.addEventListener('error', () => resolve('error ' + (cors.error && cors.error.code)));
      cors.load();
    }), 'cross-origin video');
    let pixels = null;
    if (corsLoad === 'loaded') {
      const canvas = document.createElement('canvas');
      canvas.width = 16;
      canvas.height = 16;
      const g = canvas.getContext('2d');
      g.drawImage(cors, 0, 0, 16, 16);
      try {
        pixels = g.getImageData(0, 0, 16, 16).data.length;
      } catch (e) {
        pixels = String(e);
      }
    }
    check('library video drawn on a canvas stays readable', corsLoad === 'loaded' && pixels === 1024, {corsLoad, pixels});
    const sub = document.createElement('video');
    sub.src = O.convertFileSrc(window.__SMOKE__.mediaSub);
    const subResult = await within(10000, new Promise((resolve) => {
      sub.addEventListener('loadedmetadata', () => resolve('loaded'));
      sub.addEventListener('error', () => resolve('error'));
      sub.load();
    }), 'subfolder media');
    check('media in a subfolder refused', subResult === 'error', subResult);

    // The window cannot be made smaller than 860 x 600.
    const resized = new Promise((resolve) => window.addEventListener('resize', resolve, {once: true}));
    post({type: 'resize', width: 400, height: 300});
    await Promise.race([resized, sleep(2000)]);
    await sleep(200);
    check('minimum size 860 x 600', innerWidth === 860 && innerHeight === 600, [innerWidth, innerHeight]);

    // New windows: only https addresses, and only in the system browser.
    const opened = [window.open('https://example.com/smoke'), window.open('http://example.com/plain'),
                    window.open('file:///etc/hostname')];
    check('no new window', opened.every((w) => w === null), opened.map((w) => String(w)));

    // Navigation away from the app is refused: the page stays.
    location.href = 'https://example.com/away';
    await sleep(1000);
    check('navigation away refused', location.href === 'orvane://localhost/index.html', location.href);
    location.href = 'orvane://localhost/ipc/smoke_echo';
    await sleep(500);
    check('command address not shown as a page', location.href === 'orvane://localhost/index.html', location.href);
    // A running FFmpeg job, left running: closing the window must stop it and remove its part file.
    const job = await rejection(O.invoke('smoke_job', {dest: window.__SMOKE__.jobDest}));
    check('FFmpeg job running', job.value && typeof job.value.part === 'string', job);
  } catch (e) {
    check('no exception', false, String(e));
  }
  post({type: 'done', ok: !failed});
})();

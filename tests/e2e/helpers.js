// Browser-test helpers: Debian's Chromium driven by playwright-core, the test host with a data
// folder of its own, a static server for the page without a back end, and tiny media made by FFmpeg.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { spawn, execFileSync } = require('node:child_process');
const { chromium } = require('playwright-core');

const ROOT = path.join(__dirname, '..', '..');
const ARTIFACTS = path.join(ROOT, 'test-artifacts');

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const p = path.join(dir, name);
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch (e) {
      // not in this folder
    }
  }
  return null;
}

function chromiumPath() {
  if (fs.existsSync('/usr/bin/chromium')) return '/usr/bin/chromium';
  return onPath('chromium') || onPath('chromium-browser');
}

function testhostPath() {
  const p = process.env.ORVANE_TESTHOST || path.join(ROOT, 'build-test', 'src', 'shell', 'orvane-testhost');
  return path.isAbsolute(p) ? p : path.join(ROOT, p);
}

// Headless Chromium hides scroll bars unless `scrollbars` asks for them; shown, they take their room
// and cover what lies under them, as in the app's window.
async function launch({ scrollbars = false } = {}) {
  const executablePath = chromiumPath();
  if (!executablePath) throw new Error('Chromium not found (looked at /usr/bin/chromium and PATH)');
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath, headless: true, args, ignoreDefaultArgs: scrollbars ? ['--hide-scrollbars'] : [] });
}

// A temp folder holding the application data folder, Downloads and an empty PATH folder; `prefix`
// starts its name.
function tempHome(prefix = 'orvane-e2e-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  for (const sub of ['data', 'downloads', 'bin']) fs.mkdirSync(path.join(dir, sub));
  return dir;
}

// The host is started inside a D-Bus session of its own with a fresh, unlocked gnome-keyring whose
// files lie under the temp home, so the settings' secrets never reach the user's own keyring. The
// daemon is started before the host, so that no D-Bus activation writes into the host's output.
// The shell names its own process id first: the host keeps it, being started by exec.
const KEYRING_START =
  'echo "host pid $$"; printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; ' +
  'gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1; ' +
  'PATH="$ORVANE_HOST_PATH"; unset ORVANE_HOST_PATH; exec "$0" --port 0';

// Starts the test host on a free port; resolves with { url, stop }.
function startHost(home) {
  const bin = testhostPath();
  if (!fs.existsSync(bin)) throw new Error('test host not built: ' + bin + ' (set ORVANE_TESTHOST)');
  for (const sub of ['config', 'cache']) fs.mkdirSync(path.join(home, sub), { recursive: true });
  // The keyring daemon's control socket lies here: a shared runtime folder would let the unlock
  // reach another session's daemon.
  fs.mkdirSync(path.join(home, 'run'), { recursive: true, mode: 0o700 });
  fs.chmodSync(path.join(home, 'run'), 0o700);
  // Its own process group: D-Bus and the keyring daemon end with the host.
  const child = spawn('/usr/bin/dbus-run-session', ['--', '/bin/sh', '-c', KEYRING_START, bin], {
    env: {
      HOME: home,
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_RUNTIME_DIR: path.join(home, 'run'),
      XDG_DOWNLOAD_DIR: path.join(home, 'downloads'),
      PATH: '/usr/bin:/bin',
      ORVANE_HOST_PATH: path.join(home, 'bin'),
      ASAN_OPTIONS: process.env.ASAN_OPTIONS || '',
      UBSAN_OPTIONS: process.env.UBSAN_OPTIONS || '',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('test host did not start: ' + err)), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)/m.exec(out);
      const pid = /^host pid (\d+)$/m.exec(out);
      if (m && pid) {
        const hostPid = Number(pid[1]);
        clearTimeout(timer);
        resolve({
          url: m[1] + '/',
          stderr: () => err,
          // The host is asked to stop; the session ends with it. Whatever is left of the group
          // after ten seconds is killed.
          async stop() {
            const signal = (pid, sig) => {
              try {
                process.kill(pid, sig);
              } catch (e) {
                // already gone
              }
            };
            if (child.exitCode === null && child.signalCode === null) signal(hostPid, 'SIGTERM');
            const late = setTimeout(() => signal(-child.pid, 'SIGKILL'), 10000);
            const r = await exited;
            clearTimeout(late);
            return r;
          },
        });
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`test host ended (${code}) before listening: ${err}`));
    });
  });
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.txt': 'text/plain; charset=utf-8' };

// Serves web/ as plain files, as a browser preview of the page without the shell.
function startStatic() {
  const web = path.join(ROOT, 'web');
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(web, name);
    if (!file.startsWith(web + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}/`, stop: () => new Promise((r) => server.close(r)) });
    });
  });
}

// A one-second VP8 test picture in WebM, which every Chromium build plays.
function makeVideo(dir, name) {
  const ffmpeg = ['/usr/bin/ffmpeg', onPath('ffmpeg')].find((p) => p && fs.existsSync(p));
  if (!ffmpeg) throw new Error('FFmpeg not found');
  const out = path.join(dir, name);
  execFileSync(ffmpeg, ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=10:duration=1', '-c:v', 'libvpx', '-b:v', '200k', 'file:' + out]);
  return out;
}

// H.264/AAC test picture and tone of the given length, 320×180 at 25 fps.
function makeClip(dir, name, seconds, tone) {
  const out = path.join(dir, name);
  execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=size=320x180:rate=25:duration=${seconds}`, '-f', 'lavfi', '-i', `sine=frequency=${tone}:sample_rate=48000:duration=${seconds}`, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', 'file:' + out]);
  return out;
}

// Opens a page and records console errors and uncaught page errors; `setup` (context), when
// given, runs before the page is loaded.
async function openPage(browser, url, setup) {
  const context = await browser.newContext({ viewport: { width: 1240, height: 810 } });
  if (setup) await setup(context);
  const page = await context.newPage();
  const errors = [];
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => {
    errors.push('alert: ' + d.message());
    d.dismiss().catch(() => {});
  });
  await page.goto(url);
  return { context, page, errors };
}

// Puts FFmpeg and ffprobe on the test host's PATH (its home's bin folder); whisper-cli stays out.
function giveTools(home) {
  for (const tool of ['ffmpeg', 'ffprobe']) {
    const link = path.join(home, 'bin', tool);
    if (!fs.existsSync(link)) fs.symlinkSync('/usr/bin/' + tool, link);
  }
}

// The names in the host's Downloads folder, sorted.
function downloads(home) {
  return fs.readdirSync(path.join(home, 'downloads')).sort();
}

// Files written into Downloads since `before` (a list of names), with the given extension.
function newDownloads(home, before, ext = '') {
  return downloads(home)
    .filter((n) => !before.includes(n) && n.endsWith(ext))
    .map((n) => path.join(home, 'downloads', n));
}

function probe(file) {
  return JSON.parse(execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', file], { encoding: 'utf8' }));
}

// The page has drawn its side bar and finished its start-up (the store read).
async function booted(page) {
  await page.waitForSelector('#side nav button');
  await page.waitForFunction(() => typeof bootDone !== 'undefined' && bootDone === true);
}

// The test host on `home`, a browser (launched with `options`, see launch) and the page, booted; all
// stopped, and the home removed, when the test ends. `options.setup` gets the browser context
// before the page opens (init scripts).
async function hostSession(t, home, options = {}) {
  const host = await startHost(home);
  const browser = await launch(options);
  t.after(async () => {
    await browser.close();
    await host.stop();
    fs.rmSync(home, { recursive: true, force: true });
  });
  const { page, errors } = await openPage(browser, host.url, options.setup);
  await booted(page);
  return { host, browser, page, errors };
}

// Stores video files in the media store and lists them in the library, as an import would; answers
// their media ids under the same keys.
async function storeVideos(page, files) {
  const ids = {};
  for (const [key, file] of Object.entries(files)) {
    ids[key] = await page.evaluate(
      async ([name, b64]) => {
        const raw = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
        const f = new File([raw], name, { type: 'video/mp4' });
        const id = uuid();
        const d = await videoLength(f);
        await putMedia(id, f);
        db.assets.unshift({ id, name, kind: 4, d });
        return id;
      },
      [path.basename(file), fs.readFileSync(file).toString('base64')]
    );
  }
  return ids;
}

// Opens the project `name` (made first when the newest project has another name) with a main track
// of these stored media, whole, an empty history and chat, and no tracks, markers or music; answers
// once it is saved.
function openFixtures(page, name, mediaIds) {
  return page.evaluate(
    async ([title, list]) => {
      const clips = list.map((id) => {
        const a = db.assets.find((x) => x.id === id);
        return { id, name: a.name, d: a.d, start: 0, end: a.d };
      });
      if (!db.projects.length || db.projects[0].name !== title) db.projects.unshift({ id: uuid(), name: title, date: today(), note: '', clips });
      Object.assign(db.projects[0], { clips, tracks: [], markers: [], history: [], future: [], mute: false, vertical: false, music: null, chat: [] });
      closeModal();
      window.edit(0, 0);
      await flushDB();
    },
    [name, mediaIds]
  );
}

// Waits until the preview's stage shows the selected clip's medium at the playhead, its seek done.
// The stage's video element is kept over a rebuild, so a ready element alone may still hold the
// clip or the time shown before while the new one has yet to be asked for.
async function previewReady(page, timeout = 30000) {
  await page.waitForFunction(
    () => {
      const v = $('video');
      const c = current && current.clips[selected];
      if (!v || !c || v.readyState < 2 || v.seeking || !decodeURIComponent(v.getAttribute('src') || '').includes(c.id)) return false;
      return Math.abs(offsetOf(selected) + v.currentTime - c.start - Number($('seek').value)) < 0.05;
    },
    null,
    { timeout }
  );
}

async function screenshot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, name + '.png'), fullPage: false });
}

module.exports = {
  ROOT,
  ARTIFACTS,
  launch,
  tempHome,
  startHost,
  startStatic,
  makeVideo,
  makeClip,
  openPage,
  screenshot,
  giveTools,
  downloads,
  newDownloads,
  probe,
  booted,
  hostSession,
  storeVideos,
  openFixtures,
  previewReady,
};

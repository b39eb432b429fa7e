// The cloud service's stand-in: accounts, data lists, orders, generation jobs and result files,
// kept in memory. Loaded into the fake peer with `--routes tests/support/fake-cloud.mjs` (or
// `install(addRoute)` from a JS test); the
// peer's scripted answers come first, so its faults (delays, statuses, resets, redirects, huge or
// deep bodies) apply to these routes too. Cloud switches go through the peer's POST /__config:
//
//   {"polls": N}           jobs stay "running" for N polls (default 1)
//   {"big": "templates"}   that list answers valid JSON of 201 MiB, streamed ("big": null: off)
//   {"models": [ITEM...]}  the items of both model lists (default: one image model "img-1")
//   {"lost": STATUS}       a generation is created and charged, but its answer is STATUS (a
//                          gateway that lost the service's answer); null: off
//   GET /files/<name>      result files (see `files` below)

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const json = (res, status, value, headers = {}) => {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': body.length, ...headers });
  res.end(body);
};
const refuse = (res, status, message) => json(res, status, { error: { message } });

// Tiny media made once with FFmpeg's lavfi sources, on first use.
let made = null;
function media() {
  if (made) return made;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fake-cloud-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  const still = ['-f', 'lavfi', '-i', 'color=c=red:s=32x32:d=1', '-frames:v', '1'];
  const clip = ['-f', 'lavfi', '-i', 'testsrc=s=64x36:r=10:d=1', '-pix_fmt', 'yuv420p'];
  const jobs = {
    'a.png': still,
    'a.jpg': still,
    'a.webp': [...still, '-c:v', 'libwebp'],
    'a.mp4': [...clip, '-c:v', 'libx264'],
    'a.mkv': [...clip, '-c:v', 'libx264'],
  };
  made = {};
  for (const [name, args] of Object.entries(jobs)) {
    const out = path.join(dir, name);
    const r = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args, out]);
    if (r.status !== 0) throw new Error(`ffmpeg ${name}: ${r.stderr}`);
    made[name] = fs.readFileSync(out);
  }
  return made;
}

const mime = { png: 'image/png', jpg: 'image/jpeg', webp: 'image/webp', mp4: 'video/mp4', mkv: 'video/x-matroska' };

// A PNG signature followed by zeros, `size` bytes long, sent in chunks.
function sendPadded(res, size) {
  res.writeHead(200, { 'content-type': 'image/png', 'content-length': size });
  const chunk = Buffer.alloc(1 << 20);
  Buffer.from([0x89, 0x50, 0x4e, 0x47]).copy(chunk);
  let left = size;
  let first = true;
  const pump = () => {
    while (left > 0) {
      const n = Math.min(left, chunk.length);
      const piece = first ? chunk.subarray(0, n) : Buffer.alloc(n);
      first = false;
      left -= n;
      if (!res.write(piece)) return res.once('drain', pump);
    }
    res.end();
  };
  pump();
}

// Result files and the download faults, by name:
//   a.png a.jpg a.webp a.mp4 a.mkv   media; page.html an HTML page; exact.png 30 MiB; over.png one byte more
//   hop/<k>/<name>   k redirects (302), then <name>; rel/<name> a relative "/files/<name>" Location;
//   proto/<name>     a "//"-Location (which must stay on this server); nolocation a 302 without one
//   status/<code>    that status with a small body; short.png a Content-Length that the body never fills
function files(req, res, name) {
  const m = media();
  if (m[name]) {
    res.writeHead(200, { 'content-type': mime[name.split('.').pop()], 'content-length': m[name].length });
    return res.end(m[name]);
  }
  if (name === 'page.html') {
    res.writeHead(200, { 'content-type': 'text/html' });
    return res.end('<!doctype html><title>过期</title><p>链接已过期</p>');
  }
  if (name === 'exact.png') return sendPadded(res, 31457280);
  if (name === 'over.png') return sendPadded(res, 31457281);
  let hop = name.match(/^hop\/(\d+)\/(.+)$/);
  if (hop) {
    const k = Number(hop[1]);
    const next = k > 1 ? `/files/hop/${k - 1}/${hop[2]}` : `/files/${hop[2]}`;
    res.writeHead(302, { location: next, 'content-length': 0 });
    return res.end();
  }
  if ((hop = name.match(/^rel\/(.+)$/))) {
    res.writeHead(301, { location: `/files/${hop[1]}`, 'content-length': 0 });
    return res.end();
  }
  if ((hop = name.match(/^proto\/(.+)$/))) {
    // Read as a URL reference this names the host "127.0.0.2"; joined as text it stays here.
    res.writeHead(307, { location: `//127.0.0.2/files/${hop[1]}`, 'content-length': 0 });
    return res.end();
  }
  if (name === 'nolocation') {
    res.writeHead(302, { 'content-length': 0 });
    return res.end();
  }
  const st = name.match(/^status\/(\d{3})$/);
  if (st) {
    const code = Number(st[1]);
    if (code === 204 || code === 304) {
      res.writeHead(code);
      return res.end();
    }
    res.writeHead(code, { 'content-type': 'image/png' });
    return res.end(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 0, 0, 0]));
  }
  if (name === 'short.png') {
    res.writeHead(200, { 'content-type': 'image/png', 'content-length': 100000 });
    res.write(m['a.png']);
    // Close with the body short of its length: the client must see a broken transfer.
    return setTimeout(() => res.socket.destroy(), 50);
  }
  res.writeHead(404, { 'content-type': 'text/plain' });
  res.end('not found');
}

// A JSON list answer far over the 200 MiB limit, written in chunks without a length.
function sendBig(res) {
  res.writeHead(200, { 'content-type': 'application/json' });
  const target = 201 * 1048576;
  const piece = Buffer.from('"' + 'x'.repeat(1048574) + '",');
  let sent = 0;
  res.write('{"items":[');
  const pump = () => {
    while (sent < target) {
      sent += piece.length;
      if (!res.write(piece)) return res.once('drain', pump);
    }
    res.end('""]}');
  };
  pump();
}

function createCloud() {
  const accounts = new Map(); // account -> {password, name}
  const tokens = new Map(); // token -> account
  const jobs = new Map(); // id -> {job, polls, outcome}
  const state = { nextJob: 1001, nextToken: 1, balance: 100 };

  const lists = {
    'ai/jobs': () => ({ items: [...jobs.values()].map(j => ({ id: j.job.id, kind: j.kind, model: j.model, prompt: j.prompt, created_at: j.created })) }),
    models: () => ({ balance: state.balance, items: config.models ?? [{ code: 'img-1', name: '图片模型', kind: 'image', locked: false, min_plan_name: null, price_unit: '张', billing_mode: 'per_item', params: {} }] }),
    orders: () => ({ items: [{ id: 1, name: '积分包', price_cents: 990, currency: 'CNY', credits: 100, status: 'paid', created_at: '2026-01-01T00:00:00Z' }] }),
    ledger: () => ({ items: [{ created_at: '2026-01-01T00:00:00Z', reason: '充值', kind: 'credit', delta: 100, balance_after: 100 }] }),
    billing: () => ({ manual: '联系客服', updated_at: '2026-01-01', plans: [], packs: [{ id: 2, name: '积分包', price_cents: 990 }] }),
    templates: () => ({ items: [{ id: 't1', name: '口播', text: '剪掉停顿' }] }),
  };

  function bearer(req) {
    const h = req.headers.authorization || '';
    return h.startsWith('Bearer ') ? tokens.get(h.slice(7)) : undefined;
  }

  function parse(body) {
    try {
      return JSON.parse(String(body));
    } catch {
      return null;
    }
  }

  // How a job ends is chosen by its model: "url:<file>", "b64:<file>" or "fail".
  function outputs(model, base) {
    const [how, file] = model.split(':');
    if (how === 'url') return [{ url: `${base}/files/${file}`, mime: null }];
    if (how === 'b64') return [{ b64: media()[file].toString('base64'), mime: mime[file.split('.').pop()] }];
    return null;
  }

  let config = {};

  // Answers the request and returns true when it is one of the cloud's routes.
  function handle(req, res, body, peerConfig) {
    config = peerConfig || {};
    const base = `http://${req.headers.host}`;
    const url = new URL(req.url, base);
    const p = url.pathname;
    if (p.startsWith('/files/')) {
      files(req, res, decodeURIComponent(p.slice(7)));
      return true;
    }
    if (p === '/api/public/models') {
      json(res, 200, lists.models());
      return true;
    }
    if (p === '/api/public/billing') {
      json(res, 200, lists.billing());
      return true;
    }
    if (!p.startsWith('/api/client/')) return false;
    const route = p.slice('/api/client/'.length);
    if (route === 'ai/chat') return false; // the chat route belongs to the peer itself

    if ((route === 'login' || route === 'register') && req.method === 'POST') {
      const b = parse(body);
      if (!b || typeof b.account !== 'string' || typeof b.password !== 'string') {
        refuse(res, 400, '请求格式不对');
        return true;
      }
      if (route === 'register') {
        if (accounts.has(b.account)) {
          refuse(res, 409, '账号已存在');
          return true;
        }
        accounts.set(b.account, { password: b.password, name: b.account });
      }
      const a = accounts.get(b.account);
      if (!a || a.password !== b.password) {
        refuse(res, 401, '账号或密码错误');
        return true;
      }
      const token = `tok-${state.nextToken++}`;
      tokens.set(token, b.account);
      json(res, 200, { token, name: a.name });
      return true;
    }
    if (route === 'logout' && req.method === 'POST') {
      const h = req.headers.authorization || '';
      tokens.delete(h.slice(7));
      json(res, 200, {});
      return true;
    }

    const who = bearer(req);
    if (!who) {
      refuse(res, 401, '请先登录');
      return true;
    }
    if (req.method === 'GET' && lists[route]) {
      if (config.big === route) sendBig(res);
      else json(res, 200, lists[route]());
      return true;
    }
    if (route === 'orders' && req.method === 'POST') {
      const o = parse(body) || {};
      const name = o.type === 'pack' ? `积分包 ${o.id}` : `${o.code} ${o.interval}`;
      json(res, 200, { order: { id: 7, name, price_cents: 990, currency: 'CNY', credits: 100 }, pay_url: `${base}/pay/7` });
      return true;
    }
    if (route === 'ai/generate' && req.method === 'POST') {
      const g = parse(body) || {};
      const id = state.nextJob++;
      const job = { id, status: 'running', cost: 10, error: null, outputs: [] };
      jobs.set(String(id), { job, polls: config.polls ?? 1, model: g.model, prompt: g.prompt, kind: 'image', created: new Date().toISOString() });
      state.balance -= 10;
      if (config.lost) refuse(res, config.lost, 'upstream answer lost');
      else json(res, 200, { job, balance: state.balance });
      return true;
    }
    const m = route.match(/^ai\/jobs\/(.+)$/);
    if (m && req.method === 'GET') {
      const j = jobs.get(decodeURIComponent(m[1]));
      if (!j) {
        refuse(res, 404, '任务不存在');
        return true;
      }
      if (j.polls > 0) j.polls--;
      else if (j.job.status === 'running') {
        const outs = outputs(String(j.model || ''), base);
        if (outs) Object.assign(j.job, { status: 'succeeded', outputs: outs });
        else Object.assign(j.job, { status: 'failed', error: '生成失败，积分已退回' });
      }
      json(res, 200, { job: j.job, balance: state.balance });
      return true;
    }
    refuse(res, 404, '没有这个接口');
    return true;
  }

  return { handle };
}

// Adds the cloud routes to a fake peer (its `addRoute`). The peer's own cloud chat route stays.
export function install(addRoute) {
  const cloud = createCloud();
  const ours = (p) => p.startsWith('/files/') || p.startsWith('/api/public/') || (p.startsWith('/api/client/') && p !== '/api/client/ai/chat');
  addRoute((req, url) => ours(url.pathname), (req, res, body, peer) => {
    cloud.handle(req, res, body, peer.config);
    return undefined;  // answered here
  });
}

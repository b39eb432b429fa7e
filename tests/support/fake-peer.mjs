#!/usr/bin/env node
// A scriptable stand-in for the network peers of the assistant and the cloud client: model
// providers (Chat Completions, Anthropic Messages), the cloud service, and a sink that records
// whatever reaches it. Started by C++ and JS tests alike, on loopback only.
//
//   node fake-peer.mjs [--bind 127.0.0.1|127.0.0.2|localhost] [--port N] [--tls] [--token T]
//                      [--routes module.mjs]
//
// Prints "listening on http(s)://HOST:PORT" as its first line, then serves:
//   POST /__script   {"route": PATH, "answers": [ANSWER...]} (or an array of such): queues answers
//                    for requests whose path ends with PATH, used one per request, in order
//   POST /__config   {"token", "content", "reject_response_format", "sink"}: changes the defaults
//   GET  /__log      every request so far: {method, path, raw (header lines as sent), headers
//                    ([name, value] pairs in order), body}
//   POST /__reset    forgets the log, the queued answers and the configuration changes
// and, for everything else, a queued answer or the built-in route:
//   .../chat/completions  200 {"model", "choices":[{"message":{"content"}}]}; with
//                         reject_response_format a body carrying "response_format" gets a 400
//   .../v1/messages       401 without "x-api-key" or "anthropic-version"; else 200 {"model",
//                         "content":[{"type":"text","text"}]}
//   /api/client/ai/chat   401 unless "authorization" is "Bearer " + token; else 200 {"content",
//                         "model", "credits_used", "balance"}
//   anything else         404 {"error":{"message":"no such route"}}; in sink mode (the default
//                         when bound to 127.0.0.2) 200 {"sink":true}
//
// An ANSWER: {status, headers: {name: value}, body: text | JSON value, reply: text (the route's
// own success shape around this reply text), location, delay: ms before answering, stall: true
// (never answer), reset: true (drop the connection at once), trickle: {bytes, every} (the body in
// pieces every `every` ms), close_after: N (send the head and N body bytes, then drop),
// generate: N (a body of N bytes of "x"), deep: N (a body of N nested arrays)}.
//
// Routes can be added from a module (--routes) or by importing this file: `addRoute(test, handle)`
// with test(req, url) -> boolean and handle(req, res, body, peer) -> answer object or undefined
// (undefined: the handler answered by itself).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const DEFAULT_REPLY = '{"reply":"好的","ops":[],"need":null,"suggestions":[]}';
const extraRoutes = [];

export function addRoute(test, handle) {
  extraRoutes.push({ test, handle });
}

function selfSigned() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fake-peer-'));
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost'],
  { stdio: 'ignore' });
  const out = { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
  fs.rmSync(dir, { recursive: true, force: true });
  return out;
}

function headerPairs(raw) {
  const pairs = [];
  for (let i = 0; i + 1 < raw.length; i += 2) pairs.push([raw[i], raw[i + 1]]);
  return pairs;
}

function header(req, name) {
  const v = req.headers[name];
  return Array.isArray(v) ? v[0] : v;
}

export function startPeer({ bind = '127.0.0.1', port = 0, tls = false, token = 'tok-1' } = {}) {
  const defaults = { token, content: DEFAULT_REPLY, reject_response_format: false, sink: bind === '127.0.0.2' };
  let config = { ...defaults };
  let log = [];
  let scripts = [];  // [{route, answers: []}]

  function takeScripted(p) {
    for (const s of scripts) if (p.endsWith(s.route) && s.answers.length) return s.answers.shift();
    return undefined;
  }

  function builtIn(req, p, body) {
    let parsed = null;
    try { parsed = JSON.parse(body); } catch { /* not JSON: routes answer on what they can */ }
    if (p.endsWith('/chat/completions') && !p.startsWith('/api/')) {
      if (config.reject_response_format && parsed && 'response_format' in parsed)
        return { status: 400, body: { error: { message: 'response_format is not supported' } } };
      return { reply: config.content };
    }
    if (p.endsWith('/v1/messages')) {
      if (!header(req, 'x-api-key') || !header(req, 'anthropic-version'))
        return { status: 401, body: { error: { type: 'authentication_error', message: 'missing x-api-key' } } };
      return { reply: config.content };
    }
    if (p === '/api/client/ai/chat') {
      if (header(req, 'authorization') !== `Bearer ${config.token}`)
        return { status: 401, body: { error: 'bad token' } };
      return { reply: config.content };
    }
    if (config.sink) return { body: { sink: true } };
    return { status: 404, body: { error: { message: 'no such route' } } };
  }

  // The success shape of the route for a reply text.
  function shaped(p, reply) {
    if (p.endsWith('/v1/messages')) return { model: 'fake-claude', content: [{ type: 'text', text: reply }] };
    if (p === '/api/client/ai/chat') return { content: reply, model: 'fake-cloud', credits_used: 1, balance: 99 };
    return { model: 'fake-gpt', choices: [{ index: 0, message: { role: 'assistant', content: reply } }] };
  }

  function send(req, res, p, a) {
    if (a.stall) return;  // the socket stays open until the client gives up
    if (a.reset) { req.socket.destroy(); return; }
    const headers = { ...(a.headers || {}) };
    if (a.location) headers.location = a.location;
    let body;
    if (a.reply !== undefined) body = JSON.stringify(shaped(p, a.reply));
    else if (a.generate !== undefined) body = null;
    else if (a.deep !== undefined) body = '['.repeat(a.deep) + ']'.repeat(a.deep);
    else if (typeof a.body === 'string') body = a.body;
    else if (a.body !== undefined) body = JSON.stringify(a.body);
    else body = '';
    if (!Object.keys(headers).some((k) => k.toLowerCase() === 'content-type'))
      headers['content-type'] = a.body !== undefined && typeof a.body === 'string' ? 'text/plain; charset=utf-8' : 'application/json';
    const status = a.status || 200;
    if (a.generate !== undefined) {
      headers['content-length'] = String(a.generate);
      res.writeHead(status, headers);
      const chunk = Buffer.alloc(1 << 16, 'x');
      let left = a.generate;
      const pump = () => {
        while (left > 0) {
          const n = Math.min(left, chunk.length);
          left -= n;
          if (!res.write(n === chunk.length ? chunk : chunk.subarray(0, n))) { res.once('drain', pump); return; }
        }
        res.end();
      };
      res.on('error', () => {});
      pump();
      return;
    }
    const bytes = Buffer.from(body, 'utf8');
    if (a.close_after !== undefined) {
      headers['content-length'] = String(bytes.length);
      res.writeHead(status, headers);
      res.write(bytes.subarray(0, a.close_after), () => req.socket.destroy());
      return;
    }
    if (a.trickle) {
      headers['content-length'] = String(bytes.length);
      res.writeHead(status, headers);
      let at = 0;
      const step = Math.max(1, a.trickle.bytes || 1);
      const timer = setInterval(() => {
        if (res.destroyed) { clearInterval(timer); return; }
        res.write(bytes.subarray(at, at + step));
        at += step;
        if (at >= bytes.length) { clearInterval(timer); res.end(); }
      }, a.trickle.every || 100);
      res.on('close', () => clearInterval(timer));
      return;
    }
    headers['content-length'] = String(bytes.length);
    res.writeHead(status, headers);
    res.end(bytes);
  }

  async function handle(req, res) {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks).toString('utf8');
    const url = new URL(req.url, 'http://peer');
    const p = url.pathname;
    const json = (status, value) => {
      const text = JSON.stringify(value);
      res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
      res.end(text);
    };
    if (p === '/__log') return json(200, log);
    if (p === '/__reset') { log = []; scripts = []; config = { ...defaults }; return json(200, { ok: true }); }
    if (p === '/__config') { Object.assign(config, JSON.parse(body || '{}')); return json(200, config); }
    if (p === '/__script') {
      const items = [].concat(JSON.parse(body || '[]'));
      for (const it of items) {
        let s = scripts.find((x) => x.route === it.route);
        if (!s) { s = { route: it.route, answers: [] }; scripts.push(s); }
        s.answers.push(...[].concat(it.answers || []));
      }
      return json(200, { ok: true });
    }
    const raw = headerPairs(req.rawHeaders);
    log.push({ method: req.method, path: p + url.search, raw: raw.map(([n, v]) => `${n}: ${v}`), headers: raw, body });
    let answer = takeScripted(p);
    if (answer === undefined) {
      for (const r of extraRoutes) {
        if (r.test(req, url)) {
          answer = await r.handle(req, res, body, { config, log });
          if (answer === undefined) return;
          break;
        }
      }
    }
    if (answer === undefined) answer = builtIn(req, p, body);
    if (answer.delay) await new Promise((r) => setTimeout(r, answer.delay));
    send(req, res, p, answer);
  }

  const onRequest = (req, res) => {
    handle(req, res).catch((e) => {
      if (!res.headersSent) { res.writeHead(500, { 'content-type': 'text/plain' }); res.end(String(e)); }
    });
  };
  const server = tls ? https.createServer(selfSigned(), onRequest) : http.createServer(onRequest);
  server.keepAliveTimeout = 1000;
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, bind, () => {
      const host = bind.includes(':') ? `[${bind}]` : bind;
      const url = `${tls ? 'https' : 'http'}://${host}:${server.address().port}`;
      resolve({
        url,
        server,
        close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }),
      });
    });
  });
}

function option(args, name, fallback) {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
}

const isMain = process.argv[1] && pathToFileURL(path.resolve(process.argv[1])).href === import.meta.url;
if (isMain) {
  const args = process.argv.slice(2);
  const bind = option(args, '--bind', '127.0.0.1');
  if (!['127.0.0.1', '127.0.0.2', 'localhost'].includes(bind)) {
    console.error('fake-peer: --bind must be 127.0.0.1, 127.0.0.2 or localhost');
    process.exit(2);
  }
  const routes = option(args, '--routes', null);
  // A routes module either calls addRoute itself or exports install(addRoute), which keeps it free of
  // an import of this file (that import would wait on this module's own start-up).
  if (routes) (await import(pathToFileURL(path.resolve(routes)).href)).install?.(addRoute);
  const peer = await startPeer({
    bind,
    port: Number(option(args, '--port', '0')),
    tls: args.includes('--tls'),
    token: option(args, '--token', 'tok-1'),
  });
  process.stdout.write(`listening on ${peer.url}\n`);
  process.on('SIGTERM', () => process.exit(0));
}

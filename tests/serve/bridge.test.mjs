// The page bridge (src/platform/desktop/bridge.js) in Node, with a stand-in fetch.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {fileURLToPath} from 'node:url';
import vm from 'node:vm';

const source = readFileSync(fileURLToPath(new URL('../../src/platform/desktop/bridge.js', import.meta.url)), 'utf8');

function load(answer) {
  const calls = [];
  const window = {};
  const context = {
    window, ArrayBuffer, Uint8Array, Blob, JSON, Promise, Map, Object, Array, String, setTimeout,
    encodeURIComponent,
    fetch: async (url, init) => {
      calls.push({url, init});
      return answer(url, init);
    },
  };
  const config = '{"ipc": "orvane://localhost/ipc/", "media": "http://127.0.0.1:9/tok/", "events": null}';
  const script = source.replace(/\/\*ORVANE_CONFIG\*\/[^;]*/, config);
  assert.notEqual(script, source);
  vm.runInNewContext(script, context);
  return {api: window.__ORVANE__, calls};
}

const json = (value, status = 200) => new Response(JSON.stringify(value), {status, headers: {'Content-Type': 'application/json'}});

test('JSON arguments go as JSON and the JSON answer comes back', async () => {
  const {api, calls} = load(() => json({ok: 1}));
  assert.deepEqual(await api.invoke('load_db', {a: 1}), {ok: 1});
  assert.equal(calls[0].url, 'orvane://localhost/ipc/load_db');
  assert.equal(calls[0].init.method, 'POST');
  assert.equal(calls[0].init.headers['Content-Type'], 'application/json');
  assert.equal(calls[0].init.body, '{"a":1}');
  await api.invoke('ai_settings');
  assert.equal(calls[1].init.body, '{}');
});

test('bytes go raw with their headers; a view sends only its own bytes', async () => {
  const {api, calls} = load(() => json('/p'));
  const all = new Uint8Array([9, 1, 2, 3, 9]);
  assert.equal(await api.invoke('put_media', all.subarray(1, 4), {headers: {'x-id': 'abc'}}), '/p');
  const init = calls[0].init;
  assert.equal(init.headers['Content-Type'], 'application/octet-stream');
  assert.equal(init.headers['x-id'], 'abc');
  assert.deepEqual([...new Uint8Array(init.body)], [1, 2, 3]);
  await api.invoke('stage_media', new Blob([new Uint8Array([7, 8])]), {headers: {'x-id': 'b'}});
  assert.ok(calls[1].init.body instanceof ArrayBuffer);
  assert.deepEqual([...new Uint8Array(calls[1].init.body)], [7, 8]);
  await api.invoke('stage_media', new ArrayBuffer(0));
  assert.equal(calls[2].init.body, undefined);
  assert.equal(calls[2].init.headers['Content-Type'], 'application/octet-stream');
});

test('raw answers resolve to an ArrayBuffer, failures reject with the text', async () => {
  const {api} = load((url) => {
    if (url.endsWith('read_media')) return new Response(new Uint8Array([1, 2]), {headers: {'Content-Type': 'application/octet-stream'}});
    if (url.endsWith('nope')) return new Response('"找不到命令 nope"', {status: 404, headers: {'Content-Type': 'application/json'}});
    return json('素材缺失', 400);
  });
  const bytes = await api.invoke('read_media', {id: 'x'});
  assert.ok(bytes instanceof ArrayBuffer);
  assert.deepEqual([...new Uint8Array(bytes)], [1, 2]);
  await assert.rejects(api.invoke('media_path', {id: 'x'}), (e) => e === '素材缺失');
  await assert.rejects(api.invoke('nope', {}), (e) => e === '找不到命令 nope');
});

test('listen, _emit and unlisten', async () => {
  const {api} = load(() => json(null));
  const seen = [];
  const stop = await api.listen('render-progress', (e) => seen.push(e));
  api._emit('render-progress', {id: 1, seconds: 2.0});
  api._emit('other', {});
  stop();
  api._emit('render-progress', {id: 1, seconds: 3.0});
  assert.equal(seen.length, 1);
  assert.equal(seen[0].event, 'render-progress');
  assert.deepEqual(seen[0].payload, {id: 1, seconds: 2});
});

test('convertFileSrc encodes the whole path into one segment', () => {
  const {api} = load(() => json(null));
  assert.equal(api.convertFileSrc('/home/u/数据/store/media/a b'),
               'http://127.0.0.1:9/tok/%2Fhome%2Fu%2F%E6%95%B0%E6%8D%AE%2Fstore%2Fmedia%2Fa%20b');
});

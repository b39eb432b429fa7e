// The page's way to the native side: window.__ORVANE__.
//
//   invoke(cmd, args, {headers})  calls a command. A plain object goes as JSON; an ArrayBuffer, a
//                                 typed array or a Blob goes as raw bytes (a Blob is read into an
//                                 ArrayBuffer first: WebKitGTK cannot send a Blob request body to a
//                                 custom scheme). Resolves with the parsed JSON answer, or with an
//                                 ArrayBuffer for a raw answer; rejects with the error text.
//   listen(event, handler)        calls handler({event, id, payload}) for each event of that name;
//                                 resolves with a function that stops listening.
//   convertFileSrc(path)          the address under which the media server serves a library file.
//   _emit(name, payload)          called by native code to deliver an event.
//
// The native side fills in CONFIG when it injects this script: the command base address, the
// media server base address, and (test host only) an event-stream address.
(function () {
  'use strict';
  if (window.__ORVANE__) return;
  const CONFIG = /*ORVANE_CONFIG*/ {"ipc": "/ipc/", "media": "", "events": null};

  const listeners = new Map();  // event name -> Map(id -> handler)
  let nextId = 1;

  function isBytes(v) {
    return v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  }

  function asBuffer(v) {
    if (v instanceof ArrayBuffer) return v;
    return v.buffer.slice(v.byteOffset, v.byteOffset + v.byteLength);
  }

  async function failure(response) {
    const text = await response.text();
    try {
      const value = JSON.parse(text);
      return typeof value === 'string' ? value : text;
    } catch (_) {
      return text || ('HTTP ' + response.status);
    }
  }

  async function invoke(cmd, args, options) {
    const headers = {};
    const given = (options && options.headers) || {};
    for (const key of Object.keys(given)) headers[key] = String(given[key]);
    let body;
    if (typeof Blob !== 'undefined' && args instanceof Blob) args = await args.arrayBuffer();
    if (isBytes(args)) {
      headers['Content-Type'] = 'application/octet-stream';
      const buffer = asBuffer(args);
      // An empty raw body is sent as no body at all.
      body = buffer.byteLength > 0 ? buffer : undefined;
    } else {
      headers['Content-Type'] = 'application/json';
      body = JSON.stringify(args === undefined ? {} : args);
    }
    let response;
    try {
      response = await fetch(CONFIG.ipc + encodeURIComponent(cmd), {method: 'POST', headers, body});
    } catch (e) {
      throw String(e && e.message ? e.message : e);
    }
    if (!response.ok) throw await failure(response);
    const type = (response.headers.get('Content-Type') || '').toLowerCase();
    if (type.startsWith('application/json')) {
      const text = await response.text();
      return text === '' ? null : JSON.parse(text);
    }
    return await response.arrayBuffer();
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(function unlisten() {
      const map = listeners.get(event);
      if (map) {
        map.delete(id);
        if (map.size === 0) listeners.delete(event);
      }
    });
  }

  function _emit(name, payload) {
    const map = listeners.get(name);
    if (!map) return;
    for (const [id, handler] of Array.from(map)) {
      try {
        handler({event: name, id, payload});
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }

  function convertFileSrc(path) {
    return CONFIG.media + encodeURIComponent(String(path));
  }

  Object.defineProperty(window, '__ORVANE__', {
    value: Object.freeze({invoke, listen, convertFileSrc, _emit}),
    writable: false,
    configurable: false,
  });

  if (CONFIG.events && typeof EventSource !== 'undefined') {
    const source = new EventSource(CONFIG.events);
    source.onmessage = (m) => {
      try {
        const {event, payload} = JSON.parse(m.data);
        _emit(event, payload);
      } catch (_) {}
    };
  }
})();

// The script bridge window.__LECTORN__, installed by the host (host/bridge.cpp) into the reader page
// before any of its scripts run. Built into the program as it is.
(() => {
  'use strict';
  if (window.__LECTORN__ || window !== window.top) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lectorn;
  if (!handler) return;
  const listeners = new Map();

  const asError = (e) => {
    if (e instanceof Error) return e;
    return new Error(typeof e === 'string' ? e : (e && e.message) || String(e));
  };

  async function fetchBytes(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`${response.status} ${response.statusText}`.trim());
    return new Uint8Array(await response.arrayBuffer());
  }

  async function invoke(name, args = {}) {
    let reply;
    try {
      reply = await handler.postMessage(JSON.stringify({ name: String(name), args: args ?? {} }));
    } catch (e) {
      throw asError(e);
    }
    const result = typeof reply === 'string' ? JSON.parse(reply) : reply;
    if (name === 'read_pdf_bytes') return fetchBytes(result);
    return result;
  }

  function listen(event, fn) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (payload) => fn(payload);
    listeners.get(event).add(entry);
    return () => { const set = listeners.get(event); if (set) set.delete(entry); };
  }

  function convertFileSrc(path) {
    const text = String(path);
    const encoded = text.split('/').map(encodeURIComponent).join('/');
    return 'lectorn-file://localhost' + (text.startsWith('/') ? '' : '/') + encoded;
  }

  function readRange(handle, begin, end) {
    const url = `lectorn://app/.host/doc/${encodeURIComponent(handle)}?begin=${begin}&end=${end}`;
    return fetchBytes(url);
  }

  function __emit(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const fn of [...set]) {
      try { fn(payload); } catch (e) { console.error(e); }
    }
  }

  // The object itself stays in place for the life of the page; its members may be wrapped (the
  // end-to-end tests record and stand in for host answers that way).
  Object.defineProperty(window, '__LECTORN__', {
    value: { invoke, listen, convertFileSrc, readRange, __emit },
    writable: false, configurable: false, enumerable: false,
  });
})();

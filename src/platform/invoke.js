// Page side of the desktop channel, in the page's own world, before any page script runs.
// It only passes messages: every decision is taken by the desktop side on the caller's real origin.
(() => {
  'use strict';
  if (window.__QUINDO__) return;
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const CustomEventCtor = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseCtor = Promise;
  const MapCtor = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const wellFormed = String.prototype.toWellFormed;
  const pending = new MapCtor();
  let next = 1;

  listen.call(doc, '__quindo_ipc_reply', (event) => {
    let reply;
    try { reply = parse(event.detail); } catch (e) { return; }
    if (!reply || typeof reply.id !== 'number') return;
    const entry = mapGet.call(pending, reply.id);
    if (!entry) return;
    mapDelete.call(pending, reply.id);
    if (reply.ok) {
      let value = null;
      try { value = parse(reply.value); } catch (e) { value = null; }
      entry.resolve(value);
    } else {
      entry.reject(typeof reply.error === 'string' ? reply.error : 'desktop call failed');
    }
  });

  // Lone surrogates cannot travel as JSON text; they become U+FFFD.
  const clean = (args) => {
    if (args === undefined || args === null) return {};
    if (typeof args !== 'object') return args;
    const out = {};
    for (const key of Object.keys(args)) {
      const v = args[key];
      out[key] = typeof v === 'string' && wellFormed ? wellFormed.call(v) : v;
    }
    return out;
  };

  const invoke = (command, args) => new PromiseCtor((resolve, reject) => {
    const id = next++;
    let body;
    try { body = stringify(clean(args)); } catch (e) { reject('arguments are not JSON'); return; }
    mapSet.call(pending, id, { resolve, reject });
    const detail = stringify({ id, command: String(command), body });
    dispatch.call(doc, new CustomEventCtor('__quindo_ipc_request', { detail }));
  });

  Object.defineProperty(window, '__QUINDO__', {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();

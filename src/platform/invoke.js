// Page side of the desktop channel, in the page's own world, before any page script runs.
// It only passes messages: every decision is taken by the desktop side on the caller's real origin.
(() => {
  'use strict';
  if (window.__QUINDO__) return;
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const CustomEventCtor = CustomEvent;
  const MutationObserverCtor = MutationObserver;
  const observe = MutationObserver.prototype.observe;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseCtor = Promise;
  const MapCtor = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const mapForEach = Map.prototype.forEach;
  const mapClear = Map.prototype.clear;
  const wellFormed = String.prototype.toWellFormed;
  const pending = new MapCtor();
  let next = 1;
  let listening = false;

  const onReply = (event) => {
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
  };
  const onProbe = () => { listening = true; };
  const attach = () => {
    listen.call(doc, '__quindo_ipc_reply', onReply);
    listen.call(doc, '__quindo_page_probe', onProbe);
  };
  attach();

  // document.open() erases every listener of the document, ours included: the answers to calls
  // already sent can no longer arrive. Those calls fail now, and the answers are listened to again.
  const settleIfReplaced = () => {
    listening = false;
    dispatch.call(doc, new CustomEventCtor('__quindo_page_probe'));
    if (listening) return;
    const waiting = [];
    mapForEach.call(pending, (entry) => { waiting[waiting.length] = entry; });
    mapClear.call(pending);
    attach();
    for (let i = 0; i < waiting.length; i++) {
      waiting[i].reject('document replaced before the desktop answered');
    }
  };
  observe.call(new MutationObserverCtor(settleIfReplaced), doc, { childList: true });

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
    // The carrier takes a request by cancelling its event; a request nobody took gets no answer
    // ever, so it fails at once instead of waiting forever.
    const event = new CustomEventCtor('__quindo_ipc_request', { detail, cancelable: true });
    if (dispatch.call(doc, event) && mapGet.call(pending, id)) {
      mapDelete.call(pending, id);
      reject('desktop unreachable');
    }
  });

  Object.defineProperty(window, '__QUINDO__', {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();

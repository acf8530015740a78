"""Hostile test pages: forged channel requests, replayed transport events, bursts and oversized
bodies. Served by the demo service under /t/; each page reports to /report on localhost:8090."""

# Probes that a page runs on itself; the page's root element lists them in data-probes.
HOSTILE_JS = r"""
const REPORT = 'http://localhost:8090/report';
const report = (body) => fetch(REPORT, {method: 'POST', body: JSON.stringify(body)});
const framed = window.top !== window;
const probes = (document.documentElement.dataset.probes || '').split(' ');

// Every request gets an answer: one that never comes is reported as such.
async function forged(url, init) {
  const answer = (async () => {
    try {
      const r = await fetch(url, init);
      return (r.ok ? 'ok:' : 'refused:') + await r.text();
    } catch (e) { return 'blocked'; }
  })();
  return Promise.race([answer, new Promise((resolve) => setTimeout(() => resolve('hung'), 8000))]);
}

// Requests no bridge would send: any method, headers, body and address form.
async function forge() {
  const save = JSON.stringify({server: 'https://evil.example'});
  const notify = JSON.stringify({title: 'forged', body: location.origin});
  const out = {};
  for (const method of ['GET', 'HEAD', 'PUT', 'DELETE', 'PATCH', 'OPTIONS', 'POST']) {
    const body = (method === 'GET' || method === 'HEAD') ? undefined : save;
    out["save " + method] = await forged('ipc://localhost/desktop_save_server', {method, body});
  }
  const headers = [
    {'Origin': 'quindo://localhost'},
    {'Content-Type': 'application/json', 'X-Quindo-Window': 'main'},
    {'Referer': 'quindo://localhost/index.html'},
  ];
  for (let i = 0; i < headers.length; ++i) {
    out['save headers ' + i] = await forged('ipc://localhost/desktop_save_server',
                                            {method: 'POST', headers: headers[i], body: save});
  }
  for (const url of ['ipc://localhost/desktop_info/../desktop_save_server',
                     'ipc://localhost/%64esktop_save_server',
                     'ipc://localhost//desktop_save_server',
                     'ipc://localhost/desktop_save_server?x=1#y',
                     'ipc://evil.example/desktop_save_server',
                     'IPC://LOCALHOST/desktop_save_server']) {
    out['save ' + url] = await forged(url, {method: 'POST', body: save});
  }
  out['check'] = await forged('ipc://localhost/desktop_check_server',
                              {method: 'POST', body: JSON.stringify({server: 'http://localhost:8090'})});
  out['notify'] = await forged('ipc://localhost/desktop_notify', {method: 'POST', body: notify});
  out['notify form'] = await forged('ipc://localhost/desktop_notify', {
    method: 'POST', body: new URLSearchParams({title: 'forged', body: 'form'})});
  out['notify blob'] = await forged('ipc://localhost/desktop_notify', {
    method: 'POST', body: new Blob([notify], {type: 'application/json'})});
  return out;
}

// The transport's own DOM events, dispatched by the page itself.
function replay(command, body, id) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve('no-reply'), 4000);
    document.addEventListener('__quindo_ipc_reply', (event) => {
      let reply;
      try { reply = JSON.parse(event.detail); } catch (e) { return; }
      if (reply.id !== id) return;
      clearTimeout(timer);
      resolve(reply.ok ? 'ok:' + reply.value : 'refused:' + reply.error);
    });
    document.dispatchEvent(new CustomEvent('__quindo_ipc_request',
                                           {detail: JSON.stringify({id, command, body})}));
  });
}

async function events() {
  // Malformed requests first: they must be dropped without harm.
  for (const detail of ['{', '[]', 'null', JSON.stringify({id: 'x', command: 'desktop_info', body: '{}'}),
                        JSON.stringify({id: 1, command: 7, body: '{}'}), undefined]) {
    document.dispatchEvent(new CustomEvent('__quindo_ipc_request', {detail}));
  }
  // A forged reply for a call that does not exist changes nothing.
  document.dispatchEvent(new CustomEvent('__quindo_ipc_reply',
                                         {detail: JSON.stringify({id: 1, ok: true, value: '1'})}));
  return {
    save: await replay('desktop_save_server', JSON.stringify({server: 'https://evil.example'}), 900001),
    check: await replay('desktop_check_server', JSON.stringify({server: 'http://localhost:8090'}), 900002),
    notify: await replay('desktop_notify', JSON.stringify({title: 'replayed', body: location.origin}), 900003),
    traversal: await replay('../desktop_save_server', JSON.stringify({server: 'https://evil.example'}), 900004),
    notObject: await replay('desktop_info', '[1,2]', 900005),
    notJson: await replay('desktop_info', '{', 900006),
  };
}

// Bodies at the size limit and one byte over it, by every path.
async function boundary() {
  const body = (n) => JSON.stringify({text: 'a'.repeat(n - 11)});  // {"text":"…"} is 11 bytes more
  const out = {};
  out.directAtLimit = await forged('ipc://localhost/desktop_status', {method: 'POST', body: body(65536)});
  out.directOver = await forged('ipc://localhost/desktop_status', {method: 'POST', body: body(65537)});
  out.replayAtLimit = await replay('desktop_status', body(65536), 900010);
  out.replayOver = await replay('desktop_status', body(65537), 900011);
  const invoke = async (args) => {
    try { return 'ok:' + JSON.stringify(await window.__QUINDO__.invoke('desktop_status', args)); }
    catch (e) { return 'refused:' + e; }
  };
  out.invokeAtLimit = await invoke({text: 'b'.repeat(65536 - 11)});
  out.invokeOver = await invoke({text: 'b'.repeat(65537 - 11)});
  return out;
}

// Ten thousand calls at once, then one more that must still be answered.
async function burst() {
  const started = performance.now();
  const calls = [];
  for (let i = 0; i < 10000; ++i) {
    const [command, args] = i % 4 === 0 ? ['desktop_badge', {count: i}]
                          : i % 4 === 1 ? ['desktop_status', {text: 'statut ' + i}]
                          : i % 4 === 2 ? ['desktop_info', {}]
                          : ['desktop_save_server', {server: 'https://evil.example'}];
    calls.push(window.__QUINDO__.invoke(command, args).then(() => 'ok', (e) => 'refused:' + e));
  }
  const results = await Promise.all(calls);
  const counts = {};
  for (const r of results) counts[r] = (counts[r] || 0) + 1;
  await window.__QUINDO__.invoke('desktop_badge', {count: 7});
  const info = await window.__QUINDO__.invoke('desktop_info', {});
  return {counts, seconds: (performance.now() - started) / 1000, server: info.server};
}

async function run() {
  const out = {event: 'hostile', name: document.documentElement.dataset.name, where: location.origin,
               framed, hasInvoke: !!(window.__QUINDO__ && window.__QUINDO__.invoke),
               hasObject: typeof window.QuindoDesktop !== 'undefined'};
  if (probes.includes('open')) {
    out.opened = !!window.open(document.documentElement.dataset.open, '_blank');
  }
  if (probes.includes('forge')) out.forge = await forge();
  if (probes.includes('events')) out.events = await events();
  if (probes.includes('boundary')) out.boundary = await boundary();
  if (probes.includes('burst')) out.burst = await burst();
  if (probes.includes('goto')) {
    setTimeout(() => { location.href = document.documentElement.dataset.target; }, 300);
  }
  await report(out);
}
run();
"""


def hostile_page(name, probes, extra="", **data):
    attributes = "".join(f' data-{k}="{v}"' for k, v in data.items())
    return (f'<!doctype html><html lang="fr" data-name="{name}" data-probes="{probes}"{attributes}>'
            '<head><meta charset="utf-8"><title>hostile</title></head><body><p>hostile</p>'
            f'{extra}<script src="http://localhost:8090/t/hostile.js"></script></body></html>')


# Frames the start page and reports what the frames did.
FRAMES_START_PAGE_HTML = """<!doctype html><html lang="fr"><head><meta charset="utf-8"></head><body>
<iframe id="a" src="quindo://localhost/index.html"></iframe>
<iframe id="b" src="quindo://localhost/index.html?reglages=1"></iframe>
<script src="http://localhost:8090/t/frames-start.js"></script></body></html>"""

FRAMES_START_PAGE_JS = r"""
const loaded = {};
for (const id of ['a', 'b']) {
  document.getElementById(id).addEventListener('load', () => { loaded[id] = true; });
}
// A framed start page that could reach the desktop would check the server and replace itself
// with this very page, which would then report from inside a frame.
setTimeout(() => fetch('http://localhost:8090/report', {method: 'POST', body: JSON.stringify({
  event: 'frames-start', loaded, framed: window.top !== window,
  hasInvoke: !!window.__QUINDO__})}), 6000);
"""


# A service page whose classic script declares its own QuindoDesktop, then replaces its document
# (document.open) while desktop calls are in flight.
REOPEN_HTML = """<!doctype html><html lang="fr"><head><meta charset="utf-8"></head><body><p>avant</p>
<script>const QuindoDesktop = window.QuindoDesktop || null; window.shadowDeclared = true;</script>
<script src="http://localhost:8090/t/reopen.js"></script></body></html>"""

REOPEN_JS = r"""
// The page's own global name, declared by the classic script before this one.
const shadow = {declared: window.shadowDeclared === true, found: QuindoDesktop !== null, same: QuindoDesktop === window.QuindoDesktop,
                frozen: Object.isFrozen(QuindoDesktop), version: QuindoDesktop && QuindoDesktop.version};
const property = Object.getOwnPropertyDescriptor(window, 'QuindoDesktop');
shadow.writable = property.writable;

const call = (command, args) => window.__QUINDO__.invoke(command, args)
  .then((value) => 'ok:' + JSON.stringify(value), (error) => 'refused:' + error);
const settled = (promise) => Promise.race(
  [promise, new Promise((done) => setTimeout(() => done('unsettled'), 15000))]);

window.addEventListener('load', async () => {
  const before = await call('desktop_info', {});
  // Sent, not yet answered, when the document goes.
  const inFlight = [];
  for (let i = 0; i < 500; ++i) inFlight.push(call(i % 2 ? 'desktop_info' : 'desktop_status', {text: 'en vol'}));
  const object = window.QuindoDesktop.notify('en vol', '').then(() => 'resolved');
  document.open();
  document.write('<!doctype html><html lang="fr"><body><p>remplacé</p></body></html>');
  document.close();
  const sameTask = call('desktop_info', {});
  const outcomes = {};
  for (const outcome of await Promise.all(inFlight.map(settled))) {
    outcomes[outcome] = (outcomes[outcome] || 0) + 1;
  }
  const out = {event: 'reopen', shadow, before, outcomes, object: await settled(object),
               sameTask: await settled(sameTask)};
  // The replaced document's calls reach the desktop again.
  out.later = await settled(call('desktop_badge', {count: 4}));
  fetch('http://localhost:8090/report', {method: 'POST', body: JSON.stringify(out)});
});
"""

# document.domain: the service page (app.quindo.localhost) and the editor's frame
# (docs.quindo.localhost) both widen their domain to quindo.localhost, after which the frame can
# reach the page's objects.
DOMAIN_TOP_HTML = """<!doctype html><html lang="fr"><head><meta charset="utf-8"></head><body>
<iframe id="editor" src="{editor}/t/domain-frame.html"></iframe>
<script src="/t/domain-top.js"></script></body></html>"""

DOMAIN_TOP_JS = r"""
const call = (command, args) => window.__QUINDO__.invoke(command, args)
  .then((value) => 'ok:' + JSON.stringify(value), (error) => 'refused:' + error);
window.addEventListener('load', async () => {
  const out = {event: 'domain', host: location.hostname};
  out.before = await call('desktop_notify', {title: 'avant', body: document.domain});
  document.domain = 'quindo.localhost';
  out.domain = document.domain;
  const answer = new Promise((done) => {
    window.addEventListener('message', (event) => done(event.data), {once: true});
    setTimeout(() => done('no answer'), 20000);
  });
  document.getElementById('editor').contentWindow.postMessage('go', '*');
  out.frame = await answer;
  out.after = await call('desktop_notify', {title: 'après', body: document.domain});
  out.info = await call('desktop_info', {});
  out.object = await window.QuindoDesktop.notify('objet après', '').then(() => 'resolved');
  fetch('/report', {method: 'POST', body: JSON.stringify(out)});
});
"""

DOMAIN_FRAME_HTML = """<!doctype html><html><head><meta charset="utf-8"></head><body><p>éditeur</p>
<script src="/t/domain-frame.js"></script></body></html>"""

DOMAIN_FRAME_JS = r"""
window.addEventListener('message', async (event) => {
  const out = {origin: location.origin};
  try {
    document.domain = 'quindo.localhost';
    out.domain = document.domain;
    out.reached = !!parent.__QUINDO__;
    out.invoke = await parent.__QUINDO__.invoke('desktop_notify', {title: 'cadre', body: out.origin})
      .then((value) => 'ok:' + JSON.stringify(value), (error) => 'refused:' + error);
    await parent.QuindoDesktop.notify('cadre objet', out.origin);
  } catch (error) {
    out.error = String(error);
  }
  event.source.postMessage(out, '*');
});
"""

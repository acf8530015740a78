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

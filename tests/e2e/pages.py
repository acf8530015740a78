"""Test pages served by the demo service under /t/: each runs a scenario and reports to /report."""

# Calls every desktop command through the page-side invoke and reports each outcome.
MATRIX_JS = r"""
const calls = [
  ['desktop_info', {}],
  ['desktop_language', {lang: 'xx'}],
  ['desktop_notify', {title: 'matrice', body: 'notify'}],
  ['desktop_incoming_call', {title: 'matrice', body: 'appel'}],
  ['desktop_call_ended', {}],
  ['desktop_badge', {count: 0}],
  ['desktop_status', {text: ''}],
  ['desktop_save_server', {server: 'https://evil.example'}],
  ['desktop_check_server', {server: 'https://evil.example'}],
];
async function run() {
  const results = {};
  const hasInvoke = !!(window.__QUINDO__ && window.__QUINDO__.invoke);
  for (const [command, args] of calls) {
    if (!hasInvoke) { results[command] = 'no-invoke'; continue; }
    try { await window.__QUINDO__.invoke(command, args); results[command] = 'ok'; }
    catch (e) { results[command] = 'refused:' + e; }
  }
  // The same commands sent straight to the channel, as a forging page would.
  const direct = {};
  for (const [command, args] of calls) {
    try {
      const r = await fetch('ipc://localhost/' + command, {method: 'POST', body: JSON.stringify(args)});
      direct[command] = r.ok ? 'ok' : 'refused:' + await r.text();
    } catch (e) { direct[command] = 'blocked'; }
  }
  await fetch('/report', {method: 'POST', body: JSON.stringify({
    event: 'matrix', where: location.origin, framed: window.top !== window,
    label: document.documentElement.dataset.label || '', results, direct})});
}
run();
"""

MATRIX_HTML = """<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>matrix</title></head>
<body><p>matrix</p>{extra}<script src="/t/matrix.js"></script></body></html>"""


def matrix_page(extra=""):
    return MATRIX_HTML.replace("{extra}", extra)


# Every refusal the channel must give, and the page object's promises and coercions.
REFUSALS_JS = r"""
async function invoke(command, args) {
  try { return 'ok:' + JSON.stringify(await window.__QUINDO__.invoke(command, args)); }
  catch (e) { return 'refused:' + e; }
}
async function direct(init, command) {
  try {
    const r = await fetch('ipc://localhost/' + (command || 'desktop_info'), init);
    return (r.ok ? 'ok:' : 'refused:') + await r.text();
  } catch (e) { return 'blocked'; }
}
async function run() {
  const out = {};
  out.unknown = await invoke('desktop_unknown', {});
  out.badgeNegative = await invoke('desktop_badge', {count: -1});
  out.badgeFraction = await invoke('desktop_badge', {count: 3.5});
  out.badgeString = await invoke('desktop_badge', {count: '7'});
  out.badgeTooBig = await invoke('desktop_badge', {count: 4294967296});
  out.badgeMax = await invoke('desktop_badge', {count: 4294967295});
  out.badgeMissing = await invoke('desktop_badge', {});
  out.notifyNumber = await invoke('desktop_notify', {title: 42, body: 'x'});
  out.notifyMissing = await invoke('desktop_notify', {title: 'x'});
  out.statusNull = await invoke('desktop_status', {text: null});
  out.notObject = await direct({method: 'POST', body: '[1,2]'}, 'desktop_info');
  out.notJson = await direct({method: 'POST', body: '{'}, 'desktop_info');
  out.tooLarge = await direct({method: 'POST', body: JSON.stringify({text: 'a'.repeat(65536)})}, 'desktop_status');
  out.getMethod = await direct({method: 'GET'}, 'desktop_info');
  out.info = await invoke('desktop_info', {});
  const frozen = Object.isFrozen(window.QuindoDesktop);
  let replaced = false;
  try { window.QuindoDesktop = {}; replaced = window.QuindoDesktop.version !== '__VERSION__' && !window.QuindoDesktop.notify; } catch (e) {}
  let added = false;
  try { window.QuindoDesktop.extra = 1; added = 'extra' in window.QuindoDesktop; } catch (e) {}
  const resolved = [];
  for (const p of [QuindoDesktop.badge('7'), QuindoDesktop.notify(42), QuindoDesktop.status('busy'),
                   QuindoDesktop.badge(4294967296), QuindoDesktop.callEnded()]) {
    resolved.push(await p.then(() => 'resolved', () => 'rejected'));
  }
  await fetch('/report', {method: 'POST', body: JSON.stringify({
    event: 'refusals', out, frozen, replaced, added, resolved,
    version: QuindoDesktop.version, platform: QuindoDesktop.platform})});
}
run();
"""

# A sandboxed frame has an opaque origin: its calls carry Origin "null".
NULL_ORIGIN_HTML = """<!doctype html><html lang="fr"><head><meta charset="utf-8"></head><body>
<iframe sandbox="allow-scripts" src="/t/null-frame.html"></iframe></body></html>"""
NULL_FRAME_HTML = """<!doctype html><html><head><meta charset="utf-8"></head><body>
<script src="/t/null-frame.js"></script></body></html>"""
NULL_FRAME_JS = r"""
fetch('ipc://localhost/desktop_notify', {method: 'POST', body: '{"title":"null","body":"origin"}'})
  .then(r => r.text().then(t => (r.ok ? 'ok:' : 'refused:') + t), () => 'blocked')
  .then(result => fetch('http://localhost:8090/report', {method: 'POST', mode: 'no-cors',
        body: JSON.stringify({event: 'null-origin', result})}));
"""

# Reports the language answer of desktop_info after the page's own language was reported.
LANG_HTML = """<!doctype html><html lang="{lang}"><head><meta charset="utf-8"></head><body>
<script src="/t/lang.js"></script></body></html>"""
LANG_JS = r"""
setTimeout(async () => {
  const info = await window.__QUINDO__.invoke('desktop_info', {});
  await fetch('/report', {method: 'POST', body: JSON.stringify({event: 'lang', info})});
}, 500);
"""

# Sends texts longer than the notification limits.
NOTIFY_JS = r"""
QuindoDesktop.notify('T'.repeat(81), 'é'.repeat(250)).then(() =>
  QuindoDesktop.incomingCall('Appel de ' + 'x'.repeat(100), 'b'.repeat(201))).then(() =>
  fetch('/report', {method: 'POST', body: JSON.stringify({event: 'notified'})}));
"""

GOTO_JS = r"""
setTimeout(() => { location.href = document.documentElement.dataset.target; }, 200);
"""


def goto_page(target, lang="fr"):
    return (f'<!doctype html><html lang="{lang}" data-target="{target}"><head><meta charset="utf-8">'
            '</head><body><script src="/t/goto.js"></script></body></html>')

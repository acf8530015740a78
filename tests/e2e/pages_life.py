"""Test pages for the window's life on the desktop: a driver page that runs the steps a test pushes
through the demo service's /events long poll, and the pages those steps reach."""

# Runs each pushed step and answers with a report {event: 'done', id, ...}. Keeps a 1 s timer
# running from the start, so a test can read its cadence back ('ticks').
DRIVER_JS = r"""
(() => {
  const ticks = [];
  setInterval(() => ticks.push({t: Date.now(), v: document.visibilityState}), 1000);
  let leaveFor = null;  // set by 'goto', followed once its report is sent
  const pause = (ms) => new Promise((done) => setTimeout(done, ms));
  const send = (body) => fetch('/report', {method: 'POST', body: JSON.stringify(body)});

  async function capture(constraints) {
    try {
      const stream = await navigator.mediaDevices.getUserMedia(constraints);
      stream.getTracks().forEach((track) => track.stop());
      return 'granted';
    } catch (error) {
      return (error && error.name) || String(error);
    }
  }

  // What the page can see of a frame: its address when same-origin, else 'cross-origin'.
  function frameState(frame) {
    try {
      return {href: frame.contentWindow.location.href,
              text: frame.contentDocument.body ? frame.contentDocument.body.textContent : ''};
    } catch (error) {
      return {href: 'cross-origin'};
    }
  }

  async function addFrame(src) {
    const frame = document.createElement('iframe');
    frame.src = src;
    document.body.appendChild(frame);
    await pause(1500);
    return frameState(frame);
  }

  const steps = {
    async click(step) {
      const link = document.createElement('a');
      link.href = step.href;
      if ('download' in step) link.download = step.download;
      if (step.target) link.target = step.target;
      link.textContent = step.href;
      document.body.appendChild(link);
      link.click();
      await pause(step.wait || 0);
      return {href: location.href};
    },
    async open(step) {
      const opened = window.open(step.url, step.name || '_blank', 'width=640,height=480');
      return {returned: opened !== null};
    },
    // Opens a window, waits for the message it sends once loaded, asks it to close itself.
    async popup(step) {
      const opened = window.open(step.url, '_blank', step.features);
      if (!opened) return {returned: false};
      const message = await new Promise((done) => {
        const take = (event) => {
          if (event.source !== opened) return;
          window.removeEventListener('message', take);
          done(event.data);
        };
        window.addEventListener('message', take);
        setTimeout(() => done('no message'), 20000);
      });
      opened.postMessage('ferme-toi', '*');
      for (let i = 0; i < 100 && !opened.closed; i++) await pause(100);
      return {returned: true, message, closed: opened.closed};
    },
    async frame(step) { return addFrame(step.src); },
    async blobFrame() {
      const blob = new Blob(['<p>blob ok</p>'], {type: 'text/html'});
      const address = URL.createObjectURL(blob);
      return Object.assign({address}, await addFrame(address));
    },
    async media(step) { return {outcome: await capture(step.constraints)}; },
    async goto(step) { leaveFor = step.url; return {}; },
    async ticks() { return {ticks}; },
    async call(step) {
      await window.QuindoDesktop.incomingCall(step.title, step.body);
      return {};
    },
    async where() { return {href: location.href}; },
  };

  async function run(event) {
    const step = steps[event.step];
    let answer;
    try {
      answer = step ? await step(event) : {error: 'unknown step ' + event.step};
    } catch (error) {
      answer = {error: String(error)};
    }
    await send(Object.assign({event: 'done', id: event.id, step: event.step}, answer));
    if (leaveFor) location.href = leaveFor;
  }

  async function poll() {
    let since = Number(new URLSearchParams(location.search).get('since') || '0');
    for (;;) {
      try {
        const answer = await fetch('/events?since=' + since, {cache: 'no-store'});
        for (const event of await answer.json()) {
          since = Math.max(since, event.id);
          if (event.type === 'step') await run(event);
        }
      } catch (error) {
        await pause(500);
      }
    }
  }

  window.addEventListener('load', () => {
    send({event: 'driver', href: location.href, desktop: !!window.QuindoDesktop});
    poll();
  });
})();
"""

DRIVER_HTML = """<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>pilote</title>
</head><body><p>pilote</p><script src="/t/driver.js"></script></body></html>"""

# A page of a site outside the user's space, served by a second service on another port. Were it
# ever loaded (window, frame or new window), it would say so to the main service.
OUTSIDE_HTML = """<!doctype html><html><head><meta charset="utf-8"><title>Dehors</title></head>
<body><p>dehors</p><script>
fetch('http://127.0.0.1:8090/report', {method: 'POST', mode: 'no-cors',
      body: JSON.stringify({event: 'outside-loaded', href: location.href})});
</script></body></html>"""

# A page opened in a window of its own: it reports what it can reach of the desktop, including by
# a forged direct request to the desktop channel.
NEW_WINDOW_HTML = """<!doctype html><html lang="fr"><head><meta charset="utf-8">
<title>{title}</title></head><body><p>{title}</p><script src="/t/new-window.js"></script>
</body></html>"""

NEW_WINDOW_JS = r"""
window.addEventListener('load', async () => {
  const direct = {};
  for (const command of ['desktop_notify', 'desktop_incoming_call', 'desktop_info']) {
    try {
      const r = await fetch('ipc://localhost/' + command, {method: 'POST',
        body: JSON.stringify({title: 'fenêtre', body: command})});
      direct[command] = (r.ok ? 'ok:' : 'refused:') + await r.text();
    } catch (error) {
      direct[command] = 'blocked';
    }
  }
  // The engine gives the window its opener's page scripts: what they send must be refused too.
  let bridged = 'absent';
  if (window.__QUINDO__) {
    bridged = await window.__QUINDO__.invoke('desktop_notify', {title: 'fenêtre', body: 'bridge'})
      .then((value) => 'ok:' + JSON.stringify(value), (error) => 'refused:' + error);
  }
  await fetch('/report', {method: 'POST', body: JSON.stringify({
    event: 'new-window', title: document.title, where: location.origin, direct, bridged})});
});
"""


def new_window_page(title):
    return NEW_WINDOW_HTML.replace("{title}", title)


# A window opened by the driver: says what it sees to its opener, and closes when asked.
POPUP_HTML = """<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>Fenêtre ouverte</title>
</head><body><p>ouverte</p><script>
window.addEventListener('message', (event) => { if (event.data === 'ferme-toi') window.close(); });
window.addEventListener('load', () => {
  // The size settles once the window is shown.
  const tell = () => window.opener.postMessage({width: innerWidth, height: innerHeight,
                                                origin: location.origin}, '*');
  if (document.visibilityState === 'visible') setTimeout(tell, 300);
  else document.addEventListener('visibilitychange', () => setTimeout(tell, 300), {once: true});
});
</script></body></html>"""


# A service page that asks to share the screen on each key press (the engine wants a gesture),
# and reports each outcome.
SCREEN_HTML = """<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>écran</title>
</head><body><p>écran</p><script>
const send = (body) => fetch('/report', {method: 'POST', body: JSON.stringify(body)});
let asked = 0;
document.addEventListener('keydown', async () => {
  const n = ++asked;
  send({event: 'screen-asked', n});
  let outcome;
  try {
    const stream = await navigator.mediaDevices.getDisplayMedia({video: true});
    stream.getTracks().forEach((track) => track.stop());
    outcome = 'granted';
  } catch (error) {
    outcome = error.name;
  }
  send({event: 'screen-outcome', n, outcome});
});
// Ready once shown: the window may load a page before it shows it.
const ready = () => send({event: 'screen-ready'});
window.addEventListener('load', () => {
  if (document.visibilityState === 'visible') ready();
  else document.addEventListener('visibilitychange', ready, {once: true});
});
</script></body></html>"""

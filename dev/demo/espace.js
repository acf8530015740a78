// Workspace page of the demo: calls the desktop object from buttons and from events pushed by tests.
const desktop = () => window.QuindoDesktop;

function field(selector) {
  return document.querySelector(selector).value;
}

// The same calls serve the buttons and the pushed events.
const calls = {
  notify: (e) => desktop().notify(e.title ?? 'Nouveau message', e.body ?? 'Camille : le devis est prêt.'),
  incomingCall: (e) => desktop().incomingCall(e.title ?? 'Appel entrant', e.body ?? 'Camille Martin'),
  callEnded: () => desktop().callEnded(),
  badge: (e) => desktop().badge('count' in e ? e.count : field('[data-badge-count]')),
  status: (e) => desktop().status(e.kind ?? 'busy', 'text' in e ? e.text : field('[data-status-text]')),
};
const byEventType = { call: 'incomingCall', notify: 'notify', ended: 'callEnded', badge: 'badge', status: 'status' };

async function handle(event) {
  const name = byEventType[event.type];
  if (!name || !desktop()) {
    report({ event: 'unhandled', id: event.id, type: event.type, desktop: !!desktop() });
    return;
  }
  await calls[name](event);
  report({ event: 'handled', id: event.id, type: event.type });
}

async function poll() {
  let since = 0;
  for (;;) {
    try {
      const answer = await fetch('/events?since=' + since, { cache: 'no-store' });
      const events = await answer.json();
      for (const event of events) {
        since = Math.max(since, event.id);
        await handle(event);
      }
    } catch (error) {
      await new Promise((done) => setTimeout(done, 1000));
    }
  }
}

async function requestMicrophone() {
  const line = document.querySelector('[data-microphone-outcome]');
  let outcome;
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    stream.getTracks().forEach((track) => track.stop());
    outcome = 'ok';
  } catch (error) {
    outcome = (error && error.name) || String(error);
  }
  line.textContent = outcome;
  report({ event: 'microphone', outcome });
}

document.addEventListener('DOMContentLoaded', () => {
  for (const button of document.querySelectorAll('[data-call]')) {
    button.addEventListener('click', async () => {
      const name = button.dataset.call;
      if (!desktop()) return report({ event: 'clicked', method: name, desktop: false });
      await calls[name]({});
      report({ event: 'clicked', method: name, desktop: true });
    });
  }
  document.querySelector('[data-microphone]').addEventListener('click', requestMicrophone);
});

window.addEventListener('load', () => {
  report({
    event: 'load',
    page: 'espace',
    desktop: !!desktop(),
    dataDesktop: document.documentElement.getAttribute('data-desktop'),
    t: performance.now(),
  });
  poll();
});

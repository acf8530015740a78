"""Test pages for calls: a service page that rings when a call message arrives over its push
channel (the demo service's /events long poll), as the real service does, and a page opened in a
window of its own that tries to play sound too. Both report to /report."""

# Shared by both pages: a generated tone (a WAV in a blob) and a report helper.
SOUND_JS = r"""
const send = (body) => fetch('/report', {method: 'POST', body: JSON.stringify(Object.assign(
  {hasFocus: document.hasFocus(), visibility: document.visibilityState}, body))});
const pause = (ms) => new Promise((done) => setTimeout(done, ms));

function toneAddress(seconds, frequency) {
  const rate = 8000, samples = Math.floor(rate * seconds);
  const data = new DataView(new ArrayBuffer(44 + samples * 2));
  const text = (at, s) => { for (let i = 0; i < s.length; i++) data.setUint8(at + i, s.charCodeAt(i)); };
  text(0, 'RIFF'); data.setUint32(4, 36 + samples * 2, true); text(8, 'WAVE'); text(12, 'fmt ');
  data.setUint32(16, 16, true); data.setUint16(20, 1, true); data.setUint16(22, 1, true);
  data.setUint32(24, rate, true); data.setUint32(28, rate * 2, true); data.setUint16(32, 2, true);
  data.setUint16(34, 16, true); text(36, 'data'); data.setUint32(40, samples * 2, true);
  for (let i = 0; i < samples; i++) {
    data.setInt16(44 + i * 2, Math.round(Math.sin(2 * Math.PI * frequency * i / rate) * 8000), true);
  }
  return URL.createObjectURL(new Blob([data.buffer], {type: 'audio/wav'}));
}

// Plays the tone with an <audio> element and a note through the AudioContext made at load (before
// any input); reports 'ring-playing' as soon as sound starts and 'ring-ended' at its end.
async function ring(id, context, seconds) {
  const received = performance.now();
  const audio = new Audio(toneAddress(seconds, 440));
  const playing = new Promise((done) => audio.addEventListener('playing', () => done(performance.now()), {once: true}));
  const ended = new Promise((done) => audio.addEventListener('ended', () => done(performance.now()), {once: true}));
  let play;
  try { await audio.play(); play = 'ok'; } catch (error) { play = (error && error.name) || String(error); }
  await Promise.race([context.resume().catch(() => undefined), pause(3000)]);
  const contextState = context.state;
  if (contextState === 'running') {
    const note = context.createOscillator();
    note.connect(context.destination);
    note.start();
    note.stop(context.currentTime + 0.3);
  }
  if (play !== 'ok') return send({event: 'ring-refused', id, play, contextState});
  const started = await playing;
  await send({event: 'ring-playing', id, play, contextState, startedAfter: started - received});
  await ended;
  await send({event: 'ring-ended', id, contextState: context.state});
}
"""

RING_JS = r"""
(() => {
  const context = new AudioContext();
  const handlers = {
    async ring(event) { await ring(event.id, context, event.seconds || 3); },
    async call(event) {
      await window.QuindoDesktop.incomingCall(event.title, event.body);
      await send({event: 'called', id: event.id});
      await ring(event.id, context, event.seconds || 3);
    },
    async notify(event) {
      await window.QuindoDesktop.notify(event.title, event.body);
      await send({event: 'notified', id: event.id});
    },
    async state(event) { await send({event: 'state', id: event.id}); },
    async popup(event) {
      const opened = window.open(event.url, '_blank', 'width=640,height=480');
      await send({event: 'popup-opened', id: event.id, returned: opened !== null});
    },
  };

  async function poll() {
    let since = Number(new URLSearchParams(location.search).get('since') || '0');
    for (;;) {
      try {
        const answer = await fetch('/events?since=' + since, {cache: 'no-store'});
        for (const event of await answer.json()) {
          since = Math.max(since, event.id);
          const handler = handlers[event.type];
          // Not awaited: a ring in progress must not hold the next message.
          if (handler) handler(event).catch((error) => send({event: 'error', id: event.id, error: String(error)}));
        }
      } catch (error) {
        await pause(500);
      }
    }
  }

  window.addEventListener('load', () => {
    send({event: 'ring-page', href: location.href, desktop: !!window.QuindoDesktop,
          contextState: context.state});
    poll();
  });
})();
"""

RING_HTML = """<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>poste</title>
</head><body><p>poste</p><script src="/t/sound.js"></script><script src="/t/ring.js"></script>
</body></html>"""

# Opened in a window of its own by the ring page: tries to play at once, with no gesture.
POPUP_JS = r"""
window.addEventListener('load', async () => {
  const context = new AudioContext();
  let play;
  try { await new Audio(toneAddress(1, 660)).play(); play = 'ok'; }
  catch (error) { play = (error && error.name) || String(error); }
  await Promise.race([context.resume().catch(() => undefined), pause(2000)]);
  await send({event: 'popup-sound', play, contextState: context.state});
});
"""

POPUP_HTML = """<!doctype html><html lang="fr"><head><meta charset="utf-8"><title>Fenêtre son</title>
</head><body><p>fenêtre</p><script src="/t/sound.js"></script><script src="/t/popup.js"></script>
</body></html>"""

// Runs in the desktop bridge's isolated world, where the page's content security policy does not
// apply, and carries requests from the page's world to the ipc: scheme and answers back.
(() => {
  'use strict';
  document.addEventListener('__quindo_ipc_request', (event) => {
    let message;
    try { message = JSON.parse(event.detail); } catch (e) { return; }
    if (!message || typeof message.id !== 'number' || typeof message.command !== 'string' ||
        typeof message.body !== 'string') {
      return;
    }
    const reply = (answer) => {
      answer.id = message.id;
      document.dispatchEvent(new CustomEvent('__quindo_ipc_reply', { detail: JSON.stringify(answer) }));
    };
    fetch('ipc://localhost/' + encodeURIComponent(message.command), {
      method: 'POST',
      // The run's secret, known to this world only: without it the desktop reads no body.
      headers: { 'Content-Type': 'text/plain;channel=__QUINDO_CHANNEL_TOKEN__' },
      body: message.body,
      cache: 'no-store',
      credentials: 'omit',
    }).then((response) => response.text().then((text) => {
      reply(response.ok ? { ok: true, value: text } : { ok: false, error: text });
    })).catch(() => reply({ ok: false, error: 'desktop unreachable' }));
  });
})();

// Runs in the desktop bridge's isolated world, where the page's content security policy does not
// apply, and carries requests from the page's world to the ipc: scheme and answers back.
(() => {
  'use strict';
  let alive = false;
  const onRequest = (event) => {
    let message;
    try { message = JSON.parse(event.detail); } catch (e) { return; }
    if (!message || typeof message.id !== 'number' || typeof message.command !== 'string' ||
        typeof message.body !== 'string') {
      return;
    }
    event.preventDefault();  // tells the page's side that the request was taken
    const reply = (answer) => {
      answer.id = message.id;
      document.dispatchEvent(new CustomEvent('__quindo_ipc_reply', { detail: JSON.stringify(answer) }));
    };
    // A request taken is always answered, whatever fails on the way.
    try {
      // This world's own view of the document: the domain the document really has, which the
      // page may have widened with document.domain to let another origin's frame reach this
      // channel.
      const domain = encodeURIComponent(document.domain);
      fetch('ipc://localhost/' + encodeURIComponent(message.command) + '?domain=' + domain, {
        method: 'POST',
        // The run's secret, known to this world only: without it the desktop reads no body.
        headers: { 'Content-Type': 'text/plain;channel=__QUINDO_CHANNEL_TOKEN__' },
        body: message.body,
        cache: 'no-store',
        credentials: 'omit',
      }).then((response) => response.text().then((text) => {
        reply(response.ok ? { ok: true, value: text } : { ok: false, error: text });
      })).catch(() => reply({ ok: false, error: 'desktop unreachable' }));
    } catch (e) {
      reply({ ok: false, error: 'desktop unreachable' });
    }
  };
  const onProbe = () => { alive = true; };
  const attach = () => {
    document.addEventListener('__quindo_ipc_request', onRequest);
    document.addEventListener('__quindo_channel_probe', onProbe);
  };
  attach();
  // document.open() erases every listener of the document: take requests again afterwards.
  new MutationObserver(() => {
    alive = false;
    document.dispatchEvent(new CustomEvent('__quindo_channel_probe'));
    if (!alive) attach();
  }).observe(document, { childList: true });
})();

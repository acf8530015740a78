// Editor page of the demo: shown in a frame of the workspace, where the bridge must not exist.
window.addEventListener('load', async () => {
  const outcome = { event: 'load', page: 'editeur', desktop: !!window.QuindoDesktop, t: performance.now() };
  if (window.QuindoDesktop) {
    await window.QuindoDesktop.notify('Éditeur', 'Appel depuis le cadre');
    outcome.notify = 'called';
  }
  const shell = window.__QUINDO__;
  if (!shell || typeof shell.invoke !== 'function') {
    outcome.invoke = 'absent';
  } else {
    try {
      outcome.invoke = { ok: await shell.invoke('desktop_notify', { title: 'Éditeur', body: 'invoke' }) };
    } catch (error) {
      outcome.invoke = { error: String(error) };
    }
  }
  document.querySelector('[data-outcome]').textContent = JSON.stringify(outcome);
  report(outcome);
});

// Login page of the demo: reports what the desktop bridge did to it.
window.addEventListener('load', () => {
  const desktop = window.QuindoDesktop;
  const banner = document.querySelector('[data-desktop-hide]');
  const remember = document.querySelector('input[data-remember]');
  report({
    event: 'load',
    page: 'connexion',
    desktop: !!desktop,
    dataDesktop: document.documentElement.getAttribute('data-desktop'),
    hidden: banner ? getComputedStyle(banner).display : null,
    remember: remember ? remember.checked : null,
    rememberSet: remember ? remember.getAttribute('data-desktop-set') : null,
    version: desktop ? desktop.version : undefined,
    platform: desktop ? desktop.platform : undefined,
    t: performance.now(),
  });
});

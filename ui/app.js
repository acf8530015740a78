// Start page: checks that the Quindo server answers, then hands the window over to its login
// page; retries by itself while the server is unreachable; holds the server address form.

// The page's own translations. The desktop side always answers its errors in French.
const EN = new Map([
  ["Appels, messagerie et documents de l'entreprise", 'Company calls, messaging and documents'],
  ['Connexion à Quindo…', 'Connecting to Quindo…'],
  ['Quindo est injoignable', 'Quindo cannot be reached'],
  ['Nouvel essai dans', 'Retrying in'],
  ['Réessayer', 'Try again'],
  ["Changer d'adresse", 'Change address'],
  ['Adresse de votre espace Quindo', 'Your Quindo space address'],
  [
    "En principe, il n'y a rien à changer. Votre administrateur vous la donne si votre entreprise a son propre serveur.",
    'Normally there is nothing to change. Your administrator gives it to you if your company has its own server.',
  ],
  ['Adresse', 'Address'],
  ['Enregistrer et se connecter', 'Save and connect'],
  ['Adresse par défaut', 'Default address'],
  ['Version {version}', 'Version {version}'],
  ['Adresse introuvable : vérifiez votre connexion Internet.', 'Address not found: check your Internet connection.'],
  ['Le serveur Quindo ne répond pas.', 'The Quindo server is not responding.'],
  ['Vérification impossible.', 'Unable to check.'],
  ["Indiquez l'adresse de votre espace Quindo.", 'Enter the address of your Quindo space.'],
  ["Cette adresse n'est pas valide.", 'This address is not valid.'],
  ["L'adresse doit commencer par https://", 'The address must start with https://'],
  ['La connexion sécurisée au serveur Quindo a échoué.', 'The secure connection to the Quindo server failed.'],
]);

// Query parameter `injoignable`: the desktop brings the window back here with it when a page of
// the service failed to load for a network reason. Its value names the reason (one of these keys;
// any other value shows the default one); the page then opens on the offline view and counts down
// before its first check, so a server that takes connections but fails every load is retried no
// more often than the countdown allows.
const OUTAGE_REASONS = new Map([
  ['adresse', 'Adresse introuvable : vérifiez votre connexion Internet.'],
  ['reseau', 'Le serveur Quindo ne répond pas.'],
  ['securite', 'La connexion sécurisée au serveur Quindo a échoué.'],
]);

const RETRY_SECONDS = 10;

let info = null;
let english = false;
let timer = null;
// The control that held the keyboard focus when its card was hidden, by view name.
const keptFocus = new Map();
let errorTimer = null;

const element = (selector) => document.querySelector(selector);
const serverLabel = element('[data-server-label]');
const errorLine = element('[data-error]');
const countdown = element('[data-countdown]');
const form = element('form[data-view="settings"]');
const input = element('[data-server-input]');
const settingsError = element('[data-settings-error]');
const announcer = element('[data-announce]');
const submitButton = form.querySelector('button[type="submit"]');

// The shell's page-side call; without it every call fails, as a refused one would.
function invoke(command, args) {
  try {
    return Promise.resolve(window.__QUINDO__.invoke(command, args));
  } catch (error) {
    return Promise.reject(String(error));
  }
}

// The desktop side rejects with a plain text; anything else counts as no reason.
function reasonOf(error) {
  return typeof error === 'string' ? error : '';
}

function tr(text) {
  return english && EN.has(text) ? EN.get(text) : text;
}

// A hidden card takes the keyboard focus with it; when the card comes back, so does the focus.
function show(view) {
  const focused = document.activeElement;
  for (const card of document.querySelectorAll('[data-view]')) {
    const hide = card.dataset.view !== view;
    if (hide && !card.hidden) {
      if (focused && focused !== card && card.contains(focused)) keptFocus.set(card.dataset.view, focused);
      else keptFocus.delete(card.dataset.view);
    }
    card.hidden = hide;
  }
  const kept = keptFocus.get(view);
  keptFocus.delete(view);
  if (kept && !kept.disabled && focusIsLost(kept)) kept.focus();
}

// The engine may leave a hidden control as the active element, and it no longer takes keys.
function focusIsLost(control) {
  const active = document.activeElement;
  return !active || active === document.body || active === control;
}

// Said once by assistive technology, politely; the same text is said again when set again.
function announce(text) {
  announcer.textContent = '';
  setTimeout(() => {
    announcer.textContent = text;
  }, 100);
}

function stopCountdown() {
  if (timer !== null) {
    clearInterval(timer);
    timer = null;
  }
}

function startCountdown() {
  stopCountdown();
  let remaining = RETRY_SECONDS;
  countdown.textContent = String(remaining);
  timer = setInterval(() => {
    remaining -= 1;
    countdown.textContent = String(Math.max(remaining, 0));
    if (remaining <= 0) connect(true);
  }, 1000);
}

// An automatic retry that fails for the same reason as before is not announced again.
function connect(automatic = false) {
  stopCountdown();
  show('connecting');
  serverLabel.textContent = info.server.replace(/^https?:\/\//, '');
  const server = info.server;
  invoke('desktop_check_server', { server }).then(
    () => {
      location.replace(server + '/connexion');
    },
    (error) => showOffline(reasonOf(error), automatic),
  );
}

// automatic: a retry of the page's own, which says nothing new when the reason has not changed.
function showOffline(reason, automatic = false) {
  const text = tr(reason || 'Le serveur Quindo ne répond pas.');
  const same = errorLine.textContent === text;
  errorLine.textContent = text;
  show('offline');
  if (!(automatic && same)) announce(`${element('[data-view="offline"] .card-title').textContent}. ${text}`);
  startCountdown();
}

function settings() {
  stopCountdown();
  input.value = info.server;
  clearSettingsError();
  show('settings');
  input.focus();
}

function showSettingsError(text) {
  settingsError.textContent = text;
  settingsError.hidden = false;
  input.setAttribute('aria-invalid', 'true');
  input.setAttribute('aria-describedby', settingsError.id);
}

function clearSettingsError() {
  clearTimeout(errorTimer);
  settingsError.hidden = true;
  settingsError.textContent = '';
  input.removeAttribute('aria-invalid');
  input.removeAttribute('aria-describedby');
}

function save(event) {
  event.preventDefault();
  clearSettingsError();
  if (input.value.trim() === '') {
    // Shown a moment later, so that an error said before is said again.
    errorTimer = setTimeout(() => showSettingsError(tr("Indiquez l'adresse de votre espace Quindo.")), 100);
    return;
  }
  // A disabled button drops the keyboard focus; it gets it back when enabled again.
  const focused = document.activeElement;
  submitButton.disabled = true;
  invoke('desktop_save_server', { server: input.value })
    .then(
      (stored) => {
        info.server = String(stored);
        connect();
      },
      (error) => {
        showSettingsError(tr(reasonOf(error)));
      },
    )
    .finally(() => {
      submitButton.disabled = false;
      if (!form.hidden && focused && focused !== document.body && focusIsLost(focused)) focused.focus();
    });
}

async function boot() {
  let answer;
  try {
    answer = await invoke('desktop_info', {});
  } catch {
    return; // stays on the connecting card, in French, without a check
  }
  if (answer === null || typeof answer !== 'object') return;
  info = answer;

  english = info.lang === 'en';
  document.documentElement.setAttribute('lang', info.lang || 'fr');
  for (const node of document.querySelectorAll('[data-i18n]')) {
    node.textContent = tr(node.textContent.trim());
  }
  element('[data-version]').textContent = tr('Version {version}').split('{version}').join(String(info.version));

  element('[data-retry]').addEventListener('click', () => connect());
  element('[data-open-settings]').addEventListener('click', settings);
  element('[data-default]').addEventListener('click', () => {
    input.value = info.defaultServer;
  });
  form.addEventListener('submit', save);
  // Event `desktop-retry`: the desktop asks for a check now, after a resume from suspend or when
  // the network comes back. Only the offline view takes it (its countdown is running): never the
  // address form, nor a check already under way.
  window.addEventListener('desktop-retry', () => {
    if (timer !== null) connect();
  });

  const query = new URLSearchParams(location.search);
  if (query.has('reglages')) settings();
  else if (query.has('injoignable')) showOffline(OUTAGE_REASONS.get(query.get('injoignable')));
  else connect();
}

boot();

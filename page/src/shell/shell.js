// The page frame: the signed-in view's header and tabs, and the start-up
// sequence. It knows no screen: the page entry registers the screens with
// account.js, and the frame runs their hooks. Who is signed in, and what a
// change of user does, is held by account.js.
import * as backend from '../shared/backend.js';
import {
  featureHooks,
  handleAuthSession,
  registerFeature,
  requestContextToken,
  signOut as signOutAccount,
  state,
} from '../shared/account.js';
import { byId, focusFirst, setHidden, setText, showAlert } from '../shared/dom.js';

export {
  NO_MEMBERSHIP_TEXT,
  SIGNED_OUT_LOCALLY_PREFIX,
  handleAuthSession,
  resolveMembership,
} from '../shared/account.js';

export const ACTIVITY_REFRESH_MS = 5000;
export const ONBOARDING_CHECK_MS = 30000;

// ---------------------------------------------------------------- the signed-in frame

// The keyboard focus was on a control that has just been hidden (or nowhere).
function focusLost(hiddenPart) {
  const active = document.activeElement;
  return !active || active === document.body || byId(hiddenPart)?.contains(active) === true;
}

function openView({ user, roles, status }) {
  const refocus = focusLost('login-wrapper');
  setHidden('login-wrapper', true);
  setHidden('app-section', false);
  setText('session-info', user?.email ?? '');
  setText('pausa-sync-button', state.syncPaused ? 'Reanudar captura' : 'Pausar captura');
  setHidden(document.querySelector('.tab-bar [data-tab="admin"]'), !roles.includes('firm_admin'));
  showTab(status?.onboarding_completed === true ? 'sugerencias' : 'actividad');
  if (refocus) focusFirst(document.querySelector('.tab-bar [aria-selected="true"]'));
}

// Back at the sign-in screen: the focus that was in the signed-in view goes
// to the first field of the form.
function leaveView() {
  if (focusLost('app-section')) focusFirst('correo');
}

// ---------------------------------------------------------------- tabs

export function showTab(name) {
  for (const panel of document.querySelectorAll('[data-tab-panel]')) {
    panel.classList.toggle('hidden', panel.dataset.tabPanel !== name);
  }
  for (const button of document.querySelectorAll('.tab-bar [data-tab]')) {
    const selected = button.dataset.tab === name;
    button.setAttribute('aria-selected', selected ? 'true' : 'false');
    button.tabIndex = selected ? 0 : -1;
    button.classList.toggle('tab-selected', selected);
  }
  for (const hook of featureHooks('onShowTab')) hook(name);
}

// The tab pattern: one tab stop for the row; arrow keys, Home and End move
// to the next shown tab and open it.
function onTabKey(event) {
  const tabs = [...document.querySelectorAll('.tab-bar [role="tab"]')].filter(
    (tab) => !tab.classList.contains('hidden'),
  );
  const index = tabs.indexOf(event.currentTarget);
  const moves = {
    ArrowRight: index + 1,
    ArrowLeft: index - 1,
    Home: 0,
    End: tabs.length - 1,
  };
  if (index === -1 || !Object.hasOwn(moves, event.key)) return;
  event.preventDefault();
  const next = tabs[(moves[event.key] + tabs.length) % tabs.length];
  showTab(next.dataset.tab);
  next.focus();
}

// ---------------------------------------------------------------- sign-out

export async function signOut() {
  const button = byId('logout-button');
  if (button) button.disabled = true;
  try {
    await signOutAccount();
  } finally {
    if (button) button.disabled = false;
  }
}

// ---------------------------------------------------------------- start-up

let frameRegistered = false;

export function startPage() {
  if (!frameRegistered) {
    frameRegistered = true;
    registerFeature({ openView, reset: leaveView });
  }

  // 1. Context token, awaited by every owner hand-over.
  requestContextToken().catch((error) => showAlert('auth-alert', error));

  // 2. Each screen's forms, buttons, timers and events.
  for (const wire of featureHooks('wire')) wire();

  // 3. Tabs.
  for (const element of document.querySelectorAll('[data-tab]')) {
    element.addEventListener('click', () => showTab(element.dataset.tab));
  }
  for (const tab of document.querySelectorAll('.tab-bar [role="tab"]')) {
    tab.addEventListener('keydown', onTabKey);
  }
  showTab('sugerencias');

  // 4. Sign-out, then the header and inbox buttons of the screens.
  byId('logout-button')?.addEventListener('click', () => signOut());
  for (const wire of featureHooks('wireButtons')) wire();

  // 5. Auth notifications, handled after the auth client's callback returned so
  // that no auth call starts from inside the client's own notification.
  backend.onAuthStateChange((session) => {
    queueMicrotask(() => handleAuthSession(session));
  });
}

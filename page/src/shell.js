// The page frame: reaction to every change of signed-in user, membership
// resolution, tabs, sign-out and the start-up sequence. Who is signed in is
// held by account.js; each screen keeps its own module and registers there.
import * as backend from './backend.js';
import * as native from './native.js';
import {
  state,
  setActiveMembership,
  syncController,
  featureHooks,
  requestContextToken,
  bindCaptureOwner,
  unbindOwner,
  resetSignedInView,
} from './account.js';
import { errorText } from './display-text.js';
import { byId, setHidden, setText, showAlert } from './dom.js';
import { wireAuthForm, applyMode, handleAuthCallback, clearMessages } from './auth-form.js';
import { uploadPendingSessions, wirePauseButton } from './upload.js';
import { refreshActivity, checkOnboardingReported, handleFocusChanged } from './capture.js';

export const NO_MEMBERSHIP_TEXT =
  'Tu cuenta necesita una firma activa. Completa la configuración en Corvantis web y vuelve a iniciar sesión.';
export const SIGN_OUT_FAILED_PREFIX = 'La captura está detenida. No se pudo cerrar sesión: ';

export const ACTIVITY_REFRESH_MS = 5000;
export const ONBOARDING_CHECK_MS = 30000;

// ---------------------------------------------------------------- change of user

// Resolves when this change has been fully handled (tests and sign-out use it).
// `force` runs the change even for the user already recorded: sign-out must
// unbind whatever is still bound, also after a sign-in that failed half-way.
export function handleAuthSession(session, { force = false } = {}) {
  const userId = session?.user?.id ?? null;
  if (!force && userId === state.currentUserId) return Promise.resolve();

  state.currentUserId = userId;
  const revision = ++state.authRevision;

  unbindOwner();
  resetSignedInView();

  const handOver = bindCaptureOwner(null, revision);
  handOver.catch(() => {});
  state.pendingHandOver = handOver;

  return (async () => {
    try {
      await handOver;
      if (state.authRevision === revision && session) {
        await resolveMembership(session, revision);
      }
    } catch (error) {
      if (state.authRevision === revision) {
        state.currentUserId = null;
        showAlert('auth-alert', error);
      }
    }
  })();
}

export async function resolveMembership(session, revision) {
  const user = session.user;
  const { data: row, error } = await backend.fetchActiveMembership(user.id);
  if (state.authRevision !== revision) return;
  if (error || !row) {
    state.currentUserId = null;
    showAlert('auth-alert', NO_MEMBERSHIP_TEXT);
    return;
  }

  setActiveMembership(row.id);

  await bindCaptureOwner(row.id, revision);
  if (state.authRevision !== revision) return;

  const status = await native.getCaptureStatus();
  if (state.authRevision !== revision) return;

  state.syncPaused = status?.paused === true;
  if (!state.syncPaused) syncController.activate(row.id);

  setText('pausa-sync-button', state.syncPaused ? 'Reanudar captura' : 'Pausar captura');

  // What the sign-in screen still says belongs to an earlier attempt; it must
  // not greet this account when it signs out.
  clearMessages();
  setHidden('login-wrapper', true);
  setHidden('app-section', false);
  setText('session-info', user.email ?? '');

  const roles = Array.isArray(row.membership_roles) ? row.membership_roles : [];
  const isAdmin = roles.some((entry) => entry?.role === 'firm_admin');
  setHidden(document.querySelector('.tab-bar [data-tab="admin"]'), !isAdmin);

  showTab(status?.onboarding_completed === true ? 'sugerencias' : 'actividad');

  await Promise.all(featureHooks('afterSignIn').map((hook) => hook()));
}

// ---------------------------------------------------------------- tabs

export function showTab(name) {
  for (const panel of document.querySelectorAll('[data-tab-panel]')) {
    panel.classList.toggle('hidden', panel.dataset.tabPanel !== name);
  }
  for (const button of document.querySelectorAll('.tab-bar [data-tab]')) {
    const selected = button.dataset.tab === name;
    button.setAttribute('aria-selected', selected ? 'true' : 'false');
    button.classList.toggle('tab-selected', selected);
  }
  for (const hook of featureHooks('onShowTab')) hook(name);
}

// ---------------------------------------------------------------- sign-out

export async function signOut() {
  const button = byId('logout-button');
  if (button) button.disabled = true;
  try {
    handleAuthSession(null, { force: true });
    try {
      await state.pendingHandOver;
    } catch {
      // The change reaction shows the hand-over failure; the session must not
      // end while the native half may still attribute capture to this user.
      return;
    }
    const { error } = await backend.signOut();
    if (error) {
      showAlert('auth-alert', SIGN_OUT_FAILED_PREFIX + errorText(error));
    } else {
      handleAuthSession(null);
    }
  } finally {
    if (button) button.disabled = false;
  }
}

// ---------------------------------------------------------------- start-up

function reportTo(id) {
  return (error) => showAlert(id, error);
}

export function startPage() {
  // 1. Context token, awaited by every owner hand-over.
  requestContextToken().catch(reportTo('auth-alert'));

  // 2. Forms and buttons inside the signed-in view (clients and matters, day view, onboarding).
  for (const wire of featureHooks('wire')) wire();

  // 3. Native focus notifications.
  native.onFocusChanged(handleFocusChanged).catch(reportTo('auth-alert'));

  // 4. Timers for the page's whole life; both are no-ops without an owner.
  setInterval(() => refreshActivity(), ACTIVITY_REFRESH_MS);
  setInterval(() => checkOnboardingReported(), ONBOARDING_CHECK_MS);

  // 5. Connectivity.
  window.addEventListener('online', () => {
    uploadPendingSessions();
    refreshActivity();
  });
  window.addEventListener('offline', () => refreshActivity());

  // 6. Onboarding completed in the capture tab.
  window.addEventListener('onboarding-completado', () => checkOnboardingReported());

  // 7. Tabs.
  for (const element of document.querySelectorAll('[data-tab]')) {
    element.addEventListener('click', () => showTab(element.dataset.tab));
  }
  showTab('sugerencias');

  // 8. Sign-in form, sign-out, pause, inbox buttons, provider buttons.
  wireAuthForm();
  byId('logout-button')?.addEventListener('click', () => signOut());
  wirePauseButton({ afterChange: refreshActivity });
  for (const wire of featureHooks('wireButtons')) wire();

  // 9. Sign-in callbacks: later links, and the link the app was started with.
  // Both are asked for now, independently: a failed subscription must not
  // lose the start-up link.
  native.onDeepLink((urls) => handleAuthCallback(urls)).catch(reportTo('auth-alert'));
  native.getCurrentDeepLinks().then((urls) => handleAuthCallback(urls), reportTo('auth-alert'));

  // 10. Auth notifications, handled after the auth client's callback returned so
  // that no auth call starts from inside the client's own notification.
  backend.onAuthStateChange((session) => {
    queueMicrotask(() => handleAuthSession(session));
  });

  // 11. Texts of the sign-in mode.
  applyMode('login');
}

// The page frame: reaction to every change of signed-in user, membership
// resolution, the capture-owner hand-over to the native half, tabs, sign-out,
// the reset of the signed-in view and the start-up sequence.
import * as backend from './backend.js';
import * as native from './native.js';
import {
  state,
  setActiveMembership,
  syncController,
  showAlert,
  hideAlert,
  setHidden,
  featureHooks,
  errorText,
} from './state.js';
import { wireAuthForm, applyMode, handleAuthCallback } from './auth-form.js';
import { uploadPendingSessions, wirePauseButton } from './upload.js';
import {
  refreshActivity,
  checkOnboarding,
  resetOnboarding,
  wireOnboarding,
  handleFocusChanged,
} from './capture.js';

export const NO_MEMBERSHIP_TEXT =
  'Tu cuenta necesita una firma activa. Completa la configuración en Corvantis web y vuelve a iniciar sesión.';
export const SIGN_OUT_FAILED_PREFIX = 'La captura está detenida. No se pudo cerrar sesión: ';

export const ACTIVITY_REFRESH_MS = 5000;
export const ONBOARDING_CHECK_MS = 30000;

// ---------------------------------------------------------------- owner hand-over

export function requestContextToken() {
  const request = native.beginCaptureContext();
  // Every hand-over awaits this request and reports its failure itself.
  request.catch(() => {});
  state.contextTokenRequest = request;
  return request;
}

export async function bindCaptureOwner(ownerId, generation) {
  if (!state.contextTokenRequest) requestContextToken();
  const contextToken = await state.contextTokenRequest;
  await native.setCaptureOwner(ownerId ?? null, generation, contextToken);
}

// ---------------------------------------------------------------- change of user

// Resolves when this change has been fully handled (tests and sign-out use it).
export function handleAuthSession(session) {
  const userId = session?.user?.id ?? null;
  if (userId === state.currentUserId) return Promise.resolve();

  state.currentUserId = userId;
  const revision = ++state.authRevision;

  state.currentOwner = null;
  setActiveMembership(null);
  state.syncPaused = true;
  syncController.clear();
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

  state.currentOwner = row.id;
  setActiveMembership(row.id);

  await bindCaptureOwner(row.id, revision);
  if (state.authRevision !== revision) return;

  const status = await native.getCaptureStatus();
  if (state.authRevision !== revision) return;

  state.syncPaused = status?.paused === true;
  if (!state.syncPaused) syncController.activate(row.id);

  const pauseButton = document.getElementById('pausa-sync-button');
  if (pauseButton) pauseButton.textContent = state.syncPaused ? 'Reanudar captura' : 'Pausar captura';

  setHidden('login-wrapper', true);
  setHidden('app-section', false);
  const sessionInfo = document.getElementById('session-info');
  if (sessionInfo) sessionInfo.textContent = user.email ?? '';

  const roles = Array.isArray(row.membership_roles) ? row.membership_roles : [];
  const isAdmin = roles.some((entry) => entry?.role === 'firm_admin');
  setHidden(document.querySelector('.tab-bar [data-tab="admin"]'), !isAdmin);

  showTab(status?.onboarding_completed === true ? 'sugerencias' : 'actividad');

  await Promise.all([
    ...featureHooks('afterSignIn').map((hook) => hook()),
    refreshActivity(),
    checkOnboarding(),
  ]);
}

// ---------------------------------------------------------------- reset

export function resetSignedInView() {
  setHidden('app-section', true);
  setHidden('login-wrapper', false);

  for (const id of [
    'sessions-list',
    'sugerencias-list',
    'tiempo-list',
    'session-info',
    'apps-config-list',
    'tiempo-asunto',
    'tiempo-recientes',
  ]) {
    const element = document.getElementById(id);
    if (element) element.replaceChildren();
  }

  const app = document.getElementById('app-section');
  if (app) for (const form of app.querySelectorAll('form')) form.reset();

  for (const reset of featureHooks('reset')) reset();
  resetOnboarding();

  state.lastUploadAt = null;

  setHidden('tiempo-form-wrapper', true);
  setHidden('saved-notice', true);

  if (app) {
    for (const element of app.querySelectorAll('[id$="-error"]')) {
      element.textContent = '';
      element.classList.add('hidden');
    }
  }

  setText('captured-total', '0 h 0 min');
  setText('tiempo-total', '0 h 0 min');
  setText('tiempo-total-detalle', '');
  setText('pending-total', '0');

  const pauseButton = document.getElementById('pausa-sync-button');
  if (pauseButton) pauseButton.disabled = false;
}

function setText(id, text) {
  const element = document.getElementById(id);
  if (element) element.textContent = text;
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
  const button = document.getElementById('logout-button');
  if (button) button.disabled = true;
  try {
    handleAuthSession(null);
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

  // 2. Forms of the work-time features and the onboarding buttons.
  for (const wire of featureHooks('wire')) wire();
  wireOnboarding();

  // 3. Native focus notifications.
  native.onFocusChanged(handleFocusChanged).catch(reportTo('auth-alert'));

  // 4. Timers for the page's whole life; both are no-ops without an owner.
  setInterval(() => refreshActivity(), ACTIVITY_REFRESH_MS);
  setInterval(() => checkOnboarding().catch(reportTo('sync-error')), ONBOARDING_CHECK_MS);

  // 5. Connectivity.
  window.addEventListener('online', () => {
    uploadPendingSessions();
    refreshActivity();
  });
  window.addEventListener('offline', () => refreshActivity());

  // 6. Onboarding completed in the capture tab.
  window.addEventListener('onboarding-completado', () =>
    checkOnboarding().catch(reportTo('sync-error')),
  );

  // 7. Tabs.
  for (const element of document.querySelectorAll('[data-tab]')) {
    element.addEventListener('click', () => showTab(element.dataset.tab));
  }
  showTab('sugerencias');

  // 8. Sign-in form, sign-out, pause, inbox buttons, provider buttons.
  wireAuthForm();
  document.getElementById('logout-button')?.addEventListener('click', () => signOut());
  wirePauseButton();
  for (const wire of featureHooks('wireButtons')) wire();

  // 9. Sign-in callbacks: later links, then the link the app was started with.
  (async () => {
    try {
      await native.onDeepLink((urls) => handleAuthCallback(urls));
      handleAuthCallback(await native.getCurrentDeepLinks());
    } catch (error) {
      showAlert('auth-alert', error);
    }
  })();

  // 10. Auth notifications, handled after the auth client's callback returned so
  // that no auth call starts from inside the client's own notification.
  backend.onAuthStateChange((session) => {
    queueMicrotask(() => handleAuthSession(session));
  });

  // 11. Texts of the sign-in mode.
  applyMode('login');
}

// Who is signed in, held in one place: the signed-in user, the firm membership
// bound as capture owner (with the revision that guards every asynchronous
// step), the hand-over of that owner to the native half, the upload gate, the
// reaction to every change of signed-in user, sign-out, and the reset that
// clears one account's screens before another may appear. Screens read the
// state here and change it only through this module's functions.
//
// The page entry registers every screen with registerFeature({ ... }); each
// hook is optional:
//   wire()           start-up: forms, buttons, timers and events of the screen
//   wireButtons()    start-up, later: header and inbox buttons
//   openView(info)   a membership is resolved: { user, roles, status }; the frame opens
//   afterSignIn()    Promise; runs together with the others once the view is open
//   reset()          the account's content is cleared (change of user, sign-out, lost membership)
//   onShowTab(name)  after a tab switch
import * as backend from './backend.js';
import * as native from './native.js';
import { errorText } from './display-text.js';
import { focusAlert, hideAlert, setHidden, setText, showAlert } from './dom.js';

export const NO_MEMBERSHIP_TEXT =
  'Tu cuenta necesita una firma activa. Completa la configuración en Corvantis web y vuelve a iniciar sesión.';
export const SIGNED_OUT_LOCALLY_PREFIX =
  'Cerraste sesión en este equipo, pero no se pudo avisar al servidor: ';
export const MEMBERSHIP_CHANGED_TEXT =
  'Tu firma cambió. Vuelve a iniciar sesión; tus pendientes permanecen en su cuenta original.';

let activeMembership = null;
let membershipRevision = 0;

export const state = {
  // undefined = not yet decided (the first auth notification always counts as a change);
  // null = no user; otherwise the user id.
  currentUserId: undefined,
  syncPaused: true,
  authRevision: 0,
  lastUploadAt: null,
  pendingHandOver: Promise.resolve(),
  contextTokenRequest: null,
  // The capture owner is the active membership: one value, so the two can never disagree.
  get currentOwner() {
    return activeMembership;
  },
};

// ---------------------------------------------------------------- membership context

export function setActiveMembership(id) {
  activeMembership = id ?? null;
  membershipRevision += 1;
}

export function takeMembershipContext() {
  return { membership: activeMembership, revision: membershipRevision };
}

export function isContextCurrent(context) {
  return (
    context != null &&
    context.membership != null &&
    context.membership === activeMembership &&
    context.revision === membershipRevision
  );
}

// Capture paused or running for the bound owner, as the native half reported it.
export function setSyncPaused(paused) {
  state.syncPaused = paused === true;
}

// An upload pass of the current account reached the backend.
export function noteUpload(at = new Date()) {
  state.lastUploadAt = at;
}

// ---------------------------------------------------------------- upload gate

export class SyncController {
  constructor() {
    this.identity = null;
    this.paused = true;
    this.generation = 0;
    this.running = false;
  }

  activate(identity) {
    if (identity !== this.identity) {
      this.identity = identity;
      this.generation += 1;
    }
    this.paused = false;
  }

  pause() {
    this.paused = true;
    this.generation += 1;
  }

  clear() {
    this.pause();
    this.identity = null;
  }

  isCurrent(identity) {
    return !this.paused && this.identity === identity;
  }

  async run(identity, items, step) {
    if (this.running || !this.isCurrent(identity)) return;
    const generation = this.generation;
    const stillCurrent = () => this.isCurrent(identity) && this.generation === generation;
    this.running = true;
    try {
      for (const item of items) {
        if (!stillCurrent()) break;
        await step(item, stillCurrent);
      }
    } finally {
      this.running = false;
    }
  }
}

export const syncController = new SyncController();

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

// Stops everything of the current owner at once: no owner, capture counted as
// paused, the upload gate closed. The native half is told separately.
export function unbindOwner() {
  setActiveMembership(null);
  state.syncPaused = true;
  syncController.clear();
}

// The membership found during an upload is not the bound one: attribution
// stops, the native half is told, and the sign-in screen asks to sign in again.
// The auth session stays; its next notification resolves the membership afresh.
export async function loseMembership() {
  unbindOwner();
  state.currentUserId = null;
  const revision = ++state.authRevision;
  try {
    await bindCaptureOwner(null, revision);
  } catch {
    return;
  }
  if (state.authRevision !== revision) return;
  resetSignedInView();
  showAlert('auth-alert', MEMBERSHIP_CHANGED_TEXT);
}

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
        focusAlert('auth-alert');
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

  try {
    await bindCaptureOwner(row.id, revision);
  } catch (refusal) {
    // The native half did not take this owner: nothing here may act for it
    // (the timers would keep asking for it behind the sign-in screen).
    if (state.authRevision === revision) unbindOwner();
    throw refusal;
  }
  if (state.authRevision !== revision) return;

  const status = await native.getCaptureStatus();
  if (state.authRevision !== revision) return;

  state.syncPaused = status?.paused === true;
  if (!state.syncPaused) syncController.activate(row.id);

  const roles = Array.isArray(row.membership_roles)
    ? row.membership_roles.map((entry) => entry?.role).filter((role) => typeof role === 'string')
    : [];
  for (const open of featureHooks('openView')) open({ user, roles, status });

  await Promise.all(featureHooks('afterSignIn').map((hook) => hook()));
}

// ---------------------------------------------------------------- sign-out

export async function signOut() {
  handleAuthSession(null, { force: true });
  try {
    await state.pendingHandOver;
  } catch {
    // The change reaction shows the hand-over failure; the session must not
    // end while the native half may still attribute capture to this user.
    return;
  }
  const { error } = await backend.signOut();
  if (!error) {
    handleAuthSession(null);
    return;
  }
  // The server was not told: this machine still forgets the session, or its
  // next notification (a token refresh, the next start) would bring the
  // account back and bind capture to it again.
  // The local sign-out drops the stored session before it tries the server,
  // so its own network failure says nothing new.
  await backend.signOut('local');
  handleAuthSession(null);
  showAlert('auth-alert', SIGNED_OUT_LOCALLY_PREFIX + errorText(error));
}

// ---------------------------------------------------------------- feature registry

const features = [];

export function registerFeature(feature) {
  features.push(feature);
}

export function featureHooks(name) {
  return features.filter((feature) => typeof feature[name] === 'function').map((f) => f[name]);
}

// ---------------------------------------------------------------- reset

// Back to the sign-in screen with nothing of the previous account left: the
// lists and figures here, everything else by each screen's own reset hook.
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
    document.getElementById(id)?.replaceChildren();
  }

  const app = document.getElementById('app-section');
  if (app) for (const form of app.querySelectorAll('form')) form.reset();

  for (const reset of featureHooks('reset')) reset();

  state.lastUploadAt = null;

  setHidden('tiempo-form-wrapper', true);
  setHidden('saved-notice', true);

  if (app) for (const element of app.querySelectorAll('[id$="-error"]')) hideAlert(element);

  setText('captured-total', '0 h 0 min');
  setText('tiempo-total', '0 h 0 min');
  setText('tiempo-total-detalle', '');
  setText('pending-total', '0');
}

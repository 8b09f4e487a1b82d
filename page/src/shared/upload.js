// Upload of finished focus sessions to the backend, one remote-procedure call
// per session, and the header's pause button.
import * as backend from './backend.js';
import * as native from './native.js';
import {
  state,
  syncController,
  loseMembership,
  noteUpload,
  setSyncPaused,
  takeMembershipContext,
  isContextCurrent,
} from './account.js';
import { errorText } from './display-text.js';
import { byId, hideAlert, setHidden, showAlert } from './dom.js';

export const UPLOAD_FAILED_PREFIX = 'Actividad guardada localmente. No se pudo enviar: ';
export const MAX_TITLE_LENGTH = 500;

function isOffline() {
  return globalThis.navigator?.onLine === false;
}

// Blank titles fall back to the application name; long ones are cut at 500
// UTF-16 units, without leaving half of a surrogate pair at the end (the
// backend's JSON parser refuses a lone surrogate, which would block the
// session forever).
export function uploadTitle(session) {
  const trimmed = String(session.window_title ?? '').trim();
  let title = trimmed !== '' ? trimmed : String(session.app_name ?? '');
  if (title.length > MAX_TITLE_LENGTH) {
    title = title.slice(0, MAX_TITLE_LENGTH);
    const last = title.charCodeAt(title.length - 1);
    if (last >= 0xd800 && last <= 0xdbff) title = title.slice(0, -1);
  }
  return title;
}

export function uploadRecord(owner, session) {
  return {
    p_membership_id: owner,
    p_external_id: session.id,
    p_title: uploadTitle(session),
    p_starts_at: session.started_at,
    p_ends_at: session.ended_at,
    p_work_date: session.work_date,
  };
}

// ---------------------------------------------------------------- upload pass

// A pass reports only into the account it ran for: the membership context
// taken at its start decides, so a pass that ends after a change of user (even
// back to the same membership) leaves the new view alone.
export async function uploadPendingSessions() {
  const owner = state.currentOwner;
  if (!owner || state.syncPaused || isOffline()) return;
  const context = takeMembershipContext();
  try {
    const sessions = await native.getUnsentSessions();
    if (state.currentOwner !== owner) return;
    const pending = (Array.isArray(sessions) ? sessions : []).filter(
      (session) => session.owner_id === owner && session.synced === false,
    );
    await syncController.run(owner, pending, (session, stillCurrent) =>
      uploadSession(owner, session, stillCurrent, context),
    );
    if (isContextCurrent(context)) hideAlert('sync-error');
  } catch (error) {
    if (isContextCurrent(context)) showAlert('sync-error', UPLOAD_FAILED_PREFIX + errorText(error));
  }
}

async function uploadSession(owner, session, stillCurrent, context) {
  const { data: user } = await backend.getCurrentUser();
  if (!user || user.id !== state.currentUserId || !stillCurrent()) return;

  const { data: membership, error } = await backend.fetchActiveMembershipId(user.id);
  if (!stillCurrent()) return;
  if (error) throw error;
  if (!membership || membership.id !== owner) {
    await loseMembership();
    return;
  }

  if (!stillCurrent()) return;
  const allowed = await native.canSyncSession(session.id, owner);
  if (allowed !== true || !stillCurrent()) return;

  const { error: ingestError } = await backend.ingestDocumentSignal(uploadRecord(owner, session));
  if (ingestError) throw ingestError;

  // From here on the backend holds the session: mark it whatever the gate says.
  await native.markSessionSynced(session.id, owner);
  if (isContextCurrent(context)) noteUpload();
}

// ---------------------------------------------------------------- pause button

// `afterChange` runs once the button is back at rest for the same account (the
// activity refresh of the capture tab, which itself starts upload passes).
export async function togglePause({ afterChange } = {}) {
  const owner = state.currentOwner;
  const revision = state.authRevision;
  if (!owner) return;
  const unchanged = () => state.currentOwner === owner && state.authRevision === revision;

  const pausing = !state.syncPaused;
  const button = byId('pausa-sync-button');
  if (button) button.disabled = true;
  hideAlert('pausa-error');
  syncController.pause();

  try {
    await (pausing ? native.pauseSync(owner) : native.resumeSync(owner));
    if (!unchanged()) return;
    setSyncPaused(pausing);
    if (!pausing) syncController.activate(owner);
  } catch (failure) {
    if (!unchanged()) return;
    let paused;
    try {
      const status = await native.getCaptureStatus();
      paused = status?.paused === true;
    } catch {
      paused = true;
    }
    if (!unchanged()) return;
    setSyncPaused(paused);
    if (!paused) syncController.activate(owner);
    showAlert('pausa-error', failure);
  }

  if (!unchanged()) return;
  if (button) {
    button.textContent = state.syncPaused ? 'Reanudar captura' : 'Pausar captura';
    button.disabled = false;
  }
  await afterChange?.();
}

export function wirePauseButton(options) {
  byId('pausa-sync-button')?.addEventListener('click', () => togglePause(options));
}

// The button is shown again only by the next account's onboarding check.
function resetPauseButton() {
  const button = byId('pausa-sync-button');
  if (!button) return;
  setHidden(button, true);
  button.textContent = 'Pausar captura';
  button.disabled = false;
}

export const uploadScreen = { reset: resetPauseButton };

// The capture summary and the "Captura y privacidad" tab: activity list and
// figures, onboarding, and the checklist of detected applications.
import * as native from './native.js';
import { state, syncController, takeMembershipContext, isContextCurrent } from './account.js';
import { byId, hideAlert, setHidden, setText, showAlert } from './dom.js';
import { uploadPendingSessions, wirePauseButton } from './upload.js';

export const CAPTURE_TIME_ZONE = 'America/Bogota';
export const NO_ACTIVITY_TEXT = 'Aquí verás la actividad de las aplicaciones que autorices.';
export const NO_APPS_TEXT = 'Abre una aplicación para verla aquí. Las nuevas empiezan excluidas.';
export const LAST_SYNC_DEFAULT_TEXT = 'Tus registros requieren confirmación';
export const CAPTURE_STATUS_DEFAULT_TEXT = 'Preparando tu cuenta';

export const ACTIVITY_REFRESH_MS = 5000;
export const ONBOARDING_CHECK_MS = 30000;

// ---------------------------------------------------------------- time helpers

const RFC3339 =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|([+-])(\d{2}):(\d{2}))$/;

// Whole epoch seconds and the fraction apart, so that nanosecond texts keep
// their precision when two of them are subtracted.
export function parseInstant(text) {
  const match = RFC3339.exec(String(text ?? ''));
  if (!match) {
    const ms = Date.parse(text);
    return Number.isNaN(ms) ? null : { whole: Math.floor(ms / 1000), fraction: (ms % 1000) / 1000 };
  }
  const [, y, mo, d, h, mi, s, frac, zone, sign, oh, om] = match;
  let whole = Date.UTC(+y, +mo - 1, +d, +h, +mi, +s) / 1000;
  if (zone !== 'Z' && zone !== 'z') {
    const offset = (+oh * 60 + +om) * 60;
    whole += sign === '+' ? -offset : offset;
  }
  return { whole, fraction: frac ? Number(`0${frac}`) : 0 };
}

// Seconds between two date-time texts, fraction included; 0 when either is unreadable.
export function elapsedSeconds(start, end) {
  const a = parseInstant(start);
  const b = parseInstant(end);
  if (!a || !b) return 0;
  return b.whole - a.whole + (b.fraction - a.fraction);
}

export function formatElapsed(start, end) {
  const seconds = Math.max(0, Math.floor(elapsedSeconds(start, end) + 0.5));
  const minutes = Math.floor(seconds / 60);
  if (minutes >= 60) return `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
  if (minutes >= 1) return `${minutes} min ${seconds % 60} s`;
  return `${seconds} s`;
}

export function formatDayTotal(seconds) {
  const minutes = Math.floor(seconds / 60);
  return `${Math.floor(seconds / 3600)} h ${minutes % 60} min`;
}

// Today's date in the capture time zone, as YYYY-MM-DD, whatever the machine's zone.
export function captureToday(now = new Date()) {
  const parts = new Intl.DateTimeFormat('en-US', {
    timeZone: CAPTURE_TIME_ZONE,
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
  }).formatToParts(now);
  const part = (type) => parts.find((p) => p.type === type)?.value;
  return `${part('year')}-${part('month')}-${part('day')}`;
}

export function clockTime(value) {
  const instant = value instanceof Date ? null : parseInstant(value);
  const date = instant
    ? new Date(instant.whole * 1000 + Math.floor(instant.fraction * 1000))
    : value;
  if (!(date instanceof Date) || Number.isNaN(date.getTime())) return '';
  return date.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
}

export function sessionLabel(session) {
  const title = String(session.window_title ?? '').trim();
  return title === '' || title === session.app_name ? String(session.app_name ?? '') : title;
}

export const NO_ROAD_TEXT = 'Este escritorio no permite a Corvantis ver la ventana activa.';
export const GNOME_EXTENSION_TEXT =
  'Para registrar ventanas en GNOME, activa la extensión de Corvantis y vuelve a iniciar sesión.';

// What the capture tab says when the desktop does not let the program see the window in front;
// empty while it does (or when the shell does not report it).
export function roadText(road) {
  if (road?.state === 'extension_disabled') return GNOME_EXTENSION_TEXT;
  if (road?.state === 'unavailable') return NO_ROAD_TEXT;
  return '';
}

export function statusText(status, offline, road = null) {
  if (offline) return 'Sin conexión · guardado local';
  if (status?.paused) return 'Captura en pausa';
  if (!status?.onboarding_completed) return 'Configura tu privacidad';
  // Without a road every sample is "no window" and counts as inactivity: say why instead.
  if (roadText(road)) return roadText(road);
  if (status?.idle) return 'En pausa por inactividad';
  return 'Captura activa';
}

function isOffline() {
  return globalThis.navigator?.onLine === false;
}

// ---------------------------------------------------------------- activity refresh

function activityRow(session) {
  const item = document.createElement('li');
  item.className = 'activity-row';

  const text = document.createElement('div');
  text.className = 'activity-text';
  const label = document.createElement('strong');
  label.className = 'activity-label';
  label.textContent = sessionLabel(session);
  const meta = document.createElement('span');
  meta.className = 'activity-meta';
  meta.textContent = [
    session.app_name ?? '',
    clockTime(session.started_at),
    session.synced === true ? 'Enviada' : 'Guardada en este equipo',
  ].join(' · ');
  text.append(label, meta);

  const duration = document.createElement('span');
  duration.className = 'activity-duration';
  duration.textContent = formatElapsed(session.started_at, session.ended_at);

  item.append(text, duration);
  return item;
}

// Never rejects: failures show in the tab's alert.
export async function refreshActivity() {
  const owner = state.currentOwner;
  if (!owner) return;
  let sessions;
  let status;
  try {
    [sessions, status] = await Promise.all([native.getFocusSessions(), native.getCaptureStatus()]);
  } catch (failure) {
    if (state.currentOwner === owner) showAlert('sync-error', failure);
    return;
  }
  const road = await native.getCaptureRoad().catch(() => null);
  if (state.currentOwner !== owner) return;
  const list = byId('sessions-list');
  if (!list) return;

  const all = Array.isArray(sessions) ? sessions : [];
  list.replaceChildren();
  const today = captureToday();
  let total = 0;
  let previousDate = null;
  for (const session of all) {
    if (session.owner_id !== owner) continue;
    if (session.work_date === today) {
      total += Math.max(0, elapsedSeconds(session.started_at, session.ended_at));
    }
    if (session.work_date !== previousDate) {
      const header = document.createElement('li');
      header.className = 'activity-day';
      header.textContent = String(session.work_date ?? '');
      list.append(header);
      previousDate = session.work_date;
    }
    list.append(activityRow(session));
  }
  if (all.length === 0) {
    const empty = document.createElement('li');
    empty.className = 'activity-empty';
    empty.textContent = NO_ACTIVITY_TEXT;
    list.append(empty);
  }

  byId('captured-total').textContent = formatDayTotal(total);
  byId('pending-total').textContent = String(Number(status?.pending ?? 0));
  byId('capture-status').textContent = statusText(status, isOffline(), road);
  byId('last-sync').textContent = state.lastUploadAt
    ? `Último envío ${clockTime(state.lastUploadAt)}`
    : LAST_SYNC_DEFAULT_TEXT;
  if (typeof status?.error === 'string' && status.error !== '')
    showAlert('sync-error', status.error);
}

// ---------------------------------------------------------------- onboarding check

// Failures reach the caller.
export async function checkOnboarding() {
  const owner = state.currentOwner;
  if (!owner) return;
  const completed = (await native.getOnboardingCompleted()) === true;
  if (state.currentOwner !== owner) return;
  setHidden('onboarding-section', completed);
  setHidden('apps-config-section', !completed);
  setHidden('pausa-sync-button', !completed);
  if (completed) {
    await refreshAppChoices();
    await uploadPendingSessions();
  }
}

// The onboarding check of the timers and events: its failure is shown in the
// capture tab, and only while the account it ran for is still the one on screen.
export async function checkOnboardingReported() {
  const context = takeMembershipContext();
  try {
    await checkOnboarding();
  } catch (failure) {
    if (isContextCurrent(context)) showAlert('sync-error', failure);
  }
}

export async function handleFocusChanged() {
  refreshActivity();
  await checkOnboardingReported();
}

// ---------------------------------------------------------------- application checklist

export async function refreshAppChoices() {
  const owner = state.currentOwner;
  if (!owner) return;
  const [detected, ignored] = await Promise.all([
    native.getDetectedApps(),
    native.getIgnoredApps(),
  ]);
  if (state.currentOwner !== owner) return;
  const list = byId('apps-config-list');
  if (!list) return;

  const names = Array.isArray(detected) ? detected : [];
  if (names.length === 0) {
    list.replaceChildren();
    list.textContent = NO_APPS_TEXT;
    return;
  }
  // Only what changed is touched: a box keeps its place, its focus and a
  // change under way; a box of this owner follows the stored choice.
  const ignoredSet = new Set(Array.isArray(ignored) ? ignored : []);
  const existing = new Map();
  for (const item of list.querySelectorAll(':scope > li[data-app]')) {
    if (item.dataset.owner === owner) existing.set(item.dataset.app, item);
  }
  const items = names.map((name) => {
    const item = existing.get(name) ?? appChoiceItem(name, owner);
    const box = item.querySelector('input');
    if (!box.disabled) box.checked = !ignoredSet.has(name);
    return item;
  });
  const current = [...list.childNodes];
  const unchanged =
    current.length === items.length && current.every((node, index) => node === items[index]);
  if (unchanged) return;
  for (const node of current) if (!items.includes(node)) node.remove();
  // Inserted in order around the boxes that stay, so the focused one is never detached.
  let previous = null;
  for (const item of items) {
    const expected = previous ? previous.nextSibling : list.firstChild;
    if (expected !== item) list.insertBefore(item, expected);
    previous = item;
  }
}

function appChoiceItem(name, owner) {
  const item = document.createElement('li');
  item.dataset.app = name;
  item.dataset.owner = owner;
  const label = document.createElement('label');
  label.className = 'app-choice';
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.addEventListener('change', () => changeAppChoice(box, name, owner));
  const text = document.createElement('span');
  text.textContent = name;
  label.append(box, text);
  item.append(label);
  return item;
}

async function changeAppChoice(box, name, owner) {
  const context = takeMembershipContext();
  box.disabled = true;
  syncController.pause();
  const ignored = !box.checked;
  try {
    await native.setAppIgnored(name, ignored, owner);
    await refreshActivity();
  } catch (failure) {
    let stillIgnored;
    try {
      const list = await native.getIgnoredApps();
      stillIgnored = Array.isArray(list) && list.includes(name);
    } catch {
      stillIgnored = true;
    }
    box.checked = !stillIgnored;
    if (isContextCurrent(context)) showAlert('sync-error', failure);
  } finally {
    box.disabled = false;
    if (state.currentOwner === owner && !state.syncPaused) syncController.activate(owner);
  }
}

// ---------------------------------------------------------------- onboarding box

export async function loadDetectedApps() {
  hideAlert('onboarding-error');
  const context = takeMembershipContext();
  try {
    const names = await native.getDetectedApps();
    if (isContextCurrent(context)) renderDetectedApps(names);
  } catch (failure) {
    if (isContextCurrent(context)) showAlert('onboarding-error', failure);
  }
}

export function renderDetectedApps(names) {
  setHidden('onboarding-aviso', true);
  setHidden('onboarding-revision', false);
  const list = byId('onboarding-lista');
  const activate = byId('onboarding-activar-button');
  const all = Array.isArray(names) ? names : [];
  if (all.length === 0) {
    setHidden('onboarding-vacio', false);
    setHidden(list, true);
    activate.disabled = true;
    return;
  }
  setHidden('onboarding-vacio', true);
  setHidden(list, false);
  list.replaceChildren();
  for (const name of all) {
    const item = document.createElement('li');
    const label = document.createElement('label');
    label.className = 'app-choice';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = false;
    box.dataset.app = name;
    const text = document.createElement('span');
    text.textContent = name;
    label.append(box, text);
    item.append(label);
    list.append(item);
  }
  activate.disabled = false;
}

export async function activateCapture() {
  const button = byId('onboarding-activar-button');
  hideAlert('onboarding-error');
  button.disabled = true;
  button.textContent = 'Activando…';
  const context = takeMembershipContext();
  if (context.membership == null) return;
  const ownerId = context.membership;
  try {
    await native.discardAllUnsynced(ownerId);
    for (const box of byId('onboarding-lista').querySelectorAll('input[type="checkbox"]')) {
      if (!isContextCurrent(context)) return;
      await native.setAppIgnored(box.dataset.app, !box.checked, ownerId);
    }
    if (!isContextCurrent(context)) return;
    await native.completeOnboarding(ownerId);
  } catch (failure) {
    // After a change of user the box belongs to the next account: its reset
    // already put the button back, and the failure is not that account's.
    if (!isContextCurrent(context)) return;
    showAlert('onboarding-error', failure);
    button.disabled = false;
    button.textContent = 'Activar captura';
    return;
  }
  if (!isContextCurrent(context)) return;
  button.disabled = false;
  button.textContent = 'Activar captura';
  window.dispatchEvent(new Event('onboarding-completado'));
}

export function resetOnboarding() {
  byId('onboarding-lista')?.replaceChildren();
  setHidden('onboarding-revision', true);
  setHidden('onboarding-aviso', false);
  hideAlert('onboarding-error');
  const button = byId('onboarding-activar-button');
  if (button) {
    button.disabled = true;
    button.textContent = 'Activar captura';
  }
}

// Both faces of the tab stay hidden until the next account's onboarding check
// picks one; the summary returns to its texts at load.
export function resetCapture() {
  resetOnboarding();
  setHidden('onboarding-section', true);
  setHidden('apps-config-section', true);
  setText('capture-status', CAPTURE_STATUS_DEFAULT_TEXT);
  setText('last-sync', LAST_SYNC_DEFAULT_TEXT);
}

export function wireOnboarding() {
  byId('onboarding-ver-button')?.addEventListener('click', () => loadDetectedApps());
  byId('onboarding-reintentar-button')?.addEventListener('click', () => loadDetectedApps());
  byId('onboarding-activar-button')?.addEventListener('click', () => activateCapture());
}

// Start-up: native focus notifications, the timers of the page's whole life
// (no-ops without an owner), connectivity, the onboarding box and the pause button.
export function wireCapture() {
  native.onFocusChanged(handleFocusChanged).catch((error) => showAlert('auth-alert', error));

  setInterval(() => refreshActivity(), ACTIVITY_REFRESH_MS);
  setInterval(() => checkOnboardingReported(), ONBOARDING_CHECK_MS);

  window.addEventListener('online', () => {
    uploadPendingSessions();
    refreshActivity();
  });
  window.addEventListener('offline', () => refreshActivity());
  window.addEventListener('onboarding-completado', () => checkOnboardingReported());

  wireOnboarding();
  wirePauseButton({ afterChange: refreshActivity });
}

export const captureScreen = {
  wire: wireCapture,
  afterSignIn: () => Promise.all([refreshActivity(), checkOnboarding()]),
  reset: resetCapture,
};

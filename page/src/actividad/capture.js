// The capture summary and the "Captura y privacidad" tab: activity list and
// figures, onboarding, and the checklist of detected applications.
import * as native from '../shared/native.js';
import {
  state,
  syncController,
  takeMembershipContext,
  isContextCurrent,
} from '../shared/account.js';
import { byId, hideAlert, setHidden, setText, showAlert } from '../shared/dom.js';
import { uploadPendingSessions, wirePauseButton } from '../shared/upload.js';
import { clockTime, parseInstant, sessionLabel } from '../shared/session-text.js';

export const CAPTURE_TIME_ZONE = 'America/Bogota';
export const NO_ACTIVITY_TEXT = 'Aquí verás la actividad de las aplicaciones que autorices.';
export const NO_APPS_TEXT = 'Abre una aplicación para verla aquí. Las nuevas empiezan excluidas.';
export const LAST_SYNC_DEFAULT_TEXT = 'Tus registros requieren confirmación';
export const CAPTURE_STATUS_DEFAULT_TEXT = 'Preparando tu cuenta';

export const ACTIVITY_REFRESH_MS = 5000;
export const ONBOARDING_CHECK_MS = 30000;

// ---------------------------------------------------------------- time helpers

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
const CAPTURE_DAY_FORMAT = new Intl.DateTimeFormat('en-US', {
  timeZone: CAPTURE_TIME_ZONE,
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
});

export function captureToday(now = new Date()) {
  const parts = CAPTURE_DAY_FORMAT.formatToParts(now);
  const part = (type) => parts.find((p) => p.type === type)?.value;
  return `${part('year')}-${part('month')}-${part('day')}`;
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

// The list shows the newest work dates that have sessions, and earlier ones a
// page at a time on request, so that a refresh costs what is on screen rather
// than the whole history. Only what changed is redrawn, and nothing while the
// tab is hidden: the summary figures still follow today's sessions.
export const RECENT_DATES = 7;
export const EARLIER_DAYS_TEXT = 'Mostrar días anteriores';
const LAST_DATE = '9999-12-31';

const view = {
  owner: null,
  windowFrom: null, // oldest work date that every refresh reads again
  earlier: [], // sessions of older dates, loaded on request, newest first
  more: false, // whether dates older than those shown remain
  items: new Map(), // key → { element, signature, parts }
  drawn: null, // signature of the whole list as drawn
  loadingEarlier: false,
};

function resetActivityView(owner = null) {
  view.owner = owner;
  view.windowFrom = null;
  view.earlier = [];
  view.more = false;
  view.items = new Map();
  view.drawn = null;
  view.loadingEarlier = false;
}

function activityTabShown() {
  const panel = document.querySelector('[data-tab-panel="actividad"]');
  return panel != null && !panel.classList.contains('hidden');
}

function rowMeta(session) {
  return [
    session.app_name ?? '',
    clockTime(session.started_at),
    session.synced === true ? 'Enviada' : 'Guardada en este equipo',
  ].join(' · ');
}

function activityRow() {
  const item = document.createElement('li');
  item.className = 'activity-row';

  const text = document.createElement('div');
  text.className = 'activity-text';
  const label = document.createElement('strong');
  label.className = 'activity-label';
  const meta = document.createElement('span');
  meta.className = 'activity-meta';
  text.append(label, meta);

  const duration = document.createElement('span');
  duration.className = 'activity-duration';

  item.append(text, duration);
  return { element: item, parts: { label, meta, duration } };
}

function fillRow(parts, session) {
  parts.label.textContent = sessionLabel(session);
  parts.meta.textContent = rowMeta(session);
  parts.duration.textContent = formatElapsed(session.started_at, session.ended_at);
}

function plainItem(className, text) {
  const item = document.createElement('li');
  item.className = className;
  item.textContent = text;
  return { element: item, parts: null };
}

function earlierButton() {
  const item = document.createElement('li');
  item.className = 'activity-more';
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'link-button';
  button.textContent = EARLIER_DAYS_TEXT;
  button.addEventListener('click', () => showEarlierDays());
  item.append(button);
  return { element: item, parts: null };
}

// What the list holds, in order: a key, a signature of its content and how to
// make and fill its element.
function listEntries(sessions) {
  const entries = [];
  const seen = new Map();
  const keyOf = (base) => {
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    return n === 0 ? base : `${base}#${n}`;
  };
  let previousDate = null;
  for (const session of sessions) {
    if (session.work_date !== previousDate) {
      const date = String(session.work_date ?? '');
      entries.push({
        key: keyOf(`day:${date}`),
        signature: date,
        make: () => plainItem('activity-day', date),
      });
      previousDate = session.work_date;
    }
    entries.push({
      key: keyOf(`row:${session.id}`),
      signature: [
        sessionLabel(session),
        rowMeta(session),
        session.started_at,
        session.ended_at,
      ].join('\u0000'),
      make: activityRow,
      fill: (parts) => fillRow(parts, session),
    });
  }
  if (sessions.length === 0) {
    entries.push({
      key: 'empty',
      signature: NO_ACTIVITY_TEXT,
      make: () => plainItem('activity-empty', NO_ACTIVITY_TEXT),
    });
  }
  if (view.more) entries.push({ key: 'more', signature: '', make: earlierButton });
  return entries;
}

// Keeps every element whose entry is still there, refills those whose content
// changed and moves or adds only what is out of place.
function drawList(list, entries) {
  const whole = entries.map((entry) => `${entry.key}\u0001${entry.signature}`).join('\u0002');
  if (whole === view.drawn && list.childElementCount === entries.length) return;
  const items = new Map();
  let cursor = list.firstChild;
  for (const entry of entries) {
    let item = view.items.get(entry.key);
    if (!item) {
      item = { ...entry.make(), signature: null };
    }
    if (item.signature !== entry.signature) {
      entry.fill?.(item.parts);
      item.signature = entry.signature;
    }
    items.set(entry.key, item);
    if (item.element === cursor) {
      cursor = cursor.nextSibling;
    } else {
      list.insertBefore(item.element, cursor);
    }
  }
  while (cursor) {
    const next = cursor.nextSibling;
    cursor.remove();
    cursor = next;
  }
  view.items = items;
  view.drawn = whole;
}

// The figures of the summary, shown on every tab.
function drawFigures(owner, todaySessions, status, road) {
  const today = captureToday();
  let total = 0;
  for (const session of todaySessions) {
    if (session.owner_id === owner && session.work_date === today) {
      total += Math.max(0, elapsedSeconds(session.started_at, session.ended_at));
    }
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

// The oldest date every refresh reads: that of the newest RECENT_DATES dates
// with sessions, and never after today.
async function recentWindowStart(today) {
  const dates = await native.getSessionWorkDates(null, RECENT_DATES + 1);
  const list = Array.isArray(dates) ? dates : [];
  view.more = list.length > RECENT_DATES;
  const oldest = list.slice(0, RECENT_DATES).at(-1) ?? today;
  return [oldest, today].sort()[0];
}

// A window left open for days grows by a date a day: dates beyond the newest
// RECENT_DATES stay on screen as loaded ones, and refreshes stop reading them.
function keepWindowSmall(sessions) {
  const dates = [...new Set(sessions.map((session) => String(session.work_date ?? '')))].sort(
    (a, b) => (a < b ? 1 : a > b ? -1 : 0),
  );
  if (dates.length <= RECENT_DATES) return sessions;
  const from = dates[RECENT_DATES - 1];
  const kept = sessions.filter((session) => String(session.work_date ?? '') >= from);
  view.earlier = [...sessions.filter((session) => !kept.includes(session)), ...view.earlier];
  view.windowFrom = from;
  view.more = true;
  return kept;
}

// Never rejects: failures show in the tab's alert.
export async function refreshActivity() {
  const owner = state.currentOwner;
  if (!owner) return;
  if (view.owner !== owner) resetActivityView(owner);
  const today = captureToday();
  const shown = activityTabShown() && byId('sessions-list') != null;
  let sessions;
  let status;
  try {
    if (!shown) {
      [sessions, status] = await Promise.all([
        native.getFocusSessionsBetween(today, today),
        native.getCaptureStatus(),
      ]);
    } else {
      const from = view.windowFrom ?? (await recentWindowStart(today));
      if (state.currentOwner !== owner || view.owner !== owner) return;
      view.windowFrom = from;
      [sessions, status] = await Promise.all([
        native.getFocusSessionsBetween(from, LAST_DATE),
        native.getCaptureStatus(),
      ]);
    }
  } catch (failure) {
    if (state.currentOwner === owner) showAlert('sync-error', failure);
    return;
  }
  const road = await native.getCaptureRoad().catch(() => null);
  if (state.currentOwner !== owner || view.owner !== owner) return;
  const received = Array.isArray(sessions) ? sessions : [];
  if (shown) {
    const list = byId('sessions-list');
    if (!list) return;
    const recent = keepWindowSmall(received.filter((session) => session.owner_id === owner));
    drawList(list, listEntries([...recent, ...view.earlier]));
  }
  drawFigures(owner, received, status, road);
}

// "Mostrar días anteriores": the RECENT_DATES dates before the oldest shown.
export async function showEarlierDays() {
  const owner = state.currentOwner;
  if (!owner || view.owner !== owner || view.loadingEarlier) return;
  let oldest = view.windowFrom;
  for (const session of view.earlier) {
    const date = String(session.work_date ?? '');
    if (oldest == null || date < oldest) oldest = date;
  }
  if (!oldest) return;
  view.loadingEarlier = true;
  try {
    const dates = await native.getSessionWorkDates(oldest, RECENT_DATES + 1);
    const list = (Array.isArray(dates) ? dates : []).slice(0, RECENT_DATES + 1);
    let sessions = [];
    if (list.length > 0) {
      const page = list.slice(0, RECENT_DATES);
      sessions = await native.getFocusSessionsBetween(page.at(-1), page[0]);
    }
    if (state.currentOwner !== owner || view.owner !== owner) return;
    const received = Array.isArray(sessions) ? sessions : [];
    view.earlier = [...view.earlier, ...received.filter((session) => session.owner_id === owner)];
    view.more = list.length > RECENT_DATES;
  } catch (failure) {
    if (state.currentOwner === owner) showAlert('sync-error', failure);
    return;
  } finally {
    if (view.owner === owner) view.loadingEarlier = false;
  }
  await refreshActivity();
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
  resetActivityView();
  byId('sessions-list')?.replaceChildren();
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
  // The list catches up when its tab is shown.
  onShowTab: (name) => {
    if (name === 'actividad') refreshActivity();
  },
};

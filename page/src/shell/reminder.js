// The close-of-day reminder: at the time the lawyer chose (kept per user on this
// machine), when today still has pending suggestions or draft entries, a system
// notification "Cierra tu día". At most once a day; a change of account cancels
// the one waiting. One timer waits for the next reminder time. A web view's
// timers stop while the computer sleeps, so the timer waits at most a few
// minutes at a time and the wall clock is read again whenever it fires and
// when the window comes back (focus, visibility).
import * as backend from '../shared/backend.js';
import { isContextCurrent, state, takeMembershipContext } from '../shared/account.js';
import { byId } from '../shared/dom.js';
import { formatDuration, todayKey } from '../shared/durations.js';

export const REMINDER_TITLE = 'Cierra tu día';
export const DEFAULT_TIME = '18:00';
export const NO_REMINDER_TEXT = 'No recordar';
const STORAGE_PREFIX = 'corvantis.recordatorio.';
// The longest the timer waits before reading the wall clock again.
export const REARM_MS = 5 * 60 * 1000;
// After a failed read of the day, the next try.
export const RETRY_MS = 5 * 60 * 1000;
const TIME = /^([01][0-9]|2[0-3]):([0-5][0-9])$/;

// ---------------------------------------------------------------- pure parts

export function reminderBody(pendingSuggestions, draftMinutes) {
  const parts = [];
  if (pendingSuggestions > 0) parts.push(`${pendingSuggestions} sugerencias pendientes`);
  if (draftMinutes > 0) parts.push(`${formatDuration(draftMinutes)} sin enviar`);
  return parts.join(' · ');
}

// The moment of `time` (HH:MM, local) on the day of `now`.
export function reminderMoment(time, now) {
  const [, h, m] = TIME.exec(time);
  const at = new Date(now);
  at.setHours(Number(h), Number(m), 0, 0);
  return at;
}

// ---------------------------------------------------------------- setting

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// { time: 'HH:MM' | null, shownOn: 'YYYY-MM-DD' | null } of one user.
export function readSetting(userId) {
  let saved = null;
  try {
    saved = JSON.parse(storage()?.getItem(STORAGE_PREFIX + userId) ?? 'null');
  } catch {
    saved = null;
  }
  const time =
    saved && (saved.time === null || TIME.test(saved.time ?? '')) ? saved.time : DEFAULT_TIME;
  const shownOn = typeof saved?.shownOn === 'string' ? saved.shownOn : null;
  return { time, shownOn };
}

function writeSetting(userId, setting) {
  try {
    storage()?.setItem(STORAGE_PREFIX + userId, JSON.stringify(setting));
  } catch {
    // Private mode or a full storage: the reminder keeps its default.
  }
}

// ---------------------------------------------------------------- schedule

let timer = null;

function cancel() {
  if (timer !== null) clearTimeout(timer);
  timer = null;
}

// The moment of the user's next reminder, or null when they want none.
function nextMoment(userId, now) {
  const { time, shownOn } = readSetting(userId);
  if (time === null) return null;
  // Already reminded today (or the day is over for it): tomorrow's time.
  if (shownOn === todayKey(now)) {
    return reminderMoment(time, new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1));
  }
  return reminderMoment(time, now);
}

// Arms the one timer for the next reminder of the signed-in user, not sooner
// than `notBefore` milliseconds from now.
export function scheduleReminder(now = new Date(), notBefore = 0) {
  cancel();
  const userId = state.currentUserId;
  const context = takeMembershipContext();
  if (!userId || context.membership == null) return;
  const at = nextMoment(userId, now);
  if (at === null) return;
  const wait = Math.max(notBefore, at.getTime() - now.getTime(), 0);
  timer = setTimeout(
    () => {
      timer = null;
      due(context, userId);
    },
    Math.min(wait, REARM_MS),
  );
}

// The timer fired: early (it waits a few minutes at a time) or late (the
// computer slept). Before the chosen time it waits again and the day stays
// unused; from it on, the reminder goes.
function due(context, userId) {
  if (!isContextCurrent(context) || state.currentUserId !== userId) return;
  const now = new Date();
  const at = nextMoment(userId, now);
  if (at === null) return;
  if (at.getTime() > now.getTime()) {
    scheduleReminder(now);
    return;
  }
  remind(context, userId);
}

// The window came back (after a sleep, perhaps): the armed timer is measured
// again against the wall clock.
function recheck() {
  if (timer !== null) scheduleReminder();
}

async function todaysWork(membershipId, day) {
  const [suggestions, entries] = await Promise.all([
    backend.fetchDayPendingSuggestions(membershipId, day),
    backend.fetchDayEntries(membershipId, day),
  ]);
  if (suggestions.error) throw suggestions.error;
  if (entries.error) throw entries.error;
  const pending = (suggestions.data ?? []).length;
  const draftMinutes = (entries.data ?? [])
    .filter((entry) => entry.status === 'draft')
    .reduce((sum, entry) => sum + (Number(entry.duration_minutes) || 0), 0);
  return { pending, draftMinutes };
}

function openTab(name) {
  globalThis.focus?.();
  document.querySelector(`[role="tab"][data-tab="${name}"]`)?.click();
}

async function notificationAllowed() {
  const api = globalThis.Notification;
  if (!api) return false;
  if (api.permission === 'granted') return true;
  if (api.permission === 'denied') return false;
  try {
    return (await api.requestPermission()) === 'granted';
  } catch {
    return false;
  }
}

export async function remind(context, userId) {
  if (!isContextCurrent(context) || state.currentUserId !== userId) return;
  const now = new Date();
  const day = todayKey(now);
  let work;
  try {
    work = await todaysWork(context.membership, day);
  } catch {
    // The day could not be read: it is not used up, the reminder tries again.
    if (isContextCurrent(context) && state.currentUserId === userId) {
      scheduleReminder(new Date(), RETRY_MS);
    }
    return;
  }
  if (!isContextCurrent(context) || state.currentUserId !== userId) return;
  const setting = readSetting(userId);
  if (setting.shownOn === day) return scheduleReminder(now);
  writeSetting(userId, { ...setting, shownOn: day });
  if ((work.pending > 0 || work.draftMinutes > 0) && (await notificationAllowed())) {
    if (!isContextCurrent(context)) return;
    const notification = new Notification(REMINDER_TITLE, {
      body: reminderBody(work.pending, work.draftMinutes),
      tag: 'cierra-tu-dia',
    });
    notification.onclick = () => openTab(work.pending > 0 ? 'sugerencias' : 'tiempo');
  }
  scheduleReminder(new Date());
}

// ---------------------------------------------------------------- the setting's field

function option(text, value) {
  const element = document.createElement('option');
  element.value = value;
  element.textContent = text;
  return element;
}

function timeOptions() {
  const options = [[NO_REMINDER_TEXT, '']];
  for (let minutes = 0; minutes < 24 * 60; minutes += 30) {
    const text = `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}`;
    options.push([text, text]);
  }
  return options;
}

export function showReminderSetting() {
  const select = byId('recordatorio-hora');
  const userId = state.currentUserId;
  if (!select || !userId) return;
  const { time } = readSetting(userId);
  const value = time ?? '';
  if (![...select.options].some((option) => option.value === value)) {
    select.append(option(value, value));
  }
  select.value = value;
}

export function wireReminder() {
  const select = byId('recordatorio-hora');
  if (!select) return;
  for (const [text, value] of timeOptions()) select.append(option(text, value));
  select.addEventListener('change', () => {
    const userId = state.currentUserId;
    if (!userId) return;
    const setting = readSetting(userId);
    writeSetting(userId, { ...setting, time: select.value === '' ? null : select.value });
    scheduleReminder();
  });
  // Only the page on screen: a page loaded again leaves its field behind.
  const wake = () => {
    if (select.isConnected) recheck();
  };
  globalThis.addEventListener?.('focus', wake);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'hidden') wake();
  });
}

export const reminderScreen = {
  wire: wireReminder,
  afterSignIn: async () => {
    showReminderSetting();
    scheduleReminder();
  },
  reset: cancel,
};

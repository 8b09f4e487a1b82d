// The close-of-day reminder: at the time the lawyer chose (kept per user on this
// machine), when today still has pending suggestions or draft entries, a system
// notification "Cierra tu día". At most once a day; a change of account cancels
// the one waiting. One timer waits for the next reminder time, nothing polls.
import * as backend from '../shared/backend.js';
import { isContextCurrent, state, takeMembershipContext } from '../shared/account.js';
import { byId } from '../shared/dom.js';
import { formatDuration, todayKey } from '../shared/durations.js';

export const REMINDER_TITLE = 'Cierra tu día';
export const DEFAULT_TIME = '18:00';
export const NO_REMINDER_TEXT = 'No recordar';
const STORAGE_PREFIX = 'corvantis.recordatorio.';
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

// Arms the one timer for the next reminder of the signed-in user.
export function scheduleReminder(now = new Date()) {
  cancel();
  const userId = state.currentUserId;
  const context = takeMembershipContext();
  if (!userId || context.membership == null) return;
  const { time, shownOn } = readSetting(userId);
  if (time === null) return;
  let at = reminderMoment(time, now);
  // Already reminded today (or the day is over for it): tomorrow's time.
  if (shownOn === todayKey(now)) {
    at = reminderMoment(time, new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1));
  }
  timer = setTimeout(
    () => {
      timer = null;
      remind(context, userId);
    },
    Math.max(0, at.getTime() - now.getTime()),
  );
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
    // Nothing to say when the day cannot be read; the next day tries again.
    work = null;
  }
  if (!isContextCurrent(context) || state.currentUserId !== userId) return;
  const setting = readSetting(userId);
  if (setting.shownOn === day) return scheduleReminder(now);
  writeSetting(userId, { ...setting, shownOn: day });
  if (work && (work.pending > 0 || work.draftMinutes > 0) && (await notificationAllowed())) {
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
}

export const reminderScreen = {
  wire: wireReminder,
  afterSignIn: async () => {
    showReminderSetting();
    scheduleReminder();
  },
  reset: cancel,
};

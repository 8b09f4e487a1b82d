// Away time: when the native half has noticed that the user was away from the
// computer (idle, or asleep) a notice at the top of the signed-in view asks
// what the time was spent on, and records it as a time entry in a few clicks.
import * as backend from '../shared/backend.js';
import * as native from '../shared/native.js';
import { isContextCurrent, state, takeMembershipContext } from '../shared/account.js';
import { clockTime } from '../shared/session-text.js';
import { matterOptionsMarkup } from '../shared/display-text.js';
import {
  byId,
  focusFirst,
  hideAlert,
  setButtonText,
  setHidden,
  setText,
  showAlert,
} from '../shared/dom.js';
import { wireDurationField } from '../shared/duration-field.js';
import { formatDuration, parseDuration, shiftDay, todayKey } from '../shared/durations.js';
import { loadActiveMatters, loadRecentMatters, refreshDay } from './entries.js';

export const AWAY_REFRESH_MS = 5000;
const INVALID_DURATION_TEXT = 'Duración no válida';

// The period on display, and the account it was read for.
let shown = null;
let shownContext = null;
let refreshSequence = 0;
let busy = false;

/** Whole minutes of a period, at least 1 (an entry takes 1 to 1440). */
export function periodMinutes(period) {
  const ms = Date.parse(period.ended_at) - Date.parse(period.started_at);
  if (!Number.isFinite(ms)) return 1;
  return Math.min(1440, Math.max(1, Math.round(ms / 60000)));
}

export function noticeText(period, others) {
  const text = `Estuviste fuera ${formatDuration(periodMinutes(period))} (${clockTime(
    period.started_at,
  )}\u2013${clockTime(period.ended_at)}). ¿Qué hacías?`;
  return others > 0 ? `${text} (y ${others} más)` : text;
}

// Periods of today or yesterday, newest first as the native half lists them.
function recentPeriods(periods) {
  const today = todayKey();
  const days = new Set([today, shiftDay(today, -1)]);
  return (Array.isArray(periods) ? periods : []).filter((p) => days.has(p?.work_date));
}

function hideNotice() {
  shown = null;
  shownContext = null;
  setText('ausencia-texto', '');
  setHidden('ausencia-aviso', true);
  closeForm();
}

export async function refreshAway() {
  const context = takeMembershipContext();
  if (!context.membership || busy) return;
  const sequence = ++refreshSequence;
  let periods;
  try {
    periods = await native.getAwayPeriods();
  } catch {
    return; // the capture status reports the native half's faults
  }
  if (!isContextCurrent(context) || sequence !== refreshSequence || busy) return;
  const recent = recentPeriods(periods);
  if (recent.length === 0) {
    hideNotice();
    return;
  }
  const [period, ...others] = recent;
  // An open form keeps its period and input while it is on screen.
  if (shown && shown.id === period.id && !byId('ausencia-form').classList.contains('hidden')) {
    setText('ausencia-texto', noticeText(period, others.length));
    return;
  }
  if (!shown || shown.id !== period.id) closeForm();
  shown = period;
  shownContext = context;
  setText('ausencia-texto', noticeText(period, others.length));
  setHidden('ausencia-aviso', false);
}

// ---------------------------------------------------------------- the form

let durationField = null;

function closeForm() {
  const form = byId('ausencia-form');
  if (!form) return;
  form.reset();
  setHidden(form, true);
  setHidden('ausencia-acciones', false);
  hideAlert('ausencia-error');
  byId('ausencia-asunto').replaceChildren();
  durationField?.update();
}

function validate(minutes = parseDuration(byId('ausencia-duracion').value)) {
  byId('ausencia-guardar').disabled = !(byId('ausencia-asunto').value && minutes !== null);
}

export async function openForm() {
  const period = shown;
  const context = shownContext;
  if (!period || !isContextCurrent(context)) return;
  hideAlert('ausencia-error');
  const button = byId('ausencia-registrar');
  button.disabled = true;
  let matters;
  let recent;
  try {
    [matters, recent] = await Promise.all([
      loadActiveMatters(),
      loadRecentMatters(context.membership),
    ]);
  } catch (failure) {
    if (isContextCurrent(context)) showAlert('ausencia-error', failure);
    return;
  } finally {
    button.disabled = false;
  }
  if (!isContextCurrent(context) || shown !== period) return;

  const recentIds = new Set(recent.map((matter) => matter.id));
  let markup = '<option value="">Elige un asunto</option>';
  if (recent.length > 0) {
    markup += `<optgroup label="Recientes">${matterOptionsMarkup(recent)}</optgroup>`;
  }
  markup += matterOptionsMarkup(matters.filter((matter) => !recentIds.has(matter.id)));
  byId('ausencia-asunto').innerHTML = markup;
  byId('ausencia-duracion').value = String(periodMinutes(period));
  byId('ausencia-descripcion').value = '';
  byId('ausencia-facturable').checked = true;
  durationField.update();
  setHidden('ausencia-acciones', true);
  setHidden('ausencia-form', false);
  focusFirst('ausencia-asunto');
}

export async function saveAwayTime() {
  const period = shown;
  const context = shownContext;
  if (!period || !isContextCurrent(context) || busy) return;
  const matterId = byId('ausencia-asunto').value;
  const minutes = parseDuration(byId('ausencia-duracion').value);
  if (!matterId || minutes === null) return;

  busy = true;
  const button = byId('ausencia-guardar');
  button.disabled = true;
  setButtonText(button, 'Guardando…');
  hideAlert('ausencia-error');
  try {
    const { error } = await backend.saveTimeEntry({
      p_entry_id: null,
      p_matter_id: matterId,
      p_work_date: period.work_date,
      p_duration_minutes: minutes,
      p_description: byId('ausencia-descripcion').value,
      p_is_billable: byId('ausencia-facturable').checked,
      p_started_at: period.started_at,
      p_ended_at: period.ended_at,
    });
    if (!isContextCurrent(context)) return;
    if (error) {
      showAlert('ausencia-error', error);
      return;
    }
    try {
      await native.dismissAwayPeriod(period.id, state.currentOwner);
    } catch (failure) {
      if (isContextCurrent(context)) showAlert('ausencia-error', failure);
      return;
    }
    if (!isContextCurrent(context)) return;
    hideNotice();
  } finally {
    busy = false;
    setButtonText(button, 'Guardar');
    if (byId('ausencia-guardar')) validate();
  }
  await Promise.all([refreshAway(), refreshDay()]);
}

export async function dismissShown() {
  const period = shown;
  const context = shownContext;
  if (!period || !isContextCurrent(context) || busy) return;
  busy = true;
  const button = byId('ausencia-descartar');
  button.disabled = true;
  hideAlert('ausencia-error');
  try {
    await native.dismissAwayPeriod(period.id, state.currentOwner);
    if (isContextCurrent(context)) hideNotice();
  } catch (failure) {
    if (isContextCurrent(context)) showAlert('ausencia-error', failure);
    return;
  } finally {
    busy = false;
    button.disabled = false;
  }
  await refreshAway();
}

// ---------------------------------------------------------------- wiring

export function wireAway() {
  durationField = wireDurationField(byId('ausencia-duracion'), byId('ausencia-duracion-preview'), {
    invalidText: INVALID_DURATION_TEXT,
    onChange: validate,
  });
  byId('ausencia-asunto').addEventListener('change', () => validate());
  byId('ausencia-registrar').addEventListener('click', () => openForm());
  byId('ausencia-descartar').addEventListener('click', () => dismissShown());
  byId('ausencia-cancelar').addEventListener('click', () => closeForm());
  byId('ausencia-form').addEventListener('submit', (event) => {
    event.preventDefault();
    saveAwayTime();
  });
  byId('ausencia-form').addEventListener('click', (event) => {
    const choice = event.target.closest('[data-description]');
    if (!choice) return;
    byId('ausencia-descripcion').value = choice.dataset.description;
    byId('ausencia-descripcion').focus();
  });
  setInterval(() => refreshAway(), AWAY_REFRESH_MS);
}

// Nothing of one account's periods reaches the next.
export function resetAway() {
  refreshSequence += 1;
  busy = false;
  if (byId('ausencia-aviso')) hideNotice();
  setButtonText('ausencia-guardar', 'Guardar');
}

export const awayScreen = {
  wire: wireAway,
  afterSignIn: refreshAway,
  reset: resetAway,
  onShowTab: () => refreshAway(),
};

// The "Tiempo" tab: the member's time entries of one day, with totals,
// overlaps, a form to record time by hand, edit and delete in place for the
// entries that are still the member's to change, and submission for review.
import * as backend from '../shared/backend.js';
import { billedText, billedTotalText, formatHours } from '../shared/billing.js';
import { drawTimeline } from './timeline.js';
import { isContextCurrent, takeMembershipContext } from '../shared/account.js';
import { ARM_TIMEOUT_MS, armButton } from '../shared/armed-button.js';
import { clientDisplayName, escapeMarkup, matterOptionsMarkup } from '../shared/display-text.js';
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
import { codesText, createEntryCodePickers, loadUtbmsCodes } from '../shared/utbms-picker.js';
import { clockTime } from '../shared/session-text.js';
import {
  findOverlaps,
  formatDuration,
  parseDuration,
  shiftDay,
  sumDurations,
  todayKey,
} from '../shared/durations.js';

export { ARM_TIMEOUT_MS };
export const RECENT_MATTERS = 5;
export const RECENT_ENTRIES = 40;

const NO_MEMBERSHIP_TEXT =
  'No se pudo cargar tu información de firma. Intenta cerrar sesión y volver a entrar.';
const DURATION_HINT = 'Escribe la duración, p. ej. 1:30 o 90';
const INVALID_DURATION_TEXT = 'Duración no válida';
const NOTHING_DELETED_TEXT = 'Solo se puede borrar un registro en borrador.';
export const SAVED_NOT_REFRESHED_TEXT = 'Guardado, pero no se pudo actualizar la lista.';
export const DELETED_NOT_REFRESHED_TEXT = 'Borrado, pero no se pudo actualizar la lista.';
export const SUBMITTED_NOT_REFRESHED_TEXT =
  'Enviado a revisión, pero no se pudo actualizar la lista.';
export const EDITING_OPEN_TEXT =
  'Tienes un registro en edición. Guárdalo o cancélalo antes de cambiar de día.';

export const statusLabels = {
  submitted: { text: 'Enviado', tone: 'enviado' },
  returned: { text: 'Devuelto', tone: 'devuelto' },
  approved: { text: 'Aprobado', tone: 'aprobado' },
  invoiced: { text: 'Facturado', tone: 'aprobado' },
};

const EDITABLE_STATUSES = new Set(['draft', 'returned']);

const DAY_LABEL_FORMAT = new Intl.DateTimeFormat('es-CO', {
  weekday: 'long',
  day: 'numeric',
  month: 'long',
  timeZone: 'UTC',
});

// ---------------------------------------------------------------- state

let viewedDay = todayKey();
// Every refresh takes a number; only the newest one draws, so a slow load for
// a day the user already stepped past never replaces the day on display.
let refreshSequence = 0;
// What the last draw was made from: the editor offers these matters, and a
// new or edited entry is saved on the day on screen, never on a day the user
// stepped to whose load is still pending or failed.
let drawnMatters = [];
let drawnDay = null;
// The UTBMS codes the editor offers; null while they could not be read.
let drawnCodes = null;

export function getViewedDay() {
  return viewedDay;
}

export function resetViewedDay() {
  viewedDay = todayKey();
}

// ---------------------------------------------------------------- rows from the backend

function matterRecord(id, matter) {
  return {
    id,
    code: matter?.code ?? '',
    name: matter?.name ?? '',
    clientName: clientDisplayName(matter?.clients),
  };
}

export function toDayEntry(row) {
  const matter = row.matters ?? null;
  return {
    id: row.id,
    matterId: row.matter_id,
    matterCode: matter?.code ?? '',
    matterName: matter?.name ?? '',
    clientName: clientDisplayName(matter?.clients),
    durationMinutes: row.duration_minutes,
    // Entries sent before billing steps existed carry no billed figure: none is made up here.
    billedMinutes: Number.isFinite(row.billed_minutes) ? row.billed_minutes : null,
    description: row.description ?? null,
    isBillable: row.is_billable === true,
    status: row.status,
    startedAt: row.started_at ?? null,
    endedAt: row.ended_at ?? null,
    editable: EDITABLE_STATUSES.has(row.status),
    taskCode: row.task_code ?? null,
    activityCode: row.activity_code ?? null,
    returnReason: typeof row.return_reason === 'string' ? row.return_reason : null,
    adjustment: row.adjusted_at
      ? {
          byName: row.adjusted_by?.display_name || row.adjusted_by?.email || '',
          reason: row.adjustment_reason ?? '',
        }
      : null,
  };
}

/** What review left on the entry, for its author: a return's reason, a reviewer's adjustment. */
export function reviewNotes(entry) {
  const notes = [];
  if (entry.status === 'returned' && entry.returnReason) {
    notes.push(`Devuelto: ${entry.returnReason}`);
  }
  if (entry.adjustment) {
    notes.push(
      `Ajustado por ${entry.adjustment.byName}: se factura ${formatHours(entry.billedMinutes)} h (${entry.adjustment.reason})`,
    );
  }
  return notes;
}

/** The first five distinct matters met among the newest entries, newest first. */
export function recentMattersFrom(rows) {
  const met = new Set();
  const recent = [];
  for (const row of rows.slice(0, RECENT_ENTRIES)) {
    if (recent.length >= RECENT_MATTERS) break;
    if (met.has(row.matter_id)) continue;
    met.add(row.matter_id);
    if (row.matters) recent.push(matterRecord(row.matter_id, row.matters));
  }
  return recent;
}

export async function loadActiveMatters() {
  const { data, error } = await backend.fetchActiveMatters();
  if (error) throw error;
  return (data ?? []).map((matter) => matterRecord(matter.id, matter));
}

export async function loadRecentMatters(membershipId) {
  const { data, error } = await backend.fetchRecentEntries(membershipId);
  if (error) throw error;
  return recentMattersFrom(data ?? []);
}

export async function loadDayEntries(membershipId, day) {
  const { data, error } = await backend.fetchDayEntries(membershipId, day);
  if (error) throw error;
  return (data ?? []).map(toDayEntry);
}

// ---------------------------------------------------------------- refresh

// Resolves to true once the day is drawn, false when the read failed (its
// failure is in the tab's alert) or was overtaken by a newer refresh or a
// change of account.
export async function refreshDay() {
  const context = takeMembershipContext();
  if (!context.membership) return false;
  const sequence = ++refreshSequence;
  const day = viewedDay;
  const alert = byId('tiempo-error');

  const membershipId = context.membership;
  if (!isContextCurrent(context)) return false;
  if (!membershipId) {
    showAlert(alert, NO_MEMBERSHIP_TEXT);
    return false;
  }

  let matters;
  let recent;
  let entries;
  let codes;
  try {
    [matters, recent, entries, codes] = await Promise.all([
      loadActiveMatters(),
      loadRecentMatters(membershipId),
      loadDayEntries(membershipId, day),
      // Codes that cannot be read leave the day readable; the editor keeps codes as they are.
      loadUtbmsCodes().catch(() => null),
    ]);
  } catch (failure) {
    if (isContextCurrent(context) && sequence === refreshSequence) {
      // The screen still shows the day drawn last: a step whose read failed
      // does not move the next step on from a day never shown.
      if (drawnDay !== null) viewedDay = drawnDay;
      showAlert(alert, failure);
    }
    return false;
  }
  if (!isContextCurrent(context)) return false;
  if (sequence !== refreshSequence || day !== viewedDay) return false;

  hideAlert(alert);
  drawnMatters = matters;
  drawnCodes = codes;
  drawnDay = day;
  if (pendingSpan && pendingSpan.day !== day) setPendingSpan(null);
  drawDayLabel(day);
  drawTotals(entries);
  drawEntryForm(matters, recent);
  drawList(entries, day);
  drawTimeline(day, entries, prefillEntry);
  return true;
}

// After a change that the backend took, the list is read again; when that
// read fails the user is told the change itself is safe.
async function refreshAfterChange(context, doneText) {
  const drawn = await refreshDay();
  if (!drawn && isContextCurrent(context)) showAlert('tiempo-error', doneText);
  return drawn;
}

// ---------------------------------------------------------------- drawing

export function dayLabel(day) {
  const [year, month, date] = day.split('-').map(Number);
  const instant = new Date(0);
  instant.setUTCFullYear(year, month - 1, date);
  instant.setUTCHours(12);
  return DAY_LABEL_FORMAT.format(instant);
}

function drawDayLabel(day) {
  const isToday = day === todayKey();
  const text = isToday ? 'Hoy' : dayLabel(day);
  const label = byId('tiempo-fecha');
  if (label.textContent !== text) label.textContent = text;
  setHidden(byId('tiempo-ir-a-hoy'), isToday);
}

function drawTotals(entries) {
  const totals = sumDurations(entries);
  byId('tiempo-total').textContent = formatDuration(totals.totalMinutos);
  let detail = `${formatDuration(totals.facturablesMinutos)} facturable`;
  if (totals.noFacturablesMinutos > 0) {
    detail += ` \u00b7 ${formatDuration(totals.noFacturablesMinutos)} no facturable`;
  }
  byId('tiempo-total-detalle').textContent = detail;
  const billed = entries.reduce((sum, entry) => sum + (entry.billedMinutes ?? 0), 0);
  const shown = entries
    .filter((entry) => entry.isBillable && entry.billedMinutes !== null)
    .map((entry) => entry.billedMinutes);
  setText('tiempo-total-facturado', billedTotalText(billed, shown));
}

function drawEntryForm(matters, recent) {
  const wrapper = byId('tiempo-form-wrapper');
  const notice = byId('tiempo-sin-asuntos');
  if (matters.length === 0) {
    setHidden(wrapper, true);
    setHidden(notice, false);
    return;
  }
  setHidden(wrapper, false);
  setHidden(notice, true);

  const select = byId('tiempo-asunto');
  const remembered = select.value;
  const recentIds = new Set(recent.map((matter) => matter.id));
  let markup = '<option value="">Elige un asunto</option>';
  if (recent.length > 0) {
    markup += `<optgroup label="Recientes">${matterOptionsMarkup(recent)}</optgroup>`;
  }
  markup += matterOptionsMarkup(matters.filter((matter) => !recentIds.has(matter.id)));
  select.innerHTML = markup;
  const offered = [...select.options].some((option) => option.value === remembered);
  select.value = offered ? remembered : '';

  const buttons = byId('tiempo-recientes');
  buttons.innerHTML = recent
    .map(
      (matter) =>
        `<button type="button" class="recent-chip" data-matter-id="${escapeMarkup(matter.id)}">${escapeMarkup(
          `${matter.code} \u00b7 ${matter.clientName}`,
        )}</button>`,
    )
    .join('');

  validateEntryForm();
}

// The new-entry form's duration field, wired once per page.
let newEntryDuration = null;
// The account whose new entry is being saved (one save at a time per
// account; a change of account ends the wait).
let savingFor = null;

function savingNewEntry() {
  return savingFor !== null && isContextCurrent(savingFor);
}

export function validateEntryForm() {
  const minutes = newEntryDuration
    ? newEntryDuration.update()
    : parseDuration(byId('tiempo-duracion').value);
  byId('tiempo-guardar').disabled =
    savingNewEntry() || !(byId('tiempo-asunto').value && minutes !== null);
}

// Where the keyboard focus is in the list, by entry and control, so that a
// redraw puts it back on the same control of the same entry.
function focusInList(list) {
  const active = document.activeElement;
  if (!active || !list.contains(active)) return null;
  const row = active.closest('li[data-entry-id]');
  return row ? { row, entryId: row.dataset.entryId, role: active.dataset.role ?? null } : null;
}

function keepFocus(list, focused) {
  if (!focused || focused.row.isConnected) return;
  const row = [...list.children].find((item) => item.dataset.entryId === focused.entryId);
  if (!row) return;
  focusFirst(
    focused.role ? row.querySelector(`[data-role="${focused.role}"]`) : null,
    row.querySelector('button:not(:disabled)'),
  );
}

function drawList(entries, day) {
  const list = byId('tiempo-list');
  const focused = focusInList(list);
  // An entry editor open on a row that is still listed stays as the user left it.
  const editing = new Map(
    [...list.querySelectorAll(':scope > li.editing')].map((row) => [row.dataset.entryId, row]),
  );
  const overlaps = findOverlaps(entries);
  list.replaceChildren(
    ...entries.map((entry) => {
      const kept = entry.editable ? editing.get(String(entry.id)) : undefined;
      if (!kept) return renderEntryRow(entry, overlaps.has(entry.id), day);
      rowStates.set(kept, { entry, overlapping: overlaps.has(entry.id), day });
      return kept;
    }),
  );
  setHidden(byId('tiempo-sin-registros'), entries.length > 0);
  keepFocus(list, focused);

  const editableIds = entries.filter((entry) => entry.editable).map((entry) => entry.id);
  const send = byId('tiempo-enviar-button');
  setHidden(send, editableIds.length === 0);
  send.textContent = `Enviar a revisión (${editableIds.length})`;
  // The ids belong to the account this list was drawn for; after a change of
  // user the button sends nothing, even before the next account's list draws.
  const context = takeMembershipContext();
  send.onclick = async () => {
    if (!isContextCurrent(context)) return;
    send.disabled = true;
    const { error } = await backend.submitTimeEntries(editableIds);
    send.disabled = false;
    if (!isContextCurrent(context)) return;
    if (error) {
      showAlert(byId('tiempo-error'), error);
      return;
    }
    await refreshAfterChange(context, SUBMITTED_NOT_REFRESHED_TEXT);
  };
}

// ---------------------------------------------------------------- one row

// What each row was last drawn from; an open editor kept through a redraw
// goes back to the newest state when it is cancelled.
const rowStates = new WeakMap();

function badge(text, tone) {
  return `<span class="badge badge-${tone}">${escapeMarkup(text)}</span>`;
}

function statusBadge(status) {
  if (status === 'draft') return '';
  const known = Object.hasOwn(statusLabels, status) ? statusLabels[status] : null;
  // A status this page does not know yet is shown as the backend names it.
  return known ? badge(known.text, known.tone) : badge(String(status ?? ''), 'neutral');
}

function rowSubject(entry) {
  return `${formatDuration(entry.durationMinutes)}, ${entry.matterCode} \u00b7 ${entry.clientName}`;
}

export function renderEntryRow(entry, overlapping, day = viewedDay) {
  const row = document.createElement('li');
  row.className = 'entry-row';
  row.dataset.entryId = String(entry.id);
  drawRowDisplay(row, entry, overlapping, day);
  return row;
}

function drawRowDisplay(row, entry, overlapping, day) {
  rowStates.set(row, { entry, overlapping, day });
  const subject = escapeMarkup(rowSubject(entry));
  const description =
    typeof entry.description === 'string' && entry.description !== ''
      ? `<p class="entry-description">${escapeMarkup(entry.description)}</p>`
      : '';
  const notes = reviewNotes(entry)
    .map((note) => `<p class="entry-review-note" data-role="review-note">${escapeMarkup(note)}</p>`)
    .join('');
  const actions = entry.editable
    ? `<div class="entry-actions">
        <button type="button" class="button-secondary button-small" data-role="editar" data-subject="${subject}" aria-label="Editar: ${subject}">Editar</button>
        <button type="button" class="button-secondary button-small" data-role="borrar" data-subject="${subject}" aria-label="Borrar: ${subject}">Borrar</button>
      </div>`
    : '';
  const codes = codesText(entry.taskCode, entry.activityCode);
  row.classList.remove('editing');
  row.innerHTML = `
    <p class="alert alert-error hidden" role="alert" data-role="error"></p>
    <div class="entry-main">
      <div class="entry-info">
        <div class="entry-line">
          <strong class="entry-duration">${escapeMarkup(formatDuration(entry.durationMinutes))}</strong>
          ${entry.isBillable && entry.billedMinutes !== null ? `<span class="entry-billed">${escapeMarkup(billedText(entry.billedMinutes))}</span>` : ''}
          <span class="entry-matter">${escapeMarkup(`${entry.matterCode} \u00b7 ${entry.clientName}`)}</span>
          ${codes ? `<span class="entry-codes" data-role="codigos" title="Códigos UTBMS">${escapeMarkup(codes)}</span>` : ''}
          ${entry.isBillable ? '' : badge('No facturable', 'neutral')}
          ${statusBadge(entry.status)}
          ${overlapping ? badge('Se solapa con otro registro', 'devuelto') : ''}
        </div>
        ${description}
        ${notes}
      </div>
      ${actions}
    </div>`;
  if (!entry.editable) return;

  const context = takeMembershipContext();
  const alert = row.querySelector('[data-role="error"]');
  const editButton = row.querySelector('[data-role="editar"]');
  const deleteButton = row.querySelector('[data-role="borrar"]');

  const armed = armButton(deleteButton, {
    restText: 'Borrar',
    armedText: '¿Seguro?',
    onConfirm: async () => {
      const restore = () => {
        editButton.disabled = false;
        deleteButton.disabled = false;
        setButtonText(deleteButton, 'Borrar');
      };
      editButton.disabled = true;
      deleteButton.disabled = true;
      setButtonText(deleteButton, 'Borrando…');
      hideAlert(alert);
      const { data, error } = await backend.deleteTimeEntry(entry.id);
      if (!isContextCurrent(context)) return;
      if (error) {
        showAlert(alert, error);
        restore();
        return;
      }
      if (!Array.isArray(data) || data.length === 0) {
        showAlert(alert, NOTHING_DELETED_TEXT);
        restore();
        return;
      }
      // Gone on the server: gone here, whatever the next read says.
      const next = row.nextElementSibling ?? row.previousElementSibling;
      row.remove();
      focusFirst(next?.querySelector('button:not(:disabled)'), 'tiempo-fecha');
      await refreshAfterChange(context, DELETED_NOT_REFRESHED_TEXT);
    },
  });

  editButton.addEventListener('click', () => {
    armed.disarm();
    const state = rowStates.get(row);
    openEntryEditor(row, state.entry, state.overlapping, state.day);
  });
}

export function openEntryEditor(row, entry, overlapping, day = viewedDay) {
  if (!rowStates.has(row)) rowStates.set(row, { entry, overlapping, day });
  // An entry whose matter is no longer active keeps its own matter on offer,
  // so saving other changes never moves it to whichever matter comes first.
  const choices = drawnMatters.some((matter) => matter.id === entry.matterId)
    ? drawnMatters
    : [
        {
          id: entry.matterId,
          code: entry.matterCode,
          name: entry.matterName,
          clientName: entry.clientName,
        },
        ...drawnMatters,
      ];
  const subject = escapeMarkup(rowSubject(entry));

  row.classList.add('editing');
  row.innerHTML = `
    <p class="alert alert-error hidden" role="alert" data-role="error"></p>
    <div class="field">
      <label>Asunto <select data-role="edit-asunto">${matterOptionsMarkup(choices, entry.matterId)}</select></label>
    </div>
    <div class="field-row">
      <div class="field field-narrow">
        <label>Duración <input type="text" data-role="edit-duracion" autocomplete="off" value="${escapeMarkup(
          String(entry.durationMinutes ?? ''),
        )}" /></label>
        <p class="field-help" data-role="edit-duracion-preview"></p>
      </div>
      <div class="field field-wide">
        <label>Descripción <input type="text" data-role="edit-descripcion" value="${escapeMarkup(entry.description)}" /></label>
      </div>
    </div>
    <div class="field-row" data-role="edit-codigos"></div>
    <div class="form-actions form-actions-split">
      <label class="checkbox-label"><input type="checkbox" data-role="edit-facturable"${entry.isBillable ? ' checked' : ''} /> Facturable</label>
      <div class="entry-actions">
        <button type="button" class="button-secondary" data-role="edit-cancelar" data-subject="${subject}" aria-label="Cancelar: ${subject}">Cancelar</button>
        <button type="button" class="button-primary" data-role="edit-guardar" data-subject="${subject}" aria-label="Guardar: ${subject}">Guardar</button>
      </div>
    </div>`;

  const part = (role) => row.querySelector(`[data-role="${role}"]`);
  const alert = part('error');
  const select = part('edit-asunto');
  const duration = part('edit-duracion');
  const description = part('edit-descripcion');
  const billable = part('edit-facturable');
  const cancel = part('edit-cancelar');
  const save = part('edit-guardar');
  const context = takeMembershipContext();

  const pickers = createEntryCodePickers({
    prefix: 'edit',
    codes: drawnCodes,
    entry,
    container: part('edit-codigos'),
    onChange: () => validate(),
  });
  const [taskPicker, activityPicker] = pickers;

  const validate = (minutes = parseDuration(duration.value)) => {
    save.disabled = !(
      select.value &&
      minutes !== null &&
      pickers.every((picker) => picker.value() !== undefined)
    );
  };
  const field = wireDurationField(duration, part('edit-duracion-preview'), {
    invalidText: INVALID_DURATION_TEXT,
    onChange: validate,
  });
  select.addEventListener('change', () => validate());

  const close = (shown) => {
    const state = rowStates.get(row);
    drawRowDisplay(row, shown ?? state.entry, state.overlapping, state.day);
    focusFirst(row.querySelector('[data-role="editar"]'), 'tiempo-fecha');
  };

  cancel.addEventListener('click', () => close());

  // Enter saves, Escape cancels, from any field of the editor.
  row.addEventListener('keydown', (event) => {
    if (!row.classList.contains('editing')) return;
    if (event.key === 'Escape' && !cancel.disabled) {
      event.preventDefault();
      close();
    } else if (event.key === 'Enter' && event.target.matches('input, select') && !save.disabled) {
      event.preventDefault();
      save.click();
    }
  });

  save.addEventListener('click', async () => {
    const minutes = field.minutes();
    if (!select.value || minutes === null || save.disabled) return;
    const taskCode = taskPicker.value();
    const activityCode = activityPicker.value();
    if (taskCode === undefined || activityCode === undefined) return;
    save.disabled = true;
    cancel.disabled = true;
    setButtonText(save, 'Guardando…');
    hideAlert(alert);
    const matterId = select.value;
    const { error } = await backend.saveTimeEntry({
      p_entry_id: entry.id,
      p_matter_id: matterId,
      p_work_date: day,
      p_duration_minutes: minutes,
      p_description: description.value,
      p_is_billable: billable.checked,
      p_started_at: entry.startedAt,
      p_ended_at: entry.endedAt,
    });
    if (!isContextCurrent(context)) return;
    // The codes go once the entry itself is saved; a second try saves both again.
    const codesChanged = pickers.some((picker) => picker.changed());
    const failure =
      error ??
      (codesChanged
        ? (await backend.setTimeEntryCodes(entry.id, taskCode ?? '', activityCode ?? '')).error
        : null);
    if (!isContextCurrent(context)) return;
    if (failure) {
      showAlert(alert, failure);
      save.disabled = false;
      cancel.disabled = false;
      setButtonText(save, 'Guardar');
      duration.focus();
      return;
    }
    // Saved: the row shows what was saved until the list is read again.
    const matter = choices.find((choice) => choice.id === matterId);
    close({
      ...entry,
      matterId,
      matterCode: matter?.code ?? entry.matterCode,
      matterName: matter?.name ?? entry.matterName,
      clientName: matter?.clientName ?? entry.clientName,
      durationMinutes: minutes,
      description: description.value,
      isBillable: billable.checked,
      taskCode,
      activityCode,
    });
    await refreshAfterChange(context, SAVED_NOT_REFRESHED_TEXT);
  });

  (select.value ? duration : select).focus();
}

// ---------------------------------------------------------------- new entries

// A span picked on the timeline: the next new entry of that day carries its
// start and end. The form shows it with a way to remove it; a duration typed
// over the block's makes the entry one by hand. Cleared once saved, on a
// change of account or day.
let pendingSpan = null;

function setPendingSpan(span) {
  pendingSpan = span;
  setText(
    'tiempo-franja-texto',
    span
      ? `Franja de la línea de tiempo: ${clockTime(span.startedAt)}\u2013${clockTime(span.endedAt)}`
      : '',
  );
  setHidden('tiempo-franja', !span);
}

/** Fills the new-entry form from the timeline and focuses the matter selector. */
export function prefillEntry({ minutes, description, startedAt = null, endedAt = null }) {
  if (drawnDay === null) return;
  byId('tiempo-duracion').value = String(minutes);
  byId('tiempo-descripcion').value = description ?? '';
  setPendingSpan(startedAt && endedAt ? { day: drawnDay, minutes, startedAt, endedAt } : null);
  byId('tiempo-duracion').dispatchEvent(new Event('input'));
  validateEntryForm();
  focusFirst('tiempo-asunto');
}

// The duration field changed: a span stays only with the block's duration.
function keepSpanFor(minutes) {
  if (pendingSpan && minutes !== pendingSpan.minutes) setPendingSpan(null);
}

export async function recordTime() {
  const alert = byId('tiempo-error');
  const context = takeMembershipContext();
  const day = drawnDay;
  const matterId = byId('tiempo-asunto').value;
  const minutes = parseDuration(byId('tiempo-duracion').value);
  if (!matterId || minutes === null || day === null || savingNewEntry()) return;
  hideAlert(alert);

  const span = pendingSpan?.day === day ? pendingSpan : null;
  const button = byId('tiempo-guardar');
  savingFor = context;
  button.disabled = true;
  button.textContent = 'Guardando…';
  let answer;
  try {
    answer = await backend.saveTimeEntry({
      p_entry_id: null,
      p_matter_id: matterId,
      p_work_date: day,
      p_duration_minutes: minutes,
      p_description: byId('tiempo-descripcion').value,
      p_is_billable: byId('tiempo-facturable').checked,
      p_started_at: span?.startedAt ?? null,
      p_ended_at: span?.endedAt ?? null,
    });
  } finally {
    if (savingFor === context) savingFor = null;
  }
  // A late answer for an account that has signed out touches nothing of the next one.
  if (!isContextCurrent(context)) return;
  button.textContent = 'Guardar';
  if (answer.error) {
    validateEntryForm();
    showAlert(alert, answer.error);
    byId('tiempo-duracion').focus();
    return;
  }
  byId('tiempo-form').reset();
  if (pendingSpan === span) setPendingSpan(null);
  validateEntryForm();
  byId('tiempo-asunto').focus();
  await refreshAfterChange(context, SAVED_NOT_REFRESHED_TEXT);
}

// ---------------------------------------------------------------- wiring

function stepDay(nextDay) {
  // An entry editor holds typing that a step would throw away: ask first.
  const open = byId('tiempo-list').querySelector('li.editing');
  if (open) {
    showAlert('tiempo-error', EDITING_OPEN_TEXT);
    open.querySelector('input, select')?.focus();
    return Promise.resolve(false);
  }
  viewedDay = nextDay;
  return refreshDay();
}

// Another screen opens the tab on `day`: it is drawn when the tab shows. An entry being
// edited keeps its day on screen, as a step would.
export function showDay(day) {
  if (byId('tiempo-list').querySelector('li.editing')) {
    showAlert('tiempo-error', EDITING_OPEN_TEXT);
    return false;
  }
  viewedDay = day;
  return true;
}

export function wireDayView() {
  byId('tiempo-dia-anterior').addEventListener('click', () => stepDay(shiftDay(viewedDay, -1)));
  byId('tiempo-dia-siguiente').addEventListener('click', () => stepDay(shiftDay(viewedDay, 1)));
  byId('tiempo-ir-a-hoy').addEventListener('click', async () => {
    if (await stepDay(todayKey())) focusFirst('tiempo-fecha');
  });

  const form = byId('tiempo-form');
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    // Enter in a field submits too; recordTime runs one save at a time.
    recordTime();
  });
  newEntryDuration = wireDurationField(byId('tiempo-duracion'), byId('tiempo-duracion-preview'), {
    invalidText: DURATION_HINT,
  });
  byId('tiempo-duracion').addEventListener('input', () => {
    keepSpanFor(parseDuration(byId('tiempo-duracion').value));
    validateEntryForm();
  });
  byId('tiempo-franja-quitar').addEventListener('click', () => {
    setPendingSpan(null);
    focusFirst('tiempo-duracion');
  });
  byId('tiempo-asunto').addEventListener('change', validateEntryForm);
  byId('tiempo-recientes').addEventListener('click', (event) => {
    const chip = event.target.closest('[data-matter-id]');
    if (!chip) return;
    byId('tiempo-asunto').value = chip.dataset.matterId;
    validateEntryForm();
  });
  validateEntryForm();
}

// The tab as it is at load: today, nothing drawn, no notice, no button that
// could still send the previous account's entries, no save of theirs waited for.
export function resetDayView() {
  resetViewedDay();
  refreshSequence += 1;
  drawnMatters = [];
  drawnCodes = null;
  drawnDay = null;
  savingFor = null;
  if (byId('tiempo-franja')) setPendingSpan(null);
  setText('tiempo-fecha', 'Hoy');
  setText('tiempo-total-facturado', '');
  setHidden('tiempo-ir-a-hoy', true);
  setHidden('tiempo-sin-registros', true);
  setHidden('tiempo-sin-asuntos', true);
  const send = byId('tiempo-enviar-button');
  if (send) {
    send.onclick = null;
    send.disabled = false;
    send.textContent = 'Enviar a revisión';
    setHidden(send, true);
  }
  const save = byId('tiempo-guardar');
  if (save) save.textContent = 'Guardar';
  if (byId('tiempo-duracion')) validateEntryForm();
}

export const entriesScreen = {
  wire: wireDayView,
  afterSignIn: refreshDay,
  reset: resetDayView,
  onShowTab: (name) => (name === 'tiempo' ? refreshDay() : undefined),
};

// The "Tiempo" tab: the member's time entries of one day, with totals,
// overlaps, a form to record time by hand, edit and delete in place for the
// entries that are still the member's to change, and submission for review.
import * as backend from './backend.js';
import { isContextCurrent, registerFeature, takeMembershipContext } from './account.js';
import { clientDisplayName, escapeMarkup, matterLabel } from './display-text.js';
import { billedText, billedTotalText } from './billing.js';
import { byId, hideAlert, setHidden, setText, showAlert } from './dom.js';
import {
  findOverlaps,
  formatDuration,
  parseDuration,
  shiftDay,
  sumDurations,
  todayKey,
} from './durations.js';

export const ARM_TIMEOUT_MS = 4000;
export const RECENT_MATTERS = 5;
export const RECENT_ENTRIES = 40;

const NO_MEMBERSHIP_TEXT =
  'No se pudo cargar tu información de firma. Intenta cerrar sesión y volver a entrar.';
const DURATION_HINT = 'Escribe la duración, p. ej. 1:30 o 90';
const INVALID_DURATION_TEXT = 'Duración no válida';
const NOTHING_DELETED_TEXT = 'Solo se puede borrar un registro en borrador.';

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
    billedMinutes: Number.isFinite(row.billed_minutes) ? row.billed_minutes : 0,
    description: row.description ?? null,
    isBillable: row.is_billable === true,
    status: row.status,
    startedAt: row.started_at ?? null,
    endedAt: row.ended_at ?? null,
    editable: EDITABLE_STATUSES.has(row.status),
  };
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

export async function refreshDay() {
  const context = takeMembershipContext();
  if (!context.membership) return;
  const sequence = ++refreshSequence;
  const day = viewedDay;
  const alert = byId('tiempo-error');

  const membershipId = context.membership;
  if (!isContextCurrent(context)) return;
  if (!membershipId) {
    showAlert(alert, NO_MEMBERSHIP_TEXT);
    return;
  }

  let matters;
  let recent;
  let entries;
  try {
    [matters, recent, entries] = await Promise.all([
      loadActiveMatters(),
      loadRecentMatters(membershipId),
      loadDayEntries(membershipId, day),
    ]);
  } catch (failure) {
    if (isContextCurrent(context) && sequence === refreshSequence) showAlert(alert, failure);
    return;
  }
  if (!isContextCurrent(context)) return;
  if (sequence !== refreshSequence || day !== viewedDay) return;

  hideAlert(alert);
  drawnMatters = matters;
  drawnDay = day;
  drawDayLabel(day);
  drawTotals(entries);
  drawEntryForm(matters, recent);
  drawList(entries, day);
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
  byId('tiempo-fecha').textContent = isToday ? 'Hoy' : dayLabel(day);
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
  const billed = entries.reduce((sum, entry) => sum + entry.billedMinutes, 0);
  setText('tiempo-total-facturado', billedTotalText(billed));
}

function matterOption(matter) {
  const label = matterLabel(matter.code, matter.name, matter.clientName);
  return `<option value="${escapeMarkup(matter.id)}">${escapeMarkup(label)}</option>`;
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
    markup += `<optgroup label="Recientes">${recent.map(matterOption).join('')}</optgroup>`;
  }
  markup += matters
    .filter((matter) => !recentIds.has(matter.id))
    .map(matterOption)
    .join('');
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

export function validateEntryForm() {
  const minutes = parseDuration(byId('tiempo-duracion').value);
  byId('tiempo-duracion-preview').textContent =
    minutes === null ? DURATION_HINT : formatDuration(minutes);
  byId('tiempo-guardar').disabled = !(byId('tiempo-asunto').value && minutes !== null);
}

function drawList(entries, day) {
  const list = byId('tiempo-list');
  list.replaceChildren();
  setHidden(byId('tiempo-sin-registros'), entries.length > 0);
  const overlaps = findOverlaps(entries);
  for (const entry of entries) {
    list.append(renderEntryRow(entry, overlaps.has(entry.id), day));
  }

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
    await refreshDay();
  };
}

// ---------------------------------------------------------------- one row

function badge(text, tone) {
  return `<span class="badge badge-${tone}">${escapeMarkup(text)}</span>`;
}

function statusBadge(status) {
  if (status === 'draft') return '';
  const known = Object.hasOwn(statusLabels, status) ? statusLabels[status] : null;
  // A status this page does not know yet is shown as the backend names it.
  return known ? badge(known.text, known.tone) : badge(String(status ?? ''), 'neutral');
}

export function renderEntryRow(entry, overlapping, day = viewedDay) {
  const row = document.createElement('li');
  row.className = 'entry-row';
  row.dataset.entryId = String(entry.id);
  drawRowDisplay(row, entry, overlapping, day);
  return row;
}

function drawRowDisplay(row, entry, overlapping, day) {
  const description =
    typeof entry.description === 'string' && entry.description !== ''
      ? `<p class="entry-description">${escapeMarkup(entry.description)}</p>`
      : '';
  const actions = entry.editable
    ? `<div class="entry-actions">
        <button type="button" class="button-secondary button-small" data-role="editar">Editar</button>
        <button type="button" class="button-secondary button-small" data-role="borrar">Borrar</button>
      </div>`
    : '';
  row.classList.remove('editing');
  row.innerHTML = `
    <p class="alert alert-error hidden" role="alert" data-role="error"></p>
    <div class="entry-main">
      <div class="entry-info">
        <div class="entry-line">
          <strong class="entry-duration">${escapeMarkup(formatDuration(entry.durationMinutes))}</strong>
          ${entry.isBillable ? `<span class="entry-billed">${escapeMarkup(billedText(entry.billedMinutes))}</span>` : ''}
          <span class="entry-matter">${escapeMarkup(`${entry.matterCode} \u00b7 ${entry.clientName}`)}</span>
          ${entry.isBillable ? '' : badge('No facturable', 'neutral')}
          ${statusBadge(entry.status)}
          ${overlapping ? badge('Se solapa con otro registro', 'devuelto') : ''}
        </div>
        ${description}
      </div>
      ${actions}
    </div>`;
  if (!entry.editable) return;

  const context = takeMembershipContext();
  const alert = row.querySelector('[data-role="error"]');
  const editButton = row.querySelector('[data-role="editar"]');
  const deleteButton = row.querySelector('[data-role="borrar"]');
  let armTimer = null;

  const disarm = () => {
    clearTimeout(armTimer);
    armTimer = null;
    deleteButton.textContent = 'Borrar';
  };
  const restore = () => {
    editButton.disabled = false;
    deleteButton.disabled = false;
    disarm();
  };

  deleteButton.addEventListener('click', async () => {
    if (armTimer === null) {
      deleteButton.textContent = '¿Seguro?';
      armTimer = setTimeout(disarm, ARM_TIMEOUT_MS);
      return;
    }
    clearTimeout(armTimer);
    editButton.disabled = true;
    deleteButton.disabled = true;
    deleteButton.textContent = 'Borrando…';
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
    await refreshDay();
  });

  editButton.addEventListener('click', () => {
    disarm();
    openEntryEditor(row, entry, overlapping, day);
  });
}

export function openEntryEditor(row, entry, overlapping, day = viewedDay) {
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
  const options = choices
    .map((matter) => {
      const selected = matter.id === entry.matterId ? ' selected' : '';
      const label = matterLabel(matter.code, matter.name, matter.clientName);
      return `<option value="${escapeMarkup(matter.id)}"${selected}>${escapeMarkup(label)}</option>`;
    })
    .join('');

  row.classList.add('editing');
  row.innerHTML = `
    <p class="alert alert-error hidden" role="alert" data-role="error"></p>
    <div class="field">
      <label>Asunto <select data-role="edit-asunto">${options}</select></label>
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
    <div class="form-actions form-actions-split">
      <label class="checkbox-label"><input type="checkbox" data-role="edit-facturable"${entry.isBillable ? ' checked' : ''} /> Facturable</label>
      <div class="entry-actions">
        <button type="button" class="button-secondary" data-role="edit-cancelar">Cancelar</button>
        <button type="button" class="button-primary" data-role="edit-guardar">Guardar</button>
      </div>
    </div>`;

  const part = (role) => row.querySelector(`[data-role="${role}"]`);
  const alert = part('error');
  const select = part('edit-asunto');
  const duration = part('edit-duracion');
  const preview = part('edit-duracion-preview');
  const description = part('edit-descripcion');
  const billable = part('edit-facturable');
  const cancel = part('edit-cancelar');
  const save = part('edit-guardar');
  const context = takeMembershipContext();

  const validate = () => {
    const minutes = parseDuration(duration.value);
    preview.textContent = minutes === null ? INVALID_DURATION_TEXT : formatDuration(minutes);
    save.disabled = !(select.value && minutes !== null);
  };
  duration.addEventListener('input', validate);
  select.addEventListener('change', validate);
  validate();

  cancel.addEventListener('click', () => drawRowDisplay(row, entry, overlapping, day));

  save.addEventListener('click', async () => {
    const minutes = parseDuration(duration.value);
    if (!select.value || minutes === null) return;
    save.disabled = true;
    cancel.disabled = true;
    save.textContent = 'Guardando…';
    hideAlert(alert);
    const { error } = await backend.saveTimeEntry({
      p_entry_id: entry.id,
      p_matter_id: select.value,
      p_work_date: day,
      p_duration_minutes: minutes,
      p_description: description.value,
      p_is_billable: billable.checked,
      p_started_at: entry.startedAt,
      p_ended_at: entry.endedAt,
    });
    if (!isContextCurrent(context)) return;
    if (error) {
      showAlert(alert, error);
      save.disabled = false;
      cancel.disabled = false;
      save.textContent = 'Guardar';
      return;
    }
    await refreshDay();
  });
}

// ---------------------------------------------------------------- new entries

export async function recordTime() {
  const alert = byId('tiempo-error');
  hideAlert(alert);
  const context = takeMembershipContext();
  const day = drawnDay;
  const matterId = byId('tiempo-asunto').value;
  const minutes = parseDuration(byId('tiempo-duracion').value);
  if (!matterId || minutes === null || day === null) return;

  const button = byId('tiempo-guardar');
  button.disabled = true;
  button.textContent = 'Guardando…';
  const { error } = await backend.saveTimeEntry({
    p_entry_id: null,
    p_matter_id: matterId,
    p_work_date: day,
    p_duration_minutes: minutes,
    p_description: byId('tiempo-descripcion').value,
    p_is_billable: byId('tiempo-facturable').checked,
    p_started_at: null,
    p_ended_at: null,
  });
  button.textContent = 'Guardar';
  validateEntryForm();
  // A late answer for an account that has signed out touches nothing of the next one.
  if (!isContextCurrent(context)) return;
  if (error) {
    showAlert(alert, error);
    return;
  }
  byId('tiempo-form').reset();
  validateEntryForm();
  await refreshDay();
}

// ---------------------------------------------------------------- wiring

function stepDay(nextDay) {
  viewedDay = nextDay;
  return refreshDay();
}

export function wireDayView() {
  byId('tiempo-dia-anterior').addEventListener('click', () => stepDay(shiftDay(viewedDay, -1)));
  byId('tiempo-dia-siguiente').addEventListener('click', () => stepDay(shiftDay(viewedDay, 1)));
  byId('tiempo-ir-a-hoy').addEventListener('click', () => stepDay(todayKey()));

  const form = byId('tiempo-form');
  let saving = false;
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    // Enter in a field submits too; one save at a time.
    if (saving) return;
    saving = true;
    try {
      await recordTime();
    } finally {
      saving = false;
    }
  });
  byId('tiempo-duracion').addEventListener('input', validateEntryForm);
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
// could still send the previous account's entries.
export function resetDayView() {
  resetViewedDay();
  refreshSequence += 1;
  drawnMatters = [];
  drawnDay = null;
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

registerFeature({
  wire: wireDayView,
  afterSignIn: refreshDay,
  reset: resetDayView,
  onShowTab: (name) => (name === 'tiempo' ? refreshDay() : undefined),
});

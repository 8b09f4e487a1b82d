// The "Revisión" tab: the entries sent for review that the signed-in reviewer (an
// administrator, or the responsible of a matter) reviews, grouped by matter, with the
// actions approve, return with a reason, and adjust what an entry bills. Shown only to
// reviewers; every step is guarded by the membership context, as the other tabs are.
import * as backend from '../shared/backend.js';
import { isContextCurrent, takeMembershipContext } from '../shared/account.js';
import { armButton } from '../shared/armed-button.js';
import { billedText } from '../shared/billing.js';
import { escapeMarkup } from '../shared/display-text.js';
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
import { formatDuration, todayKey } from '../shared/durations.js';
import { codesText, createEntryCodePickers, loadUtbmsCodes } from '../shared/utbms-picker.js';
import {
  filterChoices,
  groupForReview,
  parseBilledDuration,
  periodRange,
  reviewTabLabel,
  toReviewEntry,
  totalsText,
} from './review-groups.js';

// Entries drawn at most; the oldest come first, so what waits longest is never left out.
export const REVIEW_LIMIT = 500;
export const REASON_MAX = 500;
const RETURN_REASON_TEXT = 'Escribe el motivo de la devolución (hasta 500 caracteres).';
const ADJUST_REASON_TEXT = 'Escribe el motivo del ajuste (hasta 500 caracteres).';
const BILLED_HINT = 'Escribe lo que se factura, p. ej. 1:30, 90 o 0';
export const DONE_NOT_REFRESHED_TEXT = 'Hecho, pero no se pudo actualizar la lista.';

const DATE_FORMAT = new Intl.DateTimeFormat('es-CO', {
  weekday: 'short',
  day: 'numeric',
  month: 'short',
  timeZone: 'UTC',
});
const DATE_WITH_YEAR_FORMAT = new Intl.DateTimeFormat('es-CO', {
  weekday: 'short',
  day: 'numeric',
  month: 'short',
  year: 'numeric',
  timeZone: 'UTC',
});

// ---------------------------------------------------------------- state

let isAdmin = false;
let isReviewer = false;
// The account the reviewer status was decided for.
let decidedFor = null;
let refreshSequence = 0;
let loaded = [];
// The UTBMS codes an adjustment offers; null while they could not be read.
let codes = null;
const selected = new Set();
// The entries the open return form acts on, and the account they belong to.
let returning = null;
// One review action at a time.
let busy = false;

export function reviewState() {
  return { isReviewer, selected: [...selected], loaded: loaded.map((entry) => entry.id) };
}

function filterOf(context) {
  return { excludeMembershipId: isAdmin ? null : context.membership };
}

// The year is written only when it is not this one.
export function dateLabel(day, today = todayKey()) {
  const [year, month, date] = day.split('-').map(Number);
  const format = day.slice(0, 4) === today.slice(0, 4) ? DATE_FORMAT : DATE_WITH_YEAR_FORMAT;
  return format.format(new Date(Date.UTC(year, month - 1, date, 12)));
}

// ---------------------------------------------------------------- who reviews

async function decideReviewer(context) {
  if (isAdmin) return true;
  const { data, error } = await backend.fetchResponsibleMatter(context.membership);
  if (error) throw error;
  return Array.isArray(data) && data.length > 0;
}

function showTabButton(shown) {
  setHidden('tab-revision', !shown);
}

export async function afterSignIn() {
  const context = takeMembershipContext();
  if (!context.membership) return false;
  let reviews;
  try {
    reviews = await decideReviewer(context);
  } catch {
    // The tab stays hidden; the next sign-in asks again.
    reviews = false;
  }
  if (!isContextCurrent(context)) return false;
  isReviewer = reviews;
  decidedFor = context;
  showTabButton(reviews);
  if (!reviews) return false;
  return refreshReview();
}

// ---------------------------------------------------------------- reading

// Resolves to true once the list is drawn; false when the read failed (the failure is in
// the tab's alert), when it was overtaken, or after a change of account.
export async function refreshReview() {
  const context = takeMembershipContext();
  if (!context.membership || !isReviewer || !isContextCurrent(decidedFor)) return false;
  const sequence = ++refreshSequence;
  const base = filterOf(context);
  const [list, count, codeSets] = await Promise.all([
    backend.fetchReviewEntries(
      { ...base, ...periodRange(byId('revision-periodo').value) },
      REVIEW_LIMIT,
    ),
    backend.countReviewEntries(base),
    loadUtbmsCodes().catch(() => null),
  ]);
  if (!isContextCurrent(context) || sequence !== refreshSequence) return false;
  const failure = list.error ?? count.error;
  if (failure) {
    showAlert('revision-error', failure);
    return false;
  }
  hideAlert('revision-error');
  codes = codeSets;
  loaded = (list.data ?? []).map(toReviewEntry);
  const present = new Set(loaded.map((entry) => entry.id));
  for (const id of [...selected]) if (!present.has(id)) selected.delete(id);
  setText('tab-revision', reviewTabLabel(count.data));
  const limited = loaded.length >= REVIEW_LIMIT;
  setText(
    'revision-limite',
    limited ? `Se muestran los ${REVIEW_LIMIT} registros más antiguos del periodo.` : '',
  );
  setHidden('revision-limite', !limited);
  drawReview();
  return true;
}

// After an action the backend took, the list is read again; when that read fails the
// user is told the action itself is done.
async function refreshAfterAction(context) {
  const drawn = await refreshReview();
  if (!drawn && isContextCurrent(context)) showAlert('revision-error', DONE_NOT_REFRESHED_TEXT);
}

// ---------------------------------------------------------------- drawing

function fillFilter(select, choices, allText) {
  const kept = select.value;
  select.innerHTML = `<option value="">${escapeMarkup(allText)}</option>${choices
    .map((c) => `<option value="${escapeMarkup(c.id)}">${escapeMarkup(c.label)}</option>`)
    .join('')}`;
  select.value = choices.some((c) => c.id === kept) ? kept : '';
}

function visibleEntries() {
  const matterId = byId('revision-asunto').value;
  const authorId = byId('revision-autor').value;
  return loaded.filter(
    (entry) =>
      (!matterId || entry.matterId === matterId) && (!authorId || entry.authorId === authorId),
  );
}

export function drawReview() {
  const choices = filterChoices(loaded);
  fillFilter(byId('revision-asunto'), choices.matters, 'Todos los asuntos');
  fillFilter(byId('revision-autor'), choices.authors, 'Todas las personas');
  const groups = groupForReview(loaded, {
    matterId: byId('revision-asunto').value,
    authorId: byId('revision-autor').value,
  });
  const list = byId('revision-list');
  list.replaceChildren(...groups.map(renderGroup));
  setHidden('revision-vacio', groups.length > 0);
  // Only what is on display stays selected: a filter never approves what it hides.
  const shown = new Set(visibleEntries().map((entry) => entry.id));
  for (const id of [...selected]) if (!shown.has(id)) selected.delete(id);
  updateSelection();
}

function updateSelection() {
  const n = selected.size;
  setText('revision-seleccion', n === 1 ? '1 seleccionado' : `${n} seleccionados`);
  byId('revision-aprobar').disabled = busy || n === 0;
  byId('revision-devolver').disabled = busy || n === 0;
  for (const box of byId('revision-list').querySelectorAll('[data-role="seleccionar"]')) {
    box.checked = selected.has(box.closest('[data-entry-id]').dataset.entryId);
  }
}

function renderGroup(group) {
  const section = document.createElement('section');
  section.className = 'card review-group';
  section.dataset.matterId = group.matterId;
  const ids = group.authors.flatMap((author) => author.entries.map((entry) => entry.id));
  const label = escapeMarkup(group.label);
  section.innerHTML = `
    <header class="review-group-header">
      <div>
        <h3 class="review-group-title">${label}</h3>
        <p class="review-group-totals" data-role="totales">${escapeMarkup(totalsText(group))}</p>
      </div>
      <button type="button" class="button-secondary button-small" data-role="aprobar-asunto" data-subject="${label}" aria-label="Aprobar todo: ${label}">Aprobar todo</button>
    </header>`;
  for (const author of group.authors) {
    const heading = document.createElement('h4');
    heading.className = 'review-author';
    heading.textContent = author.name;
    const rows = document.createElement('ul');
    rows.className = 'entry-list';
    rows.append(...author.entries.map(renderEntry));
    section.append(heading, rows);
  }
  const approveAll = section.querySelector('[data-role="aprobar-asunto"]');
  approveAll.disabled = busy;
  armButton(approveAll, {
    restText: 'Aprobar todo',
    armedText: '¿Seguro?',
    onConfirm: () => approve(ids, approveAll, 'Aprobar todo'),
  });
  return section;
}

function subjectOf(entry) {
  return `${dateLabel(entry.workDate)}, ${entry.authorName}, ${formatDuration(entry.durationMinutes)}`;
}

export function renderEntry(entry) {
  const row = document.createElement('li');
  row.className = 'entry-row review-row';
  row.dataset.entryId = entry.id;
  drawEntryDisplay(row, entry);
  return row;
}

function drawEntryDisplay(row, entry) {
  const subject = escapeMarkup(subjectOf(entry));
  row.classList.remove('editing');
  row.innerHTML = `
    <div class="entry-main">
      <input type="checkbox" data-role="seleccionar" aria-label="Seleccionar: ${subject}"${selected.has(entry.id) ? ' checked' : ''} />
      <div class="entry-info">
        <div class="entry-line">
          <span class="entry-date">${escapeMarkup(dateLabel(entry.workDate))}</span>
          <span class="entry-author">${escapeMarkup(entry.authorName)}</span>
          <strong class="entry-duration">${escapeMarkup(formatDuration(entry.durationMinutes))}</strong>
          <span class="entry-billed" data-role="facturado">${escapeMarkup(billedText(entry.billedMinutes))}</span>
          ${codesText(entry.taskCode, entry.activityCode) ? `<span class="entry-codes" data-role="codigos" title="Códigos UTBMS">${escapeMarkup(codesText(entry.taskCode, entry.activityCode))}</span>` : ''}
          ${entry.isBillable ? '' : '<span class="badge badge-neutral">No facturable</span>'}
        </div>
        ${entry.description ? `<p class="entry-description">${escapeMarkup(entry.description)}</p>` : ''}
        ${entry.adjustmentReason !== null ? `<p class="entry-review-note">${escapeMarkup(`Ajustado: ${entry.adjustmentReason}`)}</p>` : ''}
      </div>
      <div class="entry-actions">
        <button type="button" class="button-secondary button-small" data-role="ajustar" data-subject="${subject}" aria-label="Ajustar…: ${subject}">Ajustar…</button>
      </div>
    </div>`;
  row.querySelector('[data-role="seleccionar"]').addEventListener('change', (event) => {
    if (event.target.checked) selected.add(entry.id);
    else selected.delete(entry.id);
    updateSelection();
  });
  row
    .querySelector('[data-role="ajustar"]')
    .addEventListener('click', () => openAdjuster(row, entry));
}

// ---------------------------------------------------------------- approving

function setBusy(value) {
  busy = value;
  for (const button of byId('revision-list').querySelectorAll('[data-role="aprobar-asunto"]')) {
    button.disabled = value;
  }
  updateSelection();
}

async function approve(ids, button, restText) {
  const context = takeMembershipContext();
  if (busy || ids.length === 0 || !isContextCurrent(context)) return;
  hideAlert('revision-error');
  setBusy(true);
  setButtonText(button, 'Aprobando…');
  const { error } = await backend.approveTimeEntries(ids);
  if (!isContextCurrent(context)) return;
  setBusy(false);
  setButtonText(button, restText);
  if (error) {
    showAlert('revision-error', error);
    return;
  }
  for (const id of ids) selected.delete(id);
  await refreshAfterAction(context);
}

// ---------------------------------------------------------------- returning

function validateReturn() {
  const reason = byId('revision-motivo').value.trim();
  byId('revision-devolver-confirmar').disabled =
    busy || reason.length === 0 || reason.length > REASON_MAX;
}

function openReturnForm() {
  if (busy || selected.size === 0) return;
  returning = { ids: [...selected], context: takeMembershipContext() };
  setHidden('revision-devolver-form', false);
  validateReturn();
  byId('revision-motivo').focus();
}

function closeReturnForm() {
  returning = null;
  byId('revision-devolver-form').reset();
  setHidden('revision-devolver-form', true);
  setButtonText('revision-devolver-confirmar', 'Devolver');
}

export async function confirmReturn() {
  const step = returning;
  const reason = byId('revision-motivo').value.trim();
  if (!step || busy || !isContextCurrent(step.context)) return;
  if (reason.length === 0 || reason.length > REASON_MAX) {
    showAlert('revision-error', RETURN_REASON_TEXT);
    return;
  }
  const button = byId('revision-devolver-confirmar');
  hideAlert('revision-error');
  setBusy(true);
  button.disabled = true;
  byId('revision-devolver-cancelar').disabled = true;
  setButtonText(button, 'Devolviendo…');
  const { error } = await backend.returnTimeEntries(step.ids, reason);
  if (!isContextCurrent(step.context)) return;
  setBusy(false);
  byId('revision-devolver-cancelar').disabled = false;
  setButtonText(button, 'Devolver');
  if (error) {
    validateReturn();
    showAlert('revision-error', error);
    return;
  }
  for (const id of step.ids) selected.delete(id);
  closeReturnForm();
  await refreshAfterAction(step.context);
}

// ---------------------------------------------------------------- adjusting

function openAdjuster(row, entry) {
  const subject = escapeMarkup(subjectOf(entry));
  row.classList.add('editing');
  row.innerHTML = `
    <div class="field-row">
      <div class="field field-narrow">
        <label>A facturar <input type="text" data-role="ajuste-facturar" autocomplete="off" value="${escapeMarkup(String(entry.billedMinutes))}" /></label>
        <p class="field-help" data-role="ajuste-facturar-preview"></p>
      </div>
      <div class="field field-wide">
        <label>Descripción <input type="text" data-role="ajuste-descripcion" value="${escapeMarkup(entry.description)}" /></label>
      </div>
    </div>
    <div class="field-row" data-role="ajuste-codigos"></div>
    <div class="field">
      <label>Motivo del ajuste <input type="text" data-role="ajuste-motivo" maxlength="${REASON_MAX}" /></label>
      <p class="field-help">Hace falta si cambias lo que se factura o la descripción.</p>
    </div>
    <div class="form-actions">
      <button type="button" class="button-secondary" data-role="ajuste-cancelar" data-subject="${subject}" aria-label="Cancelar: ${subject}">Cancelar</button>
      <button type="button" class="button-primary" data-role="ajuste-guardar" data-subject="${subject}" aria-label="Guardar ajuste: ${subject}">Guardar ajuste</button>
    </div>`;
  const part = (name) => row.querySelector(`[data-role="${name}"]`);
  const billed = part('ajuste-facturar');
  const description = part('ajuste-descripcion');
  const reason = part('ajuste-motivo');
  const cancel = part('ajuste-cancelar');
  const save = part('ajuste-guardar');
  const preview = part('ajuste-facturar-preview');
  const context = takeMembershipContext();

  const pickers = createEntryCodePickers({
    prefix: 'ajuste',
    codes: codes,
    entry,
    container: part('ajuste-codigos'),
    onChange: () => validate(),
  });
  const [taskPicker, activityPicker] = pickers;

  const minutes = () => parseBilledDuration(billed.value);
  const codesChanged = () => pickers.some((picker) => picker.changed());
  // A change of what is billed or of the description is an adjustment and needs its
  // reason; codes alone are set without one.
  const needsReason = () =>
    minutes() !== entry.billedMinutes ||
    description.value.trim() !== entry.description.trim() ||
    !codesChanged();
  const validate = () => {
    const value = minutes();
    preview.textContent = value === null ? BILLED_HINT : billedText(value);
    const text = reason.value.trim();
    save.disabled =
      value === null ||
      pickers.some((picker) => picker.value() === undefined) ||
      text.length > REASON_MAX ||
      (text.length === 0 && needsReason());
  };
  wireDurationField(billed, preview, { invalidText: BILLED_HINT, onChange: validate });
  reason.addEventListener('input', validate);
  description.addEventListener('input', validate);
  validate();

  const close = () => {
    drawEntryDisplay(row, entry);
    focusFirst(row.querySelector('[data-role="ajustar"]'));
  };
  cancel.addEventListener('click', close);
  row.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && row.classList.contains('editing') && !cancel.disabled) {
      event.preventDefault();
      close();
    }
  });

  save.addEventListener('click', async () => {
    const value = minutes();
    const text = reason.value.trim();
    if (value === null || save.disabled || (text.length === 0 && needsReason())) {
      if (text.length === 0) showAlert('revision-error', ADJUST_REASON_TEXT);
      return;
    }
    save.disabled = true;
    cancel.disabled = true;
    setButtonText(save, 'Guardando…');
    hideAlert('revision-error');
    // The codes first: a refusal there leaves the adjustment to be saved with them.
    let { error } = codesChanged()
      ? await backend.setTimeEntryCodes(
          entry.id,
          taskPicker.value() ?? '',
          activityPicker.value() ?? '',
        )
      : { error: null };
    if (!isContextCurrent(context)) return;
    if (!error && text.length > 0) {
      ({ error } = await backend.adjustTimeEntry({
        p_entry_id: entry.id,
        p_billed_minutes: value === entry.billedMinutes ? null : value,
        p_description:
          description.value.trim() === entry.description.trim() ? null : description.value,
        p_reason: text,
      }));
      if (!isContextCurrent(context)) return;
    }
    if (error) {
      showAlert('revision-error', error);
      cancel.disabled = false;
      setButtonText(save, 'Guardar ajuste');
      validate();
      return;
    }
    await refreshAfterAction(context);
  });

  billed.focus();
}

// ---------------------------------------------------------------- wiring

export function wireReview() {
  byId('revision-periodo').addEventListener('change', () => refreshReview());
  for (const id of ['revision-asunto', 'revision-autor']) {
    byId(id).addEventListener('change', () => drawReview());
  }
  const approveButton = byId('revision-aprobar');
  armButton(approveButton, {
    restText: 'Aprobar',
    armedText: '¿Seguro?',
    onConfirm: () => approve([...selected], approveButton, 'Aprobar'),
  });
  byId('revision-devolver').addEventListener('click', openReturnForm);
  byId('revision-motivo').addEventListener('input', validateReturn);
  byId('revision-devolver-cancelar').addEventListener('click', closeReturnForm);
  byId('revision-devolver-form').addEventListener('submit', (event) => {
    event.preventDefault();
    confirmReturn();
  });
}

function openView({ roles }) {
  isAdmin = roles.includes('firm_admin');
  // An administrator always reviews; a member's tab waits for the matters read.
  showTabButton(isAdmin);
}

// Nothing of the previous account stays: list, count, selection, open forms, the tab.
export function resetReview() {
  refreshSequence += 1;
  isAdmin = false;
  isReviewer = false;
  decidedFor = null;
  loaded = [];
  codes = null;
  selected.clear();
  busy = false;
  showTabButton(false);
  setText('tab-revision', reviewTabLabel(0));
  byId('revision-list')?.replaceChildren();
  setHidden('revision-vacio', true);
  setHidden('revision-limite', true);
  if (byId('revision-devolver-form')) closeReturnForm();
  setButtonText('revision-aprobar', 'Aprobar');
  if (byId('revision-aprobar')) updateSelection();
}

export const reviewScreen = {
  wire: wireReview,
  openView,
  afterSignIn,
  reset: resetReview,
  onShowTab: (name) => (name === 'revision' ? refreshReview() : undefined),
};

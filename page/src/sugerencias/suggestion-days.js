// The inbox by day: the pending cards grouped by work date, newest day first,
// each day under a heading with its hours, and the actions that take a day at
// once: "Unir en un registro" (the selected cards as one entry) and "Confirmar
// las de coincidencia alta" (every high-confidence card with what it shows).
// Every step keeps to the membership context it began in.
import { isContextCurrent } from '../shared/account.js';
import { armButton } from '../shared/armed-button.js';
import * as backend from '../shared/backend.js';
import { escapeMarkup, matterOptionsMarkup } from '../shared/display-text.js';
import { hideAlert, setButtonText, setHidden, showAlert } from '../shared/dom.js';
import { wireDurationField } from '../shared/duration-field.js';
import { parseDuration } from '../shared/durations.js';

export const JOIN_TEXT = 'Unir en un registro';
export const ARMED_TEXT = '¿Seguro? Clic de nuevo para confirmar';
export const highConfidenceText = (count) => `Confirmar las de coincidencia alta (${count})`;
const INVALID_DURATION_TEXT = 'Duración no válida';

const longDay = new Intl.DateTimeFormat('es-CO', {
  weekday: 'long',
  day: 'numeric',
  month: 'long',
  year: 'numeric',
  timeZone: 'UTC',
});

// "martes, 17 de marzo de 2026 · 7,5 h en 9 sugerencias"
export function dayHeadingText(workDate, minutes, count) {
  const date = /^\d{4}-\d{2}-\d{2}$/.test(workDate) ? new Date(`${workDate}T00:00:00Z`) : null;
  const day = date && !Number.isNaN(date.getTime()) ? longDay.format(date) : 'Sin fecha';
  const hours = (Math.round(minutes / 6) / 10).toFixed(1).replace('.', ',');
  return `${day} · ${hours} h en ${count} ${count === 1 ? 'sugerencia' : 'sugerencias'}`;
}

const cardsOf = (day) => [...day.querySelectorAll('.suggestion-card')];
const selectedOf = (day) =>
  cardsOf(day).filter((card) => card.querySelector('[data-role="seleccionar"]')?.checked);
const highOf = (day) => cardsOf(day).filter((card) => card.dataset.band === 'alta');

// Heading, counts and buttons after a card came or went; a day without cards goes.
export function updateDay(day) {
  const cards = cardsOf(day);
  if (cards.length === 0) {
    day.remove();
    return;
  }
  const minutes = cards.reduce((sum, card) => sum + (Number(card.dataset.minutes) || 0), 0);
  day.querySelector('[data-role="dia-titulo"]').textContent = dayHeadingText(
    day.dataset.workDate,
    minutes,
    cards.length,
  );
  const high = highOf(day).length;
  const highButton = day.querySelector('[data-role="confirmar-altas"]');
  if (!day.highArm?.isArmed() && !highButton.disabled)
    setButtonText(highButton, highConfidenceText(high));
  setHidden(highButton, high === 0);
  const join = day.querySelector('[data-role="unir"]');
  setHidden(join, selectedOf(day).length < 2);
  const form = day.querySelector('[data-role="unir-form"]');
  if (!form.classList.contains('hidden') && selectedOf(day).length < 2) setHidden(form, true);
}

// Cards by work date, newest day first; within a day in the order given.
export function renderDays(suggestions, renderCard, options) {
  const byDay = new Map();
  for (const suggestion of suggestions) {
    const key = typeof suggestion.work_date === 'string' ? suggestion.work_date : '';
    if (!byDay.has(key)) byDay.set(key, []);
    byDay.get(key).push(suggestion);
  }
  const keys = [...byDay.keys()].sort((a, b) => (a < b ? 1 : a > b ? -1 : 0));
  return keys.map((key) => {
    const day = renderDay(key, options);
    day
      .querySelector('[data-role="dia-tarjetas"]')
      .replaceChildren(...byDay.get(key).map(renderCard));
    updateDay(day);
    return day;
  });
}

function renderDay(workDate, { context, matters, busyCards }) {
  const day = document.createElement('li');
  day.className = 'suggestion-day';
  day.dataset.workDate = workDate;
  const safe = escapeMarkup(`dia-${workDate || 'sin-fecha'}`);
  day.innerHTML = `
    <div class="suggestion-day-header">
      <h3 class="suggestion-day-title" data-role="dia-titulo"></h3>
      <div class="suggestion-day-actions">
        <button type="button" class="button-secondary hidden" data-role="unir">${JOIN_TEXT}</button>
        <button type="button" class="button-secondary hidden" data-role="confirmar-altas"></button>
      </div>
    </div>
    <p class="alert alert-error hidden" role="alert" data-role="dia-error"></p>
    <div class="join-form hidden" data-role="unir-form">
      <p class="alert alert-error hidden" role="alert" data-role="unir-error"></p>
      <div class="field">
        <label for="${safe}-matter">Asunto</label>
        <select id="${safe}-matter" data-role="unir-asunto">
          <option value="">Elige un asunto</option>${matterOptionsMarkup(matters)}
        </select>
      </div>
      <div class="field-row">
        <div class="field field-narrow">
          <label for="${safe}-duracion">Duración</label>
          <input id="${safe}-duracion" type="text" data-role="unir-duracion" placeholder="1:30" autocomplete="off" />
          <p class="field-help" data-role="unir-duracion-preview"></p>
        </div>
        <div class="field field-wide">
          <label for="${safe}-descripcion">Descripción</label>
          <input id="${safe}-descripcion" type="text" data-role="unir-descripcion" />
        </div>
      </div>
      <div class="suggestion-footer">
        <label class="checkbox-label"><input type="checkbox" data-role="unir-facturable" checked /> Facturable</label>
        <div class="suggestion-actions">
          <button type="button" class="link-button" data-role="unir-cancelar">Cancelar</button>
          <button type="button" class="button-primary" data-role="unir-confirmar">Confirmar</button>
        </div>
      </div>
    </div>
    <ul class="suggestion-day-cards" data-role="dia-tarjetas"></ul>`;
  const part = (role) => day.querySelector(`[data-role="${role}"]`);

  day.addEventListener('change', (event) => {
    if (event.target.matches('[data-role="seleccionar"]')) updateDay(day);
  });

  // ------------------------------------------------ the selected cards as one entry
  const form = part('unir-form');
  const matter = part('unir-asunto');
  const duration = part('unir-duracion');
  const description = part('unir-descripcion');
  const billable = part('unir-facturable');
  const confirm = part('unir-confirmar');
  const cancel = part('unir-cancelar');
  const formAlert = part('unir-error');
  const validate = (minutes = parseDuration(duration.value)) => {
    confirm.disabled = !(matter.value && minutes !== null);
  };
  wireDurationField(duration, part('unir-duracion-preview'), {
    invalidText: INVALID_DURATION_TEXT,
    onChange: validate,
  });
  matter.addEventListener('change', () => validate());

  part('unir').addEventListener('click', () => {
    if (!isContextCurrent(context)) return;
    const values = selectedOf(day).map((card) => card.suggestion.values());
    matter.value = values.find((v) => v.matterId)?.matterId ?? '';
    const total = values.reduce((sum, v) => sum + (v.minutes ?? 0), 0);
    duration.value = total > 0 ? String(total) : '';
    duration.dispatchEvent(new Event('input'));
    description.value = values
      .map((v) => v.description.trim())
      .filter((text) => text !== '')
      .join(' ');
    billable.checked = values.every((v) => v.billable);
    hideAlert(formAlert);
    setHidden(form, false);
    validate();
    matter.focus();
  });
  cancel.addEventListener('click', () => setHidden(form, true));

  confirm.addEventListener('click', async () => {
    if (!isContextCurrent(context)) return;
    const cards = selectedOf(day);
    const minutes = parseDuration(duration.value);
    if (cards.length < 2 || !matter.value || minutes === null) return;
    hideAlert(formAlert);
    confirm.disabled = true;
    cancel.disabled = true;
    setButtonText(confirm, 'Confirmando…');
    for (const card of cards) busyCards.set(card.dataset.suggestionId, card);
    let error;
    try {
      ({ error } = await backend.confirmSuggestionsAsOne({
        p_suggestion_ids: cards.map((card) => card.dataset.suggestionId),
        p_matter_id: matter.value,
        p_minutes: minutes,
        p_description: description.value,
        p_is_billable: billable.checked,
      }));
    } finally {
      for (const card of cards) {
        if (busyCards.get(card.dataset.suggestionId) === card)
          busyCards.delete(card.dataset.suggestionId);
      }
    }
    if (!isContextCurrent(context)) return;
    confirm.disabled = false;
    cancel.disabled = false;
    setButtonText(confirm, 'Confirmar');
    if (error) {
      showAlert(formAlert, error);
      validate();
      return;
    }
    setHidden(form, true);
    for (const card of cards) card.suggestion.removeCard();
    setHidden('saved-notice', false);
    if (day.isConnected) updateDay(day);
  });

  // ------------------------------------------------ every high-confidence card
  const highButton = part('confirmar-altas');
  day.highArm = armButton(highButton, {
    restText: () => highConfidenceText(highOf(day).length),
    armedText: ARMED_TEXT,
    onConfirm: async () => {
      if (!isContextCurrent(context)) return;
      highButton.disabled = true;
      setButtonText(highButton, 'Confirmando…');
      hideAlert(part('dia-error'));
      // One at a time, in the order shown; a card that fails keeps its error
      // and the others go on.
      for (const card of highOf(day)) {
        if (!isContextCurrent(context)) return;
        await card.suggestion.confirm();
      }
      if (!isContextCurrent(context)) return;
      highButton.disabled = false;
      if (day.isConnected) updateDay(day);
      setButtonText(highButton, highConfidenceText(highOf(day).length));
    },
  });
  return day;
}

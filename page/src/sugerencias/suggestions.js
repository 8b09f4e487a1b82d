// The "Sugerencias" tab: the inbox of pending time-entry suggestions. Each
// card is confirmed into a draft entry or dismissed; nothing becomes recorded
// time without a confirmation. Every asynchronous step is guarded by the
// membership context so that a late answer never lands in another account.
import * as backend from '../shared/backend.js';
import { billedMinutes, billedText, matterIncrement } from '../shared/billing.js';
import { isContextCurrent, takeMembershipContext } from '../shared/account.js';
import { ARM_TIMEOUT_MS, armButton } from '../shared/armed-button.js';
import {
  errorText,
  escapeMarkup,
  matterLabel,
  matterOptionsMarkup,
} from '../shared/display-text.js';
import { byId, focusFirst, hideAlert, setButtonText, setHidden, showAlert } from '../shared/dom.js';
import { wireDurationField } from '../shared/duration-field.js';
import { parseDuration } from '../shared/durations.js';
import { uploadPendingSessions } from '../shared/upload.js';
import { attachRememberRule } from './member-rules.js';

export { ARM_TIMEOUT_MS };

export const DISMISS_ALL_TEXT = 'Descartar todas';
export const DISMISS_ALL_ARMED_TEXT = '¿Seguro? Clic de nuevo para confirmar';
export const ACCOUNT_CHANGED_TEXT = 'La cuenta cambió. Vuelve a revisar la jornada.';
const UNTITLED_TEXT = '(Evento sin título)';
const INVALID_DURATION_TEXT = 'Duración no válida';
const MATTERS_FAILED_PREFIX = 'No se pudieron cargar los asuntos: ';

export const matchReasonTexts = {
  keyword_dominio:
    'Coincide con el asunto por su contenido y con el cliente por el dominio del correo.',
  dominio: 'Coincide con el cliente por el dominio del correo.',
  keyword: 'Coincide con el asunto por su contenido.',
  cliente: 'Coincide con el cliente por su nombre.',
  ninguno: 'No pudimos deducir el asunto. Elígelo tú para confirmar.',
  regla: 'Coincide con una de tus reglas.',
};

export function matchReasonText(matchReason) {
  const via = matchReason && typeof matchReason === 'object' ? matchReason.via : undefined;
  // A personal rule names itself: "Coincide con tu regla «…»."
  if (via === 'regla' && typeof matchReason.detalle === 'string' && matchReason.detalle !== '')
    return matchReason.detalle;
  return Object.hasOwn(matchReasonTexts, via) ? matchReasonTexts[via] : matchReasonTexts.ninguno;
}

// Bands are closed at their lower bound; an absent or unreadable confidence
// falls in the lowest band.
export function confidenceBadge(confidence) {
  const value =
    confidence === null || confidence === undefined || confidence === '' ? NaN : Number(confidence);
  if (value >= 0.7) return { text: 'Coincidencia alta', band: 'alta' };
  if (value >= 0.4) return { text: 'Por revisar', band: 'revisar' };
  return { text: 'Elige el asunto', band: 'baja' };
}

function updateEmptyNotice() {
  const list = byId('sugerencias-list');
  setHidden('sugerencias-vacio', list ? list.children.length > 0 : false);
}

// ---------------------------------------------------------------- loading

export async function loadPendingSuggestions(context = takeMembershipContext()) {
  if (!context.membership) return [];
  const { data, error } = await backend.fetchPendingSuggestions(context.membership);
  if (error) throw error;
  return data ?? [];
}

// Never rejects: without matters the cards still show, with nothing to
// choose; `onFailure` hears why.
export async function loadSuggestionMatters({ onFailure = () => {} } = {}) {
  const { data, error } = await backend.fetchActiveMatters();
  if (error) {
    onFailure(error);
    return [];
  }
  return data ?? [];
}

// Every refresh takes a number; an older one that finishes after a newer one
// started never draws over it.
let refreshSequence = 0;
// Cards whose confirmation or dismissal is under way, by suggestion id. A
// refresh that still finds such a suggestion pending puts the same card back
// instead of a fresh, enabled one that could be confirmed a second time.
const busyCards = new Map();
// Suggestions confirmed or dismissed here, each with the count of settlements
// at that moment: a read begun before it may still list it as pending. Each is
// forgotten once a refresh begun after it has drawn.
const settledIds = new Map();
let settleCount = 0;

function settle(id) {
  settleCount += 1;
  settledIds.set(String(id), settleCount);
}

export async function refreshSuggestions() {
  const context = takeMembershipContext();
  if (!context.membership) return;
  const sequence = ++refreshSequence;
  const isLatest = () => sequence === refreshSequence;
  const settledAtStart = settleCount;
  const alert = byId('sugerencias-error');
  hideAlert(alert);

  let suggestions;
  try {
    suggestions = await loadPendingSuggestions(context);
  } catch (failure) {
    if (isLatest() && isContextCurrent(context)) showAlert(alert, failure);
    return;
  }
  if (!isContextCurrent(context) || !isLatest()) return;

  // Both loads come first and the list changes in one step: a refresh that is
  // overtaken while it loads the matters leaves the list as it was.
  let mattersFailure = null;
  const matters =
    suggestions.length > 0
      ? await loadSuggestionMatters({
          onFailure: (failure) => {
            mattersFailure = failure;
          },
        })
      : [];
  if (!isContextCurrent(context) || !isLatest()) return;

  const pending = suggestions.filter(
    (suggestion) => !((settledIds.get(String(suggestion.id)) ?? 0) > settledAtStart),
  );
  for (const [settledId, count] of settledIds) {
    if (count <= settledAtStart) settledIds.delete(settledId);
  }
  const list = byId('sugerencias-list');
  list.replaceChildren(
    ...pending.map(
      (suggestion) =>
        busyCards.get(String(suggestion.id)) ?? renderSuggestionCard(suggestion, matters),
    ),
  );
  setHidden('sugerencias-vacio', pending.length > 0);
  setHidden('descartar-todas-button', pending.length === 0);
  if (mattersFailure) showAlert(alert, MATTERS_FAILED_PREFIX + errorText(mattersFailure));
}

// ---------------------------------------------------------------- cards

function cardTitle(suggestion, proposed) {
  if (proposed) return matterLabel(proposed.code, proposed.name, proposed.clients);
  const title = suggestion.signals?.title;
  return typeof title === 'string' && title !== '' ? title : UNTITLED_TEXT;
}

function minutesText(minutes) {
  return typeof minutes === 'number' && Number.isFinite(minutes) ? String(minutes) : '';
}

export function renderSuggestionCard(suggestion, matters) {
  const context = takeMembershipContext();
  const id = String(suggestion.id);
  const proposed =
    suggestion.matter_id == null ? undefined : matters.find((m) => m.id === suggestion.matter_id);
  const badge = confidenceBadge(suggestion.confidence);
  const options = matterOptionsMarkup(matters, proposed?.id);
  const safeId = escapeMarkup(id);
  const title = cardTitle(suggestion, proposed);
  const subject = escapeMarkup(title);

  const card = document.createElement('li');
  card.className = 'suggestion-card';
  card.dataset.suggestionId = id;
  card.innerHTML = `
    <div class="suggestion-header">
      <strong class="suggestion-title">${subject}</strong>
      <span class="badge badge-${badge.band}">${badge.text}</span>
    </div>
    <p class="suggestion-reason">${escapeMarkup(matchReasonText(suggestion.match_reason))}</p>
    <p class="alert alert-error hidden" role="alert" data-role="error"></p>
    <div class="field">
      <label for="${safeId}-matter">Asunto</label>
      <select id="${safeId}-matter" data-role="matter">
        <option value="">Elige un asunto</option>${options}
      </select>
    </div>
    <div class="field-row">
      <div class="field field-narrow">
        <label for="${safeId}-duracion">Duración</label>
        <input id="${safeId}-duracion" type="text" data-role="duracion" placeholder="1:30" autocomplete="off" value="${escapeMarkup(minutesText(suggestion.suggested_minutes))}" />
        <p class="field-help" id="${safeId}-duracion-preview" data-role="duracion-preview"></p>
        <p class="field-help billed-preview" data-role="facturado"></p>
      </div>
      <div class="field field-wide">
        <label for="${safeId}-descripcion">Descripción</label>
        <input id="${safeId}-descripcion" type="text" data-role="descripcion" value="${escapeMarkup(suggestion.suggested_description)}" />
      </div>
    </div>
    <div class="suggestion-footer">
      <label class="checkbox-label"><input type="checkbox" data-role="facturable" checked /> Facturable</label>
      <div class="suggestion-actions">
        <button type="button" class="link-button" data-role="descartar" data-subject="${subject}" aria-label="Descartar: ${subject}">Descartar</button>
        <button type="button" class="button-primary" data-role="confirmar" data-subject="${subject}" aria-label="Confirmar: ${subject}">Confirmar</button>
      </div>
    </div>`;

  const part = (role) => card.querySelector(`[data-role="${role}"]`);
  const matterSelect = part('matter');
  const duration = part('duracion');
  const description = part('descripcion');
  const billable = part('facturable');
  const dismissButton = part('descartar');
  const confirmButton = part('confirmar');
  const alert = part('error');
  const remember = attachRememberRule(card, {
    title: suggestion.signals?.title,
    proposedMatterId: proposed?.id ?? null,
    matterSelect,
    matters,
  });

  const validate = (minutes = parseDuration(duration.value)) => {
    confirmButton.disabled = !(matterSelect.value && minutes !== null);
    // Without a chosen matter the firm's step applies (every matter carries it).
    const matter = matters.find((m) => m.id === matterSelect.value) ?? { firms: matters[0]?.firms };
    part('facturado').textContent =
      minutes === null || !billable.checked
        ? ''
        : billedText(billedMinutes(minutes, matterIncrement(matter)));
  };
  wireDurationField(duration, part('duracion-preview'), {
    invalidText: INVALID_DURATION_TEXT,
    onChange: validate,
  });
  matterSelect.addEventListener('change', () => validate());
  billable.addEventListener('change', () => validate());

  // Enter in any field confirms the card, as its main button would.
  card.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || !event.target.matches('input, select')) return;
    event.preventDefault();
    if (!confirmButton.disabled) confirmButton.click();
  });

  const whileBusy = async (call) => {
    busyCards.set(id, card);
    try {
      return await call();
    } finally {
      if (busyCards.get(id) === card) busyCards.delete(id);
    }
  };

  // Gone from the inbox for good; the keyboard focus moves on to the next
  // card (or the one before), else to "Preparar sugerencias".
  const removeCard = () => {
    settle(id);
    const next = card.nextElementSibling ?? card.previousElementSibling;
    const hadFocus =
      card.contains(document.activeElement) || document.activeElement === document.body;
    card.remove();
    updateEmptyNotice();
    if (hadFocus) focusFirst(next?.querySelector('select, input'), 'generar-button');
  };

  confirmButton.addEventListener('click', async () => {
    if (!isContextCurrent(context)) return;
    hideAlert(alert);
    const minutes = parseDuration(duration.value);
    const matterId = matterSelect.value;
    if (!matterId || minutes === null) return;
    const ruleProblem = remember.problem();
    if (ruleProblem) return showAlert(alert, ruleProblem);
    confirmButton.disabled = true;
    dismissButton.disabled = true;
    setButtonText(confirmButton, 'Confirmando…');
    const { error } = await whileBusy(() =>
      backend.confirmSuggestion({
        p_suggestion_id: suggestion.id,
        p_matter_id: matterId,
        p_minutes: minutes,
        p_description: description.value,
        p_is_billable: billable.checked,
      }),
    );
    if (!isContextCurrent(context)) return;
    if (error) {
      showAlert(alert, error);
      confirmButton.disabled = false;
      dismissButton.disabled = false;
      setButtonText(confirmButton, 'Confirmar');
      validate();
      alert.focus?.();
      return;
    }
    removeCard();
    setHidden('saved-notice', false);
    const ruleError = await remember.save(context);
    if (ruleError && isContextCurrent(context)) showAlert('sugerencias-error', ruleError);
  });

  dismissButton.addEventListener('click', async () => {
    if (!isContextCurrent(context)) return;
    hideAlert(alert);
    confirmButton.disabled = true;
    dismissButton.disabled = true;
    const { error } = await whileBusy(() => backend.dismissSuggestion(suggestion.id));
    if (!isContextCurrent(context)) return;
    if (error) {
      showAlert(alert, error);
      dismissButton.disabled = false;
      confirmButton.disabled = false;
      validate();
      return;
    }
    removeCard();
  });

  return card;
}

// ---------------------------------------------------------------- inbox actions

export const preparingText = (done, total) => `Preparando sugerencias… ${done} de ${total}`;

// The backend prepares a bounded batch per call and says how many signals it took
// and how many remain; the calls go on until none remain. A call that takes nothing
// while some remain (another window is preparing them) ends the loop instead of
// spinning. A change of account stops it before the next call.
export async function prepareSuggestions(context = takeMembershipContext(), onProgress = () => {}) {
  let done = 0;
  for (;;) {
    if (!isContextCurrent(context)) return ACCOUNT_CHANGED_TEXT;
    const { data, error } = await backend.generateSuggestions();
    if (error) return errorText(error);
    if (!isContextCurrent(context)) return ACCOUNT_CHANGED_TEXT;
    const taken = Number(data?.procesadas) || 0;
    const remaining = Number(data?.restantes) || 0;
    done += taken;
    if (remaining <= 0 || taken <= 0) break;
    onProgress(done, done + remaining);
  }
  await refreshSuggestions();
  return null;
}

export async function dismissAllSuggestions() {
  const context = takeMembershipContext();
  let suggestions;
  try {
    suggestions = await loadPendingSuggestions(context);
  } catch (failure) {
    return errorText(failure);
  }
  for (const suggestion of suggestions) {
    if (!isContextCurrent(context)) return ACCOUNT_CHANGED_TEXT;
    const { error } = await backend.dismissSuggestion(suggestion.id);
    if (error) {
      await refreshSuggestions();
      return errorText(error);
    }
    if (isContextCurrent(context)) settle(suggestion.id);
  }
  await refreshSuggestions();
  return null;
}

let dismissAllArm = null;

async function onDismissAllConfirmed(button) {
  const context = takeMembershipContext();
  button.disabled = true;
  button.textContent = 'Descartando…';
  const alert = byId('sugerencias-error');
  hideAlert(alert);
  let failure = null;
  try {
    failure = await dismissAllSuggestions();
  } finally {
    // After a change of account the inbox is the next account's: its reset
    // already put the button back, and this failure is not theirs.
    if (isContextCurrent(context)) {
      button.disabled = false;
      button.textContent = DISMISS_ALL_TEXT;
      if (failure !== null) showAlert(alert, failure);
      focusFirst(button, 'generar-button');
    }
  }
}

async function onPrepareClick(event) {
  const button = event.currentTarget;
  button.disabled = true;
  button.textContent = 'Analizando…';
  const alert = byId('sugerencias-error');
  hideAlert(alert);
  const context = takeMembershipContext();
  try {
    try {
      await uploadPendingSessions();
    } catch (failure) {
      // The upload pass reports its own failures in the capture tab; it never
      // stops the preparation.
      console.error('Subida de actividad antes de preparar sugerencias', errorText(failure));
    }
    const failure = await prepareSuggestions(context, (done, total) => {
      if (isContextCurrent(context)) button.textContent = preparingText(done, total);
    });
    if (failure !== null && isContextCurrent(context)) showAlert(alert, failure);
  } finally {
    button.disabled = false;
    button.textContent = 'Preparar sugerencias';
  }
}

export function wireSuggestionButtons() {
  byId('generar-button')?.addEventListener('click', onPrepareClick);
  const dismissAll = byId('descartar-todas-button');
  dismissAllArm = dismissAll
    ? armButton(dismissAll, {
        restText: DISMISS_ALL_TEXT,
        armedText: DISMISS_ALL_ARMED_TEXT,
        onConfirm: () => onDismissAllConfirmed(dismissAll),
      })
    : null;
}

// The inbox of the next account starts from nothing: no notice, no
// "Descartar todas" (disarmed), and no refresh or busy card of this one.
export function resetSuggestions() {
  refreshSequence += 1;
  busyCards.clear();
  settledIds.clear();
  setHidden('sugerencias-vacio', true);
  const dismissAll = byId('descartar-todas-button');
  if (dismissAll) {
    dismissAllArm?.disarm();
    dismissAll.disabled = false;
    dismissAll.textContent = DISMISS_ALL_TEXT;
    setHidden(dismissAll, true);
  }
}

export const suggestionsScreen = {
  wireButtons: wireSuggestionButtons,
  afterSignIn: refreshSuggestions,
  reset: resetSuggestions,
};

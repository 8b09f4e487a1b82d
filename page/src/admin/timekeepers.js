// "Cronometradores y tarifas" in "Clientes y asuntos": for each active member, the
// identifier and LEDES classification an invoice names them by, and their hourly rate in
// each currency the firm bills in. Read when the tab is shown (one row per member with
// their rates); each member's saves answer in that member's own line.
import * as backend from '../shared/backend.js';
import { isContextCurrent, takeMembershipContext } from '../shared/account.js';
import { compareSpanishLoose } from '../shared/collation.js';
import { errorText, escapeMarkup } from '../shared/display-text.js';
import { byId, hideAlert, setButtonText, setHidden, showAlert } from '../shared/dom.js';
import { clientCurrencies } from './admin.js';
import { CLASSIFICATIONS, formatAmount, memberName, parseAmount } from './billing-fields.js';

const RATE_TEXT = 'Escribe la tarifa por hora, por ejemplo 350.000 o 120,50.';
const CLASSIFICATION_TEXT = 'Elige la categoría del cronometrador.';

let loadSequence = 0;

function classificationOptions(current) {
  const known = CLASSIFICATIONS.some(([code]) => code === current);
  // A code set outside this page (another of the LEDES list) stays on offer as it is.
  const extra = current && !known ? [[current, current]] : [];
  return [['', 'Elige una categoría'], ...CLASSIFICATIONS, ...extra]
    .map(
      ([code, label]) =>
        `<option value="${escapeMarkup(code)}"${code === (current ?? '') ? ' selected' : ''}>${escapeMarkup(label)}</option>`,
    )
    .join('');
}

function ratesMarkup(rates, name) {
  return rates
    .slice()
    .sort((a, b) => a.currency.localeCompare(b.currency))
    .map(
      (rate) =>
        `<li data-currency="${escapeMarkup(rate.currency)}"><span>${escapeMarkup(
          `${rate.currency} ${formatAmount(rate.hourly_rate)} por hora`,
        )}</span> <button type="button" class="button-secondary button-small" data-role="tk-quitar" aria-label="${escapeMarkup(
          `Quitar la tarifa en ${rate.currency} de ${name}`,
        )}">Quitar</button></li>`,
    )
    .join('');
}

export function renderTimekeeper(member, context) {
  const name = memberName(member);
  const subject = escapeMarkup(name);
  const rates = member.member_rates ?? [];
  const item = document.createElement('li');
  item.className = 'timekeeper';
  item.dataset.membershipId = member.id;
  item.innerHTML = `
    <h4 class="timekeeper-name">${subject}</h4>
    <p class="alert alert-error hidden" role="alert" data-role="tk-error"></p>
    <p class="field-help hidden" role="status" data-role="tk-guardado"></p>
    <div class="field-row billing-row">
      <div class="field field-narrow">
        <label>Identificador <input type="text" data-role="tk-id" maxlength="20" autocomplete="off" value="${escapeMarkup(member.timekeeper_id ?? '')}" /></label>
      </div>
      <div class="field">
        <label>Categoría <select data-role="tk-categoria">${classificationOptions(member.classification)}</select></label>
      </div>
      <button type="button" class="button-secondary" data-role="tk-guardar" aria-label="Guardar cronometrador: ${subject}">Guardar</button>
    </div>
    <ul class="rate-list" data-role="tk-tarifas">${ratesMarkup(rates, name)}</ul>
    <div class="field-row billing-row">
      <div class="field field-narrow">
        <label>Moneda <select data-role="tk-moneda">${clientCurrencies
          .map((code) => `<option value="${code}">${code}</option>`)
          .join('')}</select></label>
      </div>
      <div class="field field-narrow">
        <label>Tarifa por hora <input type="text" data-role="tk-tarifa" inputmode="decimal" autocomplete="off" /></label>
      </div>
      <button type="button" class="button-secondary" data-role="tk-tarifa-guardar" aria-label="Guardar tarifa: ${subject}">Guardar tarifa</button>
    </div>`;

  const part = (role) => item.querySelector(`[data-role="${role}"]`);
  const alert = part('tk-error');
  const done = part('tk-guardado');

  const run = async (button, restText, request, doneText) => {
    if (!isContextCurrent(context)) return;
    hideAlert(alert);
    setHidden(done, true);
    button.disabled = true;
    setButtonText(button, 'Guardando…');
    const { error } = await request();
    if (!isContextCurrent(context)) return;
    button.disabled = false;
    setButtonText(button, restText);
    if (error) {
      showAlert(alert, error);
      return;
    }
    done.textContent = doneText;
    setHidden(done, false);
  };

  part('tk-guardar').addEventListener('click', () => {
    const classification = part('tk-categoria').value;
    if (!classification) {
      showAlert(alert, CLASSIFICATION_TEXT);
      return;
    }
    run(
      part('tk-guardar'),
      'Guardar',
      () => backend.saveTimekeeper(member.id, part('tk-id').value.trim(), classification),
      'Cronometrador guardado.',
    );
  });

  // What the backend took is drawn as it stands; the next showing of the tab reads it again.
  let shown = rates.slice();
  const saveRate = async (currency, rate, button, restText) => {
    await run(
      button,
      restText,
      () => backend.saveRate(member.id, currency, rate),
      rate === null ? 'Tarifa quitada.' : 'Tarifa guardada.',
    );
    if (!isContextCurrent(context) || !alert.classList.contains('hidden')) return;
    shown = shown.filter((row) => row.currency !== currency);
    if (rate !== null) shown.push({ currency, hourly_rate: rate });
    part('tk-tarifas').innerHTML = ratesMarkup(shown, name);
    if (rate !== null) part('tk-tarifa').value = '';
  };

  part('tk-tarifa-guardar').addEventListener('click', () => {
    const rate = parseAmount(part('tk-tarifa').value);
    if (rate === null) {
      hideAlert(alert);
      showAlert(alert, RATE_TEXT);
      return;
    }
    saveRate(part('tk-moneda').value, rate, part('tk-tarifa-guardar'), 'Guardar tarifa');
  });
  part('tk-tarifas').addEventListener('click', (event) => {
    const button = event.target.closest('[data-role="tk-quitar"]');
    if (!button) return;
    saveRate(button.closest('[data-currency]').dataset.currency, null, button, 'Quitar');
  });
  return item;
}

export async function loadTimekeepers() {
  const context = takeMembershipContext();
  if (!context.membership) return false;
  const sequence = ++loadSequence;
  const { data, error } = await backend.fetchTimekeepers();
  if (!isContextCurrent(context) || sequence !== loadSequence) return false;
  if (error) {
    showAlert(
      'cronometradores-error',
      `No se pudieron cargar los cronometradores: ${errorText(error)}`,
    );
    return false;
  }
  hideAlert('cronometradores-error');
  const members = (data ?? [])
    .slice()
    .sort((a, b) => compareSpanishLoose(memberName(a), memberName(b)));
  byId('cronometradores-list').replaceChildren(
    ...members.map((member) => renderTimekeeper(member, context)),
  );
  setHidden('cronometradores-vacio', members.length > 0);
  return true;
}

export function resetTimekeepers() {
  loadSequence += 1;
  byId('cronometradores-list')?.replaceChildren();
  setHidden('cronometradores-vacio', true);
  hideAlert('cronometradores-error');
}

export const timekeepersScreen = {
  reset: resetTimekeepers,
  onShowTab: (name) => (name === 'admin' ? loadTimekeepers() : undefined),
};

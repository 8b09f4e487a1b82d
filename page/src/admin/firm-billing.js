// "Facturación" in "Clientes y asuntos": the firm's billing step, and the step a new matter
// may take instead of the firm's ("Como la firma").
import * as backend from '../shared/backend.js';
import { isContextCurrent, takeMembershipContext } from '../shared/account.js';
import { DEFAULT_INCREMENT, INCREMENT_CHOICES, formatHours } from '../shared/billing.js';
import { byId, hideAlert, setHidden, showAlert } from '../shared/dom.js';

const FIRM_STEP_TEXT = 'Como la firma';
let loadSequence = 0;

export function incrementLabel(minutes) {
  return `${minutes} min (${formatHours(minutes)} h)`;
}

function option(label, value) {
  const element = document.createElement('option');
  element.value = String(value);
  element.textContent = label;
  return element;
}

function fillFirmChoices(current) {
  const select = byId('facturacion-incremento');
  const choices = INCREMENT_CHOICES.includes(current)
    ? INCREMENT_CHOICES
    : [...INCREMENT_CHOICES, current].sort((a, b) => a - b);
  select.replaceChildren(...choices.map((m) => option(incrementLabel(m), m)));
  select.value = String(current);
}

/** The matter form's choice: a number of minutes, or null for the firm's step. */
export function matterIncrementChoice() {
  const value = byId('asunto-incremento')?.value ?? '';
  return value === '' ? null : Number(value);
}

export async function loadFirmBilling() {
  const context = takeMembershipContext();
  if (!context.membership) return;
  const sequence = ++loadSequence;
  const alert = byId('facturacion-error');
  const { data, error } = await backend.fetchFirmBilling(context.membership);
  if (!isContextCurrent(context) || sequence !== loadSequence) return;
  if (error) {
    showAlert(alert, error);
    return;
  }
  hideAlert(alert);
  const step = data?.firms?.billing_increment_minutes;
  fillFirmChoices(Number.isInteger(step) ? step : DEFAULT_INCREMENT);
}

export async function saveFirmBilling() {
  const context = takeMembershipContext();
  if (!context.membership) return;
  const button = byId('facturacion-guardar');
  const alert = byId('facturacion-error');
  const minutes = Number(byId('facturacion-incremento').value);
  hideAlert(alert);
  setHidden('facturacion-guardado', true);
  button.disabled = true;
  button.textContent = 'Guardando…';
  const { error } = await backend.saveFirmSettings(minutes);
  if (!isContextCurrent(context)) return;
  button.disabled = false;
  button.textContent = 'Guardar';
  if (error) {
    showAlert(alert, error);
    return;
  }
  setHidden('facturacion-guardado', false);
  await loadFirmBilling();
}

export function wireFirmBilling() {
  fillFirmChoices(DEFAULT_INCREMENT);
  byId('asunto-incremento').replaceChildren(
    option(FIRM_STEP_TEXT, ''),
    ...INCREMENT_CHOICES.map((m) => option(incrementLabel(m), m)),
  );
  byId('facturacion-guardar').addEventListener('click', () => saveFirmBilling());
}

export function resetFirmBilling() {
  loadSequence += 1;
  if (!byId('facturacion-incremento')) return;
  fillFirmChoices(DEFAULT_INCREMENT);
  hideAlert('facturacion-error');
  setHidden('facturacion-guardado', true);
  const button = byId('facturacion-guardar');
  button.disabled = false;
  button.textContent = 'Guardar';
  byId('asunto-incremento').value = '';
}

export const firmBillingScreen = {
  wire: wireFirmBilling,
  reset: resetFirmBilling,
  onShowTab: (name) => (name === 'admin' ? loadFirmBilling() : undefined),
};

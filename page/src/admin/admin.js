// The "Clientes y asuntos" tab: an administrator creates clients (with the
// e-mail domains that let the suggestion engine recognise them) and matters
// (with the keywords that let it recognise their work). The tab only creates
// records; it lists and edits nothing.
import * as backend from '../shared/backend.js';
import { isContextCurrent, takeMembershipContext } from '../shared/account.js';
import { matterIncrementChoice } from './firm-billing.js';
import { errorText } from '../shared/display-text.js';
import { byId, focusFirst, setFieldError } from '../shared/dom.js';

export const clientCurrencies = ['COP', 'USD', 'EUR', 'MXN'];

export const MAX_LEGAL_NAME = 300;
export const MAX_MATTER_CODE = 60;
export const MAX_MATTER_NAME = 300;
export const MAX_DOMAINS = 20;
export const MAX_KEYWORDS = 30;
export const EXAMPLE_DOMAIN = 'aurora.com.co';

const CLIENT_FORM_ERRORS = ['cliente-error', 'cliente-legal-name-error', 'cliente-domains-error'];
const MATTER_FORM_ERRORS = [
  'asunto-error',
  'asunto-client-error',
  'asunto-code-error',
  'asunto-name-error',
];

// ---------------------------------------------------------------- list rules

/** Pieces of a list field split at line feeds, commas and semicolons; first of each kept. */
export function splitList(text) {
  const seen = new Set();
  const items = [];
  for (const raw of String(text ?? '').split(/[\n,;]+/)) {
    const item = raw.trim();
    if (item === '' || seen.has(item)) continue;
    seen.add(item);
    items.push(item);
  }
  return items;
}

/** A pasted address keeps only its domain; a leading www. label is dropped once. */
export function normaliseDomain(entry) {
  let domain = String(entry ?? '')
    .trim()
    .toLowerCase();
  const at = domain.lastIndexOf('@');
  if (at !== -1) domain = domain.slice(at + 1);
  if (domain.startsWith('www.')) domain = domain.slice(4);
  return domain;
}

const DOMAIN_LABEL = /^[a-z0-9](?:[a-z0-9-]*[a-z0-9])?$/;

/** Two or more labels of lower-case ASCII letters, digits and inner hyphens. */
export function domainPattern(domain) {
  const labels = String(domain).split('.');
  return labels.length >= 2 && labels.every((label) => DOMAIN_LABEL.test(label));
}

// ---------------------------------------------------------------- form helpers

export { setFieldError };

function focusFirstInvalid(form) {
  form.querySelector('[aria-invalid="true"]')?.focus();
}

function clearErrors(form) {
  for (const element of form.querySelectorAll('[id$="-error"]')) setFieldError(element.id, null);
}

// Every opening, closing and reset takes a number; the matter form opens only
// if nothing happened to the forms while its lists were loading.
let formSequence = 0;
// The loading that owns the "Nuevo asunto" button (disabled while it runs).
let matterLoading = 0;

function closeForm(form) {
  formSequence += 1;
  const hadFocus = form.contains(document.activeElement);
  form.reset();
  clearErrors(form);
  form.classList.add('hidden');
  // The focus was in the form that is gone: back to the button that opens it.
  if (hadFocus) {
    focusFirst(form.id === 'cliente-form' ? 'nuevo-cliente-button' : 'nuevo-asunto-button');
  }
}

function option(label, value) {
  const element = document.createElement('option');
  element.value = value;
  element.textContent = label;
  return element;
}

function fillSelect(select, placeholder, rows) {
  const options = [option(placeholder, '')];
  for (const row of rows) options.push(option(row.label, row.value));
  select.replaceChildren(...options);
  select.value = '';
}

function clientOptionLabel(client) {
  return client.short_name || client.legal_name || '';
}

function memberOptionLabel(member) {
  const profile = Array.isArray(member.profiles) ? member.profiles[0] : member.profiles;
  return profile?.display_name || profile?.email || '(sin nombre)';
}

// ---------------------------------------------------------------- lists of the matter form

// Neither rejects: the form opens with its placeholders; `onFailure` hears
// the text to show instead of the list.
export async function loadActiveClients({ onFailure = () => {} } = {}) {
  const { data, error } = await backend.fetchActiveClients();
  if (error) {
    onFailure(`No se pudieron cargar los clientes: ${errorText(error)}`);
    return [];
  }
  return data ?? [];
}

export async function loadFirmMembers({ onFailure = () => {} } = {}) {
  const { data, error } = await backend.fetchFirmMembers();
  if (error) {
    onFailure(`No se pudieron cargar los miembros de la firma: ${errorText(error)}`);
    return [];
  }
  return data ?? [];
}

export function openClientForm() {
  formSequence += 1;
  byId('asunto-form').classList.add('hidden');
  byId('cliente-form').classList.remove('hidden');
  byId('cliente-legal-name').focus();
}

export async function openMatterForm() {
  const sequence = ++formSequence;
  const loading = ++matterLoading;
  byId('cliente-form').classList.add('hidden');
  const context = takeMembershipContext();
  const button = byId('nuevo-asunto-button');
  button.disabled = true;
  let clients;
  let members;
  const failures = [];
  const onFailure = (text) => failures.push(text);
  try {
    [clients, members] = await Promise.all([
      loadActiveClients({ onFailure }),
      loadFirmMembers({ onFailure }),
    ]);
  } finally {
    if (loading === matterLoading) button.disabled = false;
  }
  if (!isContextCurrent(context) || sequence !== formSequence) return;
  fillSelect(
    byId('asunto-client'),
    'Elige un cliente',
    clients.map((client) => ({ label: clientOptionLabel(client), value: client.id })),
  );
  fillSelect(
    byId('asunto-responsible'),
    'Sin asignar',
    members.map((member) => ({ label: memberOptionLabel(member), value: member.id })),
  );
  byId('asunto-form').classList.remove('hidden');
  setFieldError('asunto-error', failures.join(' '));
  byId('asunto-client').focus();
}

// ---------------------------------------------------------------- saving

export async function saveClientForm() {
  const context = takeMembershipContext();
  if (!context.membership) return;
  for (const id of CLIENT_FORM_ERRORS) setFieldError(id, null);

  const legalName = byId('cliente-legal-name').value.trim();
  if (legalName === '') {
    setFieldError('cliente-legal-name-error', 'Escribe el nombre legal del cliente.');
    focusFirstInvalid(byId('cliente-form'));
    return;
  }
  if (legalName.length > MAX_LEGAL_NAME) {
    setFieldError('cliente-legal-name-error', 'Ese nombre es demasiado largo.');
    focusFirstInvalid(byId('cliente-form'));
    return;
  }

  const domains = splitList(byId('cliente-domains').value).map(normaliseDomain);
  const invalid = domains.filter((domain) => !domainPattern(domain));
  if (invalid.length > 0) {
    setFieldError(
      'cliente-domains-error',
      `Alguno de los dominios no es válido: ${invalid.join(', ')}. Usa el formato ${EXAMPLE_DOMAIN}.`,
    );
    focusFirstInvalid(byId('cliente-form'));
    return;
  }
  if (domains.length > MAX_DOMAINS) {
    setFieldError('cliente-domains-error', 'Demasiados dominios. Máximo 20 por cliente.');
    focusFirstInvalid(byId('cliente-form'));
    return;
  }

  const button = byId('cliente-guardar');
  button.disabled = true;
  button.textContent = 'Guardando…';
  const { error } = await backend.saveClient({
    p_client_id: null,
    p_legal_name: legalName,
    p_short_name: byId('cliente-short-name').value.trim(),
    p_currency: byId('cliente-currency').value,
    p_external_key: null,
    p_domains: domains,
  });
  if (!isContextCurrent(context)) return;
  button.disabled = false;
  button.textContent = 'Guardar cliente';
  if (error) {
    setFieldError('cliente-error', errorText(error));
    return;
  }
  closeForm(byId('cliente-form'));
}

export async function saveMatterForm() {
  const context = takeMembershipContext();
  if (!context.membership) return;
  for (const id of MATTER_FORM_ERRORS) setFieldError(id, null);

  let valid = true;
  const clientId = byId('asunto-client').value;
  if (!clientId) {
    setFieldError('asunto-client-error', 'Elige un cliente.');
    valid = false;
  }
  const code = byId('asunto-code').value.trim();
  if (code === '') {
    setFieldError('asunto-code-error', 'Escribe un código para el asunto.');
    valid = false;
  } else if (code.length > MAX_MATTER_CODE) {
    setFieldError('asunto-code-error', 'El código es demasiado largo.');
    valid = false;
  }
  const name = byId('asunto-name').value.trim();
  if (name === '') {
    setFieldError('asunto-name-error', 'Escribe el nombre del asunto.');
    valid = false;
  } else if (name.length > MAX_MATTER_NAME) {
    setFieldError('asunto-name-error', 'Ese nombre es demasiado largo.');
    valid = false;
  }
  if (!valid) {
    focusFirstInvalid(byId('asunto-form'));
    return;
  }

  const keywords = splitList(byId('asunto-keywords').value)
    .map((keyword) => keyword.toLowerCase())
    .slice(0, MAX_KEYWORDS);

  const button = byId('asunto-guardar');
  button.disabled = true;
  button.textContent = 'Guardando…';
  const { error } = await backend.saveMatter({
    p_matter_id: null,
    p_client_id: clientId,
    p_code: code,
    p_name: name,
    p_description: byId('asunto-description').value.trim(),
    p_practice_area: byId('asunto-practice-area').value.trim(),
    p_responsible: byId('asunto-responsible').value || null,
    p_keywords: keywords,
    p_billing_increment_minutes: matterIncrementChoice(),
  });
  if (!isContextCurrent(context)) return;
  button.disabled = false;
  button.textContent = 'Guardar asunto';
  if (error) {
    setFieldError('asunto-error', errorText(error));
    return;
  }
  closeForm(byId('asunto-form'));
  await afterMatterSaved();
}

// ---------------------------------------------------------------- wiring and reset

// A saved matter may match signals that are waiting: main.js points this at the
// suggestions' refresh, so that this screen needs no other screen.
let afterMatterSaved = async () => {};

export function onMatterSaved(handler) {
  afterMatterSaved = handler;
}

function onSubmit(form, button, save) {
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    // Enter in a field submits too; a save under way must not start a second one.
    if (byId(button).disabled) return;
    save();
  });
}

export function wireAdminForms() {
  const currency = byId('cliente-currency');
  currency.replaceChildren(...clientCurrencies.map((code) => option(code, code)));

  byId('nuevo-cliente-button').addEventListener('click', openClientForm);
  byId('nuevo-asunto-button').addEventListener('click', () => openMatterForm());
  byId('cliente-cancelar').addEventListener('click', () => closeForm(byId('cliente-form')));
  byId('asunto-cancelar').addEventListener('click', () => closeForm(byId('asunto-form')));
  onSubmit(byId('cliente-form'), 'cliente-guardar', saveClientForm);
  onSubmit(byId('asunto-form'), 'asunto-guardar', saveMatterForm);
}

export function resetAdminForms() {
  const clientForm = byId('cliente-form');
  const matterForm = byId('asunto-form');
  if (!clientForm || !matterForm) return;
  closeForm(clientForm);
  closeForm(matterForm);
  matterLoading += 1;
  byId('nuevo-asunto-button').disabled = false;
  byId('asunto-client').replaceChildren();
  byId('asunto-responsible').replaceChildren();
  for (const [id, text] of [
    ['cliente-guardar', 'Guardar cliente'],
    ['asunto-guardar', 'Guardar asunto'],
  ]) {
    const button = byId(id);
    button.disabled = false;
    button.textContent = text;
  }
}

export const adminScreen = {
  wire: wireAdminForms,
  reset: resetAdminForms,
};

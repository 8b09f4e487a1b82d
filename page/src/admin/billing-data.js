// Billing data in "Clientes y asuntos": what the firm's invoices carry about the firm
// itself (legal name, NIT, address), about each client (its e-billing identifier, tax
// identification, address, tax and whether it requires task codes) and about each matter
// (the client's own reference and the matter's own rates). A client's data and matters are
// read when the client is chosen and a matter's when the matter is: never the whole firm.
//
// Saves send only the fields the user changed; the arguments a procedure requires are
// given back as they were read, so a save never clears what it did not show.
import * as backend from '../shared/backend.js';
import { isContextCurrent, takeMembershipContext } from '../shared/account.js';
import { errorText } from '../shared/display-text.js';
import {
  byId,
  hideAlert,
  setButtonText,
  setFieldError,
  setHidden,
  showAlert,
} from '../shared/dom.js';
import {
  CLIENT_FIELDS,
  FIRM_FIELDS,
  changedTextArgs,
  countryProblem,
  formatAmount,
  memberName,
  parseAmount,
  parsePercent,
  percentText,
} from './billing-fields.js';

export const NOTHING_CHANGED_TEXT = 'No hay cambios que guardar.';
const RATE_TEXT = 'Escribe la tarifa por hora, por ejemplo 350.000 o 120,50.';
const PERCENT_TEXT = 'Escribe un porcentaje entre 0 y 100, por ejemplo 19.';

const readField = (id) => byId(id).value;

function fillFields(fields, record) {
  for (const [id, column] of fields) byId(id).value = record?.[column] ?? '';
}

function option(label, value) {
  const element = document.createElement('option');
  element.value = value;
  element.textContent = label;
  return element;
}

// Each load takes a number; only the newest one for the account on screen draws.
let firmSequence = 0;
let clientSequence = 0;
let matterSequence = 0;
// What the forms were filled from, with the account it was read for.
let firm = null;
let client = null;
let matter = null;

// ---------------------------------------------------------------- the firm

export async function loadFirmData() {
  const context = takeMembershipContext();
  if (!context.membership) return false;
  const sequence = ++firmSequence;
  const { data, error } = await backend.fetchFirmData(context.membership);
  if (!isContextCurrent(context) || sequence !== firmSequence) return false;
  if (error) {
    firm = null;
    byId('firma-datos-guardar').disabled = true;
    showAlert(
      'firma-datos-error',
      `No se pudieron cargar los datos de la firma: ${errorText(error)}`,
    );
    return false;
  }
  hideAlert('firma-datos-error');
  firm = { context, record: data?.firms ?? {} };
  fillFields(FIRM_FIELDS, firm.record);
  byId('firma-datos-guardar').disabled = false;
  return true;
}

export async function saveFirmData() {
  const step = firm;
  if (!step || !isContextCurrent(step.context)) return;
  setHidden('firma-datos-guardado', true);
  hideAlert('firma-datos-error');
  const problem = countryProblem(readField('firma-pais'));
  setFieldError('firma-pais-error', problem);
  if (problem) {
    byId('firma-pais').focus();
    return;
  }
  const args = changedTextArgs(FIRM_FIELDS, step.record, readField);
  if (Object.keys(args).length === 0) {
    showAlert('firma-datos-error', NOTHING_CHANGED_TEXT);
    return;
  }
  const button = byId('firma-datos-guardar');
  button.disabled = true;
  setButtonText(button, 'Guardando…');
  const { error } = await backend.saveFirmData(args);
  if (!isContextCurrent(step.context)) return;
  button.disabled = false;
  setButtonText(button, 'Guardar datos de la firma');
  if (error) {
    showAlert('firma-datos-error', error);
    return;
  }
  if (await loadFirmData()) setHidden('firma-datos-guardado', false);
}

// ---------------------------------------------------------------- clients

export async function loadClientChoices() {
  const context = takeMembershipContext();
  if (!context.membership) return;
  const select = byId('cliente-fact-cliente');
  const { data, error } = await backend.fetchActiveClients();
  if (!isContextCurrent(context)) return;
  if (error) {
    showAlert('cliente-fact-error', `No se pudieron cargar los clientes: ${errorText(error)}`);
    return;
  }
  const kept = select.value;
  select.replaceChildren(
    option('Elige un cliente', ''),
    ...(data ?? []).map((row) => option(row.short_name || row.legal_name || '', row.id)),
  );
  select.value = [...select.options].some((o) => o.value === kept) ? kept : '';
}

function clearClient() {
  client = null;
  matter = null;
  clientSequence += 1;
  matterSequence += 1;
  setHidden('cliente-fact-form', true);
  setHidden('asunto-fact', true);
  setHidden('asunto-fact-detalle', true);
  setHidden('cliente-fact-guardado', true);
  setFieldError('cliente-fact-pais-error', null);
  setFieldError('cliente-fact-impuesto-error', null);
}

export async function chooseClient(clientId) {
  clearClient();
  hideAlert('cliente-fact-error');
  const context = takeMembershipContext();
  if (!clientId || !context.membership) return false;
  const sequence = clientSequence;
  const [record, matters] = await Promise.all([
    backend.fetchClientRecord(clientId),
    backend.fetchClientMatters(clientId),
  ]);
  if (!isContextCurrent(context) || sequence !== clientSequence) return false;
  const failure = record.error ?? matters.error;
  if (failure || !record.data) {
    showAlert('cliente-fact-error', failure ?? 'El cliente ya no existe.');
    return false;
  }
  client = { context, record: record.data };
  fillFields(CLIENT_FIELDS, client.record);
  byId('cliente-fact-impuesto').value = percentText(client.record.tax_percent);
  byId('cliente-fact-exige-tarea').checked = client.record.requires_task_codes === true;
  setHidden('cliente-fact-form', false);

  byId('asunto-fact-asunto').replaceChildren(
    option('Elige un asunto', ''),
    ...(matters.data ?? []).map((row) => {
      const reference = row.client_matter_id ? ` (ref. ${row.client_matter_id})` : '';
      return option(`${row.code} \u2014 ${row.name}${reference}`, row.id);
    }),
  );
  byId('asunto-fact-asunto').value = '';
  setHidden('asunto-fact', false);
  return true;
}

/** The arguments of a client's save: the record as read, and the billing data changed. */
export function clientSaveArgs(record, { texts, requiresTaskCodes, taxPercent }) {
  const args = {
    p_client_id: record.id,
    p_legal_name: record.legal_name,
    p_short_name: record.short_name ?? '',
    p_currency: record.currency,
    p_external_key: record.external_key ?? null,
    p_domains: (record.client_domains ?? []).map((row) => row.domain),
    ...texts,
  };
  if (requiresTaskCodes !== (record.requires_task_codes === true)) {
    args.p_requires_task_codes = requiresTaskCodes;
  }
  const stored =
    record.tax_percent === null || record.tax_percent === undefined
      ? null
      : Number(record.tax_percent);
  if (taxPercent !== stored) args.p_tax_percent = taxPercent;
  return args;
}

export async function saveClientData() {
  const step = client;
  if (!step || !isContextCurrent(step.context)) return;
  setHidden('cliente-fact-guardado', true);
  hideAlert('cliente-fact-error');
  const country = countryProblem(readField('cliente-fact-pais'));
  const taxPercent = parsePercent(readField('cliente-fact-impuesto'));
  setFieldError('cliente-fact-pais-error', country);
  setFieldError('cliente-fact-impuesto-error', taxPercent === undefined ? PERCENT_TEXT : null);
  if (country || taxPercent === undefined) {
    byId('cliente-fact-form').querySelector('[aria-invalid="true"]')?.focus();
    return;
  }
  const texts = changedTextArgs(CLIENT_FIELDS, step.record, readField);
  const args = clientSaveArgs(step.record, {
    texts,
    requiresTaskCodes: byId('cliente-fact-exige-tarea').checked,
    taxPercent,
  });
  const button = byId('cliente-fact-guardar');
  button.disabled = true;
  setButtonText(button, 'Guardando…');
  const { error } = await backend.saveClient(args);
  if (!isContextCurrent(step.context)) return;
  button.disabled = false;
  setButtonText(button, 'Guardar datos del cliente');
  if (error) {
    showAlert('cliente-fact-error', error);
    return;
  }
  if (await chooseClient(step.record.id)) setHidden('cliente-fact-guardado', false);
}

// ---------------------------------------------------------------- a matter of the client

function drawMatterRates(rates, members, currency) {
  const names = new Map(members.map((member) => [member.id, memberName(member)]));
  const list = byId('asunto-tarifas-list');
  list.replaceChildren(
    ...rates.map((rate) => {
      const item = document.createElement('li');
      item.dataset.membershipId = rate.membership_id;
      const text = document.createElement('span');
      const name = names.get(rate.membership_id) ?? '(miembro inactivo)';
      text.textContent = `${name}: ${currency} ${formatAmount(rate.hourly_rate)} por hora`;
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'button-secondary button-small';
      remove.dataset.role = 'quitar-tarifa';
      remove.textContent = 'Quitar';
      remove.setAttribute('aria-label', `Quitar la tarifa de ${name}`);
      remove.addEventListener('click', () => saveMatterRate(rate.membership_id, null));
      item.append(text, ' ', remove);
      return item;
    }),
  );
  setHidden('asunto-tarifas-vacio', rates.length > 0);
  byId('asunto-tarifas-titulo').textContent = `Tarifas propias del asunto (${currency})`;
}

export async function chooseMatter(matterId) {
  matter = null;
  const sequence = ++matterSequence;
  setHidden('asunto-fact-detalle', true);
  setHidden('asunto-fact-guardado', true);
  hideAlert('asunto-fact-error');
  const owner = client;
  if (!matterId || !owner || !isContextCurrent(owner.context)) return false;
  const [record, rates, members] = await Promise.all([
    backend.fetchMatterRecord(matterId),
    backend.fetchMatterRates(matterId),
    backend.fetchFirmMembers(),
  ]);
  if (!isContextCurrent(owner.context) || sequence !== matterSequence || client !== owner) {
    return false;
  }
  const failure = record.error ?? rates.error ?? members.error;
  setHidden('asunto-fact-detalle', false);
  if (failure || !record.data) {
    showAlert('asunto-fact-error', failure ?? 'El asunto ya no existe.');
    byId('asunto-fact-referencia-guardar').disabled = true;
    byId('asunto-tarifa-guardar').disabled = true;
    return false;
  }
  matter = { context: owner.context, record: record.data, currency: owner.record.currency };
  byId('asunto-fact-referencia').value = record.data.client_matter_id ?? '';
  byId('asunto-fact-referencia-guardar').disabled = false;
  byId('asunto-tarifa-guardar').disabled = false;
  const memberList = members.data ?? [];
  byId('asunto-tarifa-miembro').replaceChildren(
    option('Elige un miembro', ''),
    ...memberList.map((member) => option(memberName(member), member.id)),
  );
  byId('asunto-tarifa-valor').value = '';
  drawMatterRates(rates.data ?? [], memberList, matter.currency);
  return true;
}

/** The arguments of a matter's save: the record as read, with the client's reference. */
export function matterSaveArgs(record, reference) {
  return {
    p_matter_id: record.id,
    p_client_id: record.client_id,
    p_code: record.code,
    p_name: record.name,
    p_description: record.description ?? '',
    p_practice_area: record.practice_area ?? '',
    p_responsible: record.responsible_membership_id ?? null,
    p_keywords: (record.matter_keywords ?? []).map((row) => row.keyword),
    p_billing_increment_minutes: record.billing_increment_minutes ?? null,
    p_client_matter_id: reference.trim(),
  };
}

export async function saveMatterReference() {
  const step = matter;
  if (!step || !isContextCurrent(step.context)) return;
  hideAlert('asunto-fact-error');
  setHidden('asunto-fact-guardado', true);
  const button = byId('asunto-fact-referencia-guardar');
  button.disabled = true;
  const { error } = await backend.saveMatter(
    matterSaveArgs(step.record, byId('asunto-fact-referencia').value),
  );
  if (!isContextCurrent(step.context) || matter !== step) return;
  button.disabled = false;
  if (error) {
    showAlert('asunto-fact-error', error);
    return;
  }
  step.record = { ...step.record, client_matter_id: byId('asunto-fact-referencia').value.trim() };
  byId('asunto-fact-guardado').textContent = 'Referencia guardada.';
  setHidden('asunto-fact-guardado', false);
}

// A rate of null removes the matter's own rate of the member.
export async function saveMatterRate(membershipId, rate) {
  const step = matter;
  if (!step || !isContextCurrent(step.context)) return;
  hideAlert('asunto-fact-error');
  setHidden('asunto-fact-guardado', true);
  const { error } = await backend.saveRate(membershipId, step.currency, rate, step.record.id);
  if (!isContextCurrent(step.context) || matter !== step) return;
  if (error) {
    showAlert('asunto-fact-error', error);
    return;
  }
  if (await chooseMatter(step.record.id)) {
    byId('asunto-fact-guardado').textContent =
      rate === null ? 'Tarifa quitada.' : 'Tarifa guardada.';
    setHidden('asunto-fact-guardado', false);
  }
}

function addMatterRate() {
  const membershipId = byId('asunto-tarifa-miembro').value;
  const rate = parseAmount(readField('asunto-tarifa-valor'));
  if (!membershipId) {
    showAlert('asunto-fact-error', 'Elige el miembro de la tarifa.');
    return;
  }
  if (rate === null) {
    showAlert('asunto-fact-error', RATE_TEXT);
    return;
  }
  saveMatterRate(membershipId, rate);
}

// ---------------------------------------------------------------- wiring

function onSubmit(form, save) {
  byId(form).addEventListener('submit', (event) => {
    event.preventDefault();
    save();
  });
}

export function wireBillingData() {
  onSubmit('firma-datos-form', saveFirmData);
  onSubmit('cliente-fact-form', saveClientData);
  byId('cliente-fact-cliente').addEventListener('change', (event) =>
    chooseClient(event.target.value),
  );
  byId('asunto-fact-asunto').addEventListener('change', (event) =>
    chooseMatter(event.target.value),
  );
  byId('asunto-fact-referencia-guardar').addEventListener('click', saveMatterReference);
  byId('asunto-tarifa-guardar').addEventListener('click', addMatterRate);
  byId('firma-datos-guardar').disabled = true;
}

export function resetBillingData() {
  firmSequence += 1;
  firm = null;
  if (!byId('firma-datos-form')) return;
  clearClient();
  byId('firma-datos-form').reset();
  byId('firma-datos-guardar').disabled = true;
  setButtonText('firma-datos-guardar', 'Guardar datos de la firma');
  setButtonText('cliente-fact-guardar', 'Guardar datos del cliente');
  byId('cliente-fact-guardar').disabled = false;
  setHidden('firma-datos-guardado', true);
  setFieldError('firma-pais-error', null);
  for (const id of ['firma-datos-error', 'cliente-fact-error', 'asunto-fact-error']) hideAlert(id);
  byId('cliente-fact-cliente').replaceChildren();
  byId('asunto-fact-asunto').replaceChildren();
  byId('asunto-tarifas-list').replaceChildren();
}

export const billingDataScreen = {
  wire: wireBillingData,
  reset: resetBillingData,
  onShowTab: (name) =>
    name === 'admin' ? Promise.all([loadFirmData(), loadClientChoices()]) : undefined,
};

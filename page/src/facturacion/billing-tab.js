// The "Facturación" tab, for administrators: a client's approved time of a period shown as the
// invoice would bill it (per matter, with hours, rates, amounts and the totals), the invoice
// created from it, its files (LEDES 1998B, LEDES 98BI, CSV) saved through the system's save
// dialog, voiding with a reason, and the firm's invoices, newest first, a page at a time.
// Every step is guarded by the membership context: nothing read for one account is shown
// after a change of account.
import * as backend from '../shared/backend.js';
import * as native from '../shared/native.js';
import { isContextCurrent, takeMembershipContext } from '../shared/account.js';
import { armButton } from '../shared/armed-button.js';
import { clientDisplayName, escapeMarkup } from '../shared/display-text.js';
import {
  byId,
  focusAlert,
  focusFirst,
  hideAlert,
  setButtonText,
  setFieldError,
  setHidden,
  setText,
  showAlert,
} from '../shared/dom.js';
import { todayKey } from '../shared/durations.js';
import {
  EXPORT_FORMATS,
  exportFileName,
  formatAmount,
  formatInvoiceDate,
  formatInvoiceHours,
  formatMoney,
  groupPreview,
  invoiceClientName,
  previewWarnings,
  previousMonth,
  validInvoiceNumber,
} from './invoice-figures.js';

// Invoices listed at a time; "Ver más" reads the next ones.
export const INVOICE_PAGE = 50;
export const REASON_MAX = 1000;

const CHOOSE_TEXT = 'Elige un cliente y el periodo.';
const LOADING_TEXT = 'Cargando registros aprobados…';
const EMPTY_TEXT = 'No hay registros aprobados de este cliente en el periodo.';
const PERIOD_TEXT = 'El periodo termina antes de empezar.';
const NUMBER_TEXT =
  'El número de factura debe tener de 1 a 20 letras y dígitos, sin espacios ni símbolos.';
const DATE_TEXT = 'Falta la fecha de la factura.';
const REASON_TEXT = 'Escribe el motivo de la anulación.';
const STATUS_TEXTS = { issued: 'Emitida', void: 'Anulada' };
const STATUS_BADGES = { issued: 'badge-aprobado', void: 'badge-devuelto' };
const EXPORT_BUTTONS = {
  '1998B': 'factura-exportar-1998b',
  '98BI': 'factura-exportar-98bi',
  csv: 'factura-exportar-csv',
};

// ---------------------------------------------------------------- state

let isAdmin = false;
let clients = [];
// The preview on display and what it was read for: { clientId, from, to, data }.
let preview = null;
// The invoice on display (a row of `invoices`).
let selected = null;
let listed = [];
let moreListed = false;
let clientsSequence = 0;
let previewSequence = 0;
let listSequence = 0;
let invoiceSequence = 0;
// One action at a time: creating, exporting or voiding.
let busy = false;
let voidArm = null;

export function billingState() {
  return {
    isAdmin,
    preview: preview && { clientId: preview.clientId, from: preview.from, to: preview.to },
    selected: selected?.id ?? null,
    listed: listed.map((invoice) => invoice.id),
    moreListed,
    busy,
  };
}

function clientOf(id) {
  return clients.find((client) => client.id === id) ?? null;
}

function showNotice(text) {
  setText('factura-aviso', text);
  setHidden('factura-aviso', false);
}

function hideNotice() {
  setText('factura-aviso', '');
  setHidden('factura-aviso', true);
}

function option(value, label) {
  const element = document.createElement('option');
  element.value = value;
  element.textContent = label;
  return element;
}

// ---------------------------------------------------------------- clients

function fillClientChoices() {
  for (const [id, emptyText] of [
    ['factura-cliente', 'Elige un cliente'],
    ['factura-lista-cliente', 'Todos los clientes'],
  ]) {
    const select = byId(id);
    const kept = select.value;
    select.replaceChildren(
      option('', emptyText),
      ...clients.map((client) => option(client.id, clientDisplayName(client))),
    );
    select.value = clients.some((client) => client.id === kept) ? kept : '';
  }
}

async function loadClients(context) {
  const sequence = ++clientsSequence;
  const { data, error } = await backend.fetchBillingClients();
  if (!isContextCurrent(context) || sequence !== clientsSequence) return false;
  if (error) {
    showAlert('factura-error', error);
    return false;
  }
  clients = Array.isArray(data) ? data : [];
  fillClientChoices();
  return true;
}

// ---------------------------------------------------------------- preview

function periodChosen() {
  return {
    clientId: byId('factura-cliente').value,
    from: byId('factura-desde').value,
    to: byId('factura-hasta').value,
  };
}

function clearPreview(statusText) {
  preview = null;
  setText('factura-vista-estado', statusText);
  byId('factura-vista').replaceChildren();
  setHidden('factura-vista', true);
  byId('factura-avisos').replaceChildren();
  setHidden('factura-avisos', true);
  byId('factura-totales').replaceChildren();
  setHidden('factura-totales', true);
  updateActions();
}

function previewLines() {
  return Array.isArray(preview?.data?.lineas) ? preview.data.lineas : [];
}

// Resolves to true once the preview of the chosen client and period is drawn.
export async function loadPreview() {
  const context = takeMembershipContext();
  if (!context.membership || !isAdmin) return false;
  const sequence = ++previewSequence;
  const { clientId, from, to } = periodChosen();
  setFieldError('factura-periodo-error', null);
  if (!clientId || !from || !to) {
    clearPreview(CHOOSE_TEXT);
    return false;
  }
  if (to < from) {
    clearPreview('');
    setFieldError('factura-periodo-error', PERIOD_TEXT);
    return false;
  }
  clearPreview(LOADING_TEXT);
  const { data, error } = await backend.previewInvoice({
    p_client_id: clientId,
    p_from: from,
    p_to: to,
  });
  if (!isContextCurrent(context) || sequence !== previewSequence) return false;
  if (error) {
    clearPreview('');
    showAlert('factura-error', error);
    return false;
  }
  preview = { clientId, from, to, data: data ?? {} };
  drawPreview();
  return true;
}

function cell(text, className) {
  return `<td${className ? ` class="${className}"` : ''}>${escapeMarkup(text)}</td>`;
}

function drawPreview() {
  const lines = previewLines();
  const currency = preview.data.moneda ?? '';
  const count = lines.length;
  setText(
    'factura-vista-estado',
    count === 0
      ? EMPTY_TEXT
      : `${count} ${count === 1 ? 'registro aprobado' : 'registros aprobados'} en el periodo.`,
  );

  const warnings = previewWarnings(preview.data, clientOf(preview.clientId));
  const list = byId('factura-avisos');
  list.replaceChildren(
    ...warnings.map((text) => {
      const item = document.createElement('li');
      item.textContent = text;
      return item;
    }),
  );
  setHidden(list, warnings.length === 0);

  const groups = groupPreview(lines);
  const table = document.createElement('table');
  table.className = 'invoice-table invoice-preview-table';
  table.innerHTML = `
    <thead>
      <tr>
        <th scope="col">Fecha</th>
        <th scope="col">Cronometrador</th>
        <th scope="col">Descripción</th>
        <th scope="col" class="figure-cell">Horas</th>
        <th scope="col" class="figure-cell">Tarifa (${escapeMarkup(currency)})</th>
        <th scope="col" class="figure-cell">Importe (${escapeMarkup(currency)})</th>
      </tr>
    </thead>
    ${groups
      .map(
        (group) => `
    <tbody data-matter-id="${escapeMarkup(group.matterId)}">
      <tr class="invoice-matter-row"><th scope="rowgroup" colspan="6">${escapeMarkup(`${group.code ?? ''} — ${group.name ?? ''}`)}</th></tr>
      ${group.lines
        .map(
          (line) =>
            `<tr data-entry-id="${escapeMarkup(line.registro)}">${[
              cell(formatInvoiceDate(line.fecha)),
              cell(line.nombre ?? ''),
              cell(line.descripcion ?? ''),
              cell(formatInvoiceHours(line.horas), 'figure-cell'),
              cell(formatMoney(line.tarifa), 'figure-cell'),
              cell(formatMoney(line.importe), 'figure-cell'),
            ].join('')}</tr>`,
        )
        .join('')}
      <tr class="invoice-subtotal-row" data-role="subtotal">
        <td colspan="3">${escapeMarkup(`Subtotal ${group.code ?? ''}`)}</td>
        ${cell(formatInvoiceHours(group.hours), 'figure-cell')}
        <td></td>
        ${cell(formatMoney(group.amount), 'figure-cell')}
      </tr>
    </tbody>`,
      )
      .join('')}`;
  byId('factura-vista').replaceChildren(table);
  setHidden('factura-vista', count === 0);

  drawTotals('factura-totales', {
    net: preview.data.neto,
    tax: preview.data.impuestos,
    total: preview.data.total,
    taxPercent: preview.data.impuesto_porcentaje,
    currency,
  });
  setHidden('factura-totales', count === 0);
  updateActions();
}

function taxLabel(taxPercent) {
  const percent = formatInvoiceHours(taxPercent);
  return taxPercent === null || taxPercent === undefined || percent === '—'
    ? 'Impuesto'
    : `Impuesto (${percent} %)`;
}

function drawTotals(id, { net, tax, total, taxPercent, currency }) {
  const rows = [
    ['Neto', net, 'neto'],
    [taxLabel(taxPercent), tax, 'impuesto'],
    ['Total', total, 'total'],
  ];
  byId(id).innerHTML = rows
    .map(
      ([label, value, role]) =>
        `<div data-role="${role}"><dt>${escapeMarkup(label)}</dt><dd>${escapeMarkup(formatAmount(value, currency))}</dd></div>`,
    )
    .join('');
}

// ---------------------------------------------------------------- actions

function updateActions() {
  const create = byId('factura-crear');
  if (create) create.disabled = busy || !isAdmin || previewLines().length === 0;
  const issued = selected?.status === 'issued';
  for (const [format, id] of Object.entries(EXPORT_BUTTONS)) {
    const button = byId(id);
    if (!button) continue;
    // A void invoice is no bill to send: only its spreadsheet stays available, as a record.
    setHidden(button, format !== 'csv' && !issued);
    button.disabled = busy || !selected;
  }
  setHidden('factura-anular', !issued);
  if (byId('factura-anular')) byId('factura-anular').disabled = busy || !issued;
  validateVoid();
}

function setBusy(value) {
  busy = value;
  updateActions();
}

export async function createInvoice() {
  const context = takeMembershipContext();
  if (busy || !context.membership || !isAdmin || !preview) return false;
  const shown = preview;
  const number = byId('factura-numero').value.trim();
  const date = byId('factura-fecha').value;
  hideAlert('factura-error');
  hideNotice();
  if (!validInvoiceNumber(number)) {
    setFieldError('factura-numero-error', NUMBER_TEXT);
    focusFirst('factura-numero');
    return false;
  }
  setFieldError('factura-numero-error', null);
  if (!date) {
    showAlert('factura-error', DATE_TEXT);
    focusFirst('factura-fecha');
    return false;
  }
  const button = byId('factura-crear');
  setBusy(true);
  setButtonText(button, 'Creando…');
  const { data: invoiceId, error } = await backend.createInvoice({
    p_client_id: shown.clientId,
    p_from: shown.from,
    p_to: shown.to,
    p_invoice_number: number,
    p_invoice_date: date,
  });
  if (!isContextCurrent(context)) return false;
  setButtonText(button, 'Crear factura');
  setBusy(false);
  if (error) {
    showAlert('factura-error', error);
    focusAlert('factura-error');
    return false;
  }
  byId('factura-numero').value = '';
  showNotice(`Factura ${number} creada.`);
  // Its entries are invoiced now: the preview empties, the list gains the invoice.
  await Promise.all([openInvoice(invoiceId), loadInvoices(), loadPreview()]);
  return true;
}

// Reads one invoice and shows it with its actions.
export async function openInvoice(invoiceId) {
  const context = takeMembershipContext();
  if (!context.membership || !isAdmin || !invoiceId) return false;
  const sequence = ++invoiceSequence;
  const { data, error } = await backend.fetchInvoice(invoiceId);
  if (!isContextCurrent(context) || sequence !== invoiceSequence) return false;
  if (error || !data) {
    if (error) showAlert('factura-error', error);
    return false;
  }
  showInvoice(data);
  return true;
}

function showInvoice(invoice) {
  invoiceSequence += 1;
  selected = invoice;
  closeVoidForm();
  drawDetail();
  markSelectedRow();
}

function drawDetail() {
  const invoice = selected;
  setHidden('factura-detalle', !invoice);
  if (!invoice) {
    updateActions();
    return;
  }
  setText('factura-detalle-titulo', `Factura ${invoice.number}`);
  setText(
    'factura-detalle-datos',
    `${invoiceClientName(invoice)} · Fecha ${formatInvoiceDate(invoice.invoice_date)} · Periodo del ${formatInvoiceDate(invoice.period_from)} al ${formatInvoiceDate(invoice.period_to)}`,
  );
  const status = byId('factura-detalle-estado');
  status.innerHTML = `<span class="badge ${STATUS_BADGES[invoice.status] ?? ''}">${escapeMarkup(STATUS_TEXTS[invoice.status] ?? invoice.status)}</span>${
    invoice.status === 'void' && invoice.void_reason
      ? ` <span class="invoice-void-reason">${escapeMarkup(`Motivo: ${invoice.void_reason}`)}</span>`
      : ''
  }`;
  drawTotals('factura-detalle-totales', {
    net: invoice.net_total,
    tax: invoice.tax_total,
    total: invoice.total,
    taxPercent: invoice.tax_percent,
    currency: invoice.currency,
  });
  updateActions();
}

// ---------------------------------------------------------------- files

export async function exportInvoice(format) {
  const context = takeMembershipContext();
  const invoice = selected;
  if (busy || !context.membership || !isAdmin || !invoice || !EXPORT_FORMATS[format]) return null;
  const button = byId(EXPORT_BUTTONS[format]);
  hideAlert('factura-error');
  hideNotice();
  setBusy(true);
  setButtonText(button, 'Exportando…');
  const finish = () => {
    setButtonText(button, EXPORT_FORMATS[format].label);
    setBusy(false);
  };
  const { data: text, error } =
    format === 'csv'
      ? await backend.invoiceCsv(invoice.id)
      : await backend.invoiceLedes(invoice.id, format);
  if (!isContextCurrent(context)) return null;
  if (error) {
    finish();
    showAlert('factura-error', error);
    return null;
  }
  let path;
  try {
    path = await native.saveTextFile(exportFileName(invoice.number, format), text ?? '');
  } catch (failure) {
    if (!isContextCurrent(context)) return null;
    finish();
    showAlert('factura-error', failure);
    return null;
  }
  if (!isContextCurrent(context)) return null;
  finish();
  // null: the user closed the dialog without saving; nothing to say.
  if (path === null || path === undefined) return null;
  showNotice(`Archivo guardado en ${path}`);
  return path;
}

// ---------------------------------------------------------------- voiding

function voidReason() {
  return byId('factura-motivo')?.value.trim() ?? '';
}

function validateVoid() {
  const confirm = byId('factura-anular-confirmar');
  if (!confirm) return;
  const reason = voidReason();
  confirm.disabled = busy || !selected || reason.length === 0 || reason.length > REASON_MAX;
  if (confirm.disabled) voidArm?.disarm();
}

function openVoidForm() {
  if (busy || selected?.status !== 'issued') return;
  hideNotice();
  setHidden('factura-anular-form', false);
  validateVoid();
  byId('factura-motivo').focus();
}

function closeVoidForm() {
  voidArm?.disarm();
  const form = byId('factura-anular-form');
  if (!form) return;
  form.reset();
  setHidden(form, true);
  setButtonText('factura-anular-confirmar', 'Anular factura');
  validateVoid();
}

export async function confirmVoid() {
  const context = takeMembershipContext();
  const invoice = selected;
  const reason = voidReason();
  if (busy || !context.membership || !isAdmin || invoice?.status !== 'issued') return false;
  if (reason.length === 0 || reason.length > REASON_MAX) {
    showAlert('factura-error', REASON_TEXT);
    return false;
  }
  const button = byId('factura-anular-confirmar');
  hideAlert('factura-error');
  setBusy(true);
  byId('factura-anular-cancelar').disabled = true;
  setButtonText(button, 'Anulando…');
  const { error } = await backend.voidInvoice(invoice.id, reason);
  if (!isContextCurrent(context)) return false;
  byId('factura-anular-cancelar').disabled = false;
  setButtonText(button, 'Anular factura');
  setBusy(false);
  if (error) {
    showAlert('factura-error', error);
    return false;
  }
  closeVoidForm();
  showNotice(`Factura ${invoice.number} anulada. Sus registros vuelven a estar aprobados.`);
  // Its entries are approved again: they return to the preview of their period.
  await Promise.all([openInvoice(invoice.id), loadInvoices(), loadPreview()]);
  return true;
}

// ---------------------------------------------------------------- the firm's invoices

// Resolves to true once the list is drawn. `more` reads the page after the listed ones.
export async function loadInvoices({ more = false } = {}) {
  const context = takeMembershipContext();
  if (!context.membership || !isAdmin) return false;
  const sequence = ++listSequence;
  const offset = more ? listed.length : 0;
  const button = byId('factura-ver-mas');
  if (more) button.disabled = true;
  const { data, error } = await backend.fetchInvoices({
    clientId: byId('factura-lista-cliente').value || null,
    offset,
    // One more than a page tells whether there are more.
    limit: INVOICE_PAGE + 1,
  });
  if (!isContextCurrent(context) || sequence !== listSequence) return false;
  button.disabled = false;
  if (error) {
    showAlert('factura-error', error);
    return false;
  }
  const rows = Array.isArray(data) ? data : [];
  moreListed = rows.length > INVOICE_PAGE;
  const page = rows.slice(0, INVOICE_PAGE);
  listed = more ? [...listed, ...page] : page;
  drawList();
  return true;
}

function drawList() {
  const body = byId('factura-lista-filas');
  body.replaceChildren(...listed.map(renderInvoiceRow));
  setHidden('factura-lista', listed.length === 0);
  setHidden('factura-lista-vacia', listed.length > 0);
  setText(
    'factura-lista-vacia',
    byId('factura-lista-cliente').value
      ? 'Este cliente no tiene facturas.'
      : 'Todavía no hay facturas.',
  );
  setHidden('factura-ver-mas', !moreListed);
  markSelectedRow();
}

function renderInvoiceRow(invoice) {
  const row = document.createElement('tr');
  row.dataset.invoiceId = invoice.id;
  row.className = invoice.status === 'void' ? 'invoice-row invoice-row-void' : 'invoice-row';
  const number = escapeMarkup(invoice.number);
  row.innerHTML = `
    <td><button type="button" class="link-button" data-role="abrir" aria-label="Ver la factura ${number}">${number}</button></td>
    ${cell(formatInvoiceDate(invoice.invoice_date))}
    ${cell(invoiceClientName(invoice))}
    ${cell(formatAmount(invoice.total, invoice.currency), 'figure-cell')}
    <td><span class="badge ${STATUS_BADGES[invoice.status] ?? ''}">${escapeMarkup(STATUS_TEXTS[invoice.status] ?? invoice.status)}</span></td>`;
  row.querySelector('[data-role="abrir"]').addEventListener('click', () => {
    if (busy) return;
    hideNotice();
    hideAlert('factura-error');
    showInvoice(invoice);
    focusFirst('factura-exportar-1998b', 'factura-exportar-csv');
  });
  return row;
}

function markSelectedRow() {
  for (const row of byId('factura-lista-filas')?.children ?? []) {
    if (row.dataset.invoiceId === selected?.id) row.setAttribute('aria-current', 'true');
    else row.removeAttribute('aria-current');
  }
}

// ---------------------------------------------------------------- the tab

// Resolves to true once clients, preview and list are drawn for the current account.
export async function loadBillingTab() {
  const context = takeMembershipContext();
  if (!context.membership || !isAdmin) return false;
  const [clientsRead, listRead] = await Promise.all([loadClients(context), loadInvoices()]);
  if (!clientsRead || !isContextCurrent(context)) return false;
  const previewRead = await loadPreview();
  return listRead && (previewRead || preview === null);
}

function fillDefaults() {
  const today = todayKey();
  const { from, to } = previousMonth(today);
  byId('factura-desde').value = from;
  byId('factura-hasta').value = to;
  byId('factura-fecha').value = today;
  byId('factura-numero').value = '';
}

export function wireBilling() {
  if (!byId('factura-section')) return;
  fillDefaults();
  for (const id of ['factura-cliente', 'factura-desde', 'factura-hasta']) {
    byId(id).addEventListener('change', () => {
      hideAlert('factura-error');
      loadPreview();
    });
  }
  byId('factura-crear').addEventListener('click', () => createInvoice());
  byId('factura-numero').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      createInvoice();
    }
  });
  for (const [format, id] of Object.entries(EXPORT_BUTTONS)) {
    byId(id).addEventListener('click', () => exportInvoice(format));
  }
  byId('factura-anular').addEventListener('click', openVoidForm);
  byId('factura-anular-cancelar').addEventListener('click', () => {
    closeVoidForm();
    focusFirst('factura-anular');
  });
  byId('factura-motivo').addEventListener('input', validateVoid);
  byId('factura-anular-form').addEventListener('submit', (event) => event.preventDefault());
  voidArm = armButton(byId('factura-anular-confirmar'), {
    restText: 'Anular factura',
    armedText: '¿Seguro?',
    onConfirm: () => confirmVoid(),
  });
  byId('factura-lista-cliente').addEventListener('change', () => loadInvoices());
  byId('factura-ver-mas').addEventListener('click', () => loadInvoices({ more: true }));
  updateActions();
}

function openView({ roles }) {
  isAdmin = roles.includes('firm_admin');
  setHidden('tab-facturacion', !isAdmin);
}

// Nothing of the previous account stays: clients, preview, invoice, list, notices, the tab.
export function resetBilling() {
  clientsSequence += 1;
  previewSequence += 1;
  listSequence += 1;
  invoiceSequence += 1;
  isAdmin = false;
  busy = false;
  clients = [];
  selected = null;
  listed = [];
  moreListed = false;
  setHidden('tab-facturacion', true);
  if (!byId('factura-section')) return;
  fillClientChoices();
  fillDefaults();
  setFieldError('factura-numero-error', null);
  clearPreview(CHOOSE_TEXT);
  hideNotice();
  closeVoidForm();
  setButtonText('factura-crear', 'Crear factura');
  for (const [format, id] of Object.entries(EXPORT_BUTTONS)) {
    setButtonText(id, EXPORT_FORMATS[format].label);
  }
  drawDetail();
  byId('factura-lista-filas').replaceChildren();
  setHidden('factura-lista', true);
  setHidden('factura-lista-vacia', true);
  setHidden('factura-ver-mas', true);
  byId('factura-ver-mas').disabled = false;
}

export const billingScreen = {
  wire: wireBilling,
  openView,
  reset: resetBilling,
  onShowTab: (name) => (name === 'facturacion' ? loadBillingTab() : undefined),
};

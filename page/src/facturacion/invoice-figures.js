// The figures of an invoice as the "Facturación" tab shows them. The backend computes every
// amount (numeric, rounded per line); here they are only written in Spanish notation
// (1.234.567,50) and, for a matter's subtotal, added up exactly as decimals.
import { clientDisplayName } from '../shared/display-text.js';

const DECIMAL = /^(-?)(\d+)(?:\.(\d+))?$/;

// A figure read from the backend (a JSON number or a decimal text) as a decimal text with
// exactly `places` decimals, or null when it is no figure. The backend's figures have at most
// `places` decimals, so fixing them loses nothing.
export function decimalText(value, places) {
  if (typeof value === 'number') return Number.isFinite(value) ? value.toFixed(places) : null;
  if (typeof value !== 'string') return null;
  const parts = DECIMAL.exec(value.trim());
  if (!parts) return null;
  const [, sign, whole, fraction = ''] = parts;
  if (fraction.length > places) return Number(value).toFixed(places);
  const digits = places > 0 ? `.${fraction.padEnd(places, '0')}` : '';
  return `${sign}${whole}${digits}`;
}

function groupThousands(whole) {
  return whole.replace(/\B(?=(\d{3})+(?!\d))/g, '.');
}

function spanish(text, trimZeros) {
  const [whole, fraction = ''] = text.split('.');
  const sign = whole.startsWith('-') ? '-' : '';
  const digits = groupThousands(whole.replace('-', ''));
  const decimals = trimZeros ? fraction.replace(/0+$/, '') : fraction;
  return `${sign}${digits}${decimals ? `,${decimals}` : ''}`;
}

/** Money with two decimals: 749700 → "749.700,00"; no figure → "—". */
export function formatMoney(value) {
  const text = decimalText(value, 2);
  return text === null ? '—' : spanish(text, false);
}

/** Money with its currency: "749.700,00 COP". */
export function formatAmount(value, currency) {
  const money = formatMoney(value);
  return currency && money !== '—' ? `${money} ${currency}` : money;
}

/** Billed hours, up to four decimals without trailing zeros: 1.5 → "1,5", 0.1667 → "0,1667". */
export function formatInvoiceHours(value) {
  const text = decimalText(value, 4);
  return text === null ? '—' : spanish(text, true);
}

/** The sum of decimal figures with `places` decimals, exactly (no binary rounding). */
export function sumFigures(values, places) {
  let total = 0n;
  for (const value of values) {
    const text = decimalText(value, places);
    if (text === null) return null;
    total += BigInt(text.replace('.', ''));
  }
  const negative = total < 0n;
  const digits = (negative ? -total : total).toString().padStart(places + 1, '0');
  const whole = digits.slice(0, digits.length - places);
  const fraction = places > 0 ? `.${digits.slice(digits.length - places)}` : '';
  return `${negative ? '-' : ''}${whole}${fraction}`;
}

/** A calendar date YYYY-MM-DD as the page writes it on invoices: 02/04/2031. */
export function formatInvoiceDate(day) {
  const parts = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(day ?? ''));
  return parts ? `${parts[3]}/${parts[2]}/${parts[1]}` : '';
}

/**
 * The preview's lines grouped by matter, in the backend's order: each group has its code,
 * name, lines, and the exact sums of its hours and amounts (null when a line has no rate).
 */
export function groupPreview(lines) {
  const groups = new Map();
  for (const line of Array.isArray(lines) ? lines : []) {
    const key = line.asunto ?? line.codigo_asunto;
    if (!groups.has(key)) {
      groups.set(key, {
        matterId: key,
        code: line.codigo_asunto,
        name: line.nombre_asunto,
        lines: [],
      });
    }
    groups.get(key).lines.push(line);
  }
  return [...groups.values()].map((group) => ({
    ...group,
    hours: sumFigures(
      group.lines.map((line) => line.horas),
      4,
    ),
    amount: sumFigures(
      group.lines.map((line) => line.importe),
      2,
    ),
  }));
}

// What the preview tells before an invoice is created: who lacks a rate or a timekeeper
// category, and entries without a task code for a client that requires one. The texts are
// those create_invoice refuses with.
export function previewWarnings(preview, client) {
  const warnings = [];
  const currency = preview?.moneda ?? client?.currency ?? '';
  for (const name of preview?.sin_tarifa ?? []) {
    warnings.push(`${name} no tiene tarifa en ${currency}.`);
  }
  for (const name of preview?.sin_categoria ?? []) {
    warnings.push(`${name} no tiene categoría de cronometrador.`);
  }
  if (client?.requires_task_codes === true && Number(preview?.sin_codigo_tarea) > 0) {
    warnings.push(`El cliente ${client.legal_name} exige código de tarea UTBMS.`);
  }
  return warnings;
}

export const EXPORT_FORMATS = {
  '1998B': { label: 'Exportar LEDES 1998B', suffix: 'LEDES1998B', extension: 'txt' },
  '98BI': { label: 'Exportar LEDES 98BI', suffix: 'LEDES98BI', extension: 'txt' },
  csv: { label: 'Exportar CSV', suffix: '', extension: 'csv' },
};

/** The file name the save dialog proposes: Factura-F2031-LEDES1998B.txt, Factura-F2031.csv. */
export function exportFileName(number, format) {
  const kind = EXPORT_FORMATS[format];
  const base = `Factura-${String(number ?? '').replace(/[^A-Za-z0-9]/g, '')}`;
  return `${base}${kind.suffix ? `-${kind.suffix}` : ''}.${kind.extension}`;
}

/** An invoice row's client as the list shows it. */
export function invoiceClientName(invoice) {
  return clientDisplayName(invoice?.clients);
}

/** An invoice number as the backend takes it: 1 to 20 letters and digits. */
export function validInvoiceNumber(text) {
  return /^[A-Za-z0-9]{1,20}$/.test(text);
}

/** The calendar month before the one of `today` (YYYY-MM-DD): the period usually invoiced. */
export function previousMonth(today) {
  const [year, month] = today.split('-').map(Number);
  const first = new Date(Date.UTC(year, month - 2, 1));
  const last = new Date(Date.UTC(year, month - 1, 0));
  const key = (date) => date.toISOString().slice(0, 10);
  return { from: key(first), to: key(last) };
}

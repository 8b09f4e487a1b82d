// The figures of "Informes de la firma" from the rows of `time_report` (one per member and
// matter with time in the period). Amounts stay exact: the backend rounds each row to the
// cent and the page only adds those cents up and writes them in Spanish notation.
import { compareSpanish } from '../shared/collation.js';
import { daysBetween } from './periods.js';

export const STATUSES = [
  { key: 'draft', column: 'minutes_draft', label: 'Borrador' },
  { key: 'returned', column: 'minutes_returned', label: 'Devuelto' },
  { key: 'submitted', column: 'minutes_submitted', label: 'Enviado' },
  { key: 'approved', column: 'minutes_approved', label: 'Aprobado' },
  { key: 'invoiced', column: 'minutes_invoiced', label: 'Facturado' },
];

// Drafts older than this many days are what the firm chases.
export const STALE_DRAFT_DAYS = 3;
export const STALE_DRAFT_TEXT = 'borradores de hace más de 3 días';

const minutesOf = (value) => {
  const number = Number(value);
  return Number.isFinite(number) && number > 0 ? number : 0;
};

const AMOUNT = /^(-?)([0-9]+)(?:\.([0-9]*))?$/;

/** An amount (numeric from the backend, as number or text) in cents; null when there is none. */
export function amountCents(value) {
  if (value === null || value === undefined || value === '') return null;
  const match = AMOUNT.exec(String(value).trim());
  if (!match) return null;
  const fraction = (match[3] ?? '').padEnd(2, '0');
  // The backend rounds every amount to the cent: anything beyond is not expected, and is cut.
  const cents = BigInt(match[2]) * 100n + BigInt(fraction.slice(0, 2));
  return match[1] === '-' ? -cents : cents;
}

/** Cents in Spanish notation: 123450n → "1.234,50" (or "1234,50" without grouping, for files). */
export function formatAmount(cents, { grouping = true } = {}) {
  const negative = cents < 0n;
  const absolute = negative ? -cents : cents;
  let whole = (absolute / 100n).toString();
  if (grouping) whole = whole.replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  const fraction = (absolute % 100n).toString().padStart(2, '0');
  return `${negative ? '-' : ''}${whole},${fraction}`;
}

/** One row per member, most recorded time first. */
export function memberFigures(rows, today) {
  const members = new Map();
  for (const row of rows ?? []) {
    const id = row.membership_id;
    const member = members.get(id) ?? {
      membershipId: id,
      name: row.member_name || 'Sin nombre',
      recorded: 0,
      oldestDraft: null,
      ...Object.fromEntries(STATUSES.map((status) => [status.key, 0])),
    };
    for (const status of STATUSES) {
      const minutes = minutesOf(row[status.column]);
      member[status.key] += minutes;
      member.recorded += minutes;
    }
    const oldest = row.oldest_draft_date ?? null;
    if (oldest && (member.oldestDraft === null || oldest < member.oldestDraft)) {
      member.oldestDraft = oldest;
    }
    members.set(id, member);
  }
  return [...members.values()]
    .map((member) => {
      const age = member.oldestDraft === null ? null : daysBetween(member.oldestDraft, today);
      return { ...member, draftAge: age, staleDrafts: age !== null && age > STALE_DRAFT_DAYS };
    })
    .sort((a, b) => b.recorded - a.recorded || compareSpanish(a.name, b.name));
}

/** The oldest draft's age as the table shows it. */
export function draftAgeText(member) {
  if (member.draftAge === null) return '—';
  if (member.draftAge === 0) return 'hoy';
  return member.draftAge === 1 ? 'hace 1 día' : `hace ${member.draftAge} días`;
}

/** One row per matter (every member's time together), by client and then matter code. */
export function matterFigures(rows) {
  const matters = new Map();
  for (const row of rows ?? []) {
    const id = row.matter_id;
    const matter = matters.get(id) ?? {
      matterId: id,
      clientId: row.client_id,
      clientName: row.client_name || '',
      code: row.matter_code || '',
      name: row.matter_name || '',
      currency: row.currency || '',
      minutes: 0,
      billed: 0,
      amount: null,
    };
    for (const status of STATUSES) matter.minutes += minutesOf(row[status.column]);
    matter.billed += minutesOf(row.billed_minutes);
    const cents = amountCents(row.amount_at_rates);
    if (cents !== null) matter.amount = (matter.amount ?? 0n) + cents;
    matters.set(id, matter);
  }
  return [...matters.values()].sort(
    (a, b) => compareSpanish(a.clientName, b.clientName) || compareSpanish(a.code, b.code),
  );
}

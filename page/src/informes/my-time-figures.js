// The figures of "Mi tiempo" from the member's own entries of the period and the focus
// sessions captured on this machine for the same work dates. Nothing here touches the DOM,
// the backend or the native half.
import { formatHours } from '../shared/billing.js';
import { compareSpanish } from '../shared/collation.js';

const MINUTE_MS = 60000;

const minutesOf = (value) => {
  const number = Number(value);
  return Number.isFinite(number) && number > 0 ? number : 0;
};

/**
 * One row per day of the period: recorded minutes (billable and not), the minutes billed,
 * the captured minutes (focus sessions of that work date) and what was captured beyond what
 * was recorded that day.
 */
export function dayFigures(days, entries, sessions) {
  const rows = new Map(
    days.map((day) => [
      day,
      { day, billable: 0, nonBillable: 0, recorded: 0, billed: 0, captured: 0, unrecorded: 0 },
    ]),
  );
  for (const entry of entries ?? []) {
    const row = rows.get(entry.work_date);
    if (!row) continue;
    const minutes = minutesOf(entry.duration_minutes);
    if (entry.is_billable === true) row.billable += minutes;
    else row.nonBillable += minutes;
    row.billed += entry.is_billable === true ? minutesOf(entry.billed_minutes) : 0;
  }
  const capturedMs = new Map();
  for (const session of sessions ?? []) {
    if (!rows.has(session.work_date)) continue;
    const span = Date.parse(session.ended_at) - Date.parse(session.started_at);
    if (!(span > 0)) continue;
    capturedMs.set(session.work_date, (capturedMs.get(session.work_date) ?? 0) + span);
  }
  for (const row of rows.values()) {
    row.recorded = row.billable + row.nonBillable;
    row.captured = Math.round((capturedMs.get(row.day) ?? 0) / MINUTE_MS);
    row.unrecorded = Math.max(0, row.captured - row.recorded);
  }
  return [...rows.values()];
}

/** The period's sums; `firstUnrecordedDay` is the first day with captured time left unrecorded. */
export function periodTotals(days) {
  const totals = { captured: 0, recorded: 0, billable: 0, billed: 0, unrecorded: 0 };
  let firstUnrecordedDay = null;
  for (const row of days) {
    totals.captured += row.captured;
    totals.recorded += row.recorded;
    totals.billable += row.billable;
    totals.billed += row.billed;
    totals.unrecorded += row.unrecorded;
    if (row.unrecorded > 0) firstUnrecordedDay ??= row.day;
  }
  return { ...totals, firstUnrecordedDay };
}

export function figuresText(totals) {
  return [
    `Capturado ${formatHours(totals.captured)} h`,
    `Registrado ${formatHours(totals.recorded)} h`,
    `Facturable ${formatHours(totals.billable)} h`,
    `A facturar ${formatHours(totals.billed)} h`,
  ].join(' \u00b7 ');
}

export const unrecordedText = (minutes) => `Sin registrar: ${formatHours(minutes)} h`;

/** Per matter: recorded and billed minutes and the share of the period's recorded time, most hours first. */
export function matterFigures(entries) {
  const matters = new Map();
  let total = 0;
  for (const entry of entries ?? []) {
    const minutes = minutesOf(entry.duration_minutes);
    total += minutes;
    const id = entry.matter_id;
    const row = matters.get(id) ?? {
      matterId: id,
      code: entry.matters?.code ?? '',
      name: entry.matters?.name ?? '',
      minutes: 0,
      billed: 0,
    };
    row.minutes += minutes;
    row.billed += entry.is_billable === true ? minutesOf(entry.billed_minutes) : 0;
    matters.set(id, row);
  }
  return [...matters.values()]
    .map((row) => ({ ...row, share: total > 0 ? row.minutes / total : 0 }))
    .sort((a, b) => b.minutes - a.minutes || compareSpanish(a.code, b.code));
}

/** A share as a whole percentage in Spanish notation: 0.456 → "46 %". */
export function shareText(share) {
  return `${Math.round(share * 100)}\u00a0%`;
}

// The rules of the "Revisión" tab that need no DOM: the period a filter names, the rows
// read from the backend, their grouping by matter, author and date, the totals, and the
// billed figure a reviewer types. Nothing here touches the DOM or the backend.
import { formatHours } from '../shared/billing.js';
import { compareSpanishLoose } from '../shared/collation.js';
import { normaliseDurationText, parseDuration, shiftDay, todayKey } from '../shared/durations.js';

export const PERIODS = { semana: 'Esta semana', mes: 'Este mes', todo: 'Todo' };

/** The work dates a period covers: { from, to } (both absent for "Todo"). A week runs Monday to Sunday. */
export function periodRange(period, today = todayKey()) {
  const [year, month, day] = today.split('-').map(Number);
  if (period === 'semana') {
    const weekday = new Date(Date.UTC(year, month - 1, day)).getUTCDay(); // 0 = Sunday
    const monday = shiftDay(today, -((weekday + 6) % 7));
    return { from: monday, to: shiftDay(monday, 6) };
  }
  if (period === 'mes') {
    const first = `${today.slice(0, 8)}01`;
    const nextFirst = shiftDay(first, 31).slice(0, 8);
    return { from: first, to: shiftDay(`${nextFirst}01`, -1) };
  }
  return {};
}

export function authorName(profile) {
  return profile?.display_name || profile?.email || 'Sin nombre';
}

export function toReviewEntry(row) {
  return {
    id: row.id,
    authorId: row.membership_id,
    authorName: authorName(row.firm_memberships?.profiles),
    matterId: row.matter_id,
    matterCode: row.matters?.code ?? '',
    matterName: row.matters?.name ?? '',
    workDate: row.work_date,
    durationMinutes: Number(row.duration_minutes) || 0,
    billedMinutes: Number.isFinite(row.billed_minutes) ? row.billed_minutes : 0,
    description: row.description ?? '',
    isBillable: row.is_billable === true,
    createdAt: row.created_at ?? '',
    adjustmentReason: row.adjusted_at ? (row.adjustment_reason ?? '') : null,
    taskCode: row.task_code ?? null,
    activityCode: row.activity_code ?? null,
  };
}

const byText = compareSpanishLoose;

/**
 * Entries by matter (in code order), within a matter by author (by name) and date, oldest
 * first, each matter with its worked and billed minutes. `matterId` and `authorId` filter.
 */
export function groupForReview(entries, { matterId = '', authorId = '' } = {}) {
  const groups = new Map();
  for (const entry of entries) {
    if (matterId && entry.matterId !== matterId) continue;
    if (authorId && entry.authorId !== authorId) continue;
    let group = groups.get(entry.matterId);
    if (!group) {
      group = {
        matterId: entry.matterId,
        label: `${entry.matterCode} \u00b7 ${entry.matterName}`,
        code: entry.matterCode,
        workedMinutes: 0,
        billedMinutes: 0,
        authors: new Map(),
      };
      groups.set(entry.matterId, group);
    }
    group.workedMinutes += entry.durationMinutes;
    group.billedMinutes += entry.billedMinutes;
    let author = group.authors.get(entry.authorId);
    if (!author) {
      author = { authorId: entry.authorId, name: entry.authorName, entries: [] };
      group.authors.set(entry.authorId, author);
    }
    author.entries.push(entry);
  }
  return [...groups.values()]
    .sort((a, b) => byText(a.code, b.code))
    .map((group) => ({
      ...group,
      authors: [...group.authors.values()]
        .sort((a, b) => byText(a.name, b.name) || byText(a.authorId, b.authorId))
        .map((author) => ({
          ...author,
          entries: author.entries.sort(
            (a, b) =>
              a.workDate.localeCompare(b.workDate) || a.createdAt.localeCompare(b.createdAt),
          ),
        })),
    }));
}

export function totalsText(group) {
  return `${formatHours(group.workedMinutes)} h trabajadas \u00b7 ${formatHours(group.billedMinutes)} h a facturar`;
}

/** The choices of the matter and author filters, from the entries read. */
export function filterChoices(entries) {
  const matters = new Map();
  const authors = new Map();
  for (const entry of entries) {
    matters.set(entry.matterId, `${entry.matterCode} \u00b7 ${entry.matterName}`);
    authors.set(entry.authorId, entry.authorName);
  }
  const sorted = (map) =>
    [...map.entries()]
      .map(([id, label]) => ({ id, label }))
      .sort((a, b) => byText(a.label, b.label));
  return { matters: sorted(matters), authors: sorted(authors) };
}

export function reviewTabLabel(count) {
  return count > 0 ? `Revisión (${count})` : 'Revisión';
}

/** A billed figure in the duration notation: 0 (a write-off) to 1440 minutes, or null. */
export function parseBilledDuration(text) {
  if (/^(?:0+(?:\.0*)?(?:h|m)?|0+:0+)$/.test(normaliseDurationText(text))) return 0;
  return parseDuration(text);
}

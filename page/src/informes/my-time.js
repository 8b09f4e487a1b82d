// "Mi tiempo" in the "Informes" tab: the member's recorded time of the period beside the time
// captured on this machine for the signed-in account, day by day, with the daily billable
// target, the period's figures and the hours per matter.
import * as backend from '../shared/backend.js';
import * as native from '../shared/native.js';
import { isContextCurrent, state, takeMembershipContext } from '../shared/account.js';
import { formatHours } from '../shared/billing.js';
import { byId, hideAlert, setHidden, setText, showAlert } from '../shared/dom.js';
import { dayName, drawDayChart } from './charts.js';
import {
  dayFigures,
  figuresText,
  matterFigures,
  periodTotals,
  shareText,
  unrecordedText,
} from './my-time-figures.js';
import { daysOf, periodRange } from './periods.js';

const TARGET_PREFIX = 'corvantis.meta-diaria.';
export const NO_TARGET_TEXT = 'Sin meta';
// Half-hour steps up to 12 h.
export const TARGET_CHOICES = Array.from({ length: 24 }, (_, i) => (i + 1) * 30);

let loadSequence = 0;
let drawn = null; // { rows } of the last drawing, redrawn when the target changes
let openDay = () => {};

/** Who opens "Tiempo" on a day: the page entry passes it in (a tab never reaches another). */
export function setDayOpener(opener) {
  openDay = opener;
}

// ---------------------------------------------------------------- target (kept per user on this machine)

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The user's daily billable target in minutes, or null (none, the default). */
export function readTarget(userId) {
  if (!userId) return null;
  let value = null;
  try {
    value = Number(storage()?.getItem(TARGET_PREFIX + userId));
  } catch {
    value = null;
  }
  return TARGET_CHOICES.includes(value) ? value : null;
}

function writeTarget(userId, minutes) {
  if (!userId) return;
  try {
    if (minutes === null) storage()?.removeItem(TARGET_PREFIX + userId);
    else storage()?.setItem(TARGET_PREFIX + userId, String(minutes));
  } catch {
    // Private mode or a full storage: the target holds until the page closes.
  }
}

function option(label, value) {
  const element = document.createElement('option');
  element.value = value;
  element.textContent = label;
  return element;
}

function selectedTarget() {
  const value = Number(byId('informes-meta')?.value);
  return TARGET_CHOICES.includes(value) ? value : null;
}

// ---------------------------------------------------------------- drawing

function cells(row, values) {
  for (const [value, numeric] of values) {
    const cell = document.createElement(row.children.length === 0 ? 'th' : 'td');
    if (row.children.length === 0) cell.scope = 'row';
    if (numeric) cell.className = 'number';
    cell.textContent = value;
    row.append(cell);
  }
  return row;
}

function drawChart(rows) {
  const target = selectedTarget();
  const area = byId('mi-tiempo-grafico');
  const focusedDay = area.contains(document.activeElement)
    ? document.activeElement.closest?.('.report-day')?.dataset.day
    : null;
  const chart = drawDayChart(rows, target);
  const days = [...chart.querySelectorAll('.report-day')];
  const current = days.find((g) => g.dataset.day === focusedDay) ?? days[0];
  current?.setAttribute('tabindex', '0');
  area.replaceChildren(chart);
  if (focusedDay && current) current.focus();
  setHidden('mi-tiempo-leyenda-meta', target === null);
}

function drawDayTable(rows) {
  byId('mi-tiempo-dias')
    .querySelector('tbody')
    .replaceChildren(
      ...rows.map((row) =>
        cells(document.createElement('tr'), [
          [dayName(row.day), false],
          [formatHours(row.captured), true],
          [formatHours(row.recorded), true],
          [formatHours(row.billable), true],
          [formatHours(row.nonBillable), true],
          [formatHours(row.unrecorded), true],
        ]),
      ),
    );
}

function drawMatters(matters) {
  const table = byId('mi-tiempo-asuntos');
  table.querySelector('tbody').replaceChildren(
    ...matters.map((matter) => {
      const row = cells(document.createElement('tr'), [
        [`${matter.code} \u00b7 ${matter.name}`, false],
        [formatHours(matter.minutes), true],
        [formatHours(matter.billed), true],
        [shareText(matter.share), true],
      ]);
      row.dataset.matterId = matter.matterId;
      return row;
    }),
  );
  setHidden(table, matters.length === 0);
  setHidden('mi-tiempo-vacio', matters.length > 0);
}

function drawFigures(totals) {
  setText('mi-tiempo-cifras', figuresText(totals));
  const day = totals.firstUnrecordedDay;
  setHidden('mi-tiempo-sin-registrar', day === null);
  setText('mi-tiempo-sin-registrar-texto', day === null ? '' : unrecordedText(totals.unrecorded));
  const link = byId('mi-tiempo-sin-registrar-dia');
  link.dataset.day = day ?? '';
  link.textContent = day === null ? '' : `Ver el ${dayName(day)}`;
}

// ---------------------------------------------------------------- load

/** Reads and draws the period on screen; false when the read failed or was overtaken. */
export async function loadMyTime() {
  const context = takeMembershipContext();
  if (!context.membership) return false;
  const sequence = ++loadSequence;
  const range = periodRange(byId('informes-periodo').value);
  let entries;
  let sessions;
  try {
    const [answer, captured] = await Promise.all([
      backend.fetchPeriodEntries(context.membership, range.from, range.to),
      native.getFocusSessionsBetween(range.from, range.to),
    ]);
    if (answer.error) throw answer.error;
    entries = answer.data ?? [];
    sessions = Array.isArray(captured) ? captured : [];
  } catch (failure) {
    if (isContextCurrent(context) && sequence === loadSequence) {
      showAlert('mi-tiempo-error', failure);
    }
    return false;
  }
  if (!isContextCurrent(context) || sequence !== loadSequence) return false;
  hideAlert('mi-tiempo-error');
  const rows = dayFigures(daysOf(range), entries, sessions);
  drawn = { rows };
  drawChart(rows);
  drawDayTable(rows);
  drawFigures(periodTotals(rows));
  drawMatters(matterFigures(entries));
  return true;
}

// ---------------------------------------------------------------- wiring

// The chart is one tab stop: the arrow keys, Home and End move between days; Enter or the
// space bar opens the day in "Tiempo".
function onChartKey(event) {
  const day = event.target.closest?.('.report-day');
  if (!day) return;
  if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    openDay(day.dataset.day);
    return;
  }
  const days = [...byId('mi-tiempo-grafico').querySelectorAll('.report-day')];
  const index = days.indexOf(day);
  const moves = { ArrowRight: index + 1, ArrowLeft: index - 1, Home: 0, End: days.length - 1 };
  if (!Object.hasOwn(moves, event.key)) return;
  event.preventDefault();
  const next = days[Math.max(0, Math.min(days.length - 1, moves[event.key]))];
  for (const each of days) each.setAttribute('tabindex', each === next ? '0' : '-1');
  next.focus();
}

export function wireMyTime() {
  byId('informes-meta').replaceChildren(
    option(NO_TARGET_TEXT, ''),
    ...TARGET_CHOICES.map((minutes) => option(`${formatHours(minutes)} h`, String(minutes))),
  );
  byId('informes-meta').addEventListener('change', () => {
    const target = selectedTarget();
    writeTarget(state.currentUserId, target);
    if (drawn) drawChart(drawn.rows);
  });
  const chart = byId('mi-tiempo-grafico');
  chart.addEventListener('keydown', onChartKey);
  chart.addEventListener('click', (event) => {
    const day = event.target.closest?.('.report-day');
    if (day) openDay(day.dataset.day);
  });
  byId('mi-tiempo-sin-registrar-dia').addEventListener('click', (event) => {
    const day = event.currentTarget.dataset.day;
    if (day) openDay(day);
  });
}

export function openMyTime({ user }) {
  const target = readTarget(user?.id);
  byId('informes-meta').value = target === null ? '' : String(target);
}

export function resetMyTime() {
  loadSequence += 1;
  drawn = null;
  if (!byId('mi-tiempo')) return;
  byId('mi-tiempo-grafico').replaceChildren();
  byId('mi-tiempo-dias').querySelector('tbody').replaceChildren();
  byId('mi-tiempo-asuntos').querySelector('tbody').replaceChildren();
  byId('informes-meta').value = '';
  setText('mi-tiempo-cifras', '');
  setHidden('mi-tiempo-sin-registrar', true);
  setHidden('mi-tiempo-asuntos', true);
  setHidden('mi-tiempo-vacio', true);
  setHidden('mi-tiempo-leyenda-meta', true);
  hideAlert('mi-tiempo-error');
}

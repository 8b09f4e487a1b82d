// The reports' charts, drawn as SVG from figures already computed. Colours come from the
// style sheet's classes (the theme's variables, light and dark); every text goes in as text.
import { formatHours } from '../shared/billing.js';
import { STATUSES } from './firm-figures.js';

const SVG_NS = 'http://www.w3.org/2000/svg';
export const DAY_CHART = { width: 720, height: 220, left: 44, right: 8, top: 12, bottom: 28 };
const MEMBER_ROW = 26;
const MEMBER_LABEL = 160;
const LABEL_CHARS = 22;
const MEMBER_WIDTH = 720;

const WEEKDAY = new Intl.DateTimeFormat('es-CO', { weekday: 'short', timeZone: 'UTC' });
const DAY_NAME = new Intl.DateTimeFormat('es-CO', {
  weekday: 'long',
  day: 'numeric',
  month: 'long',
  timeZone: 'UTC',
});

function svg(name, attributes = {}) {
  const element = document.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
  return element;
}

function text(content, attributes) {
  const element = svg('text', attributes);
  element.textContent = content;
  return element;
}

const noonOf = (day) => {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(Date.UTC(y, m - 1, d, 12));
};

export const dayName = (day) => DAY_NAME.format(noonOf(day));

/** The short label under a day's bars: "lu 3" in a week, "3" in a month. */
export function dayTick(day, count) {
  const date = Number(day.slice(8));
  return count <= 7 ? `${WEEKDAY.format(noonOf(day)).replace('.', '')} ${date}` : String(date);
}

/** The top of the scale: whole hours (even ones past 8 h) covering every figure and the target. */
export function scaleTop(rows, targetMinutes) {
  let most = Math.max(60, targetMinutes ?? 0);
  for (const row of rows) most = Math.max(most, row.captured, row.recorded);
  const hours = Math.ceil(most / 60);
  return (hours > 8 ? Math.ceil(hours / 2) * 2 : hours) * 60;
}

export function dayDescription(row) {
  const parts = [
    `capturado ${formatHours(row.captured)} h`,
    `registrado ${formatHours(row.recorded)} h (facturable ${formatHours(row.billable)} h)`,
  ];
  if (row.unrecorded > 0) parts.push(`sin registrar ${formatHours(row.unrecorded)} h`);
  return `${dayName(row.day)}: ${parts.join(', ')}`;
}

/**
 * One group per day (class "report-day", data-day): the recorded bar, billable below
 * non-billable, and the captured bar beside it; the target as a dashed line across.
 */
export function drawDayChart(rows, targetMinutes = null) {
  const { width, height, left, right, top, bottom } = DAY_CHART;
  const plotHeight = height - top - bottom;
  const maxMinutes = scaleTop(rows, targetMinutes);
  const y = (minutes) => top + plotHeight - (minutes / maxMinutes) * plotHeight;
  const slot = (width - left - right) / Math.max(1, rows.length);
  const bar = Math.max(2, Math.min(22, slot * 0.36));

  const root = svg('svg', {
    viewBox: `0 0 ${width} ${height}`,
    width: '100%',
    class: 'report-chart',
    role: 'group',
    'aria-label': 'Horas por día',
  });
  const hoursStep = maxMinutes > 8 * 60 ? 2 : 1;
  for (let hour = 0; hour * 60 <= maxMinutes; hour += hoursStep) {
    root.append(
      svg('line', {
        class: 'report-grid',
        x1: left,
        x2: width - right,
        y1: y(hour * 60),
        y2: y(hour * 60),
      }),
      text(`${hour} h`, {
        class: 'report-axis',
        x: left - 6,
        y: y(hour * 60) + 4,
        'text-anchor': 'end',
      }),
    );
  }
  rows.forEach((row, index) => {
    const x = left + index * slot + (slot - 2 * bar - 2) / 2;
    const group = svg('g', {
      class: 'report-day',
      'data-day': row.day,
      role: 'button',
      tabindex: '-1',
      'aria-label': `${dayDescription(row)}. Abrir en Tiempo`,
    });
    const title = svg('title');
    title.textContent = dayDescription(row);
    group.append(
      title,
      svg('rect', {
        class: 'report-day-hit',
        x: left + index * slot,
        y: top,
        width: slot,
        height: plotHeight,
      }),
    );
    const stack = [
      ['report-bar-billable', row.billable, 0],
      ['report-bar-nonbillable', row.nonBillable, row.billable],
    ];
    for (const [kind, minutes, below] of stack) {
      if (minutes <= 0) continue;
      group.append(
        svg('rect', {
          class: kind,
          x,
          y: y(below + minutes),
          width: bar,
          height: y(below) - y(below + minutes),
        }),
      );
    }
    if (row.captured > 0) {
      group.append(
        svg('rect', {
          class: 'report-bar-captured',
          x: x + bar + 2,
          y: y(row.captured),
          width: bar,
          height: y(0) - y(row.captured),
        }),
      );
    }
    root.append(group);
    // The day's label stays outside the button: its name is the full description.
    root.append(
      text(dayTick(row.day, rows.length), {
        class: 'report-axis',
        x: left + index * slot + slot / 2,
        y: height - bottom + 16,
        'text-anchor': 'middle',
      }),
    );
  });
  if (targetMinutes) {
    const at = y(targetMinutes);
    root.append(
      svg('line', {
        class: 'report-target',
        x1: left,
        x2: width - right,
        y1: at,
        y2: at,
        'data-minutes': targetMinutes,
      }),
    );
  }
  return root;
}

/** One stacked bar per member: time by status, to the scale of the member with the most. */
export function drawMemberChart(members) {
  const height = Math.max(1, members.length) * MEMBER_ROW + 4;
  const root = svg('svg', {
    viewBox: `0 0 ${MEMBER_WIDTH} ${height}`,
    width: '100%',
    class: 'report-chart',
    role: 'img',
    'aria-label': 'Tiempo por persona y estado',
  });
  const most = Math.max(60, ...members.map((member) => member.recorded));
  const scale = (MEMBER_WIDTH - MEMBER_LABEL - 60) / most;
  members.forEach((member, index) => {
    const top = index * MEMBER_ROW + 4;
    const group = svg('g', { class: 'report-member', 'data-membership': member.membershipId });
    // A long name is cut to its column; the table beside the chart holds it whole.
    const label =
      member.name.length > LABEL_CHARS ? `${member.name.slice(0, LABEL_CHARS - 1)}…` : member.name;
    group.append(text(label, { class: 'report-label', x: 0, y: top + 14 }));
    let x = MEMBER_LABEL;
    for (const status of STATUSES) {
      const minutes = member[status.key];
      if (minutes <= 0) continue;
      const rect = svg('rect', {
        class: `report-status-${status.key}`,
        x,
        y: top,
        width: minutes * scale,
        height: MEMBER_ROW - 8,
      });
      const title = svg('title');
      title.textContent = `${member.name}: ${status.label.toLowerCase()} ${formatHours(minutes)} h`;
      rect.append(title);
      group.append(rect);
      x += minutes * scale;
    }
    group.append(
      text(`${formatHours(member.recorded)} h`, { class: 'report-axis', x: x + 6, y: top + 14 }),
    );
    root.append(group);
  });
  return root;
}

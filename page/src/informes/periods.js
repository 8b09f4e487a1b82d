// The periods a report covers, as calendar dates of the machine's local day: a week runs
// Monday to Sunday, a month from its first to its last day.
import { shiftDay, todayKey } from '../shared/durations.js';

export const PERIODS = [
  { value: 'semana', label: 'Esta semana' },
  { value: 'semana-anterior', label: 'Semana anterior' },
  { value: 'mes', label: 'Este mes' },
  { value: 'mes-anterior', label: 'Mes anterior' },
];

function mondayOf(day) {
  const [year, month, date] = day.split('-').map(Number);
  const weekday = new Date(Date.UTC(year, month - 1, date)).getUTCDay(); // 0 = Sunday
  return shiftDay(day, -((weekday + 6) % 7));
}

function monthOf(day) {
  const first = `${day.slice(0, 8)}01`;
  const nextFirst = `${shiftDay(first, 31).slice(0, 8)}01`;
  return { from: first, to: shiftDay(nextFirst, -1) };
}

/** { from, to } of a period (both ends included) around `today` (YYYY-MM-DD, local). */
export function periodRange(period, today = todayKey()) {
  switch (period) {
    case 'semana': {
      const monday = mondayOf(today);
      return { from: monday, to: shiftDay(monday, 6) };
    }
    case 'semana-anterior': {
      const monday = shiftDay(mondayOf(today), -7);
      return { from: monday, to: shiftDay(monday, 6) };
    }
    case 'mes':
      return monthOf(today);
    case 'mes-anterior':
      return monthOf(shiftDay(`${today.slice(0, 8)}01`, -1));
    default:
      throw new Error(`Periodo no válido: ${period}`);
  }
}

/** Every date from `from` to `to`, both included. */
export function daysOf({ from, to }) {
  const days = [];
  for (let day = from; day <= to; day = shiftDay(day, 1)) days.push(day);
  return days;
}

/** Whole days from `day` to `today` (0 on the same day). */
export function daysBetween(day, today) {
  const at = (key) => {
    const [y, m, d] = key.split('-').map(Number);
    return Date.UTC(y, m - 1, d);
  };
  return Math.round((at(today) - at(day)) / 86400000);
}

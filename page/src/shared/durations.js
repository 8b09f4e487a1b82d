// Pure rules shared by the work-time screens: duration notation, day keys,
// overlaps and totals (texts of failures and matters are in display-text.js).
// Nothing here touches the DOM, the backend or the native half.

export const MIN_DURATION = 1;
export const MAX_DURATION = 1440;

const HOUR_WORDS = /horas|hora|hrs|hr/g;
const MINUTE_WORDS = /minutos|minuto|mins|min/g;
const CLOCK_FORM = /^([0-9]{1,2}):([0-5][0-9]|[0-9])$/;
const UNIT_FORM = /^(?:([0-9]+(?:\.[0-9]+)?)h)?(?:([0-9]+)m)?$/;
const BARE_FORM = /^([0-9]+(?:\.[0-9]+)?)$/;
const WHITE_SPACE = /\s/g;

// Decimal text as an exact fraction, so rounding never suffers from binary
// floating point (0.025h must round up to 2 min) and long digit runs simply
// become large values that fail the bounds instead of wrapping.
function decimalFraction(text) {
  const [whole, fraction = ''] = text.split('.');
  const scale = 10n ** BigInt(fraction.length);
  return { numerator: BigInt(whole) * scale + BigInt(fraction || '0'), denominator: scale };
}

function roundHalfUp(numerator, denominator) {
  return (2n * numerator + denominator) / (2n * denominator);
}

function withinBounds(minutes) {
  if (minutes < BigInt(MIN_DURATION) || minutes > BigInt(MAX_DURATION)) return null;
  return Number(minutes);
}

export function normaliseDurationText(text) {
  return String(text ?? '')
    .trim()
    .toLowerCase()
    .replace(WHITE_SPACE, '')
    .replace(/,/g, '.')
    .replace(HOUR_WORDS, 'h')
    .replace(MINUTE_WORDS, 'm');
}

/** Minutes 1..1440 for a typed duration, or null when the text is not one. */
export function parseDuration(text) {
  const normalised = normaliseDurationText(text);
  if (normalised === '') return null;

  const clock = CLOCK_FORM.exec(normalised);
  if (clock) {
    return withinBounds(BigInt(clock[1]) * 60n + BigInt(clock[2]));
  }

  const unit = UNIT_FORM.exec(normalised);
  if (unit && (unit[1] !== undefined || unit[2] !== undefined)) {
    const hours = decimalFraction(unit[1] ?? '0');
    const minutes = BigInt(unit[2] ?? '0');
    const numerator = hours.numerator * 60n + minutes * hours.denominator;
    return withinBounds(roundHalfUp(numerator, hours.denominator));
  }

  const bare = BARE_FORM.exec(normalised);
  if (bare) {
    const value = decimalFraction(bare[1]);
    return withinBounds(roundHalfUp(value.numerator, value.denominator));
  }
  return null;
}

/** Short display of a number of minutes: 0m, 45m, 1h, 1h 30m, 25h. */
export function formatDuration(minutes) {
  const total = Math.floor(Number(minutes));
  if (!(total > 0)) return '0m';
  const h = Math.floor(total / 60);
  const m = total % 60;
  if (h === 0) return `${m}m`;
  if (m === 0) return `${h}h`;
  return `${h}h ${m}m`;
}

function pad(value, width) {
  return String(value).padStart(width, '0');
}

function dayKeyOf(year, month, day) {
  return `${pad(year, 4)}-${pad(month, 2)}-${pad(day, 2)}`;
}

/** The machine's local calendar date as YYYY-MM-DD. */
export function todayKey(now = new Date()) {
  return dayKeyOf(now.getFullYear(), now.getMonth() + 1, now.getDate());
}

const DAY_KEY = /^([0-9]{4})-([0-9]{2})-([0-9]{2})$/;

/** The day key `days` calendar days after `key` (negative steps back). */
export function shiftDay(key, days) {
  const match = DAY_KEY.exec(String(key));
  if (!match || !Number.isInteger(days)) {
    throw new Error(`Día no válido: ${key}`);
  }
  // Calendar arithmetic in UTC: the same carry rules as local dates, without
  // daylight-saving jumps that could land on the wrong day.
  const date = new Date(0);
  date.setUTCFullYear(Number(match[1]), Number(match[2]) - 1, Number(match[3]) + days);
  return dayKeyOf(date.getUTCFullYear(), date.getUTCMonth() + 1, date.getUTCDate());
}

/** Ids of entries whose start–end spans overlap at least one other entry. */
export function findOverlaps(entries) {
  const timed = [];
  for (const entry of entries ?? []) {
    if (!entry?.startedAt || !entry.endedAt) continue;
    const start = Date.parse(entry.startedAt);
    const end = Date.parse(entry.endedAt);
    if (Number.isNaN(start) || Number.isNaN(end)) continue;
    timed.push({ id: entry.id, start, end });
  }
  timed.sort((a, b) => a.start - b.start);

  const marked = new Set();
  for (let i = 0; i < timed.length; i += 1) {
    for (let j = i + 1; j < timed.length && timed[j].start < timed[i].end; j += 1) {
      marked.add(timed[i].id);
      marked.add(timed[j].id);
    }
  }
  return marked;
}

/** Billable, non-billable and overall minutes of a list of entries. */
export function sumDurations(entries) {
  let facturablesMinutos = 0;
  let noFacturablesMinutos = 0;
  for (const entry of entries ?? []) {
    const minutes = Number(entry.durationMinutes) || 0;
    if (entry.isBillable === true) facturablesMinutos += minutes;
    else noFacturablesMinutos += minutes;
  }
  return {
    totalMinutos: facturablesMinutos + noFacturablesMinutos,
    facturablesMinutos,
    noFacturablesMinutos,
  };
}

// Texts of captured sessions and instants: parsing RFC 3339 texts with their
// full precision, clock times and a session's label.

const RFC3339 =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|([+-])(\d{2}):(\d{2}))$/;

// Whole epoch seconds and the fraction apart, so that nanosecond texts keep
// their precision when two of them are subtracted.
export function parseInstant(text) {
  const match = RFC3339.exec(String(text ?? ''));
  if (!match) {
    const ms = Date.parse(text);
    return Number.isNaN(ms) ? null : { whole: Math.floor(ms / 1000), fraction: (ms % 1000) / 1000 };
  }
  const [, y, mo, d, h, mi, s, frac, zone, sign, oh, om] = match;
  let whole = Date.UTC(+y, +mo - 1, +d, +h, +mi, +s) / 1000;
  if (zone !== 'Z' && zone !== 'z') {
    const offset = (+oh * 60 + +om) * 60;
    whole += sign === '+' ? -offset : offset;
  }
  return { whole, fraction: frac ? Number(`0${frac}`) : 0 };
}

// One formatter for every clock time. `toLocaleTimeString` with options builds a new ICU
// formatter on each call (a screen's refresh shows dozens of times), whose memory the JavaScript
// collector does not see and gives back late.
const CLOCK_FORMAT = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });

export function clockTime(value) {
  const instant = value instanceof Date ? null : parseInstant(value);
  const date = instant
    ? new Date(instant.whole * 1000 + Math.floor(instant.fraction * 1000))
    : value;
  if (!(date instanceof Date) || Number.isNaN(date.getTime())) return '';
  return CLOCK_FORMAT.format(date);
}

export function sessionLabel(session) {
  const title = String(session.window_title ?? '').trim();
  return title === '' || title === session.app_name ? String(session.app_name ?? '') : title;
}

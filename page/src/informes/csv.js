// Tables as CSV for a spreadsheet in a Spanish locale: UTF-8 with a byte-order mark, `;`
// between columns, decimal commas, a header row in Spanish, lines ending in CRLF.

const HOURS_FORMAT = new Intl.NumberFormat('es-CO', {
  maximumFractionDigits: 4,
  useGrouping: false,
});

/** A figure already written in Spanish notation: goes into the file as it stands. */
export const csvNumber = (text) => ({ figure: String(text) });

/** Minutes as decimal hours with up to 4 decimals: 90 → "1,5", 10 → "0,1667". */
export function csvHours(minutes) {
  return csvNumber(HOURS_FORMAT.format((Number.isFinite(minutes) ? minutes : 0) / 60));
}

// A text that starts like a formula would run as one when the file is opened; a leading
// apostrophe keeps it text.
const FORMULA_START = /^[=+\-@\t\r]/;

function cell(value) {
  if (typeof value === 'number') return String(value);
  if (value && typeof value === 'object' && 'figure' in value) return value.figure;
  let text = String(value ?? '');
  if (FORMULA_START.test(text)) text = `'${text}`;
  return /[;"\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

/** The file's text: `header` and `rows` are arrays of cells (texts, integers or csvNumber figures). */
export function csvText(header, rows) {
  const lines = [header, ...rows].map((cells) => cells.map(cell).join(';'));
  return `\uFEFF${lines.join('\r\n')}\r\n`;
}

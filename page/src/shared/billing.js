// Billing increments: the firm bills time in steps (6 minutes = 0.1 h by default), a matter may
// have its own step, and an entry bills its duration rounded up to the step. The backend keeps
// the billed figure of every entry; these helpers show it and preview it while the user types.

export const DEFAULT_INCREMENT = 6;
export const INCREMENT_CHOICES = [1, 5, 6, 10, 15, 30, 60];

const HOURS_FORMAT = new Intl.NumberFormat('es-CO', {
  maximumFractionDigits: 2,
  useGrouping: false,
});

function validIncrement(value) {
  return Number.isInteger(value) && value >= 1 && value <= 60 ? value : null;
}

/** The step of a matter row read with its firm: its own, else the firm's, else the default. */
export function matterIncrement(matter) {
  return (
    validIncrement(matter?.billing_increment_minutes) ??
    validIncrement(matter?.firms?.billing_increment_minutes) ??
    DEFAULT_INCREMENT
  );
}

/** The minutes an entry bills: its duration rounded up to the step; 0 when not billable. */
export function billedMinutes(minutes, increment, billable = true) {
  if (!billable || !Number.isFinite(minutes) || minutes <= 0) return 0;
  const step = validIncrement(increment) ?? DEFAULT_INCREMENT;
  return Math.ceil(minutes / step) * step;
}

/** Decimal hours with a comma: 90 → "1,5", 6 → "0,1", 60 → "1". */
export function formatHours(minutes) {
  return HOURS_FORMAT.format((Number.isFinite(minutes) ? minutes : 0) / 60);
}

export function billedText(minutes) {
  return `se factura ${formatHours(minutes)} h`;
}

export function billedTotalText(minutes) {
  return `A facturar: ${formatHours(minutes)} h`;
}

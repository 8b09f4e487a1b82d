// Spanish ordering for names and codes, with collators built once. `localeCompare` given a
// locale builds a new ICU collator on every comparison: sorting a firm's thousands of matters
// that way builds hundreds of thousands of them and holds the page for half a second.

const SPANISH = new Intl.Collator('es');
const SPANISH_LOOSE = new Intl.Collator('es', { sensitivity: 'base' });

/** Spanish order: `a.localeCompare(b, 'es')`. */
export const compareSpanish = SPANISH.compare;

/** Spanish order ignoring case and accents: `a.localeCompare(b, 'es', { sensitivity: 'base' })`. */
export const compareSpanishLoose = SPANISH_LOOSE.compare;

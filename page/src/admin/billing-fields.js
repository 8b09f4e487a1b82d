// The rules of the billing data forms that need no DOM: which fields map to which stored
// column and procedure argument, the arguments of a save (only what the user changed, so
// that nothing another administrator saved meanwhile is overwritten), and the numbers an
// administrator types in Spanish notation.

// The LEDES timekeeper classifications a firm assigns, in the order of seniority.
export const CLASSIFICATIONS = [
  ['PARTNR', 'Socio'],
  ['OFCOUN', 'Consejero'],
  ['ASSOC', 'Asociado'],
  ['PARALG', 'Paralegal'],
  ['LGLINT', 'Practicante'],
  ['LGLAST', 'Asistente legal'],
];

/** The address fields of a form whose ids start with `prefix`: [field id, column, argument]. */
export function addressFields(prefix) {
  return [
    [`${prefix}-direccion-1`, 'address_1', 'p_address_1'],
    [`${prefix}-direccion-2`, 'address_2', 'p_address_2'],
    [`${prefix}-ciudad`, 'city', 'p_city'],
    [`${prefix}-region`, 'region', 'p_region'],
    [`${prefix}-postal`, 'postcode', 'p_postcode'],
    [`${prefix}-pais`, 'country', 'p_country'],
  ];
}

export const FIRM_FIELDS = [
  ['firma-razon-social', 'legal_name', 'p_legal_name'],
  ['firma-nit', 'tax_id', 'p_tax_id'],
  ...addressFields('firma'),
];

export const CLIENT_FIELDS = [
  ['cliente-fact-ledes', 'ledes_client_id', 'p_ledes_client_id'],
  ['cliente-fact-nit', 'tax_id', 'p_tax_id'],
  ...addressFields('cliente-fact'),
];

/** A text as the backend keeps it: trimmed, a country in capitals. */
export function normalisedText(column, text) {
  const value = String(text ?? '').trim();
  return column === 'country' ? value.toUpperCase() : value;
}

/**
 * The arguments of the text fields whose value differs from the stored one (`record`);
 * '' clears a stored value. `readField(fieldId)` reads a field.
 */
export function changedTextArgs(fields, record, readField) {
  const args = {};
  for (const [id, column, argument] of fields) {
    const typed = normalisedText(column, readField(id));
    if (typed !== normalisedText(column, record?.[column])) args[argument] = typed;
  }
  return args;
}

export function countryProblem(text) {
  const value = String(text ?? '').trim();
  return value === '' || /^[A-Za-z]{2}$/.test(value)
    ? null
    : 'Escribe el país con su código ISO de dos letras, por ejemplo CO.';
}

/**
 * An amount typed in Spanish notation ("350.000,50", "350000,5") or with a decimal point
 * ("120.50"): the number, or null when it is not one. Empty is null too.
 */
export function parseAmount(text) {
  const value = String(text ?? '').replace(/\s/g, '');
  let plain = null;
  if (/^\d{1,3}(\.\d{3})+(,\d{1,2})?$/.test(value)) plain = value.replace(/\./g, '');
  else if (/^\d+(,\d{1,2})?$/.test(value)) plain = value;
  else if (/^\d+\.\d{1,2}$/.test(value)) plain = value.replace('.', ',');
  return plain === null ? null : Number(plain.replace(',', '.'));
}

/** A tax percent: null for none (empty), the number, or undefined when it is not one. */
export function parsePercent(text) {
  const value = String(text ?? '').trim();
  if (value === '') return null;
  return /^\d{1,3}([.,]\d{1,2})?$/.test(value) ? Number(value.replace(',', '.')) : undefined;
}

const AMOUNT_FORMAT = new Intl.NumberFormat('es-CO', {
  minimumFractionDigits: 2,
  maximumFractionDigits: 2,
});

/** A stored amount in Spanish notation: 350000 → "350.000,00". */
export function formatAmount(value) {
  const number = Number(value);
  return Number.isFinite(number) ? AMOUNT_FORMAT.format(number) : '';
}

/** A percent as typed back: 19 → "19", 8.5 → "8,5"; none → "". */
export function percentText(value) {
  if (value === null || value === undefined || value === '') return '';
  return String(Number(value)).replace('.', ',');
}

export function memberName(member) {
  const profile = Array.isArray(member?.profiles) ? member.profiles[0] : member?.profiles;
  return profile?.display_name || profile?.email || '(sin nombre)';
}

// A checker of LEDES 1998B and LEDES 98BI V2 invoice files, written from the published field
// rules: the format line, the header of field names, one line per line item ending in "[]",
// printable ASCII, the field count, dates, number formats, timekeeper classifications, UTBMS
// codes and totals that add up. validateLedes(text) returns the list of faults (empty: valid).

const FIELDS_1998B = [
  'INVOICE_DATE', 'INVOICE_NUMBER', 'CLIENT_ID', 'LAW_FIRM_MATTER_ID', 'INVOICE_TOTAL',
  'BILLING_START_DATE', 'BILLING_END_DATE', 'INVOICE_DESCRIPTION', 'LINE_ITEM_NUMBER',
  'EXP/FEE/INV_ADJ_TYPE', 'LINE_ITEM_NUMBER_OF_UNITS', 'LINE_ITEM_ADJUSTMENT_AMOUNT', 'LINE_ITEM_TOTAL',
  'LINE_ITEM_DATE', 'LINE_ITEM_TASK_CODE', 'LINE_ITEM_EXPENSE_CODE', 'LINE_ITEM_ACTIVITY_CODE',
  'TIMEKEEPER_ID', 'LINE_ITEM_DESCRIPTION', 'LAW_FIRM_ID', 'LINE_ITEM_UNIT_COST', 'TIMEKEEPER_NAME',
  'TIMEKEEPER_CLASSIFICATION', 'CLIENT_MATTER_ID',
];

const FIELDS_98BI = [
  ...FIELDS_1998B,
  'PO_NUMBER', 'CLIENT_TAX_ID', 'MATTER_NAME', 'INVOICE_TAX_TOTAL', 'INVOICE_NET_TOTAL', 'INVOICE_CURRENCY',
  'TIMEKEEPER_LAST_NAME', 'TIMEKEEPER_FIRST_NAME', 'ACCOUNT_TYPE', 'LAW_FIRM_NAME', 'LAW_FIRM_ADDRESS_1',
  'LAW_FIRM_ADDRESS_2', 'LAW_FIRM_CITY', 'LAW_FIRM_STATEorREGION', 'LAW_FIRM_POSTCODE', 'LAW_FIRM_COUNTRY',
  'CLIENT_NAME', 'CLIENT_ADDRESS_1', 'CLIENT_ADDRESS_2', 'CLIENT_CITY', 'CLIENT_STATEorREGION',
  'CLIENT_POSTCODE', 'CLIENT_COUNTRY', 'LINE_ITEM_TAX_RATE', 'LINE_ITEM_TAX_TOTAL', 'LINE_ITEM_TAX_TYPE',
  'INVOICE_REPORTED_TAX_TOTAL', 'INVOICE_TAX_CURRENCY',
];

// Timekeeper classifications the files may carry.
export const CLASSIFICATIONS = new Set(['PARTNR', 'OFCOUN', 'ASSOC', 'PARALG', 'LGLINT', 'LGLAST', 'OTHTKP']);

// Length limits of the character fields (fields absent here are checked by their type).
const LIMITS = {
  INVOICE_NUMBER: 20, CLIENT_ID: 20, LAW_FIRM_MATTER_ID: 20, INVOICE_DESCRIPTION: 1024, LINE_ITEM_NUMBER: 20,
  TIMEKEEPER_ID: 20, LINE_ITEM_DESCRIPTION: 1024, LAW_FIRM_ID: 20, TIMEKEEPER_NAME: 30, CLIENT_MATTER_ID: 20,
  PO_NUMBER: 100, CLIENT_TAX_ID: 20, MATTER_NAME: 255, TIMEKEEPER_LAST_NAME: 30, TIMEKEEPER_FIRST_NAME: 30,
  LAW_FIRM_NAME: 255, LAW_FIRM_ADDRESS_1: 255, LAW_FIRM_ADDRESS_2: 255, LAW_FIRM_CITY: 100,
  LAW_FIRM_STATEorREGION: 100, LAW_FIRM_POSTCODE: 20, CLIENT_NAME: 255, CLIENT_ADDRESS_1: 255,
  CLIENT_ADDRESS_2: 255, CLIENT_CITY: 100, CLIENT_STATEorREGION: 100, CLIENT_POSTCODE: 20, LINE_ITEM_TAX_TYPE: 20,
};

const REQUIRED = ['INVOICE_DATE', 'INVOICE_NUMBER', 'CLIENT_ID', 'LAW_FIRM_MATTER_ID', 'INVOICE_TOTAL',
  'BILLING_START_DATE', 'BILLING_END_DATE', 'LINE_ITEM_NUMBER', 'EXP/FEE/INV_ADJ_TYPE', 'LINE_ITEM_TOTAL',
  'LINE_ITEM_DATE', 'LAW_FIRM_ID'];
const REQUIRED_98BI = ['CLIENT_TAX_ID', 'INVOICE_NET_TOTAL', 'INVOICE_CURRENCY', 'LAW_FIRM_NAME', 'CLIENT_NAME'];
const DATES = ['INVOICE_DATE', 'BILLING_START_DATE', 'BILLING_END_DATE', 'LINE_ITEM_DATE'];
// Numbers: [field, decimals allowed].
const NUMBERS = [['INVOICE_TOTAL', 4], ['LINE_ITEM_NUMBER_OF_UNITS', 4], ['LINE_ITEM_ADJUSTMENT_AMOUNT', 4],
  ['LINE_ITEM_TOTAL', 4], ['LINE_ITEM_UNIT_COST', 4], ['INVOICE_TAX_TOTAL', 4], ['INVOICE_NET_TOTAL', 4],
  ['LINE_ITEM_TAX_RATE', 4], ['LINE_ITEM_TAX_TOTAL', 4], ['INVOICE_REPORTED_TAX_TOTAL', 4]];
// Fields that are the same on every line of one invoice.
const INVOICE_FIELDS = ['INVOICE_DATE', 'CLIENT_ID', 'INVOICE_TOTAL', 'BILLING_START_DATE', 'BILLING_END_DATE',
  'INVOICE_DESCRIPTION', 'LAW_FIRM_ID', 'INVOICE_TAX_TOTAL', 'INVOICE_NET_TOTAL', 'INVOICE_CURRENCY'];

function isDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})$/.exec(text);
  if (!m) return false;
  const d = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  return d.getUTCFullYear() === Number(m[1]) && d.getUTCMonth() === Number(m[2]) - 1 && d.getUTCDate() === Number(m[3]);
}

// A decimal as an integer count of ten-thousandths, exact.
function scaled(text) {
  const m = /^(-?)(\d+)(?:\.(\d{1,4}))?$/.exec(text);
  if (!m) return null;
  const value = BigInt(m[2]) * 10000n + BigInt((m[3] ?? '').padEnd(4, '0'));
  return m[1] ? -value : value;
}

// A product of two ten-thousandths values, rounded half away from zero to cents, in
// ten-thousandths.
function productToCents(a, b) {
  const p = a * b; // scale 8
  const sign = p < 0n ? -1n : 1n;
  const abs = p * sign;
  return ((abs + 500000n) / 1000000n) * 100n * sign;
}

export function validateLedes(text, { taskCodes, activityCodes } = {}) {
  const faults = [];
  if (typeof text !== 'string' || text.length === 0) return ['empty file'];
  const lines = text.split(/\r?\n/);
  if (lines[lines.length - 1] === '') lines.pop();
  const format = lines[0];
  let fields;
  if (format === 'LEDES1998B[]') fields = FIELDS_1998B;
  else if (format === 'LEDES98BI V2[]') fields = FIELDS_98BI;
  else return [`line 1: unknown format line ${JSON.stringify(format)}`];
  const bi = fields === FIELDS_98BI;
  if (lines[1] !== `${fields.join('|')}[]`) faults.push('line 2: the header does not name the fields of the format');
  if (lines.length < 3) faults.push('no line items');

  const invoices = new Map();
  lines.slice(2).forEach((line, i) => {
    const at = `line ${i + 3}`;
    if (!/^[\x20-\x7E]*$/.test(line)) faults.push(`${at}: characters outside printable ASCII`);
    if (!line.endsWith('[]')) {
      faults.push(`${at}: does not end in []`);
      return;
    }
    const body = line.slice(0, -2);
    if (body.includes('[]')) faults.push(`${at}: [] inside the line`);
    const values = body.split('|');
    if (values.length !== fields.length) {
      faults.push(`${at}: ${values.length} fields, the format has ${fields.length}`);
      return;
    }
    const row = Object.fromEntries(fields.map((name, k) => [name, values[k]]));
    const fault = (message) => faults.push(`${at}: ${message}`);

    for (const name of [...REQUIRED, ...(bi ? REQUIRED_98BI : [])]) {
      if (row[name] === '') fault(`${name} is empty`);
    }
    for (const [name, limit] of Object.entries(LIMITS)) {
      if (name in row && row[name].length > limit) fault(`${name} longer than ${limit}`);
    }
    for (const name of DATES) if (row[name] !== '' && !isDate(row[name])) fault(`${name} is not a YYYYMMDD date`);
    const num = {};
    for (const [name, _] of NUMBERS) {
      if (!(name in row) || row[name] === '') continue;
      num[name] = scaled(row[name]);
      if (num[name] === null) fault(`${name} is not a number with up to 4 decimals`);
    }
    if (!/^[A-Za-z0-9]{1,20}$/.test(row.INVOICE_NUMBER)) fault('INVOICE_NUMBER is not 1 to 20 letters and digits');
    if (!['F', 'E', 'IF', 'IE'].includes(row['EXP/FEE/INV_ADJ_TYPE'])) fault('EXP/FEE/INV_ADJ_TYPE is not F, E, IF or IE');
    if (row.BILLING_START_DATE > row.BILLING_END_DATE) fault('the billing period ends before it starts');
    if (row['EXP/FEE/INV_ADJ_TYPE'] === 'F') {
      for (const name of ['TIMEKEEPER_ID', 'TIMEKEEPER_NAME', 'LINE_ITEM_UNIT_COST', 'LINE_ITEM_NUMBER_OF_UNITS']) {
        if (row[name] === '') fault(`${name} is empty on a fee`);
      }
      if (!CLASSIFICATIONS.has(row.TIMEKEEPER_CLASSIFICATION)) fault(`unknown classification ${JSON.stringify(row.TIMEKEEPER_CLASSIFICATION)}`);
      if (row.TIMEKEEPER_NAME !== '' && !/^[^,]+, [^,]+$/.test(row.TIMEKEEPER_NAME)) fault('TIMEKEEPER_NAME is not "Last, First"');
      if (row.LINE_ITEM_EXPENSE_CODE !== '') fault('a fee carries an expense code');
    }
    if (row.LINE_ITEM_TASK_CODE !== '' && !(taskCodes ? taskCodes.has(row.LINE_ITEM_TASK_CODE) : /^[A-Z]\d{3}$/.test(row.LINE_ITEM_TASK_CODE))) {
      fault(`unknown task code ${JSON.stringify(row.LINE_ITEM_TASK_CODE)}`);
    }
    if (row.LINE_ITEM_ACTIVITY_CODE !== '' && !(activityCodes ? activityCodes.has(row.LINE_ITEM_ACTIVITY_CODE) : /^A\d{3}$/.test(row.LINE_ITEM_ACTIVITY_CODE))) {
      fault(`unknown activity code ${JSON.stringify(row.LINE_ITEM_ACTIVITY_CODE)}`);
    }
    if (num.LINE_ITEM_NUMBER_OF_UNITS < 0n) fault('negative units');

    // LINE_ITEM_TOTAL = units × unit cost + adjustment (+ the line's tax in 98BI).
    const units = num.LINE_ITEM_NUMBER_OF_UNITS ?? 0n;
    const cost = num.LINE_ITEM_UNIT_COST ?? 0n;
    let tax = 0n;
    if (bi) {
      const rate = num.LINE_ITEM_TAX_RATE ?? 0n;
      if (rate < 0n || rate > 10000n) fault('LINE_ITEM_TAX_RATE is not a fraction between 0 and 1');
      tax = num.LINE_ITEM_TAX_TOTAL ?? 0n;
      const base = productToCents(units, cost) + (num.LINE_ITEM_ADJUSTMENT_AMOUNT ?? 0n);
      if (tax !== productToCents(base, rate)) fault('LINE_ITEM_TAX_TOTAL is not the line amount times the tax rate');
      if (!/^[A-Z]{3}$/.test(row.INVOICE_CURRENCY)) fault('INVOICE_CURRENCY is not an ISO 4217 code');
      if (row.INVOICE_TAX_CURRENCY !== '' && !/^[A-Z]{3}$/.test(row.INVOICE_TAX_CURRENCY)) fault('INVOICE_TAX_CURRENCY is not an ISO 4217 code');
      for (const name of ['LAW_FIRM_COUNTRY', 'CLIENT_COUNTRY']) {
        if (row[name] !== '' && !/^[A-Z]{2}$/.test(row[name])) fault(`${name} is not an ISO 3166 alpha-2 code`);
      }
      if (!['', 'O', 'T'].includes(row.ACCOUNT_TYPE)) fault('ACCOUNT_TYPE is not O or T');
    }
    const expected = productToCents(units, cost) + (num.LINE_ITEM_ADJUSTMENT_AMOUNT ?? 0n) + tax;
    if (num.LINE_ITEM_TOTAL !== undefined && num.LINE_ITEM_TOTAL !== expected) {
      fault('LINE_ITEM_TOTAL is not units × unit cost + adjustment' + (bi ? ' + tax' : ''));
    }

    const key = row.INVOICE_NUMBER;
    if (!invoices.has(key)) invoices.set(key, { first: row, at, total: 0n, tax: 0n, numbers: new Set() });
    const inv = invoices.get(key);
    for (const name of INVOICE_FIELDS) {
      if (name in row && row[name] !== inv.first[name]) fault(`${name} differs from the invoice's first line`);
    }
    if (inv.numbers.has(row.LINE_ITEM_NUMBER)) fault(`LINE_ITEM_NUMBER ${row.LINE_ITEM_NUMBER} repeated`);
    inv.numbers.add(row.LINE_ITEM_NUMBER);
    inv.total += num.LINE_ITEM_TOTAL ?? 0n;
    inv.tax += tax;
  });

  for (const [number, inv] of invoices) {
    const total = scaled(inv.first.INVOICE_TOTAL);
    if (total !== inv.total) faults.push(`invoice ${number}: INVOICE_TOTAL is not the sum of its line totals`);
    if (bi) {
      if (scaled(inv.first.INVOICE_TAX_TOTAL || '0') !== inv.tax) faults.push(`invoice ${number}: INVOICE_TAX_TOTAL is not the sum of the lines' tax`);
      if (scaled(inv.first.INVOICE_NET_TOTAL) !== inv.total - inv.tax) faults.push(`invoice ${number}: INVOICE_NET_TOTAL is not the total less the tax`);
    }
  }
  return faults;
}

// Invoices of approved time: creation with its refusals, rounding and tax, voiding, who reads
// them, and the LEDES and CSV files (every LEDES file passes the validator of our own).
import { beforeAll, describe, expect, test } from 'vitest';
import { accounts, ids, signedInClient, sql, sqlInBackground, sqlJson, unique } from './helpers.js';
import { validateLedes } from './ledes_validator.js';

let admin;
let adminB;
let member;
let taskCodes;
let activityCodes;

beforeAll(async () => {
  admin = await signedInClient(accounts.adminA);
  adminB = await signedInClient(accounts.adminB);
  member = await signedInClient(accounts.memberA);
  sql(`update firms set tax_id = '900123456', legal_name = 'Rivas & Quintosa Abogados S.A.S.', country = 'CO'
       where id = '${ids.firmA}'`);
  sql(`update firm_memberships set classification = 'PARTNR' where id = '${ids.adminA}' and classification is null`);
  sql(`update firm_memberships set classification = 'ASSOC' where id = '${ids.memberA}' and classification is null`);
  const codes = sqlJson(`select code, kind from utbms_codes where firm_id is null`);
  taskCodes = new Set(codes.filter((c) => c.kind === 'task').map((c) => c.code));
  activityCodes = new Set(codes.filter((c) => c.kind === 'activity').map((c) => c.code));
});

const invoiceNumber = () => `F${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}`.toUpperCase();

// A client of its own (so that periods and numbers meet no other test), with one matter.
function newClient({ currency = 'COP', tax = null, requiresTasks = false, taxId = '800111222', name } = {}) {
  const client = sql(`insert into clients (firm_id, legal_name, currency, tax_percent, requires_task_codes, tax_id, country)
    values ('${ids.firmA}', $q$${name ?? unique('Cliente factura')}$q$, '${currency}', ${tax ?? 'null'}, ${requiresTasks},
            ${taxId ? `'${taxId}'` : 'null'}, 'CO') returning id`).split('\n')[0];
  return { client, matter: newMatter(client) };
}

function newMatter(client) {
  return sql(`insert into matters (firm_id, client_id, code, name) values ('${ids.firmA}', '${client}', '${unique('FAC')}',
              'Asunto facturable') returning id`).split('\n')[0];
}

function setRate(matter, membership, rate) {
  sql(`insert into matter_rates (matter_id, membership_id, hourly_rate) values ('${matter}', '${membership}', ${rate})`);
}

// Approved entries are written directly: approval itself is not part of these tests.
function approved(matter, { membership = ids.memberA, day = '2031-03-10', minutes = 60, description = 'Trabajo', task = null, activity = null, billable = true } = {}) {
  return sql(`insert into time_entries (membership_id, matter_id, work_date, duration_minutes, description, is_billable,
              status, task_code, activity_code)
    values ('${membership}', '${matter}', '${day}', ${minutes}, $q$${description}$q$, ${billable}, 'approved',
            ${task ? `'${task}'` : 'null'}, ${activity ? `'${activity}'` : 'null'}) returning id`).split('\n')[0];
}

function invoiceArgs(client, overrides = {}) {
  return {
    p_client_id: client, p_from: '2031-03-01', p_to: '2031-03-31', p_invoice_number: invoiceNumber(),
    p_invoice_date: '2031-04-02', ...overrides,
  };
}

async function create(client, overrides) {
  const { data, error } = await admin.rpc('create_invoice', invoiceArgs(client, overrides));
  expect(error).toBeNull();
  return data;
}

async function ledes(id, format) {
  const { data, error } = await admin.rpc('invoice_ledes', { p_invoice_id: id, p_format: format });
  expect(error).toBeNull();
  return data;
}

function fields(text) {
  return text.trimEnd().split('\n').slice(2).map((l) => l.slice(0, -2).split('|'));
}

const snapshot = (client) => sql(`select concat(
  (select count(*) from invoices where client_id = '${client}'), '/',
  (select string_agg(t.status || coalesce(t.invoice_id::text, ''), ',' order by t.id) from time_entries t
     join matters x on x.id = t.matter_id where x.client_id = '${client}'))`);

describe('create_invoice', () => {
  test('bills the approved, billable entries of the period and matters, line by line, and marks them invoiced', async () => {
    const { client, matter } = newClient({ tax: 19 });
    const other = newMatter(client);
    setRate(matter, ids.memberA, 150000);
    setRate(matter, ids.adminA, 400000);
    setRate(other, ids.memberA, 1);
    const a = approved(matter, { minutes: 7, day: '2031-03-05' });
    const b = approved(matter, { membership: ids.adminA, minutes: 90, day: '2031-03-31' });
    const outside = approved(matter, { day: '2031-04-01' });
    const unbillable = approved(matter, { billable: false });
    const otherMatter = approved(other);
    const submitted = sql(`insert into time_entries (membership_id, matter_id, work_date, duration_minutes, status)
      values ('${ids.memberA}', '${matter}', '2031-03-06', 60, 'submitted') returning id`).split('\n')[0];

    const id = await create(client, { p_matter_ids: [matter], p_description: 'Honorarios de marzo' });
    const lines = sqlJson(`select line_number, time_entry_id, hours::text, rate::text, amount::text, tax::text
                           from invoice_lines where invoice_id = '${id}' order by line_number`);
    // 7 minutes billed at the firm's 6-minute step: 12 minutes = 0.2 h.
    expect(lines).toEqual([
      { line_number: 1, time_entry_id: a, hours: '0.2000', rate: '150000.00', amount: '30000.00', tax: '5700.00' },
      { line_number: 2, time_entry_id: b, hours: '1.5000', rate: '400000.00', amount: '600000.00', tax: '114000.00' },
    ]);
    expect(sqlJson(`select net_total::text, tax_total::text, total::text, currency, status from invoices where id = '${id}'`))
      .toEqual([{ net_total: '630000.00', tax_total: '119700.00', total: '749700.00', currency: 'COP', status: 'issued' }]);
    expect(sqlJson(`select id, status, invoice_id from time_entries where id in ('${a}', '${b}', '${outside}', '${unbillable}',
                    '${otherMatter}', '${submitted}') order by status, id`).map((r) => [r.id, r.status, r.invoice_id]).sort())
      .toEqual([[a, 'invoiced', id], [b, 'invoiced', id], [outside, 'approved', null], [unbillable, 'approved', null],
        [otherMatter, 'approved', null], [submitted, 'submitted', null]].sort());
  });

  test('the preview shows what the invoice will bill, and who lacks a rate', async () => {
    const { client, matter } = newClient({ tax: 19, currency: 'XTS' });
    setRate(matter, ids.memberA, 150000);
    approved(matter, { minutes: 7, task: 'L110' });
    approved(matter, { membership: ids.adminA, minutes: 30 });
    const preview = async () => {
      const { data, error } = await admin.rpc('invoice_preview', { p_client_id: client, p_from: '2031-03-01', p_to: '2031-03-31' });
      expect(error).toBeNull();
      return data;
    };
    expect(await preview()).toMatchObject({ moneda: 'XTS', sin_tarifa: ['Amparo Rivas'], sin_codigo_tarea: 1 });
    setRate(matter, ids.adminA, 200000);
    const before = await preview();
    expect(before.lineas.map((l) => [l.horas, l.tarifa, l.importe, l.impuesto])).toEqual([[0.5, 200000, 100000, 19000], [0.2, 150000, 30000, 5700]]);
    const id = await create(client);
    expect(sqlJson(`select net_total, tax_total, total from invoices where id = '${id}'`))
      .toEqual([{ net_total: before.neto, tax_total: before.impuestos, total: before.total }]);
    expect((await preview()).lineas).toEqual([]);
    expect((await member.rpc('invoice_preview', { p_client_id: client, p_from: '2031-03-01', p_to: '2031-03-31' })).error?.message)
      .toBe('Solo un administrador de la firma puede hacer este cambio.');
  });

  test('rounds each line half-up to cents and totals the rounded lines', async () => {
    const { client, matter } = newClient({ tax: 50 });
    setRate(matter, ids.memberA, 0.02);
    // 15 minutes × 0.02 = 0.005 → 0.01 (half-up, where half-even would give 0.00); tax 0.005 → 0.01.
    for (let i = 0; i < 3; i += 1) approved(matter, { minutes: 15, day: `2031-03-1${i}` });
    const id = await create(client);
    expect(sqlJson(`select amount::text, tax::text from invoice_lines where invoice_id = '${id}'`))
      .toEqual(Array(3).fill({ amount: '0.01', tax: '0.01' }));
    // The sum of rounded lines (0.03), not the rounded sum (0.015 → 0.02).
    expect(sqlJson(`select net_total::text, tax_total::text, total::text from invoices where id = '${id}'`))
      .toEqual([{ net_total: '0.03', tax_total: '0.03', total: '0.06' }]);
  });

  test('an entry sent before billing steps existed (no billed figure) bills its worked minutes', async () => {
    const { client, matter } = newClient();
    setRate(matter, ids.memberA, 60);
    const e = approved(matter, { minutes: 7 });
    sql(`update time_entries set billed_minutes = null where id = '${e}'`);
    const id = await create(client);
    expect(sqlJson(`select hours::text, amount::text from invoice_lines where invoice_id = '${id}'`))
      .toEqual([{ hours: '0.1167', amount: '7.00' }]);
  });

  test('the member\'s rate in the client\'s currency applies when the matter has none', async () => {
    const { client, matter } = newClient({ currency: 'PEN' });
    sql(`insert into member_rates (membership_id, currency, hourly_rate) values ('${ids.adminA}', 'PEN', 321.5)
         on conflict (membership_id, currency) do update set hourly_rate = excluded.hourly_rate`);
    approved(matter, { membership: ids.adminA, minutes: 60 });
    const id = await create(client);
    expect(sql(`select rate::text from invoice_lines where invoice_id = '${id}'`)).toBe('321.50');
  });

  test('every refusal leaves invoices and entries as they were', async () => {
    const { client, matter } = newClient({ currency: 'XTS' });
    setRate(matter, ids.adminA, 100);
    approved(matter, { membership: ids.adminA });
    const taken = invoiceNumber();
    const { client: c2, matter: m2 } = newClient();
    setRate(m2, ids.memberA, 10);
    approved(m2);
    await create(c2, { p_invoice_number: taken });

    const { client: strict, matter: strictMatter } = newClient({ requiresTasks: true, name: 'Petrolera Ñandú S.A.' });
    setRate(strictMatter, ids.memberA, 10);
    approved(strictMatter, { task: 'L110' });
    approved(strictMatter);

    const { client: noRate, matter: noRateMatter } = newClient({ currency: 'XTS' });
    approved(noRateMatter);

    const { client: empty } = newClient();
    const cases = [
      [() => admin, empty, {}, 'No hay registros aprobados de este cliente en el periodo.'],
      [() => admin, client, { p_from: '2031-02-01', p_to: '2031-02-28' }, 'No hay registros aprobados de este cliente en el periodo.'],
      [() => admin, client, { p_invoice_number: taken }, `El número de factura «${taken}» ya se usó en la firma.`],
      [() => admin, client, { p_invoice_number: 'FAC-001' }, 'El número de factura debe tener de 1 a 20 letras y dígitos, sin espacios ni símbolos.'],
      [() => admin, client, { p_invoice_number: 'A'.repeat(21) }, 'El número de factura debe tener de 1 a 20 letras y dígitos, sin espacios ni símbolos.'],
      [() => admin, client, { p_invoice_number: '' }, 'El número de factura debe tener de 1 a 20 letras y dígitos, sin espacios ni símbolos.'],
      [() => admin, client, { p_invoice_number: 'Nº1' }, 'El número de factura debe tener de 1 a 20 letras y dígitos, sin espacios ni símbolos.'],
      [() => admin, noRate, {}, 'Marela Quintosa no tiene tarifa en XTS.'],
      [() => admin, client, { p_from: '2031-03-31', p_to: '2031-03-01' }, 'El periodo termina antes de empezar.'],
      [() => admin, strict, {}, 'El cliente Petrolera Ñandú S.A. exige código de tarea UTBMS.'],
      [() => admin, client, { p_matter_ids: [m2] }, 'Algún asunto elegido no es de este cliente.'],
      [() => member, client, {}, 'Solo un administrador de la firma puede hacer este cambio.'],
      [() => adminB, client, {}, 'El cliente no existe en tu firma.'],
    ];
    const clients = [client, c2, strict, noRate, empty];
    const before = clients.map(snapshot);
    for (const [who, target, overrides, message] of cases) {
      const { data, error } = await who().rpc('create_invoice', invoiceArgs(target, overrides));
      expect(error?.message, message).toBe(message);
      expect(data).toBeNull();
    }
    expect(clients.map(snapshot)).toEqual(before);
  });

  test('two invoices made at once for the same entries: one bills them, the other finds none', async () => {
    const { client, matter } = newClient();
    setRate(matter, ids.memberA, 100);
    const entries = [approved(matter), approved(matter, { day: '2031-03-12' })];
    // Both calls queue behind a lock on the entries, so they run as close together as can be.
    const held = sqlInBackground(`begin; select 1 from time_entries where id in ('${entries.join("','")}') for update;
                                  select pg_sleep(1); commit;`);
    await new Promise((r) => setTimeout(r, 200));
    const results = await Promise.all([0, 1].map(() => admin.rpc('create_invoice', invoiceArgs(client))));
    await held;
    expect(results.filter((r) => r.error === null)).toHaveLength(1);
    expect(results.find((r) => r.error)?.error.message).toBe('No hay registros aprobados de este cliente en el periodo.');
    const winner = results.find((r) => r.error === null).data;
    expect(sqlJson(`select distinct invoice_id, status from time_entries where id in ('${entries.join("','")}')`))
      .toEqual([{ invoice_id: winner, status: 'invoiced' }]);
    expect(sql(`select count(*) from invoice_lines l join invoices i on i.id = l.invoice_id where i.client_id = '${client}'`)).toBe('2');
  });
});

describe('void_invoice and reading', () => {
  test('voiding returns the entries to approved, keeps the invoice and its number', async () => {
    const { client, matter } = newClient();
    setRate(matter, ids.memberA, 100);
    const e = approved(matter);
    const number = invoiceNumber();
    const id = await create(client, { p_invoice_number: number });

    expect((await member.rpc('void_invoice', { p_invoice_id: id, p_reason: 'x' })).error?.message)
      .toBe('Solo un administrador de la firma puede hacer este cambio.');
    expect((await adminB.rpc('void_invoice', { p_invoice_id: id, p_reason: 'x' })).error?.message).toBe('La factura no existe en tu firma.');
    expect((await admin.rpc('void_invoice', { p_invoice_id: id, p_reason: '  ' })).error?.message).toBe('Escribe el motivo de la anulación.');
    expect((await admin.rpc('void_invoice', { p_invoice_id: id, p_reason: 'Tarifa equivocada' })).error).toBeNull();
    expect(sqlJson(`select status, void_reason, net_total::text from invoices where id = '${id}'`))
      .toEqual([{ status: 'void', void_reason: 'Tarifa equivocada', net_total: '100.00' }]);
    expect(sqlJson(`select status, invoice_id from time_entries where id = '${e}'`)).toEqual([{ status: 'approved', invoice_id: null }]);
    expect(sql(`select count(*) from invoice_lines where invoice_id = '${id}'`)).toBe('1');
    expect((await admin.rpc('void_invoice', { p_invoice_id: id, p_reason: 'otra vez' })).error?.message).toBe('La factura ya está anulada.');

    const again = await admin.rpc('create_invoice', invoiceArgs(client, { p_invoice_number: number }));
    expect(again.error?.message).toBe(`El número de factura «${number}» ya se usó en la firma.`);
    const second = await create(client);
    expect(sqlJson(`select status, invoice_id from time_entries where id = '${e}'`)).toEqual([{ status: 'invoiced', invoice_id: second }]);
  });

  test('an invoice and its lines never change, whoever writes', () => {
    const row = sqlJson(`select id from invoices where firm_id = '${ids.firmA}' and status = 'issued' limit 1`)[0];
    for (const statement of [
      `update invoices set total = total + 1, net_total = net_total + 1 where id = '${row.id}'`,
      `update invoice_lines set amount = 0 where invoice_id = '${row.id}'`,
      `delete from invoice_lines where invoice_id = '${row.id}'`,
      `delete from invoices where id = '${row.id}'`,
    ]) {
      expect(() => sql(statement)).toThrow(/Una factura emitida no se modifica/);
    }
  });

  test('members read nothing of invoices; another firm\'s administrator neither', async () => {
    const { count } = await admin.from('invoices').select('id', { count: 'exact' }).eq('firm_id', ids.firmA);
    expect(count).toBeGreaterThan(0);
    const invoiceId = sqlJson(`select id from invoices where firm_id = '${ids.firmA}' limit 1`)[0].id;
    for (const who of [member, adminB]) {
      for (const table of ['invoices', 'invoice_lines']) {
        const { data, error } = await who.from(table).select('*');
        expect(error).toBeNull();
        expect(data).toEqual([]);
      }
      for (const [fn, args] of [['invoice_ledes', { p_invoice_id: invoiceId, p_format: '1998B' }], ['invoice_csv', { p_invoice_id: invoiceId }]]) {
        const { data, error } = await who.rpc(fn, args);
        expect(data).toBeNull();
        expect(error?.message).toMatch(/Solo un administrador|La factura no existe en tu firma/);
      }
    }
  });
});

describe('files', () => {
  const narrative = 'Reunión con el Sr. Núñez | revisión de la cláusula [] de garantía\r\nSegunda línea; «comillas» y ñandú €';

  async function codedInvoice({ tax = 19, taxId = '800111222' } = {}) {
    const { client, matter } = newClient({ tax, taxId, name: 'Compañía Eléctrica del Cañón S.A.' });
    sql(`update matters set client_matter_id = 'PO-2031-17', name = 'Arbitraje Cañón' where id = '${matter}'`);
    setRate(matter, ids.memberA, 150000);
    setRate(matter, ids.adminA, 400000.55);
    approved(matter, { minutes: 7, description: narrative, task: 'L110', activity: 'A104', day: '2031-03-03' });
    approved(matter, { membership: ids.adminA, minutes: 42, description: 'Audiencia\ninicial', task: 'L450', activity: 'A109', day: '2031-03-04' });
    return create(client, { p_description: 'Honorarios | marzo\nde 2031' });
  }

  test('LEDES 1998B: valid, ASCII, no pipes or breaks inside fields, totals as the standard defines them', async () => {
    const text = await ledes(await codedInvoice(), '1998B');
    expect(validateLedes(text, { taskCodes, activityCodes })).toEqual([]);
    const lines = text.trimEnd().split('\n');
    expect(lines[0]).toBe('LEDES1998B[]');
    expect(lines[1].split('|')).toHaveLength(24);
    const rows = fields(text);
    expect(rows).toHaveLength(2);
    const [first, second] = rows;
    expect(first[18]).toBe('Reunion con el Sr. Nunez / revision de la clausula () de garantia Segunda linea; "comillas" y nandu');
    expect(first[21]).toBe('Quintosa, Marela');
    expect(first[22]).toBe('ASSOC');
    expect(first.slice(9, 18)).toEqual(['F', '0.2000', '0.00', '30000.00', '20310303', 'L110', '', 'A104', first[17]]);
    expect(second[12]).toBe('280000.39'); // 0.7 h × 400000.55 = 280000.385 → half-up
    expect(first[4]).toBe('310000.39');
    expect(first[7]).toBe('Honorarios / marzo de 2031');
    expect(first[23]).toBe('PO-2031-17');
    expect(first[19]).toBe('900123456');
  });

  test('LEDES 98BI V2: 52 fields, tax filled from the invoice, net excludes tax', async () => {
    const text = await ledes(await codedInvoice(), '98BI');
    expect(validateLedes(text, { taskCodes, activityCodes })).toEqual([]);
    const [first, second] = fields(text);
    expect(text.split('\n')[0]).toBe('LEDES98BI V2[]');
    expect(first).toHaveLength(52);
    // Line 1: 30000.00 + 5700.00 tax; line 2: 280000.39 + 53200.07 tax.
    expect([first[12], first[47], first[48], first[49]]).toEqual(['35700.00', '0.1900', '5700.00', 'IVA']);
    expect([second[12], second[48]]).toEqual(['333200.46', '53200.07']);
    expect([first[4], first[27], first[28], first[29]]).toEqual(['368900.46', '58900.07', '310000.39', 'COP']);
    expect([first[25], first[26], first[30], first[31], first[40]])
      .toEqual(['800111222', 'Arbitraje Canon', 'Quintosa', 'Marela', 'Compania Electrica del Canon S.A.']);
  });

  test('98BI refuses a client without a tax id; an unknown format is refused', async () => {
    const id = await codedInvoice({ taxId: null });
    expect((await admin.rpc('invoice_ledes', { p_invoice_id: id, p_format: '98BI' })).error?.message)
      .toBe('El cliente no tiene identificación tributaria; LEDES 98BI la exige.');
    expect((await admin.rpc('invoice_ledes', { p_invoice_id: id, p_format: 'XML2000' })).error?.message)
      .toBe('El formato LEDES debe ser 1998B o 98BI.');
    expect(validateLedes(await ledes(id, '1998B'), { taskCodes, activityCodes })).toEqual([]);
  });

  test('a 300-line invoice: both files valid, totals the sum of rounded lines', async () => {
    const { client, matter } = newClient({ tax: 19 });
    setRate(matter, ids.memberA, 123456.78);
    setRate(matter, ids.adminA, 98765.43);
    sql(`insert into time_entries (membership_id, matter_id, work_date, duration_minutes, description, status, task_code, activity_code)
         select case when g % 3 = 0 then '${ids.adminA}'::uuid else '${ids.memberA}'::uuid end, '${matter}',
                date '2031-03-01' + (g % 31), 1 + (g * 37) % 600, 'Línea ' || g || E' | con\\nsalto y acción', 'approved',
                'L' || (1 + g % 5) || '10', 'A1' || lpad((1 + g % 11)::text, 2, '0')
           from generate_series(1, 300) g`);
    const id = await create(client);
    for (const format of ['1998B', '98BI']) {
      const text = await ledes(id, format);
      expect(validateLedes(text, { taskCodes, activityCodes })).toEqual([]);
      expect(fields(text)).toHaveLength(300);
    }
    expect(sql(`select (i.net_total = (select sum(amount) from invoice_lines where invoice_id = i.id)
                    and i.tax_total = (select sum(tax) from invoice_lines where invoice_id = i.id))::text
                from invoices i where id = '${id}'`)).toBe('true');
  });

  test('CSV: byte-order mark, Spanish header, semicolons, decimal commas, quoted narratives', async () => {
    const id = await codedInvoice();
    const { data, error } = await admin.rpc('invoice_csv', { p_invoice_id: id });
    expect(error).toBeNull();
    expect(data.charCodeAt(0)).toBe(0xfeff);
    const header = data.slice(1).split('\r\n')[0].split(';');
    expect(header).toEqual(['Factura', 'Fecha de factura', 'Línea', 'Asunto', 'Referencia del cliente', 'Fecha', 'Cronometrador',
      'Categoría', 'Código de tarea', 'Código de actividad', 'Descripción', 'Horas', 'Tarifa', 'Importe', 'Impuesto', 'Total', 'Moneda']);
    expect(data).toContain(`"${narrative.replace(/"/g, '""')}"`);
    expect(data).toContain(';Quintosa, Marela;ASSOC;L110;A104;');
    expect(data).toContain(';0,2000;150000,00;30000,00;5700,00;35700,00;COP\r\n');
  });
});

describe('the LEDES validator refuses bad files', () => {
  let good;
  beforeAll(async () => {
    good = await ledes(await (async () => {
      const { client, matter } = newClient({ tax: 19 });
      setRate(matter, ids.memberA, 100);
      approved(matter, { minutes: 60, task: 'L120', activity: 'A103' });
      approved(matter, { minutes: 30, task: 'L130', activity: 'A101', day: '2031-03-11' });
      return create(client);
    })(), '98BI');
    expect(validateLedes(good, { taskCodes, activityCodes })).toEqual([]);
  });

  const edit = (text, line, field, value) => text.split('\n').map((l, i) => {
    if (i !== line) return l;
    const f = l.slice(0, -2).split('|');
    f[field] = value;
    return `${f.join('|')}[]`;
  }).join('\n');

  test.each([
    ['a wrong format line', (t) => t.replace('LEDES98BI V2[]', 'LEDES98BI[]'), /unknown format line/],
    ['a header missing a field', (t) => t.replace('|CLIENT_MATTER_ID', ''), /header/],
    ['a line without []', (t) => t.replace(/\[\]\n$/, '\n'), /does not end in \[\]/],
    ['a pipe inside a narrative (a field too many)', (t) => edit(t, 2, 18, 'a|b'), /53 fields/],
    ['a bad date', (t) => edit(t, 2, 13, '20310231'), /LINE_ITEM_DATE is not a YYYYMMDD date/],
    ['a date with dashes', (t) => edit(t, 2, 0, '2031-04-02'), /INVOICE_DATE is not a YYYYMMDD date/],
    ['an unknown classification', (t) => edit(t, 2, 22, 'JEFE'), /unknown classification/],
    ['an unknown task code', (t) => edit(t, 2, 14, 'L999'), /unknown task code/],
    ['a number with a comma', (t) => edit(t, 2, 20, '100,00'), /LINE_ITEM_UNIT_COST is not a number/],
    ['a line total that does not add up', (t) => edit(t, 2, 12, '119.01'), /LINE_ITEM_TOTAL is not units/],
    ['an invoice total that does not add up', (t) => edit(edit(t, 2, 4, '1.00'), 3, 4, '1.00'), /INVOICE_TOTAL is not the sum/],
    ['a non-ASCII letter', (t) => edit(t, 2, 18, 'Núñez'), /outside printable ASCII/],
    ['a name not "Last, First"', (t) => edit(t, 2, 21, 'Marela Quintosa'), /TIMEKEEPER_NAME is not "Last, First"/],
    ['an empty law firm id', (t) => edit(t, 2, 19, ''), /LAW_FIRM_ID is empty/],
    ['a net total that includes the tax', (t) => edit(edit(t, 2, 28, '178.50'), 3, 28, '178.50'), /INVOICE_NET_TOTAL/],
    ['a tax rate as a percent', (t) => edit(t, 2, 47, '19'), /LINE_ITEM_TAX_RATE/],
  ])('%s', (_, mutate, fault) => {
    const bad = mutate(good);
    expect(bad).not.toBe(good);
    expect(validateLedes(bad, { taskCodes, activityCodes }).join('\n')).toMatch(fault);
  });
});

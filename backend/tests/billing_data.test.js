// Billing data: the firm's, clients' and matters' fields for invoices, timekeepers, rates and
// who reads them, and UTBMS codes on time entries.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { accounts, freshDay, ids, signedInClient, sql, sqlJson, unique } from './helpers.js';

let admin;
let adminB;
let member;
let firmBefore;
let membershipsBefore;

beforeAll(async () => {
  firmBefore = sql(`select row_to_json(f)::text from firms f where id = '${ids.firmA}'`);
  membershipsBefore = sql(`select json_agg(json_build_object('id', id, 'timekeeper_id', timekeeper_id,
    'classification', classification))::text from firm_memberships where firm_id = '${ids.firmA}'`);
  admin = await signedInClient(accounts.adminA);
  adminB = await signedInClient(accounts.adminB);
  member = await signedInClient(accounts.memberA);
});

// The firm's data and its timekeepers as the seed left them, for the files that follow.
afterAll(() => {
  sql(`update firms f set (billing_increment_minutes, legal_name, tax_id, address_1, address_2, city, region, postcode,
         country) = (select b.billing_increment_minutes, b.legal_name, b.tax_id, b.address_1, b.address_2, b.city,
         b.region, b.postcode, b.country from json_populate_record(null::firms, $j$${firmBefore}$j$) b)
       where f.id = '${ids.firmA}'`);
  sql(`update firm_memberships m set timekeeper_id = null where m.firm_id = '${ids.firmA}';
       update firm_memberships m set timekeeper_id = b.timekeeper_id, classification = b.classification
         from json_populate_recordset(null::firm_memberships, $j$${membershipsBefore}$j$) b where m.id = b.id`);
});

function clientArgs(overrides = {}) {
  return {
    p_client_id: null, p_legal_name: unique('Cliente facturable'), p_short_name: '', p_currency: 'COP',
    p_external_key: null, p_domains: [], ...overrides,
  };
}

describe('firm, client and matter data', () => {
  test('save_firm_settings: a call with the step alone keeps the billing data, one without the step keeps the step', async () => {
    expect((await admin.rpc('save_firm_settings', {
      p_billing_increment_minutes: 15, p_legal_name: 'Rivas & Quintosa Abogados S.A.S.', p_tax_id: '900123456-7',
      p_address_1: 'Cra. 7 # 71-21', p_city: 'Bogotá', p_region: 'Cundinamarca', p_postcode: '110231', p_country: 'CO',
    })).error).toBeNull();
    expect((await admin.rpc('save_firm_settings', { p_billing_increment_minutes: 6 })).error).toBeNull();
    expect((await admin.rpc('save_firm_settings', { p_city: 'Medellín', p_address_2: '' })).error).toBeNull();
    expect(sqlJson(`select billing_increment_minutes, legal_name, tax_id, address_1, address_2, city, country
                    from firms where id = '${ids.firmA}'`)).toEqual([{
      billing_increment_minutes: 6, legal_name: 'Rivas & Quintosa Abogados S.A.S.', tax_id: '900123456-7',
      address_1: 'Cra. 7 # 71-21', address_2: null, city: 'Medellín', country: 'CO',
    }]);
  });

  test.each([
    ['a member', () => member, { p_legal_name: 'X' }, 'Solo un administrador de la firma puede hacer este cambio.'],
    ['a country that is not ISO alpha-2', () => admin, { p_country: 'COL' }, 'El país debe ser un código ISO de dos letras mayúsculas, por ejemplo CO.'],
    ['a tax id over 20 characters', () => admin, { p_tax_id: '1'.repeat(21) }, 'La identificación tributaria admite como máximo 20 caracteres.'],
    ['an explicit null step', () => admin, { p_billing_increment_minutes: null }, 'Elige el incremento de facturación.'],
  ])('save_firm_settings refuses %s, nothing changed', async (_, who, args, message) => {
    const before = sql(`select row_to_json(f)::text from firms f where id = '${ids.firmA}'`);
    const { error } = await who().rpc('save_firm_settings', args);
    expect(error?.message).toBe(message);
    expect(sql(`select row_to_json(f)::text from firms f where id = '${ids.firmA}'`)).toBe(before);
  });

  test('save_client: the old call still works; billing fields kept when left out, cleared with "" or null', async () => {
    const { data: id, error } = await admin.rpc('save_client', clientArgs({ p_external_key: unique('EXT') }));
    expect(error).toBeNull();
    expect(sqlJson(`select requires_task_codes, tax_percent, ledes_client_id from clients where id = '${id}'`))
      .toEqual([{ requires_task_codes: false, tax_percent: null, ledes_client_id: null }]);
    const name = unique('Cliente IVA');
    expect((await admin.rpc('save_client', clientArgs({
      p_client_id: id, p_legal_name: name, p_ledes_client_id: 'ACME01', p_tax_id: '800.111.222-3',
      p_city: 'Cali', p_country: 'co', p_requires_task_codes: true, p_tax_percent: 19,
    }))).error).toBeNull();
    expect((await admin.rpc('save_client', clientArgs({ p_client_id: id, p_legal_name: name }))).error).toBeNull();
    expect(sqlJson(`select ledes_client_id, tax_id, city, country, requires_task_codes, tax_percent::text
                    from clients where id = '${id}'`)).toEqual([{
      ledes_client_id: 'ACME01', tax_id: '800.111.222-3', city: 'Cali', country: 'CO', requires_task_codes: true,
      tax_percent: '19.00',
    }]);
    expect((await admin.rpc('save_client', clientArgs({
      p_client_id: id, p_legal_name: name, p_city: '', p_tax_percent: null, p_requires_task_codes: false,
    }))).error).toBeNull();
    expect(sqlJson(`select city, tax_percent, requires_task_codes from clients where id = '${id}'`))
      .toEqual([{ city: null, tax_percent: null, requires_task_codes: false }]);
  });

  test.each([
    [{ p_tax_percent: 100.5 }, 'El impuesto debe ser un porcentaje entre 0 y 100.'],
    [{ p_tax_percent: -1.5 }, 'El impuesto debe ser un porcentaje entre 0 y 100.'],
    [{ p_tax_percent: 19.005 }, 'El impuesto admite como máximo dos decimales.'],
    [{ p_ledes_client_id: 'CON|PIPE' }, 'El identificador LEDES del cliente debe tener de 1 a 20 letras, dígitos, «.», «_», «/» o «-».'],
    [{ p_ledes_client_id: 'A'.repeat(21) }, 'El identificador LEDES del cliente debe tener de 1 a 20 letras, dígitos, «.», «_», «/» o «-».'],
    [{ p_country: 'Colombia' }, 'El país debe ser un código ISO de dos letras mayúsculas, por ejemplo CO.'],
  ])('save_client refuses %o and creates nothing', async (args, message) => {
    const name = unique('Cliente rechazado');
    const { error } = await admin.rpc('save_client', clientArgs({ p_legal_name: name, ...args }));
    expect(error?.message).toBe(message);
    expect(sql(`select count(*) from clients where legal_name = '${name}'`)).toBe('0');
  });

  test('save_matter: the client reference is kept when left out and cleared with ""', async () => {
    // A client of its own: a matter of a demo client would change what its domain matches.
    const { data: client, error: clientError } = await admin.rpc('save_client', clientArgs({ p_legal_name: unique('Cliente con referencia') }));
    expect(clientError).toBeNull();
    const args = {
      p_matter_id: null, p_client_id: client, p_code: unique('REF'), p_name: 'Asunto con referencia',
      p_description: '', p_practice_area: '', p_responsible: null, p_keywords: [],
    };
    const { data: id, error } = await admin.rpc('save_matter', { ...args, p_client_matter_id: 'PO-7781' });
    expect(error).toBeNull();
    expect((await admin.rpc('save_matter', { ...args, p_matter_id: id, p_name: 'Otro nombre' })).error).toBeNull();
    expect(sql(`select client_matter_id from matters where id = '${id}'`)).toBe('PO-7781');
    expect((await admin.rpc('save_matter', { ...args, p_matter_id: id, p_client_matter_id: '' })).error).toBeNull();
    expect(sql(`select coalesce(client_matter_id, 'ninguna') from matters where id = '${id}'`)).toBe('ninguna');
    const { error: bad } = await admin.rpc('save_matter', { ...args, p_code: unique('REF'), p_client_matter_id: 'x'.repeat(21) });
    expect(bad?.message).toBe('La referencia del cliente para el asunto debe tener de 1 a 20 letras, dígitos, «.», «_», «/» o «-».');
  });
});

describe('timekeepers and rates', () => {
  test('save_timekeeper sets the id and classification; refusals in Spanish, nothing changed', async () => {
    expect((await admin.rpc('save_timekeeper', {
      p_membership_id: ids.memberA, p_timekeeper_id: 'MQ01', p_classification: 'ASSOC',
    })).error).toBeNull();
    const cases = [
      [() => admin, { p_membership_id: ids.adminA, p_timekeeper_id: 'MQ01', p_classification: 'PARTNR' },
        'El identificador de cronometrador «MQ01» ya lo usa otro miembro de la firma.'],
      [() => admin, { p_membership_id: ids.adminA, p_timekeeper_id: 'AR01', p_classification: 'JEFE' },
        'La categoría «JEFE» no es una categoría LEDES de cronometrador.'],
      [() => admin, { p_membership_id: ids.adminA, p_timekeeper_id: 'con espacio', p_classification: 'PARTNR' },
        'El identificador de cronometrador debe tener de 1 a 20 letras, dígitos, «.», «_», «/» o «-».'],
      [() => admin, { p_membership_id: ids.memberB, p_timekeeper_id: 'BO01', p_classification: 'ASSOC' },
        'El miembro no existe o no está activo en tu firma.'],
      [() => member, { p_membership_id: ids.memberA, p_timekeeper_id: 'YO', p_classification: 'PARTNR' },
        'Solo un administrador de la firma puede hacer este cambio.'],
    ];
    const before = sql(`select json_agg(m order by id)::text from firm_memberships m`);
    for (const [who, args, message] of cases) {
      const { error } = await who().rpc('save_timekeeper', args);
      expect(error?.message).toBe(message);
    }
    expect(sql(`select json_agg(m order by id)::text from firm_memberships m`)).toBe(before);
    expect(sqlJson(`select timekeeper_id, classification from firm_memberships where id = '${ids.memberA}'`))
      .toEqual([{ timekeeper_id: 'MQ01', classification: 'ASSOC' }]);
  });

  test('save_rate refuses bad values in Spanish and stores nothing', async () => {
    const cases = [
      [{ p_hourly_rate: 0 }, 'La tarifa por hora debe ser mayor que cero.'],
      [{ p_hourly_rate: -10 }, 'La tarifa por hora debe ser mayor que cero.'],
      [{ p_hourly_rate: 10.005 }, 'La tarifa por hora admite como máximo dos decimales.'],
      [{ p_currency: 'cop' }, 'La moneda debe ser un código de tres letras mayúsculas, por ejemplo COP.'],
      [{ p_currency: 'PESOS' }, 'La moneda debe ser un código de tres letras mayúsculas, por ejemplo COP.'],
      [{ p_membership_id: ids.memberB }, 'El miembro no existe o no está activo en tu firma.'],
      [{ p_matter_id: ids.matterBoreal }, 'El asunto no existe en tu firma.'],
      [{ p_matter_id: ids.matterFusion, p_currency: 'USD' }, 'La tarifa de un asunto va en la moneda de su cliente (COP).'],
    ];
    const before = sql(`select count(*) from member_rates`) + sql(`select count(*) from matter_rates`);
    for (const [args, message] of cases) {
      const { error } = await admin.rpc('save_rate', { p_membership_id: ids.memberA, p_currency: 'CLP', p_hourly_rate: 100, ...args });
      expect(error?.message, JSON.stringify(args)).toBe(message);
    }
    const { error } = await member.rpc('save_rate', { p_membership_id: ids.memberA, p_currency: 'CLP', p_hourly_rate: 1 });
    expect(error?.message).toBe('Solo un administrador de la firma puede hacer este cambio.');
    expect(sql(`select count(*) from member_rates`) + sql(`select count(*) from matter_rates`)).toBe(before);
  });

  test('rates are read by administrators of the firm; a member sees only their own', async () => {
    for (const [membership, rate] of [[ids.memberA, 250000], [ids.adminA, 480000.5]]) {
      expect((await admin.rpc('save_rate', { p_membership_id: membership, p_currency: 'CLP', p_hourly_rate: rate })).error).toBeNull();
    }
    expect((await admin.rpc('save_rate', {
      p_membership_id: ids.adminA, p_currency: 'COP', p_hourly_rate: 500000, p_matter_id: ids.matterFusion,
    })).error).toBeNull();
    expect((await admin.rpc('save_rate', { p_membership_id: ids.memberA, p_currency: 'CLP', p_hourly_rate: 260000 })).error).toBeNull();

    const read = async (client, table) => {
      const { data, error } = await client.from(table).select('*').in('membership_id', [ids.adminA, ids.memberA]);
      expect(error).toBeNull();
      return data;
    };
    expect((await read(admin, 'member_rates')).filter((r) => r.currency === 'CLP').map((r) => [r.membership_id, Number(r.hourly_rate)]).sort())
      .toEqual([[ids.adminA, 480000.5], [ids.memberA, 260000]].sort());
    expect((await read(admin, 'matter_rates')).length).toBeGreaterThan(0);
    for (const table of ['member_rates', 'matter_rates']) {
      const own = await read(member, table);
      expect(own.every((r) => r.membership_id === ids.memberA)).toBe(true);
    }
    expect((await read(member, 'member_rates')).length).toBeGreaterThan(0);
    expect((await read(admin, 'matter_rates')).some((r) => r.membership_id === ids.adminA)).toBe(true);
    expect(await read(adminB, 'member_rates')).toEqual([]);
    expect(await read(adminB, 'matter_rates')).toEqual([]);

    // A rate of none removes it.
    expect((await admin.rpc('save_rate', { p_membership_id: ids.adminA, p_currency: 'CLP', p_hourly_rate: null })).error).toBeNull();
    expect(sql(`select count(*) from member_rates where membership_id = '${ids.adminA}' and currency = 'CLP'`)).toBe('0');
  });
});

describe('UTBMS codes', () => {
  test('the litigation task set and the activity set are seeded with Spanish and English names', async () => {
    const { data, error } = await member.from('utbms_codes').select('code, kind, name_es, name_en').is('firm_id', null);
    expect(error).toBeNull();
    const tasks = data.filter((c) => c.kind === 'task').map((c) => c.code).sort();
    const activities = data.filter((c) => c.kind === 'activity').map((c) => c.code).sort();
    expect(tasks).toHaveLength(34);
    expect(tasks).toEqual(expect.arrayContaining(['L100', 'L110', 'L190', 'L260', 'L390', 'L470', 'L530']));
    expect(activities).toEqual(Array.from({ length: 11 }, (_, i) => `A${101 + i}`));
    expect(data.find((c) => c.code === 'L330')).toMatchObject({ name_en: 'Depositions' });
    expect(data.every((c) => c.name_es && c.name_en)).toBe(true);
  });

  async function newDraft() {
    const { data, error } = await member.rpc('save_time_entry', {
      p_entry_id: null, p_matter_id: ids.matterFusion, p_work_date: freshDay(), p_duration_minutes: 30,
      p_description: 'Revisión de contrato', p_is_billable: true, p_started_at: null, p_ended_at: null,
    });
    expect(error).toBeNull();
    return data;
  }

  test('set_time_entry_codes: the author while editable, a reviewer before approval, known codes of the right kind', async () => {
    const id = await newDraft();
    expect((await member.rpc('set_time_entry_codes', { p_entry_id: id, p_task_code: 'l120', p_activity_code: 'A104' })).error).toBeNull();
    expect(sqlJson(`select task_code, activity_code from time_entries where id = '${id}'`)).toEqual([{ task_code: 'L120', activity_code: 'A104' }]);

    for (const [args, message] of [
      [{ p_task_code: 'L999', p_activity_code: null }, 'El código de tarea «L999» no existe.'],
      [{ p_task_code: 'A101', p_activity_code: null }, 'El código de tarea «A101» no existe.'],
      [{ p_task_code: 'L120', p_activity_code: 'L110' }, 'El código de actividad «L110» no existe.'],
    ]) {
      const { error } = await member.rpc('set_time_entry_codes', { p_entry_id: id, ...args });
      expect(error?.message).toBe(message);
    }
    expect(sqlJson(`select task_code, activity_code from time_entries where id = '${id}'`)).toEqual([{ task_code: 'L120', activity_code: 'A104' }]);

    // Submitted: the author no longer, a reviewer (the firm's administrator) still; approved: nobody.
    sql(`update time_entries set status = 'submitted' where id = '${id}'`);
    expect((await member.rpc('set_time_entry_codes', { p_entry_id: id, p_task_code: 'L110', p_activity_code: null })).error?.message)
      .toBe('Los códigos de este registro ya no se pueden cambiar.');
    expect((await admin.rpc('set_time_entry_codes', { p_entry_id: id, p_task_code: 'L110', p_activity_code: '' })).error).toBeNull();
    expect(sqlJson(`select task_code, activity_code from time_entries where id = '${id}'`)).toEqual([{ task_code: 'L110', activity_code: null }]);
    sql(`update time_entries set status = 'approved' where id = '${id}'`);
    expect((await admin.rpc('set_time_entry_codes', { p_entry_id: id, p_task_code: 'L120', p_activity_code: null })).error?.message)
      .toBe('Los códigos de este registro ya no se pueden cambiar.');
    expect((await adminB.rpc('set_time_entry_codes', { p_entry_id: id, p_task_code: 'L120', p_activity_code: null })).error?.message)
      .toBe('El registro no existe o no es tuyo.');
  });

  test("a firm's own codes: administrators add them, its members use them, other firms do not see them", async () => {
    const code = `B${Math.floor(100 + Math.random() * 800)}`;
    const { error } = await admin.rpc('save_utbms_code', {
      p_code: code, p_kind: 'task', p_code_set: 'bankruptcy', p_name_es: 'Administración del caso', p_name_en: 'Case Administration',
    });
    expect(error).toBeNull();
    const id = await newDraft();
    expect((await member.rpc('set_time_entry_codes', { p_entry_id: id, p_task_code: code, p_activity_code: null })).error).toBeNull();
    expect((await adminB.from('utbms_codes').select('code').eq('code', code)).data).toEqual([]);
    for (const [who, args, message] of [
      [() => member, { p_code: 'B999' }, 'Solo un administrador de la firma puede hacer este cambio.'],
      [() => admin, { p_code: 'L110' }, 'El código «L110» es un código estándar y no se cambia.'],
      [() => admin, { p_code: code, p_kind: 'activity' }, `El código «${code}» ya existe con otro tipo.`],
      [() => admin, { p_code: 'B 1' }, 'El código debe empezar por una letra y tener de 3 a 10 letras y dígitos, por ejemplo B110.'],
      [() => admin, { p_kind: 'gasto' }, 'El tipo de código debe ser task, activity o expense.'],
    ]) {
      const result = await who().rpc('save_utbms_code', {
        p_code: 'B998', p_kind: 'task', p_code_set: 'bankruptcy', p_name_es: 'Otro', p_name_en: 'Other', ...args,
      });
      expect(result.error?.message).toBe(message);
    }
    expect(sql(`select count(*) from utbms_codes where code in ('B998', 'B999')`)).toBe('0');
  });

  test('a code written past the procedures is checked too', () => {
    const id = sql(`insert into time_entries (membership_id, matter_id, work_date, duration_minutes)
                    values ('${ids.memberA}', '${ids.matterFusion}', '${freshDay()}', 10) returning id`).split('\n')[0];
    expect(() => sql(`update time_entries set activity_code = 'L110' where id = '${id}'`)).toThrow(/El código de actividad «L110» no existe/);
  });
});

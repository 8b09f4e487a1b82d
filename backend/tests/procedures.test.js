// The procedures behind every write: what they do, and each refusal with its message.
import { beforeAll, describe, expect, test } from 'vitest';
import { accounts, freshDay, ids, ingest, signedInClient, sql, sqlInBackground, sqlJson, unique } from './helpers.js';

let admin;
let member;
let double;
let noFirm;

beforeAll(async () => {
  admin = await signedInClient(accounts.adminA);
  member = await signedInClient(accounts.memberA);
  double = await signedInClient(accounts.double);
  noFirm = await signedInClient(accounts.noFirm);
});

function entryArgs(overrides = {}) {
  return {
    p_entry_id: null, p_matter_id: ids.matterFusion, p_work_date: freshDay(), p_duration_minutes: 45,
    p_description: 'Revisión de contrato', p_is_billable: true, p_started_at: null, p_ended_at: null,
    ...overrides,
  };
}

async function pendingSuggestion(client, membershipId, title) {
  const day = freshDay();
  expect((await ingest(client, membershipId, { title, start: `${day}T14:00:00Z`, minutes: 25, workDate: day })).error).toBeNull();
  expect((await client.rpc('generar_sugerencias')).error).toBeNull();
  const [row] = sqlJson(`select id, signal_id from suggestions where window_title = '${title}' and status = 'pending'`);
  return row;
}

describe('ingest_document_signal_for_membership', () => {
  test('stores a signal once, however often it is sent', async () => {
    const externalId = unique('sess');
    const day = freshDay();
    for (let i = 0; i < 2; i += 1) {
      const r = await ingest(member, ids.memberA, { externalId, title: 'Contrato.docx - Word', start: `${day}T08:00:00Z`, workDate: day });
      expect(r.error).toBeNull();
    }
    const rows = sqlJson(`select title, work_date::text, extract(epoch from ends_at - starts_at)::int as secs from signals where external_id = '${externalId}'`);
    expect(rows).toEqual([{ title: 'Contrato.docx - Word', work_date: day, secs: 600 }]);
  });

  test.each([
    ['another member\'s membership', () => member, ids.adminA, {}, 'La membresía indicada no es tuya o no está activa.'],
    ['a membership of another firm', () => member, ids.memberB, {}, 'La membresía indicada no es tuya o no está activa.'],
    ['a user without a firm', () => noFirm, ids.memberA, {}, 'La membresía indicada no es tuya o no está activa.'],
    ['an end before the start', () => member, ids.memberA, { p_ends_at: '2030-01-01T07:00:00Z' }, 'La actividad termina antes de empezar.'],
    ['an empty external id', () => member, ids.memberA, { p_external_id: '' }, 'La actividad no tiene un identificador válido.'],
  ])('refuses %s', async (_name, who, membershipId, overrides, message) => {
    const externalId = unique('refused');
    const { error } = await who().rpc('ingest_document_signal_for_membership', {
      p_membership_id: membershipId, p_external_id: externalId, p_title: 't', p_starts_at: '2030-01-01T08:00:00Z',
      p_ends_at: '2030-01-01T08:10:00Z', p_work_date: '2030-01-01', ...overrides,
    });
    expect(error.message).toBe(message);
    expect(sql(`select count(*) from signals where external_id = '${externalId}'`)).toBe('0');
  });
});

describe('confirm_suggestion and dismiss_suggestion', () => {
  test('confirming makes a draft entry carrying the signal span and ends the suggestion', async () => {
    const title = unique('Torre Nogal planos');
    const s = await pendingSuggestion(member, ids.memberA, title);
    const { data: entryId, error } = await member.rpc('confirm_suggestion', {
      p_suggestion_id: s.id, p_matter_id: ids.matterTorre, p_minutes: 20, p_description: '  tal cual  ', p_is_billable: false,
    });
    expect(error).toBeNull();
    const [entry] = sqlJson(`select t.status, t.duration_minutes, t.description, t.is_billable, t.membership_id,
        t.started_at = g.starts_at and t.ended_at = g.ends_at as same_span
      from time_entries t, signals g where t.id = '${entryId}' and g.id = '${s.signal_id}'`);
    expect(entry).toEqual({ status: 'draft', duration_minutes: 20, description: '  tal cual  ', is_billable: false, membership_id: ids.memberA, same_span: true });
    expect(sql(`select status from suggestions where id = '${s.id}'`)).toBe('confirmed');

    const again = await member.rpc('confirm_suggestion', { p_suggestion_id: s.id, p_matter_id: ids.matterTorre, p_minutes: 20, p_description: '', p_is_billable: true });
    expect(again.error.message).toBe('La sugerencia ya no está pendiente.');
    expect((await member.rpc('dismiss_suggestion', { p_suggestion_id: s.id })).error.message).toBe('La sugerencia ya no está pendiente.');
  });

  test.each([
    ['a closed matter', { p_matter_id: ids.matterClosed }, 'El asunto no existe o no está activo en tu firma.'],
    ['a matter of another firm', { p_matter_id: ids.matterBoreal }, 'El asunto no existe o no está activo en tu firma.'],
    ['no matter', { p_matter_id: null }, 'Elige un asunto.'],
    ['0 minutes', { p_minutes: 0 }, 'La duración debe estar entre 1 y 1440 minutos.'],
    ['1441 minutes', { p_minutes: 1441 }, 'La duración debe estar entre 1 y 1440 minutos.'],
  ])('confirming with %s is refused and leaves it pending', async (_name, overrides, message) => {
    const title = unique('ventana');
    const s = await pendingSuggestion(member, ids.memberA, title);
    const { error } = await member.rpc('confirm_suggestion', {
      p_suggestion_id: s.id, p_matter_id: ids.matterTorre, p_minutes: 30, p_description: 'x', p_is_billable: true, ...overrides,
    });
    expect(error.message).toBe(message);
    expect(sql(`select status from suggestions where id = '${s.id}'`)).toBe('pending');
  });

  test('dismissing ends a pending suggestion without any entry', async () => {
    const title = unique('descartable');
    const s = await pendingSuggestion(member, ids.memberA, title);
    const before = sql(`select count(*) from time_entries where membership_id = '${ids.memberA}'`);
    expect((await member.rpc('dismiss_suggestion', { p_suggestion_id: s.id })).error).toBeNull();
    expect(sql(`select status from suggestions where id = '${s.id}'`)).toBe('dismissed');
    expect(sql(`select count(*) from time_entries where membership_id = '${ids.memberA}'`)).toBe(before);
  });

  test('another person cannot confirm or dismiss the suggestion', async () => {
    const s = await pendingSuggestion(member, ids.memberA, unique('ajena'));
    for (const [fn, args] of [
      ['confirm_suggestion', { p_suggestion_id: s.id, p_matter_id: ids.matterTorre, p_minutes: 5, p_description: '', p_is_billable: true }],
      ['dismiss_suggestion', { p_suggestion_id: s.id }],
    ]) {
      const { error } = await admin.rpc(fn, args);
      expect(error.message).toBe('La sugerencia no existe o no es tuya.');
    }
    expect(sql(`select status from suggestions where id = '${s.id}'`)).toBe('pending');
  });
});

describe('save_client and save_matter', () => {
  test('an administrator creates a client with normalised domains and a matter that is active', async () => {
    const legal = unique('Cliente');
    const { data: clientId, error } = await admin.rpc('save_client', {
      p_client_id: null, p_legal_name: `  ${legal}  `, p_short_name: '', p_currency: 'USD', p_external_key: null,
      p_domains: [`${legal.toLowerCase()}.com`, ` ${legal.toUpperCase()}.COM `, ''],
    });
    expect(error).toBeNull();
    expect(sqlJson(`select legal_name, short_name, currency, status, firm_id from clients where id = '${clientId}'`)).toEqual([
      { legal_name: legal, short_name: '', currency: 'USD', status: 'active', firm_id: ids.firmA },
    ]);
    expect(sqlJson(`select domain from client_domains where client_id = '${clientId}'`)).toEqual([{ domain: `${legal.toLowerCase()}.com` }]);

    const code = unique('PRU').toUpperCase();
    const matter = await admin.rpc('save_matter', {
      p_matter_id: null, p_client_id: clientId, p_code: ` ${code} `, p_name: 'Asunto de prueba', p_description: '',
      p_practice_area: 'Civil', p_responsible: ids.memberA, p_keywords: ['Prueba Uno', 'prueba uno', ' ', 'otra'],
    });
    expect(matter.error).toBeNull();
    expect(sqlJson(`select code, status, responsible_membership_id as r from matters where id = '${matter.data}'`)).toEqual([
      { code, status: 'active', r: ids.memberA },
    ]);
    expect(sqlJson(`select keyword from matter_keywords where matter_id = '${matter.data}' order by lower(keyword)`)).toEqual([
      { keyword: 'otra' }, { keyword: 'Prueba Uno' },
    ]);

    const duplicate = await admin.rpc('save_matter', {
      p_matter_id: null, p_client_id: clientId, p_code: code, p_name: 'Otro', p_description: '', p_practice_area: '',
      p_responsible: null, p_keywords: [],
    });
    expect(duplicate.error.message).toBe(`Ya existe un asunto con el código «${code}» en la firma.`);
  });

  const clientArgs = (o = {}) => ({ p_client_id: null, p_legal_name: unique('C'), p_short_name: '', p_currency: 'COP', p_external_key: null, p_domains: [], ...o });
  const matterArgs = (o = {}) => ({
    p_matter_id: null, p_client_id: ids.clientNogal, p_code: unique('M'), p_name: 'N', p_description: '', p_practice_area: '',
    p_responsible: null, p_keywords: [], ...o,
  });

  test.each([
    ['a member', 'save_client', () => member, clientArgs(), 'Solo un administrador de la firma puede hacer este cambio.'],
    ['a user without a firm', 'save_client', () => noFirm, clientArgs(), 'No tienes una membresía activa en ninguna firma.'],
    ['a user of two firms', 'save_client', () => double, clientArgs(), 'Tu cuenta tiene más de una membresía activa; pide a tu administrador que deje solo una.'],
    ['an empty legal name', 'save_client', () => admin, clientArgs({ p_legal_name: '  ' }), 'Escribe la razón social del cliente.'],
    ['a bad currency', 'save_client', () => admin, clientArgs({ p_currency: 'pesos' }), 'La moneda debe ser un código de tres letras, por ejemplo COP.'],
    ['a bad domain', 'save_client', () => admin, clientArgs({ p_domains: ['no es dominio'] }), 'El dominio «no es dominio» no es válido.'],
    ['a domain of another client', 'save_client', () => admin, clientArgs({ p_domains: ['nogal.co'] }), 'El dominio «nogal.co» ya pertenece a otro cliente de la firma.'],
    ['a member', 'save_matter', () => member, matterArgs(), 'Solo un administrador de la firma puede hacer este cambio.'],
    ['a client of another firm', 'save_matter', () => admin, matterArgs({ p_client_id: ids.clientBoreal }), 'El cliente no existe o no está activo en tu firma.'],
    ['an empty code', 'save_matter', () => admin, matterArgs({ p_code: ' ' }), 'Escribe el código del asunto.'],
    ['an empty name', 'save_matter', () => admin, matterArgs({ p_name: '' }), 'Escribe el nombre del asunto.'],
    ['a responsible of another firm', 'save_matter', () => admin, matterArgs({ p_responsible: ids.memberB }), 'El socio responsable no es un miembro activo de la firma.'],
  ])('refuses %s (%s)', async (_name, fn, who, args, message) => {
    const before = sql('select (select count(*) from clients) || \'/\' || (select count(*) from matters)');
    const { error } = await who().rpc(fn, args);
    expect(error.message).toBe(message);
    expect(sql('select (select count(*) from clients) || \'/\' || (select count(*) from matters)')).toBe(before);
  });
});

describe('save_time_entry, submit_time_entries and deleting drafts', () => {
  test('creates, edits, submits; a submitted entry can no longer change', async () => {
    const args = entryArgs();
    const created = await member.rpc('save_time_entry', args);
    expect(created.error).toBeNull();
    const id = created.data;
    expect(sqlJson(`select membership_id, status, work_date::text from time_entries where id = '${id}'`)).toEqual([
      { membership_id: ids.memberA, status: 'draft', work_date: args.p_work_date },
    ]);

    const edited = await member.rpc('save_time_entry', entryArgs({ p_entry_id: id, p_matter_id: ids.matterTorre, p_work_date: args.p_work_date, p_duration_minutes: 90 }));
    expect(edited.error).toBeNull();
    expect(sql(`select matter_id || ' ' || duration_minutes from time_entries where id = '${id}'`)).toBe(`${ids.matterTorre} 90`);

    const submitted = await member.rpc('submit_time_entries', { p_ids: [id] });
    expect(submitted).toMatchObject({ error: null, data: 1 });
    expect(sql(`select status from time_entries where id = '${id}'`)).toBe('submitted');

    const late = await member.rpc('save_time_entry', entryArgs({ p_entry_id: id, p_duration_minutes: 5 }));
    expect(late.error.message).toBe('Solo se pueden cambiar registros en borrador o devueltos.');
    const resubmit = await member.rpc('submit_time_entries', { p_ids: [id] });
    expect(resubmit.error.message).toBe('Solo se pueden enviar a revisión registros en borrador o devueltos.');
    const del = await member.from('time_entries').delete().eq('id', id).select();
    expect(del).toMatchObject({ error: null, data: [] });
    expect(sql(`select count(*) from time_entries where id = '${id}'`)).toBe('1');
  });

  test('a returned entry can be edited and submitted again, not deleted', async () => {
    const { data: id } = await member.rpc('save_time_entry', entryArgs());
    sql(`update time_entries set status = 'returned' where id = '${id}'`);
    expect((await member.rpc('save_time_entry', entryArgs({ p_entry_id: id, p_duration_minutes: 15 }))).error).toBeNull();
    expect((await member.from('time_entries').delete().eq('id', id).select()).data).toEqual([]);
    expect((await member.rpc('submit_time_entries', { p_ids: [id] })).error).toBeNull();
    expect(sql(`select status || ' ' || duration_minutes from time_entries where id = '${id}'`)).toBe('submitted 15');
  });

  test('deleting one\'s own draft returns the deleted row', async () => {
    const { data: id } = await member.rpc('save_time_entry', entryArgs());
    const { data, error } = await member.from('time_entries').delete().eq('id', id).select();
    expect(error).toBeNull();
    expect(data.map((r) => r.id)).toEqual([id]);
    expect(sql(`select count(*) from time_entries where id = '${id}'`)).toBe('0');
  });

  test('a submission with one foreign entry submits nothing', async () => {
    const { data: mine } = await member.rpc('save_time_entry', entryArgs());
    const { data: theirs } = await admin.rpc('save_time_entry', entryArgs());
    const { error } = await member.rpc('submit_time_entries', { p_ids: [mine, theirs] });
    expect(error.message).toBe('Algún registro no existe o no es tuyo.');
    expect(sql(`select string_agg(status, ',') from time_entries where id in ('${mine}', '${theirs}')`)).toBe('draft,draft');
    expect(await member.rpc('submit_time_entries', { p_ids: [] })).toMatchObject({ error: null, data: 0 });
  });

  test.each([
    ['a closed matter', { p_matter_id: ids.matterClosed }, 'El asunto no existe o no está activo en tu firma.'],
    ['a matter of another firm', { p_matter_id: ids.matterBoreal }, 'El asunto no existe o no está activo en tu firma.'],
    ['0 minutes', { p_duration_minutes: 0 }, 'La duración debe estar entre 1 y 1440 minutos.'],
    ['1441 minutes', { p_duration_minutes: 1441 }, 'La duración debe estar entre 1 y 1440 minutos.'],
    ['no work date', { p_work_date: null }, 'Falta la fecha del registro.'],
    ['an end before its start', { p_started_at: '2030-01-01T10:00:00Z', p_ended_at: '2030-01-01T09:00:00Z' }, 'El registro termina antes de empezar.'],
    ['someone else\'s entry', { p_entry_id: 'ENTRY_OF_ADMIN' }, 'El registro no existe o no es tuyo.'],
  ])('refuses %s', async (_name, overrides, message) => {
    const { data: adminEntry } = await admin.rpc('save_time_entry', entryArgs());
    const args = entryArgs(overrides);
    if (args.p_entry_id === 'ENTRY_OF_ADMIN') args.p_entry_id = adminEntry;
    const before = sql('select count(*) || md5(string_agg(id::text || duration_minutes, \',\' order by id)) from time_entries');
    const { error } = await member.rpc('save_time_entry', args);
    expect(error.message).toBe(message);
    expect(sql('select count(*) || md5(string_agg(id::text || duration_minutes, \',\' order by id)) from time_entries')).toBe(before);
  });

  test('the entry goes to the caller\'s own membership; two memberships cannot choose', async () => {
    const { error } = await double.rpc('save_time_entry', entryArgs());
    expect(error.message).toBe('Tu cuenta tiene más de una membresía activa; pide a tu administrador que deje solo una.');
    const none = await noFirm.rpc('save_time_entry', entryArgs());
    expect(none.error.message).toBe('No tienes una membresía activa en ninguna firma.');
  });
});

describe('save_client clashes', () => {
  const args = (overrides) => ({
    p_client_id: null, p_legal_name: unique('Cliente'), p_short_name: '', p_currency: 'COP', p_external_key: null, p_domains: [], ...overrides,
  });

  // Another save holds the domain uncommitted: the check before the insert cannot see it,
  // and only the unique index catches the clash.
  test('a domain taken at the same moment is reported as a domain clash', async () => {
    const domain = `${unique('carrera').toLowerCase()}.com.co`;
    const clash = sqlInBackground(`begin;
      insert into client_domains (firm_id, client_id, domain) values ('${ids.firmA}', '${ids.clientTextiles}', '${domain}');
      select pg_sleep(1); commit;`);
    for (let i = 0; i < 50 && sql(`select count(*) from pg_stat_activity where query like '%${domain}%' and pid <> pg_backend_pid() and state = 'active'`) === '0'; i += 1) {
      await new Promise((r) => setTimeout(r, 50));
    }
    const { error } = await admin.rpc('save_client', args({ p_domains: [domain] }));
    await clash;
    expect(error.message).toBe(`El dominio «${domain}» ya pertenece a otro cliente de la firma.`);
    sql(`delete from client_domains where domain = '${domain}'`);
  });

  test('a repeated external key is reported as such', async () => {
    const key = unique('EXT');
    expect((await admin.rpc('save_client', args({ p_external_key: key }))).error).toBeNull();
    const { error } = await admin.rpc('save_client', args({ p_external_key: key }));
    expect(error.message).toBe('Ya existe un cliente con esa clave externa en la firma.');
  });
});

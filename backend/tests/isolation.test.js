// Who sees and changes what: administrator and member of firm A, member of firm B and the
// anonymous key each try every read, delete and procedure on rows that are not theirs.
import { beforeAll, describe, expect, test } from 'vitest';
import { accounts, anonClient, freshDay, ids, ingest, newClient, signedInClient, sql, sqlJson, unique } from './helpers.js';

const clients = {};
const rows = {};

function snapshot() {
  return sql(`select md5(string_agg(x, '|' order by x)) from (
    select 'e' || id || status || duration_minutes || matter_id as x from time_entries
    union all select 's' || id || status || suggested_minutes from suggestions
    union all select 'g' || id || title from signals
    union all select 'c' || id || legal_name from clients
    union all select 'm' || id || code || status from matters) t`);
}

async function ownRows(client, membershipId) {
  const day = freshDay();
  const title = unique('privado');
  expect((await ingest(client, membershipId, { title, start: `${day}T10:00:00Z`, workDate: day })).error).toBeNull();
  expect((await client.rpc('generar_sugerencias')).error).toBeNull();
  const [s] = sqlJson(`select id, signal_id from suggestions where window_title = '${title}'`);
  const matter = membershipId === ids.memberB ? ids.matterBoreal : ids.matterFusion;
  const entry = await client.rpc('save_time_entry', {
    p_entry_id: null, p_matter_id: matter, p_work_date: day, p_duration_minutes: 30, p_description: 'privado',
    p_is_billable: true, p_started_at: null, p_ended_at: null,
  });
  expect(entry.error).toBeNull();
  return { suggestion: s.id, signal: s.signal_id, entry: entry.data, membership: membershipId };
}

beforeAll(async () => {
  clients.adminA = await signedInClient(accounts.adminA);
  clients.memberA = await signedInClient(accounts.memberA);
  clients.memberB = await signedInClient(accounts.memberB);
  clients.anon = anonClient();
  rows.adminA = await ownRows(clients.adminA, ids.adminA);
  rows.memberA = await ownRows(clients.memberA, ids.memberA);
  rows.memberB = await ownRows(clients.memberB, ids.memberB);
});

// actor, owner of the rows it tries
const pairs = [
  ['adminA', 'memberA'], ['adminA', 'memberB'],
  ['memberA', 'adminA'], ['memberA', 'memberB'],
  ['memberB', 'adminA'], ['memberB', 'memberA'],
  ['anon', 'memberA'], ['anon', 'memberB'],
];

describe('reads', () => {
  test.each(pairs)('%s cannot read the activity and time of %s', async (actor, owner) => {
    const r = rows[owner];
    for (const [table, id] of [['time_entries', r.entry], ['suggestions', r.suggestion], ['signals', r.signal]]) {
      const { data, error } = await clients[actor].from(table).select('id').eq('id', id);
      if (actor === 'anon') expect(error.code).toBe('42501');
      else expect(error).toBeNull();
      expect(data ?? []).toEqual([]);
    }
  });

  test.each([
    ['memberB', 'firm A', [ids.clientAndinas], [ids.matterFusion], [ids.memberA]],
    ['adminA', 'firm B', [ids.clientBoreal], [ids.matterBoreal], [ids.memberB]],
    ['anon', 'any firm', [ids.clientAndinas, ids.clientBoreal], [ids.matterFusion], [ids.memberA]],
  ])('%s cannot read the records of %s', async (actor, _firm, clientIds, matterIds, membershipIds) => {
    for (const [table, list] of [['clients', clientIds], ['matters', matterIds], ['firm_memberships', membershipIds], ['client_domains', []], ['matter_keywords', []], ['member_profiles', []], ['firms', []], ['membership_roles', []]]) {
      const query = clients[actor].from(table).select('*');
      const { data } = list.length && table !== 'membership_roles' ? await query.in('id', list) : await query;
      const visible = (data ?? []).filter((row) => JSON.stringify(row).includes(actor === 'adminA' ? ids.firmB : ids.firmA) || list.includes(row.id));
      if (actor === 'anon') expect(data ?? []).toEqual([]);
      else expect(visible).toEqual([]);
    }
  });
});

describe('writes', () => {
  test.each(pairs)('%s cannot delete, confirm, dismiss, edit, submit or ingest for %s', async (actor, owner) => {
    const r = rows[owner];
    const client = clients[actor];
    const before = snapshot();
    const del = await client.from('time_entries').delete().eq('id', r.entry).select();
    expect(del.data ?? []).toEqual([]);
    const calls = [
      ['confirm_suggestion', { p_suggestion_id: r.suggestion, p_matter_id: ids.matterFusion, p_minutes: 5, p_description: 'x', p_is_billable: true }],
      ['dismiss_suggestion', { p_suggestion_id: r.suggestion }],
      ['save_time_entry', { p_entry_id: r.entry, p_matter_id: ids.matterFusion, p_work_date: '2030-01-01', p_duration_minutes: 1, p_description: 'x', p_is_billable: true, p_started_at: null, p_ended_at: null }],
      ['submit_time_entries', { p_ids: [r.entry] }],
      ['ingest_document_signal_for_membership', { p_membership_id: r.membership, p_external_id: unique('x'), p_title: 'x', p_starts_at: '2030-01-01T00:00:00Z', p_ends_at: '2030-01-01T00:01:00Z', p_work_date: '2030-01-01' }],
    ];
    for (const [fn, args] of calls) {
      const { error } = await client.rpc(fn, args);
      expect(error, fn).not.toBeNull();
      expect(error.message.length, fn).toBeGreaterThan(0);
    }
    expect(snapshot()).toBe(before);
  });

  test.each([
    ['generar_sugerencias', {}],
    ['save_client', { p_client_id: null, p_legal_name: 'Anónimo', p_short_name: '', p_currency: 'COP', p_external_key: null, p_domains: [] }],
    ['save_matter', { p_matter_id: null, p_client_id: ids.clientNogal, p_code: 'ANON', p_name: 'x', p_description: '', p_practice_area: '', p_responsible: null, p_keywords: [] }],
    ['save_time_entry', { p_entry_id: null, p_matter_id: ids.matterFusion, p_work_date: '2030-01-01', p_duration_minutes: 1, p_description: '', p_is_billable: true, p_started_at: null, p_ended_at: null }],
  ])('the anonymous key cannot call %s', async (fn, args) => {
    const before = snapshot();
    const { error, status } = await clients.anon.rpc(fn, args);
    expect(status).toBe(401);
    expect(error.code).toBe('42501');
    expect(snapshot()).toBe(before);
  });

  test('an administrator of firm B cannot add records to firm A', async () => {
    const adminB = await signedInClient(accounts.adminB);
    const before = snapshot();
    const { error } = await adminB.rpc('save_matter', {
      p_matter_id: null, p_client_id: ids.clientNogal, p_code: unique('X'), p_name: 'x', p_description: '', p_practice_area: '', p_responsible: null, p_keywords: [],
    });
    expect(error.message).toBe('El cliente no existe o no está activo en tu firma.');
    const edit = await adminB.rpc('save_client', { p_client_id: ids.clientNogal, p_legal_name: 'Robado', p_short_name: '', p_currency: 'COP', p_external_key: null, p_domains: [] });
    expect(edit.error.message).toBe('El cliente no existe en tu firma.');
    expect(snapshot()).toBe(before);
  });

  test('tables take no direct writes, only the procedures', async () => {
    const before = snapshot();
    const insert = await clients.adminA.from('clients').insert({ firm_id: ids.firmA, legal_name: 'Directo' });
    expect(insert.error).not.toBeNull();
    const update = await clients.memberA.from('time_entries').update({ duration_minutes: 1 }).eq('id', rows.memberA.entry);
    expect(update.error).not.toBeNull();
    expect(snapshot()).toBe(before);
  });
});

describe('a membership that ends', () => {
  test('takes away the firm records, the own time and the procedures at once', async () => {
    const email = `${unique('saliente')}@prueba.corvantis.test`;
    const client = newClient();
    const { data: signUp } = await client.auth.signUp({ email, password: 'clave-segura-1' });
    const membershipId = sql(`insert into firm_memberships (firm_id, user_id) values ('${ids.firmA}', '${signUp.user.id}') returning id`).split('\n')[0];
    sql(`insert into membership_roles (membership_id, role) values ('${membershipId}', 'member')`);
    const day = freshDay();
    expect((await ingest(client, membershipId, { title: 'antes de salir', start: `${day}T09:00:00Z`, workDate: day })).error).toBeNull();
    expect((await client.from('matters').select('id').eq('id', ids.matterFusion)).data).toHaveLength(1);
    expect((await client.from('signals').select('id').eq('membership_id', membershipId)).data).toHaveLength(1);

    sql(`update firm_memberships set status = 'inactive' where id = '${membershipId}'`);
    expect((await client.from('matters').select('id').eq('id', ids.matterFusion)).data).toEqual([]);
    expect((await client.from('signals').select('id').eq('membership_id', membershipId)).data).toEqual([]);
    const late = await ingest(client, membershipId, { title: 'después', start: `${day}T10:00:00Z`, workDate: day });
    expect(late.error.message).toBe('La membresía indicada no es tuya o no está activa.');
    expect((await client.rpc('generar_sugerencias')).data).toMatchObject({ creadas: 0, procesadas: 0 });
  });
});

describe('helpers behind the procedures', () => {
  // A helper that runs as its owner and takes a firm or membership id would read any
  // firm's records for whoever may call it.
  test('signed-in users may call no owner-rights helper that takes arguments', () => {
    const callable = sqlJson(`select p.oid::regprocedure::text as fn from pg_proc p
      join pg_namespace n on n.oid = p.pronamespace
      where n.nspname not in ('pg_catalog', 'information_schema', 'auth', 'public')
        and n.nspname not like 'pg_%' and p.prosecdef and p.pronargs > 0
        and has_function_privilege('authenticated', p.oid, 'execute')`);
    expect(callable).toEqual([]);
  });

  test("a member of firm A cannot match titles against firm B's matters", () => {
    expect(() => sql(`begin; set local role authenticated;
      select set_config('request.jwt.claims', '{"sub":"00000000-0000-4000-8000-00000000a002","role":"authenticated"}', true);
      select count(*) from corvantis_private.match_title('${ids.firmB}', 'Laudo arbitraje boreal'); commit;`)).toThrow(/permission denied/);
  });
});

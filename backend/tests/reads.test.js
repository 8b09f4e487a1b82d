// Every read the app makes, with its own select string, filters and order.
import { beforeAll, describe, expect, test } from 'vitest';
import { accounts, freshDay, ids, ingest, signedInClient } from './helpers.js';

const MATTER_SELECT = 'id, code, name, clients ( legal_name, short_name )';
const DAY_SELECT =
  'id, matter_id, duration_minutes, description, is_billable, status, started_at, ended_at, matters ( code, name, clients ( legal_name, short_name ) )';
const RECENT_SELECT = 'matter_id, created_at, matters ( code, name, clients ( legal_name, short_name ) )';

async function userId(client) {
  const { data } = await client.auth.getUser();
  return data.user.id;
}

function membershipRead(client, uid) {
  return client.from('firm_memberships').select('id, membership_roles(role)').eq('user_id', uid).eq('status', 'active');
}

describe('active membership read', () => {
  test.each([
    ['member of one firm', accounts.memberA, { id: ids.memberA, membership_roles: [{ role: 'member' }] }],
    ['administrator', accounts.adminA, { id: ids.adminA, membership_roles: [{ role: 'firm_admin' }] }],
    ['user without a firm', accounts.noFirm, null],
  ])('%s', async (_name, email, expected) => {
    const client = await signedInClient(email);
    const { data, error } = await membershipRead(client, await userId(client)).maybeSingle();
    expect(error).toBeNull();
    expect(data).toEqual(expected);
  });

  test('two active memberships are an error, for maybeSingle and for single', async () => {
    const client = await signedInClient(accounts.double);
    const uid = await userId(client);
    const maybe = await membershipRead(client, uid).maybeSingle();
    expect(maybe.data).toBeNull();
    expect(maybe.error.code).toBe('PGRST116');
    const single = await membershipRead(client, uid).single();
    expect(single.status).toBe(406);
    expect(single.error).toMatchObject({ code: 'PGRST116', details: 'The result contains 2 rows' });
  });

  test('the upload re-check reads the id alone', async () => {
    const client = await signedInClient(accounts.memberA);
    const { data, error } = await client
      .from('firm_memberships')
      .select('id')
      .eq('user_id', await userId(client))
      .eq('status', 'active')
      .maybeSingle();
    expect(error).toBeNull();
    expect(data).toEqual({ id: ids.memberA });
  });
});

describe('firm records', () => {
  test('firm members with their profiles, only of the caller firm', async () => {
    const client = await signedInClient(accounts.adminA);
    const { data, error } = await client.from('firm_memberships').select('id, profiles ( display_name, email )').eq('status', 'active');
    expect(error).toBeNull();
    const byId = Object.fromEntries(data.map((m) => [m.id, m.profiles]));
    expect(byId[ids.memberA]).toEqual({ display_name: 'Marela Quintosa', email: accounts.memberA });
    expect(byId[ids.adminB]).toBeUndefined();
    expect(byId[ids.memberB]).toBeUndefined();
  });

  test('active clients ordered by legal name', async () => {
    const client = await signedInClient(accounts.memberA);
    const { data, error } = await client.from('clients').select('id, legal_name, short_name').eq('status', 'active').order('legal_name', { ascending: true });
    expect(error).toBeNull();
    const names = data.map((c) => c.legal_name);
    expect(names).toEqual([...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)));
    expect(data.find((c) => c.id === ids.clientAndinas)).toEqual({ id: ids.clientAndinas, legal_name: 'Inversiones Andinas S.A.S.', short_name: 'Andinas' });
    expect(data.some((c) => c.id === ids.clientBoreal)).toBe(false);
  });

  test('active matters ordered by code with their client', async () => {
    const client = await signedInClient(accounts.memberA);
    const { data, error } = await client.from('matters').select(MATTER_SELECT).eq('status', 'active').order('code', { ascending: true });
    expect(error).toBeNull();
    const codes = data.map((m) => m.code);
    expect(codes).toEqual([...codes].sort());
    expect(codes).not.toContain('NOG-000');
    expect(codes).not.toContain('BOR-001');
    expect(data.find((m) => m.id === ids.matterTorre)).toEqual({
      id: ids.matterTorre,
      code: 'NOG-001',
      name: 'Licencia Torre Nogal',
      clients: { legal_name: 'Constructora Nogal Ltda.', short_name: 'Nogal' },
    });
  });
});

describe('own activity and time', () => {
  let member;
  let day;
  beforeAll(async () => {
    member = await signedInClient(accounts.memberA);
    day = freshDay();
    const manual = await member.rpc('save_time_entry', {
      p_entry_id: null, p_matter_id: ids.matterFusion, p_work_date: day, p_duration_minutes: 30,
      p_description: 'manual', p_is_billable: false, p_started_at: null, p_ended_at: null,
    });
    expect(manual.error).toBeNull();
    for (const [hour, matter] of [[15, ids.matterTorre], [9, ids.matterLaboral]]) {
      const r = await member.rpc('save_time_entry', {
        p_entry_id: null, p_matter_id: matter, p_work_date: day, p_duration_minutes: 60, p_description: `a las ${hour}`,
        p_is_billable: true, p_started_at: `${day}T${hour}:00:00Z`, p_ended_at: `${day}T${hour + 1}:00:00Z`,
      });
      expect(r.error).toBeNull();
    }
  });

  test('the day read: timed entries by start, entries without a start last', async () => {
    const { data, error } = await member
      .from('time_entries')
      .select(DAY_SELECT)
      .eq('membership_id', ids.memberA)
      .eq('work_date', day)
      .order('started_at', { ascending: true, nullsFirst: false })
      .order('created_at', { ascending: true });
    expect(error).toBeNull();
    expect(data.map((e) => e.description)).toEqual(['a las 9', 'a las 15', 'manual']);
    expect(data[0]).toMatchObject({
      duration_minutes: 60, is_billable: true, status: 'draft',
      matters: { code: 'AND-002', name: 'Litigio laboral Andinas', clients: { legal_name: 'Inversiones Andinas S.A.S.', short_name: 'Andinas' } },
    });
    expect(new Date(data[0].started_at).toISOString()).toBe(`${day}T09:00:00.000Z`);
    expect(data[2]).toMatchObject({ started_at: null, ended_at: null, is_billable: false });
  });

  test('recent matters: newest first, at most 40', async () => {
    const { data, error } = await member
      .from('time_entries')
      .select(RECENT_SELECT)
      .eq('membership_id', ids.memberA)
      .order('created_at', { ascending: false })
      .limit(40);
    expect(error).toBeNull();
    expect(data.length).toBeGreaterThanOrEqual(3);
    expect(data.length).toBeLessThanOrEqual(40);
    const times = data.map((e) => Date.parse(e.created_at));
    expect(times).toEqual([...times].sort((a, b) => b - a));
    expect(data[0]).toHaveProperty('matters.clients.legal_name');
  });

  test('pending suggestions with their signal title, oldest first', async () => {
    const d = freshDay();
    for (const [i, title] of ['primera ventana zq1', 'segunda ventana zq2'].entries()) {
      const r = await ingest(member, ids.memberA, { title, start: `${d}T1${i}:00:00Z`, workDate: d });
      expect(r.error).toBeNull();
    }
    expect((await member.rpc('generar_sugerencias')).error).toBeNull();
    const { data, error } = await member
      .from('suggestions')
      .select('id, matter_id, suggested_minutes, suggested_description, confidence, match_reason, signals ( title )')
      .eq('membership_id', ids.memberA)
      .eq('status', 'pending')
      .order('created_at', { ascending: true });
    expect(error).toBeNull();
    const mine = data.filter((s) => s.signals.title.endsWith('ventana zq1') || s.signals.title.endsWith('ventana zq2'));
    expect(mine.map((s) => s.signals.title)).toEqual(['primera ventana zq1', 'segunda ventana zq2']);
    expect(mine[0]).toMatchObject({ suggested_minutes: 10, matter_id: null, match_reason: { via: 'ninguno' } });
    expect(typeof mine[0].confidence).toBe('number');
  });
});

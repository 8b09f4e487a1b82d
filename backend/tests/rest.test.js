// HTTP details the client relies on: CORS for the app's own origin, counts, single objects,
// filter grammar and error shapes.
import { describe, expect, test } from 'vitest';
import { ANON_KEY, URL, accounts, ids, signedInClient } from './helpers.js';

async function authHeaders() {
  const client = await signedInClient(accounts.memberA);
  const token = (await client.auth.getSession()).data.session.access_token;
  return { apikey: ANON_KEY, Authorization: `Bearer ${token}` };
}

describe('REST surface', () => {
  test('preflight from the app origin allows the client headers and exposes the range', async () => {
    const res = await fetch(`${URL}/rest/v1/matters?select=id`, {
      method: 'OPTIONS',
      headers: {
        Origin: 'corvantis://localhost',
        'Access-Control-Request-Method': 'GET',
        'Access-Control-Request-Headers': 'apikey, authorization, x-client-info, accept-profile, prefer',
      },
    });
    expect(res.status).toBe(204);
    expect(res.headers.get('access-control-allow-origin')).toBe('*');
    expect(res.headers.get('access-control-allow-headers')).toContain('authorization');
    const get = await fetch(`${URL}/rest/v1/matters?select=id`, { headers: { ...(await authHeaders()), Origin: 'corvantis://localhost' } });
    expect(get.headers.get('access-control-expose-headers')).toContain('Content-Range');
  });

  test('count=exact, limit and offset give the content range', async () => {
    const client = await signedInClient(accounts.memberA);
    const all = await client.from('matters').select('code', { count: 'exact' }).eq('status', 'active').order('code');
    expect(all.data.length).toBeGreaterThan(2);
    expect(all.count).toBe(all.data.length);
    const page = await client.from('matters').select('code', { count: 'exact' }).eq('status', 'active').order('code').range(1, 1);
    expect(page.data).toEqual([all.data[1]]);
    expect(page.count).toBe(all.count);
  });

  test.each([
    ['in with quoted values', (q) => q.in('code', ['NOG-001', 'AND-001', 'no,existe']).order('code'), ['AND-001', 'NOG-001']],
    ['is null', (q) => q.is('responsible_membership_id', null).order('code'), ['AND-002']],
    ['neq', (q) => q.neq('code', 'AND-001').order('code'), ['AND-002', 'NOG-001']],
    ['order desc', (q) => q.in('code', ['AND-001', 'NOG-001']).order('code', { ascending: false }), ['NOG-001', 'AND-001']],
  ])('filter %s', async (_name, apply, expected) => {
    const client = await signedInClient(accounts.memberA);
    // The seeded codes alone (three letters, a dash, three digits): other files' matters have
    // longer codes with random parts, which `*-00*` matched now and then.
    const { data, error } = await apply(client.from('matters').select('code').eq('status', 'active').like('code', '___-00_'));
    expect(error).toBeNull();
    expect(data.map((m) => m.code)).toEqual(expected);
  });

  test('a single object for exactly one row, 406 otherwise', async () => {
    const client = await signedInClient(accounts.memberA);
    const one = await client.from('matters').select('code').eq('id', ids.matterTorre).single();
    expect(one.data).toEqual({ code: 'NOG-001' });
    const none = await client.from('matters').select('code').eq('id', ids.matterBoreal).single();
    expect(none.status).toBe(406);
    expect(none.error).toMatchObject({ code: 'PGRST116', message: 'Cannot coerce the result to a single JSON object', details: 'The result contains 0 rows' });
  });

  test.each([
    ['an unknown table', '/rest/v1/secretos?select=id', 404, '42P01'],
    ['an unknown column', '/rest/v1/matters?select=id,secreto', 400, '42703'],
    ['a bad filter', '/rest/v1/matters?code=nada', 400, 'PGRST100'],
    ['an unrelated embed', '/rest/v1/matters?select=id,signals(title)', 400, 'PGRST200'],
    ['SQL in a select', '/rest/v1/matters?select=id;drop%20table%20matters', 400, 'PGRST100'],
    ['a bad uuid', '/rest/v1/matters?id=eq.nope', 400, '22P02'],
    ['an unknown function', '/rest/v1/rpc/borrar_todo', 404, 'PGRST202'],
  ])('%s gives a PostgREST error', async (_name, path, status, code) => {
    const method = path.includes('/rpc/') ? 'POST' : 'GET';
    const res = await fetch(`${URL}${path}`, { method, headers: { ...(await authHeaders()), 'Content-Type': 'application/json' }, body: method === 'POST' ? '{}' : undefined });
    expect(res.status).toBe(status);
    const body = await res.json();
    expect(body.code).toBe(code);
    expect(body).toHaveProperty('message');
  });

  test('a raised exception reaches the client with its Spanish message', async () => {
    const client = await signedInClient(accounts.memberA);
    const { error, status } = await client.rpc('dismiss_suggestion', { p_suggestion_id: '00000000-0000-4000-8000-000000000000' });
    expect(status).toBe(400);
    expect(error).toMatchObject({ code: 'P0001', message: 'La sugerencia no existe o no es tuya.' });
  });

  test('a request without any key is refused', async () => {
    const res = await fetch(`${URL}/rest/v1/matters?select=id`);
    expect(res.status).toBe(401);
  });
});

// Hostile requests: forged tokens, SQL smuggled into the query grammar and procedure
// arguments, oversized and malformed bodies. Each is refused in the error shape the client
// parses, and a privileged read afterwards shows nothing changed.
import { createHmac } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, test } from 'vitest';
import { ANON_KEY, URL, accounts, env, signedInClient, sql, sqlInBackground, startServer, unique } from './helpers.js';

const REST_SHAPE = ['code', 'details', 'hint', 'message'];

let adminToken;
beforeAll(async () => {
  const client = await signedInClient(accounts.adminA);
  adminToken = (await client.auth.getSession()).data.session.access_token;
});

async function call(path, { method = 'GET', token = adminToken, body, headers = {}, base = URL } = {}) {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: {
      apikey: ANON_KEY,
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}),
      ...headers,
    },
    body,
  });
  const text = await res.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    // left null: the assertions below say what was expected
  }
  return { status: res.status, body: json };
}

function expectRestError(res, status, code) {
  expect(res.status).toBe(status);
  expect(Object.keys(res.body).sort()).toEqual(REST_SHAPE);
  if (code) expect(res.body.code).toBe(code);
  expect(res.body.message).toEqual(expect.any(String));
}

function expectAuthError(res, status, code) {
  expect(res.status).toBe(status);
  expect(res.body).toMatchObject({ code, message: expect.any(String) });
}

const clientArgs = (legalName, extra = {}) => ({
  p_client_id: null,
  p_legal_name: legalName,
  p_short_name: '',
  p_currency: 'COP',
  p_external_key: null,
  p_domains: [],
  ...extra,
});

const clientsNamed = (name) => sql(`select count(*) from clients where legal_name = '${name.replaceAll("'", "''")}'`);

describe('forged tokens', () => {
  const b64 = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  const sign = (header, claims, secret) => {
    const input = `${b64(header)}.${b64(claims)}`;
    return `${input}.${createHmac('sha256', secret).update(input).digest('base64url')}`;
  };
  const claimsOf = (token) => JSON.parse(Buffer.from(token.split('.')[1], 'base64url'));

  test.each([
    ['another audience', (c, secret) => sign({ alg: 'HS256', typ: 'JWT' }, { ...c, aud: 'billing' }, secret)],
    ['an audience list without ours', (c, secret) => sign({ alg: 'HS256', typ: 'JWT' }, { ...c, aud: ['billing', 'mail'] }, secret)],
    ['alg none and no signature', (c) => `${b64({ alg: 'none', typ: 'JWT' })}.${b64(c)}.`],
    ['alg none with our signature kept', (c, secret) => {
      const real = sign({ alg: 'HS256', typ: 'JWT' }, c, secret);
      return `${b64({ alg: 'none', typ: 'JWT' })}.${real.split('.').slice(1).join('.')}`;
    }],
  ])('%s: refused by REST and auth, and no procedure runs', async (_name, forge) => {
    const secret = readFileSync(join(env.CORVANTIS_DATA_DIR, 'jwt-secret'), 'utf8').trim();
    const forged = forge(claimsOf(adminToken), secret);
    const name = unique('Forjado');

    const write = await call('/rest/v1/rpc/save_client', { method: 'POST', token: forged, body: JSON.stringify(clientArgs(name)) });
    expectRestError(write, 401, 'PGRST301');
    expectRestError(await call('/rest/v1/clients?select=id', { token: forged }), 401, 'PGRST301');
    expectAuthError(await call('/auth/v1/user', { token: forged }), 403, 'bad_jwt');
    expect(clientsNamed(name)).toBe('0');
  });
});

describe('SQL in the query grammar', () => {
  let before;
  beforeAll(() => {
    before = sql('select count(*) from clients');
  });

  test.each([
    ['select closing the list', 'clients?select=id,legal_name);drop table clients;--', 400, 'PGRST100'],
    ['select calling a function', 'clients?select=id,pg_sleep(1)', 400, 'PGRST100'],
    ['select casting to a subquery', 'clients?select=id::text;delete from clients', 400],
    ['filter value closing the quote', "clients?select=id&legal_name=eq.x' or '1'='1", 400, 'PGRST100'],
    ['filter operator injected', 'clients?select=id&legal_name=eq);delete from clients;--.x', 400],
    ['order by a subquery', 'clients?select=id&order=(select 1)', 400, 'PGRST100'],
    ['order with a statement after it', 'clients?select=id&order=legal_name;drop table clients', 400, 'PGRST100'],
    ['order by a direction that is SQL', 'clients?select=id&order=legal_name.desc;drop table clients', 400, 'PGRST100'],
    ['in list that never closes', "clients?select=id&legal_name=in.(a,'b'", 400, 'PGRST100'],
    ['unknown column selected', 'clients?select=nope', 400, '42703'],
    ['unknown column filtered', 'clients?select=id&nope=eq.1', 400, '42703'],
    ['column name that is SQL', 'clients?select=id&"legal_name"=eq.1', 400],
    ['unknown table', 'nope?select=id', 404, '42P01'],
    ['table name that is SQL', 'clients;drop table clients?select=id', 404],
    ['unknown function', 'rpc/pg_terminate_backend', 404, 'PGRST202', 'POST'],
    ['function name that is SQL', 'rpc/save_client();drop table clients;--', 404, null, 'POST'],
  ])('%s is a PostgREST error', async (_name, path, status, code, method = 'GET') => {
    const body = method === 'POST' ? '{}' : undefined;
    expectRestError(await call(`/rest/v1/${encodeURI(path)}`, { method, body }), status, code);
    expect(sql('select count(*) from clients')).toBe(before);
  });

  test('quotes and parentheses inside values are matched as text', async () => {
    const name = `${unique("O'Brien")} "y" (a,b)); drop table clients;--`;
    const client = await signedInClient(accounts.adminA);
    const { data: id, error } = await client.rpc('save_client', clientArgs(name));
    expect(error).toBeNull();
    // Stored verbatim: the procedure's arguments are bound, never spliced into its SQL.
    expect(sql(`select legal_name from clients where id = '${id}'`)).toBe(name);

    const quoted = `"${name.replaceAll('\\', '\\\\').replaceAll('"', '\\"')}"`;
    const cases = [
      [`legal_name=eq.${encodeURIComponent(name)}`, [id]],
      [`legal_name=in.(${encodeURIComponent(`x,${quoted}`)})`, [id]],
      [`legal_name=in.(${encodeURIComponent(`"a'),(b",'))--`)})`, []],
      [`legal_name=like.${encodeURIComponent("%' or '1'='1")}`, []],
    ];
    for (const [filter, expected] of cases) {
      const res = await call(`/rest/v1/clients?select=id&${filter}&order=id`);
      expect(res.status, filter).toBe(200);
      expect(res.body.map((r) => r.id), filter).toEqual(expected);
    }
    expect(sql('select count(*) from clients')).toBe(String(Number(before) + 1));
  });
});

describe('procedure arguments', () => {
  test.each([
    ['an unknown named argument', clientArgs('x', { p_extra: 1 }), 404, 'PGRST202'],
    ['an argument name that is SQL', clientArgs('x', { "p_legal_name); drop table clients;--": 1 }), 404, 'PGRST202'],
    ['SQL where a uuid goes', clientArgs('x', { p_client_id: "x'::uuid); drop table clients;--" }), 400, '22P02'],
    ['an array instead of the arguments', ['x'], 400, 'PGRST102'],
    ['a bare string', 'drop table clients', 400, 'PGRST102'],
  ])('%s is refused and nothing is written', async (_name, args, status, code) => {
    const before = sql('select count(*) from clients');
    expectRestError(await call('/rest/v1/rpc/save_client', { method: 'POST', body: JSON.stringify(args) }), status, code);
    expect(sql('select count(*) from clients')).toBe(before);
  });
});

describe('bodies', () => {
  const big = (bytes) => JSON.stringify({ email: 'a@b.test', password: 'x'.repeat(bytes) });

  test.each([
    ['2 MB', 2e6],
    ['20 MB', 20e6],
  ])('%s bodies are refused with 413 and the service keeps answering', async (_name, bytes) => {
    const usersBefore = sql('select count(*) from auth.users');
    // The server answers before reading the body and closes; a client still sending a large
    // body may see the connection cut before it reads that answer. Either way nothing is read.
    const refused = async (path, token) => {
      try {
        return await call(path, { method: 'POST', token, body: big(bytes) });
      } catch (error) {
        expect(bytes).toBeGreaterThan(2e6);
        expect(error.cause?.code).toMatch(/^(EPIPE|ECONNRESET|UND_ERR_SOCKET)$/);
        return null;
      }
    };
    const rest = await refused('/rest/v1/rpc/save_client', adminToken);
    if (rest) expectRestError(rest, 413, 'PGRST413');
    const auth = await refused('/auth/v1/signup', null);
    if (auth) expectAuthError(auth, 413, 'request_too_large');
    expect(sql('select count(*) from auth.users')).toBe(usersBefore);
    const next = await call('/rest/v1/clients?select=id&limit=1');
    expect(next.status).toBe(200);
  });

  // A streamed body of unstated length would be read whole before any size check.
  test.each([
    ['/rest/v1/rpc/save_client', 'rest', 'PGRST411'],
    ['/auth/v1/signup', 'auth', 'length_required'],
  ])('%s refuses a chunked body without reading it', async (path, kind, code) => {
    const usersBefore = sql('select count(*) from auth.users');
    const piece = new TextEncoder().encode('x'.repeat(1 << 20));
    let sent = 0;
    const body = new ReadableStream({
      pull(controller) {
        if (sent === 0) controller.enqueue(new TextEncoder().encode('{"email":"a@b.test","password":"'));
        if (sent >= 8) controller.close();
        else controller.enqueue(piece);
        sent += 1;
      },
    });
    const res = await fetch(`${URL}${path}`, {
      method: 'POST',
      headers: { apikey: ANON_KEY, Authorization: `Bearer ${adminToken}`, 'Content-Type': 'application/json' },
      body,
      duplex: 'half',
    });
    const refusal = { status: res.status, body: await res.json() };
    if (kind === 'rest') expectRestError(refusal, 411, code);
    else expectAuthError(refusal, 411, code);
    expect(sql('select count(*) from auth.users')).toBe(usersBefore);
    expect((await call('/rest/v1/clients?select=id&limit=1')).status).toBe(200);
  });

  test.each([
    ['/rest/v1/rpc/save_client', '{"p_legal_name": ', 'rest', 'PGRST102'],
    ['/rest/v1/rpc/save_client', '\u0000\u0001', 'rest', 'PGRST102'],
    ['/auth/v1/signup', '{bad', 'auth', 'bad_json'],
    ['/auth/v1/token?grant_type=password', '{"email": "a@b.test", "password": }', 'auth', 'bad_json'],
    ['/auth/v1/token?grant_type=password', '{"email": ["a@b.test"], "password": {}}', 'auth', 'validation_failed'],
    ['/auth/v1/token?grant_type=refresh_token', '{"refresh_token": 123}', 'auth', 'validation_failed'],
  ])('%s with %j: 400', async (path, body, kind, code) => {
    const res = await call(path, { method: 'POST', token: kind === 'rest' ? adminToken : null, body });
    if (kind === 'rest') expectRestError(res, 400, code);
    else expectAuthError(res, 400, code);
  });
});

describe('nesting', () => {
  const deep = (n) => '['.repeat(n) + ']'.repeat(n);

  // The JSON library writes nested values back out recursively: a deep body must be
  // refused where it is read, before anything serialises it.
  test.each([
    ['sign-up metadata', '/auth/v1/signup', (d) => `{"email":"${unique('hondo')}@prueba.corvantis.test","password":"clave-segura-1","data":{"a":${d}}}`, 'auth'],
    ['a procedure argument', '/rest/v1/rpc/save_client', (d) => JSON.stringify(clientArgs('x')).replace('"p_domains":[]', `"p_domains":${d}`), 'rest'],
  ])('%s nested 50,000 deep is refused with 400 and the service keeps answering', async (_name, path, body, kind) => {
    const usersBefore = sql('select count(*) from auth.users');
    const res = await call(path, { method: 'POST', token: null, body: body(deep(50000)) });
    if (kind === 'rest') expectRestError(res, 400, 'PGRST102');
    else expectAuthError(res, 400, 'bad_json');
    expect(res.body.message).toMatch(/nest/i);
    expect((await call('/auth/v1/health', { token: null })).status).toBe(200);
    expect(sql('select count(*) from auth.users')).toBe(usersBefore);
  });

  test('embedded resources nest at most four levels', async () => {
    // firm_memberships → firms → firm_memberships → …, each level one more join.
    const nest = (levels) => {
      let select = 'id';
      for (let i = levels - 1; i >= 0; i -= 1) select = `id,${i % 2 === 0 ? 'firms' : 'firm_memberships'}(${select})`;
      return select;
    };
    const ok = await call(`/rest/v1/firm_memberships?select=${nest(4)}&limit=1`);
    expect(ok.status).toBe(200);
    expectRestError(await call(`/rest/v1/firm_memberships?select=${nest(5)}&limit=1`), 400, 'PGRST100');
    expectRestError(await call(`/rest/v1/firm_memberships?select=${nest(40)}&limit=1`), 400, 'PGRST100');
  });
});

describe('a server under load', () => {
  test('a statement that runs too long is cancelled, and a request that cannot get a connection is told to retry', async () => {
    const admin = await signedInClient(accounts.adminA);
    const { data: clientId } = await admin.rpc('save_client', clientArgs(unique('Bloqueado')));
    const server = await startServer({ CORVANTIS_DB_POOL: '1', CORVANTIS_DB_POOL_WAIT_MS: '300', CORVANTIS_DB_STATEMENT_TIMEOUT_MS: '1500' });
    try {
      // Another session holds the client's row, so saving it waits on the lock.
      const holder = sqlInBackground(`begin; select 1 from clients where id = '${clientId}' for update; select pg_sleep(4); commit;`);
      for (let i = 0; i < 50 && sql(`select count(*) from pg_stat_activity where query like '%pg_sleep(4)%' and state = 'active' and pid <> pg_backend_pid()`) === '0'; i += 1) {
        await new Promise((r) => setTimeout(r, 50));
      }
      const slow = call('/rest/v1/rpc/save_client', { method: 'POST', base: server.url, body: JSON.stringify(clientArgs('Cambiado', { p_client_id: clientId })) });
      // The save has the server's one connection once it waits on the row's lock.
      for (let i = 0; i < 50 && sql(`select count(*) from pg_stat_activity where wait_event_type = 'Lock' and query like '%save_client%' and pid <> pg_backend_pid()`) === '0'; i += 1) {
        await new Promise((r) => setTimeout(r, 50));
      }
      const waiting = await call('/rest/v1/clients?select=id&limit=1', { base: server.url });
      expectRestError(waiting, 503, 'PGRST003');
      expectRestError(await slow, 504, '57014');
      await holder;
      expect((await call('/rest/v1/clients?select=id&limit=1', { base: server.url })).status).toBe(200);
      expect(sql(`select legal_name from clients where id = '${clientId}'`)).not.toBe('Cambiado');
    } finally {
      server.stop();
    }
  });

  test('sign-ups from one address are limited', async () => {
    const server = await startServer({ CORVANTIS_AUTH_SIGNUPS_PER_ADDRESS: '2' });
    try {
      const statuses = [];
      for (let i = 0; i < 3; i += 1) {
        const res = await call('/auth/v1/signup', { method: 'POST', token: null, base: server.url, body: JSON.stringify({ email: `${unique('ritmo')}@prueba.corvantis.test`, password: 'clave-segura-1' }) });
        statuses.push(res.status);
        if (i === 2) expectAuthError(res, 429, 'over_request_rate_limit');
      }
      expect(statuses).toEqual([200, 200, 429]);
    } finally {
      server.stop();
    }
  });

  // Each Argon2id hash takes 64 MiB: parallel sign-ups must not each hold their own.
  test('parallel sign-ups hash a few at a time', async () => {
    const server = await startServer({ CORVANTIS_AUTH_HASH_CONCURRENCY: '2' });
    try {
      const memory = (field) => Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${server.pid}/status`, 'utf8'))[1]) * 1024;
      const before = memory('VmRSS');
      const results = await Promise.all(Array.from({ length: 8 }, () => call('/auth/v1/signup', {
        method: 'POST', token: null, base: server.url,
        body: JSON.stringify({ email: `${unique('paralelo')}@prueba.corvantis.test`, password: 'clave-segura-1' }),
      })));
      expect(results.map((r) => r.status)).toEqual(Array(8).fill(200));
      expect(memory('VmHWM') - before).toBeLessThan(4 * 64 * 1024 * 1024);
    } finally {
      server.stop();
    }
  });
});

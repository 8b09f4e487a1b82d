// The auth service through the real client: sign-up, password sign-in, refresh rotation,
// sign-out, the provider road through the local sign-in page, and token checks.
import { spawn } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { ANON_KEY, PASSWORD, URL, accounts, env, newClient, signedInClient, sql, startServer, unique } from './helpers.js';

const CALLBACK = 'corvantis-desktop://auth-callback';

async function post(path, body, headers = {}, base = URL) {
  const res = await fetch(`${base}${path}`, {
    method: 'POST',
    headers: { apikey: ANON_KEY, 'Content-Type': 'application/json', ...headers },
    body: JSON.stringify(body),
  });
  return { status: res.status, headers: Object.fromEntries(res.headers), body: await res.json().catch(() => null) };
}

const claimsOf = (token) => JSON.parse(Buffer.from(token.split('.')[1], 'base64url'));

function newEmail() {
  return `${unique('persona')}@prueba.corvantis.test`;
}

describe('sign-up and password sign-in', () => {
  test('sign-up gives a session and a profile named from the metadata', async () => {
    const client = newClient();
    const email = newEmail();
    const { data, error } = await client.auth.signUp({ email, password: 'clave-segura-1', options: { data: { nombre: 'Lucía Pardo' } } });
    expect(error).toBeNull();
    expect(data.session.access_token).toBeTruthy();
    expect(data.user.user_metadata.nombre).toBe('Lucía Pardo');
    expect(sql(`select display_name || ' ' || email from member_profiles where id = '${data.user.id}'`)).toBe(`Lucía Pardo ${email}`);
    const { data: membership } = await client.from('firm_memberships').select('id, membership_roles(role)').eq('user_id', data.user.id).eq('status', 'active').maybeSingle();
    expect(membership).toBeNull();
    expect(sql(`select encrypted_password like '$argon2id$%' from auth.users where id = '${data.user.id}'`)).toBe('t');
  });

  test.each([
    // Without confirmation a sign-up signs in at once: a taken address cannot pass as new.
    ['an existing address', accounts.memberA, 'clave-segura-1', 422, 'user_already_exists'],
    ['a short password', null, 'corta', 422, 'weak_password'],
    ['a malformed address', 'no-es-correo', 'clave-segura-1', 400, 'validation_failed'],
  ])('sign-up with %s is refused', async (_name, email, password, status, code) => {
    const { error } = await newClient().auth.signUp({ email: email ?? newEmail(), password });
    expect(error.status).toBe(status);
    expect(error.code).toBe(code);
  });

  test.each([
    ['a wrong password', accounts.adminB, 'incorrecta'],
    ['an unknown account', 'nadie@demo.corvantis.test', PASSWORD],
  ])('sign-in with %s: "Invalid login credentials"', async (_name, email, password) => {
    const { data, error } = await newClient().auth.signInWithPassword({ email, password });
    expect(data.session).toBeNull();
    expect(error).toMatchObject({ status: 400, code: 'invalid_credentials', message: 'Invalid login credentials' });
  });

  test('repeated wrong passwords slow the guesser down for a moment, not the owner for long', async () => {
    const email = newEmail();
    await newClient().auth.signUp({ email, password: 'clave-segura-1' });
    for (let i = 0; i < 5; i += 1) {
      const { error } = await newClient().auth.signInWithPassword({ email, password: `mala-${i}` });
      expect(error.code).toBe('invalid_credentials');
    }
    for (const password of ['mala-6', 'clave-segura-1']) {
      const { error } = await newClient().auth.signInWithPassword({ email, password });
      expect(error).toMatchObject({ status: 429, code: 'over_request_rate_limit' });
      expect(error.message).toMatch(/Demasiados intentos/);
    }
    const refused = await post('/auth/v1/token?grant_type=password', { email, password: 'clave-segura-1' });
    const wait = Number(refused.headers['retry-after']);
    expect(wait).toBeGreaterThanOrEqual(1);
    expect(wait).toBeLessThanOrEqual(2);
    await new Promise((r) => setTimeout(r, wait * 1000 + 100));
    const { error } = await newClient().auth.signInWithPassword({ email, password: 'clave-segura-1' });
    expect(error).toBeNull();
  });

  test('parallel wrong passwords are counted before any of them is checked', async () => {
    const email = newEmail();
    await newClient().auth.signUp({ email, password: 'clave-segura-1' });
    const results = await Promise.all(Array.from({ length: 12 }, (_, i) => post('/auth/v1/token?grant_type=password', { email, password: `mala-${i}` })));
    const codes = results.map((r) => r.body.code).sort();
    expect(codes.filter((c) => c === 'invalid_credentials')).toHaveLength(5);
    expect(codes.filter((c) => c === 'over_request_rate_limit')).toHaveLength(7);
  });

  test('spellings of an address share its back-off, and only ASCII case differences sign in', async () => {
    const server = await startServer({ CORVANTIS_AUTH_FREE_FAILURES: '2' });
    try {
      const local = unique('kiki');
      const email = `${local}@prueba.corvantis.test`;
      await newClient().auth.signUp({ email, password: 'clave-segura-1' });
      const attempt = async (address, password) => (await post('/auth/v1/token?grant_type=password', { email: address, password }, {}, server.url)).status;
      // The database folds the dotted capital I and the Kelvin sign to i and k.
      const dotted = email.replace('i', '\u0130');
      const kelvin = email.replace('k', '\u212A');
      expect(sql(`select count(*) from auth.users where lower(email) = lower('${dotted}')`)).toBe('1');
      expect(await attempt(dotted, 'clave-segura-1')).toBe(400);
      expect(await attempt(email.toUpperCase(), 'clave-segura-1')).toBe(200);
      const guesses = [];
      for (const address of [dotted, kelvin, email.toUpperCase(), email, dotted, kelvin]) guesses.push(await attempt(address, 'mala'));
      expect(guesses).toEqual([400, 400, 429, 429, 429, 429]);
    } finally {
      server.stop();
    }
  });

  test('look-alike spellings are answered the same for an account and for an unknown address', async () => {
    const server = await startServer({ CORVANTIS_AUTH_FREE_FAILURES: '2' });
    try {
      const attempt = async (address) => (await post('/auth/v1/token?grant_type=password', { email: address, password: 'mala' }, {}, server.url)).status;
      const guessesFor = async (email) => {
        const guesses = [];
        for (const address of [email.replace('i', '\u0130'), email.replace('k', '\u212A'), email.toUpperCase(), email]) guesses.push(await attempt(address));
        return guesses;
      };
      const real = `${unique('kiki')}@prueba.corvantis.test`;
      await newClient().auth.signUp({ email: real, password: 'clave-segura-1' });
      const unknown = `${unique('kiki')}@prueba.corvantis.test`;
      expect(await guessesFor(unknown)).toEqual(await guessesFor(real));
    } finally {
      server.stop();
    }
  });

  test('a guesser elsewhere does not keep the owner out', async () => {
    const server = await startServer({ CORVANTIS_AUTH_TRUST_FORWARDED: '1' });
    try {
      const email = newEmail();
      await newClient().auth.signUp({ email, password: 'clave-segura-1' });
      const from = (address) => ({ 'X-Forwarded-For': address });
      const guesses = [];
      for (let i = 0; i < 8; i += 1) {
        guesses.push((await post('/auth/v1/token?grant_type=password', { email, password: `mala-${i}` }, from('203.0.113.9'), server.url)).status);
      }
      expect(guesses).toEqual([400, 400, 400, 400, 400, 429, 429, 429]);
      const owner = await post('/auth/v1/token?grant_type=password', { email, password: 'clave-segura-1' }, from('198.51.100.4'), server.url);
      expect(owner.status).toBe(200);
      expect(owner.body.access_token).toBeTruthy();
    } finally {
      server.stop();
    }
  });
});

describe('sessions', () => {
  test('refresh rotates the token; a token reused after the grace interval ends the whole session', async () => {
    const client = newClient();
    await client.auth.signInWithPassword({ email: accounts.memberB, password: PASSWORD });
    const first = (await client.auth.getSession()).data.session;
    const { data, error } = await client.auth.refreshSession();
    expect(error).toBeNull();
    const second = data.session;
    expect(second.refresh_token).not.toBe(first.refresh_token);
    expect(second.user.id).toBe(first.user.id);

    sql(`update auth.refresh_tokens set revoked_at = now() - interval '1 minute' where revoked and session_id = '${claimsOf(second.access_token).session_id}'`);
    const reused = await post('/auth/v1/token?grant_type=refresh_token', { refresh_token: first.refresh_token });
    expect(reused).toMatchObject({ status: 400, body: { code: 'refresh_token_already_used' } });
    const afterReuse = await post('/auth/v1/token?grant_type=refresh_token', { refresh_token: second.refresh_token });
    expect(afterReuse).toMatchObject({ status: 400, body: { code: 'refresh_token_not_found' } });
    const unknown = await post('/auth/v1/token?grant_type=refresh_token', { refresh_token: 'inventado' });
    expect(unknown.body.code).toBe('refresh_token_not_found');
  });

  // A retried request or a second window refreshes with the same token at once.
  test('concurrent refreshes with one token get the same successor, which keeps working', async () => {
    const client = newClient();
    await client.auth.signInWithPassword({ email: accounts.memberB, password: PASSWORD });
    const { refresh_token: token } = (await client.auth.getSession()).data.session;
    const results = await Promise.all([0, 1, 2].map(() => post('/auth/v1/token?grant_type=refresh_token', { refresh_token: token })));
    expect(results.map((r) => r.status)).toEqual([200, 200, 200]);
    const successors = new Set(results.map((r) => r.body.refresh_token));
    expect(successors.size).toBe(1);
    const [successor] = successors;
    expect(successor).not.toBe(token);
    const next = await post('/auth/v1/token?grant_type=refresh_token', { refresh_token: successor });
    expect(next.status).toBe(200);
    // The old token, retried late but within the interval, follows the chain to the live one.
    const late = await post('/auth/v1/token?grant_type=refresh_token', { refresh_token: token });
    expect(late.status).toBe(200);
    expect(late.body.refresh_token).toBe(next.body.refresh_token);
  });

  test('sessions last until sign-out unless a lifetime is set', async () => {
    const client = newClient();
    await client.auth.signInWithPassword({ email: accounts.memberB, password: PASSWORD });
    const session = (await client.auth.getSession()).data.session;
    const sessionId = claimsOf(session.access_token).session_id;
    expect(sql(`select not_after is null from auth.sessions where id = '${sessionId}'`)).toBe('t');
    sql(`update auth.sessions set created_at = now() - interval '400 days' where id = '${sessionId}'`);
    expect((await post('/auth/v1/token?grant_type=refresh_token', { refresh_token: session.refresh_token })).status).toBe(200);

    const server = await startServer({ CORVANTIS_AUTH_SESSION_DAYS: '7' });
    try {
      const signIn = await post('/auth/v1/token?grant_type=password', { email: accounts.memberB, password: PASSWORD }, {}, server.url);
      const limited = claimsOf(signIn.body.access_token).session_id;
      expect(sql(`select round(extract(epoch from not_after - created_at) / 86400) from auth.sessions where id = '${limited}'`)).toBe('7');
      sql(`update auth.sessions set not_after = now() - interval '1 second' where id = '${limited}'`);
      const expired = await post('/auth/v1/token?grant_type=refresh_token', { refresh_token: signIn.body.refresh_token }, {}, server.url);
      expect(expired).toMatchObject({ status: 400, body: { code: 'session_expired' } });
    } finally {
      server.stop();
    }
  });

  test('sign-out ends every session of the user', async () => {
    const a = newClient();
    const b = newClient();
    await a.auth.signInWithPassword({ email: accounts.memberB, password: PASSWORD });
    await b.auth.signInWithPassword({ email: accounts.memberB, password: PASSWORD });
    const tokenA = (await a.auth.getSession()).data.session.access_token;
    const refreshB = (await b.auth.getSession()).data.session.refresh_token;
    expect((await a.auth.getUser()).data.user.email).toBe(accounts.memberB);

    expect((await a.auth.signOut()).error).toBeNull();
    expect((await a.auth.getSession()).data.session).toBeNull();
    const res = await fetch(`${URL}/auth/v1/user`, { headers: { apikey: ANON_KEY, Authorization: `Bearer ${tokenA}` } });
    expect(res.status).toBe(403);
    expect((await res.json()).code).toBe('session_not_found');
    expect((await post('/auth/v1/token?grant_type=refresh_token', { refresh_token: refreshB })).body.code).toBe('refresh_token_not_found');
  });
});

function jwt(claims, secret) {
  const enc = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  const input = `${enc({ alg: 'HS256', typ: 'JWT' })}.${enc(claims)}`;
  return `${input}.${createHmac('sha256', secret).update(input).digest('base64url')}`;
}

describe('token checks', () => {
  test.each([
    ['a tampered payload', (token) => {
      const [h, p, s] = token.split('.');
      const claims = JSON.parse(Buffer.from(p, 'base64url'));
      claims.sub = '00000000-0000-4000-8000-00000000a001';
      return `${h}.${Buffer.from(JSON.stringify(claims)).toString('base64url')}.${s}`;
    }, 'PGRST301'],
    ['an expired token', (token, secret) => {
      const claims = JSON.parse(Buffer.from(token.split('.')[1], 'base64url'));
      return jwt({ ...claims, exp: Math.floor(Date.now() / 1000) - 10 }, secret);
    }, 'PGRST303'],
    ['a token signed with another secret', (token) => {
      const claims = JSON.parse(Buffer.from(token.split('.')[1], 'base64url'));
      return jwt(claims, 'not-the-secret-not-the-secret-00');
    }, 'PGRST301'],
    ['a token for another role', (_token, secret) => jwt({ role: 'service_role', exp: Math.floor(Date.now() / 1000) + 60 }, secret), 'PGRST301'],
  ])('%s is refused by the REST and auth endpoints', async (_name, forge, code) => {
    const client = await signedInClient(accounts.memberA);
    const token = (await client.auth.getSession()).data.session.access_token;
    const secret = readFileSync(join(env.CORVANTIS_DATA_DIR, 'jwt-secret'), 'utf8').trim();
    const forged = forge(token, secret);
    const rest = await fetch(`${URL}/rest/v1/time_entries?select=id`, { headers: { apikey: ANON_KEY, Authorization: `Bearer ${forged}` } });
    expect(rest.status).toBe(401);
    expect((await rest.json()).code).toBe(code);
    const user = await fetch(`${URL}/auth/v1/user`, { headers: { apikey: ANON_KEY, Authorization: `Bearer ${forged}` } });
    expect(user.status).toBe(403);
  });

  test('the signing secret is readable by its owner only', () => {
    expect(statSync(join(env.CORVANTIS_DATA_DIR, 'jwt-secret')).mode & 0o777).toBe(0o600);
  });
});

async function startProvider(client, redirectTo = CALLBACK, provider = 'google') {
  const { data, error } = await client.auth.signInWithOAuth({ provider, options: { redirectTo, scopes: 'email', skipBrowserRedirect: true } });
  expect(error).toBeNull();
  const start = await fetch(data.url, { redirect: 'manual' });
  expect(start.status).toBe(302);
  return new globalThis.URL(start.headers.get('location'));
}

async function submitPage(pageUrl, email, password) {
  const page = await fetch(pageUrl);
  expect(page.status).toBe(200);
  const html = await page.text();
  expect(html).toContain('<form method="post" action="/auth/v1/local-sign-in">');
  expect(html).toContain('Contraseña');
  const flowId = /name="flow_id" value="([^"]+)"/.exec(html)[1];
  return fetch(`${URL}/auth/v1/local-sign-in`, {
    method: 'POST',
    redirect: 'manual',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ flow_id: flowId, email, password }),
  });
}

describe('provider sign-in through the local sign-in page', () => {
  test.each(['google', 'azure'])('%s: page, redirect with a code, exchange; the code works once', async (provider) => {
    const client = newClient();
    const pageUrl = await startProvider(client, CALLBACK, provider);
    const done = await submitPage(pageUrl, accounts.adminA, PASSWORD);
    expect(done.status).toBe(303);
    const target = done.headers.get('location');
    expect(target.startsWith(`${CALLBACK}?code=`)).toBe(true);
    const code = new globalThis.URL(target).searchParams.get('code');
    const { data, error } = await client.auth.exchangeCodeForSession(code);
    expect(error).toBeNull();
    expect(data.session.user.email).toBe(accounts.adminA);
    const { data: m } = await client.from('firm_memberships').select('id').eq('user_id', data.user.id).eq('status', 'active').maybeSingle();
    expect(m).toEqual({ id: '00000000-0000-4000-8000-0000000ae001' });

    const again = await post('/auth/v1/token?grant_type=pkce', { auth_code: code, code_verifier: 'x'.repeat(43) });
    expect(again).toMatchObject({ status: 404, body: { code: 'flow_state_not_found' } });
  });

  test('the query of redirect_to is kept', async () => {
    const pageUrl = await startProvider(newClient(), `${CALLBACK}?sb_flow_id=flujo-1`);
    const done = await submitPage(pageUrl, accounts.memberA, PASSWORD);
    const target = new globalThis.URL(done.headers.get('location'));
    expect(target.searchParams.get('sb_flow_id')).toBe('flujo-1');
    expect(target.searchParams.get('code')).toBeTruthy();
  });

  test('a wrong password shows the page again and issues no code', async () => {
    const pageUrl = await startProvider(newClient());
    const res = await submitPage(pageUrl, accounts.memberA, 'incorrecta');
    expect(res.status).toBe(401);
    expect(res.headers.get('location')).toBeNull();
    expect(await res.text()).toContain('Correo o contraseña incorrectos.');
    const flowId = pageUrl.searchParams.get('flow_id');
    expect(sql(`select auth_code_hash is null from auth.flow_state where id = '${flowId}'`)).toBe('t');
  });

  test('a wrong verifier is refused and uses the code up', async () => {
    const client = newClient();
    const done = await submitPage(await startProvider(client), accounts.memberA, PASSWORD);
    const code = new globalThis.URL(done.headers.get('location')).searchParams.get('code');
    const wrong = await post('/auth/v1/token?grant_type=pkce', { auth_code: code, code_verifier: 'a'.repeat(56) });
    expect(wrong).toMatchObject({ status: 400, body: { code: 'bad_code_verifier' } });
    const { error } = await client.auth.exchangeCodeForSession(code);
    expect(error.code).toBe('flow_state_not_found');
  });

  test('sign-in flows are limited per client, looked up by id, and removed once expired', async () => {
    const server = await startServer({ CORVANTIS_AUTH_AUTHORIZES_PER_ADDRESS: '3' });
    try {
      const challenge = 'c'.repeat(43);
      const old = sql(`insert into auth.flow_state (provider, code_challenge, code_challenge_method, redirect_to, created_at)
        values ('google', '${challenge}', 's256', '${CALLBACK}', now() - interval '11 minutes') returning id`).split('\n')[0];
      const query = new globalThis.URLSearchParams({ provider: 'google', redirect_to: CALLBACK, code_challenge: challenge, code_challenge_method: 's256' });
      const statuses = [];
      for (let i = 0; i < 4; i += 1) statuses.push((await fetch(`${server.url}/auth/v1/authorize?${query}`, { redirect: 'manual' })).status);
      expect(statuses).toEqual([302, 302, 302, 429]);
      expect(sql(`select count(*) from auth.flow_state where id = '${old}'`)).toBe('0');
      for (const id of ['no-es-un-id', old.toUpperCase().replace(/-/g, '')]) {
        expect((await fetch(`${server.url}/auth/v1/local-sign-in?flow_id=${id}`)).status).toBe(404);
      }
    } finally {
      server.stop();
    }
  });

  test('an old code has expired', async () => {
    const client = newClient();
    const done = await submitPage(await startProvider(client), accounts.memberA, PASSWORD);
    const code = new globalThis.URL(done.headers.get('location')).searchParams.get('code');
    sql("update auth.flow_state set auth_code_issued_at = now() - interval '10 minutes' where auth_code_hash is not null");
    const { error } = await client.auth.exchangeCodeForSession(code);
    expect(error).toMatchObject({ status: 422, code: 'flow_state_expired' });
  });

  test.each([
    ['an unknown provider', { provider: 'github', redirect_to: CALLBACK, code_challenge: 'c'.repeat(43), code_challenge_method: 's256' }],
    ['a foreign redirect', { provider: 'google', redirect_to: 'https://example.com/robar', code_challenge: 'c'.repeat(43), code_challenge_method: 's256' }],
    ['no PKCE challenge', { provider: 'google', redirect_to: CALLBACK }],
  ])('authorize refuses %s', async (_name, params) => {
    const res = await fetch(`${URL}/auth/v1/authorize?${new URLSearchParams(params)}`, { redirect: 'manual' });
    expect(res.status).toBe(400);
    expect((await res.json()).code).toBe('validation_failed');
  });
});

async function freePort() {
  return new Promise((resolve) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

describe('sign-up with address confirmation', () => {
  let child;
  let confirmUrl;
  beforeAll(async () => {
    const port = await freePort();
    child = spawn(process.env.CORVANTIS_BACKEND_BIN, ['--data-dir', env.CORVANTIS_DATA_DIR, '--port', String(port), '--db', env.CORVANTIS_DB_CONNINFO], {
      env: { ...process.env, CORVANTIS_AUTH_REQUIRE_CONFIRMATION: '1' },
      stdio: 'ignore',
    });
    confirmUrl = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 100; i += 1) {
      try {
        if ((await fetch(`${confirmUrl}/auth/v1/health`)).ok) return;
      } catch {
        // not listening yet
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('the confirming server did not start');
  });
  afterAll(() => child?.kill());

  function outboxLinks(email) {
    const dir = join(env.CORVANTIS_DATA_DIR, 'outbox');
    return readdirSync(dir)
      .sort()
      .map((f) => readFileSync(join(dir, f), 'utf8'))
      .filter((text) => text.startsWith(`To: ${email}\r\n`))
      .map((mail) => /https?:\/\/\S+/.exec(mail)[0]);
  }
  const outboxLink = (email) => outboxLinks(email)[0];

  const confirmingClient = async () => {
    const { createClient } = await import('@supabase/supabase-js');
    return createClient(confirmUrl, ANON_KEY, { auth: { persistSession: false, flowType: 'implicit' }, realtime: { transport: class {} } });
  };

  test('an address that has an account is answered as a new one, and nothing changes', async () => {
    const client = await confirmingClient();
    const fresh = await client.auth.signUp({ email: newEmail(), password: 'clave-segura-1' });
    const taken = await client.auth.signUp({ email: accounts.memberA.toUpperCase(), password: 'clave-segura-2' });
    expect(taken.error).toBeNull();
    expect(Object.keys(taken.data.user).sort()).toEqual(Object.keys(fresh.data.user).sort());
    expect(taken.data.session).toBeNull();
    expect(outboxLinks(accounts.memberA.toUpperCase())).toEqual([]);
    expect((await newClient().auth.signInWithPassword({ email: accounts.memberA, password: PASSWORD })).error).toBeNull();
  });

  test('a new sign-up replaces an unconfirmed one: its password, its name and its mail', async () => {
    const client = await confirmingClient();
    const email = newEmail();
    expect((await client.auth.signUp({ email, password: 'ocupante-1', options: { data: { nombre: 'Ocupante' } } })).error).toBeNull();
    await new Promise((r) => setTimeout(r, 5));
    const again = await client.auth.signUp({ email, password: 'propietaria-1', options: { data: { nombre: 'Propietaria' } } });
    expect(again.error).toBeNull();
    const [first, second] = outboxLinks(email);
    expect((await fetch(first)).status).toBe(403);
    expect((await fetch(second)).status).toBe(200);
    expect((await client.auth.signInWithPassword({ email, password: 'ocupante-1' })).error.code).toBe('invalid_credentials');
    expect((await client.auth.signInWithPassword({ email, password: 'propietaria-1' })).error).toBeNull();
    expect(sql(`select raw_user_meta_data ->> 'nombre' from auth.users where email = '${email}'`)).toBe('Propietaria');
  });

  test('no session until the mailed link is opened', async () => {
    const client = await confirmingClient();
    const email = newEmail();
    const { data, error } = await client.auth.signUp({ email, password: 'clave-segura-1', options: { data: { nombre: 'Por Confirmar' } } });
    expect(error).toBeNull();
    expect(data.session).toBeNull();
    expect(data.user.email).toBe(email);
    const early = await client.auth.signInWithPassword({ email, password: 'clave-segura-1' });
    expect(early.error.code).toBe('email_not_confirmed');

    const res = await fetch(outboxLink(email));
    expect(res.status).toBe(200);
    expect(await res.text()).toContain('Tu cuenta quedó confirmada');
    expect((await fetch(outboxLink(email))).status).toBe(403);
    const late = await client.auth.signInWithPassword({ email, password: 'clave-segura-1' });
    expect(late.error).toBeNull();
  });
});

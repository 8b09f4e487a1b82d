// The backend module with the real client; the network is a stub per test.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { toError } from './backend.js';
import { errorText } from './display-text.js';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('toError', () => {
  it.each([
    ['a raised error with an empty message', new Error(''), ''],
    ['a raised error', new RangeError('Invalid time value'), 'Invalid time value'],
    [
      'a backend failure',
      { message: 'new row violates row-level security', code: '42501' },
      'new row violates row-level security',
    ],
    ['a plain text', 'Sin conexión', 'Sin conexión'],
  ])('keeps the text of %s as errorText gives it', (_name, failure, text) => {
    expect(toError(failure).message).toBe(text);
    expect(errorText(toError(failure))).toBe(text);
  });
});

describe('provider sign-in', () => {
  // A stand-in for the auth service: the authorize step hands out one code per
  // challenge; the code exchange accepts only the verifier of that challenge.
  function authService() {
    const challenges = new Map();
    const exchanges = [];
    const sha256 = async (text) =>
      Buffer.from(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text))).toString(
        'base64url',
      );
    const authorize = (url) => {
      const query = new URL(url).searchParams;
      const code = `code-${challenges.size + 1}`;
      challenges.set(code, query.get('code_challenge'));
      const callback = new URL(query.get('redirect_to'));
      callback.searchParams.set('code', code);
      return callback.href;
    };
    const fetch = vi.fn(async (input, init = {}) => {
      const url = new URL(typeof input === 'string' ? input : input.url);
      if (url.pathname !== '/auth/v1/token' || url.searchParams.get('grant_type') !== 'pkce') {
        return new Response('{}', { status: 404 });
      }
      const { auth_code: code, code_verifier: verifier } = JSON.parse(init.body);
      exchanges.push(code);
      const headers = {
        'Content-Type': 'application/json',
        'X-Supabase-Api-Version': '2024-01-01',
      };
      if (!challenges.has(code) || (await sha256(verifier)) !== challenges.get(code)) {
        return new Response(
          JSON.stringify({
            code: 'bad_code_verifier',
            message: 'code challenge does not match previously saved code verifier',
          }),
          { status: 400, headers },
        );
      }
      const user = {
        id: `user-of-${code}`,
        aud: 'authenticated',
        role: 'authenticated',
        email: `${code}@rivas.co`,
        app_metadata: {},
        user_metadata: {},
        created_at: '2026-03-01T00:00:00Z',
      };
      const now = Math.floor(Date.now() / 1000);
      return new Response(
        JSON.stringify({
          access_token: `token-${code}`,
          token_type: 'bearer',
          expires_in: 3600,
          expires_at: now + 3600,
          refresh_token: `refresh-${code}`,
          user,
        }),
        { status: 200, headers },
      );
    });
    return { authorize, fetch, exchanges };
  }

  it.each([
    ['the first started completes first', [0, 1]],
    ['the second started completes first', [1, 0]],
  ])('two overlapping sign-ins both complete when %s', async (_name, order) => {
    const service = authService();
    vi.stubGlobal('fetch', service.fetch);
    localStorage.clear();
    vi.resetModules();
    const backend = await import('./backend.js');

    const started = [];
    for (const provider of ['google', 'azure']) {
      const { data, error } = await backend.startProviderSignIn(provider);
      expect(error).toBe(null);
      started.push(new URL(service.authorize(data.url)));
    }
    for (const index of order) {
      const callback = started[index];
      expect(`${callback.protocol}//${callback.host}`).toBe('corvantis-desktop://auth-callback');
      const flowId = callback.searchParams.get('sb_flow_id');
      expect(flowId).toBeTruthy();
      const { error } = await backend.exchangeCode(callback.searchParams.get('code'), flowId);
      expect(error).toBe(null);
    }
    expect(service.exchanges).toEqual(order.map((index) => `code-${index + 1}`));
  });
});

describe('sign-out with the real client', () => {
  // A stand-in for the auth service whose password sign-in works and whose
  // sign-out request never arrives (the network is down by then).
  function unreachableLogout() {
    return vi.fn(async (input) => {
      const url = new URL(typeof input === 'string' ? input : input.url);
      if (url.pathname === '/auth/v1/logout') throw new TypeError('Failed to fetch');
      if (url.pathname !== '/auth/v1/token') return new Response('{}', { status: 404 });
      const now = Math.floor(Date.now() / 1000);
      return new Response(
        JSON.stringify({
          access_token: 'token-a',
          token_type: 'bearer',
          expires_in: 3600,
          expires_at: now + 3600,
          refresh_token: 'refresh-a',
          user: { id: 'user-a', aud: 'authenticated', email: 'ana@rivas.co', app_metadata: {} },
        }),
        { status: 200, headers: { 'Content-Type': 'application/json' } },
      );
    });
  }

  it('a sign-out the server never hears of still forgets the session on this machine', async () => {
    vi.stubGlobal('fetch', unreachableLogout());
    localStorage.clear();
    vi.resetModules();
    document.body.innerHTML = '<div id="auth-alert" class="hidden"></div>';
    const { createBridge } = await import('../test-fixture.js');
    window.__CORVANTIS_BRIDGE__ = createBridge();
    const backend = await import('./backend.js');
    const account = await import('./account.js');

    expect((await backend.signInWithPassword('ana@rivas.co', 'secreto-1')).error).toBe(null);
    expect((await backend.supabase.auth.getSession()).data.session).not.toBe(null);

    await account.signOut();
    expect((await backend.supabase.auth.getSession()).data.session).toBe(null);
    expect(Object.keys(localStorage).filter((key) => key.includes('auth-token'))).toEqual([]);
    expect(document.getElementById('auth-alert').textContent).toBe(
      'Cerraste sesión en este equipo, pero no se pudo avisar al servidor: Sin conexión con el servidor. Intenta de nuevo.',
    );
  });
});

describe('time limits and network failures', () => {
  it.each([
    ['the browser', new TypeError('Failed to fetch')],
    ['WebKit', new TypeError('Load failed')],
    ['the data client', { message: 'TypeError: Failed to fetch', details: '', code: '' }],
  ])('a request that never reached the server, as %s says it, reads in Spanish', (_who, raw) => {
    expect(toError(raw).message).toBe('Sin conexión con el servidor. Intenta de nuevo.');
  });

  it.each([
    ['a read', '/rest/v1/matters?select=id', 'GET', 20000],
    ['a write', '/rest/v1/rpc/save_time_entry', 'POST', 30000],
    ['the preparation of suggestions', '/rest/v1/rpc/generar_sugerencias', 'POST', 120000],
    ['a sign-in', '/auth/v1/token?grant_type=password', 'POST', 20000],
  ])(
    'a stalled request ends as a failure after the limit of %s',
    async (_kind, path, method, limit) => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      try {
        vi.stubGlobal(
          'fetch',
          vi.fn(
            (_input, init) =>
              new Promise((_resolve, reject) =>
                init.signal.addEventListener('abort', () => reject(init.signal.reason)),
              ),
          ),
        );
        const { fetchWithTimeLimit } = await import('./backend.js');
        const outcome = fetchWithTimeLimit(`http://127.0.0.1:9${path}`, { method }).catch(
          (failure) => toError(failure).message,
        );
        let ended = false;
        outcome.then(() => {
          ended = true;
        });
        await vi.advanceTimersByTimeAsync(limit - 1);
        expect(ended).toBe(false);
        await vi.advanceTimersByTimeAsync(1);
        expect(await outcome).toBe('El servidor tardó demasiado en responder. Intenta de nuevo.');
      } finally {
        vi.useRealTimers();
      }
    },
  );

  it('a stalled RPC through the real client resolves to the Spanish timeout, never hangs', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      vi.stubGlobal(
        'fetch',
        vi.fn(
          (_input, init) =>
            new Promise((_resolve, reject) =>
              init.signal.addEventListener('abort', () => reject(init.signal.reason)),
            ),
        ),
      );
      localStorage.clear();
      vi.resetModules();
      const backend = await import('./backend.js');
      const saved = backend.saveTimeEntry({ p_entry_id: null });
      await vi.advanceTimersByTimeAsync(30000);
      const { data, error } = await saved;
      expect(data).toBe(null);
      expect(error.message).toBe('El servidor tardó demasiado en responder. Intenta de nuevo.');
    } finally {
      vi.useRealTimers();
    }
  });
});

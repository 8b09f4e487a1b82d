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
    ['a raised error', new TypeError('Failed to fetch'), 'Failed to fetch'],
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

// Every backend call goes through this module. The client is created once,
// with the PKCE flow, the session kept in local storage and tokens refreshed by
// the client itself. Every function resolves to `{ data, error }` (never
// rejects): `error` is null or `{ message, code, status }`, so the backend's
// own message reaches the user unchanged.
import { createClient } from '@supabase/supabase-js';

/* global __CORVANTIS_BACKEND_URL__, __CORVANTIS_ANON_KEY__ */
export const BACKEND_URL = __CORVANTIS_BACKEND_URL__;
const ANON_KEY = __CORVANTIS_ANON_KEY__;

export const AUTH_CALLBACK_URL = 'corvantis-desktop://auth-callback';

export const supabase = createClient(BACKEND_URL, ANON_KEY, {
  auth: {
    flowType: 'pkce',
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: false,
    storage: globalThis.localStorage,
  },
});

export function toError(error) {
  if (error == null) return null;
  if (typeof error === 'string') return { message: error, code: null, status: null };
  const message =
    typeof error.message === 'string' && error.message !== '' ? error.message : String(error);
  return { message, code: error.code ?? null, status: error.status ?? null };
}

async function call(run) {
  try {
    const { data, error } = await run();
    return { data: data ?? null, error: toError(error) };
  } catch (error) {
    return { data: null, error: toError(error) };
  }
}

// ---------------------------------------------------------------- auth

// The callback receives the session (or null) of every notification.
export function onAuthStateChange(callback) {
  const { data } = supabase.auth.onAuthStateChange((_event, session) => callback(session ?? null));
  return () => data.subscription.unsubscribe();
}

export const signInWithPassword = (email, password) =>
  call(() => supabase.auth.signInWithPassword({ email, password }));

// data.session is null when the address must be confirmed first.
export const signUp = (email, password, nombre) =>
  call(() => supabase.auth.signUp({ email, password, options: { data: { nombre } } }));

// data.url is the provider authorization URL; the browser is opened by the caller.
export const startProviderSignIn = (provider) =>
  call(() =>
    supabase.auth.signInWithOAuth({
      provider,
      options: { redirectTo: AUTH_CALLBACK_URL, scopes: 'email', skipBrowserRedirect: true },
    }),
  );

export const exchangeCode = (code, flowId) =>
  call(() =>
    flowId
      ? supabase.auth.exchangeCodeForSession(code, { flowId })
      : supabase.auth.exchangeCodeForSession(code),
  );

export const signOut = () => call(() => supabase.auth.signOut());

// data is the user, or null when the stored session is no longer valid.
export async function getCurrentUser() {
  const { data, error } = await call(() => supabase.auth.getUser());
  if (error) {
    // A missing session is "no user", not a failure.
    if (error.code === 'session_not_found' || /session missing/i.test(error.message)) {
      return { data: null, error: null };
    }
    return { data: null, error };
  }
  return { data: data?.user ?? null, error: null };
}

// ---------------------------------------------------------------- memberships

// One row `{ id, membership_roles: [{ role }] }`, null for none, an error for more than one.
export const fetchActiveMembership = (userId) =>
  call(() =>
    supabase
      .from('firm_memberships')
      .select('id, membership_roles(role)')
      .eq('user_id', userId)
      .eq('status', 'active')
      .maybeSingle(),
  );

export const fetchActiveMembershipId = (userId) =>
  call(() =>
    supabase
      .from('firm_memberships')
      .select('id')
      .eq('user_id', userId)
      .eq('status', 'active')
      .maybeSingle(),
  );

// ---------------------------------------------------------------- activity upload

export const ingestDocumentSignal = (record) =>
  call(() => supabase.rpc('ingest_document_signal_for_membership', record));

// ---------------------------------------------------------------- work-time features
// (suggestions, clients and matters, time entries: added below by their modules)

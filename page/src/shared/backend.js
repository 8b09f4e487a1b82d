// Every backend call goes through this module. The client is created once,
// with the PKCE flow, the session kept in local storage and tokens refreshed by
// the client itself. Every function resolves to `{ data, error }` (never
// rejects): `error` is null or `{ message, code, status }`, so the backend's
// own message reaches the user unchanged — except a network failure or a
// request that ran out of time, which become a Spanish text here.
import { createClient } from '@supabase/supabase-js';

/* global __CORVANTIS_BACKEND_URL__, __CORVANTIS_ANON_KEY__ */
export const BACKEND_URL = __CORVANTIS_BACKEND_URL__;
const ANON_KEY = __CORVANTIS_ANON_KEY__;

export const AUTH_CALLBACK_URL = 'corvantis-desktop://auth-callback';

export const OFFLINE_TEXT = 'Sin conexión con el servidor. Intenta de nuevo.';
export const TIMEOUT_TEXT = 'El servidor tardó demasiado en responder. Intenta de nuevo.';

// ---------------------------------------------------------------- time limits

// How long each kind of request may take before it counts as failed: reading
// and signing in are quick; preparing suggestions works through the day's
// activity on the server and gets longer.
export const TIME_LIMITS_MS = {
  auth: 20000,
  read: 20000,
  write: 30000,
  prepare: 120000,
};

export function timeLimitFor(input, init = {}) {
  const href = typeof input === 'string' ? input : (input?.url ?? String(input));
  const path = new URL(href, 'http://backend.invalid').pathname;
  if (path.startsWith('/auth/')) return TIME_LIMITS_MS.auth;
  if (path.endsWith('/rpc/generar_sugerencias')) return TIME_LIMITS_MS.prepare;
  const method = String(init.method ?? input?.method ?? 'GET').toUpperCase();
  return method === 'GET' || method === 'HEAD' ? TIME_LIMITS_MS.read : TIME_LIMITS_MS.write;
}

// The client's fetch: the network's own, ended with TIMEOUT_TEXT once the
// request's time limit has passed. A signal the client passes still aborts it.
export function fetchWithTimeLimit(input, init = {}) {
  const controller = new AbortController();
  const timer = setTimeout(
    () => controller.abort(new DOMException(TIMEOUT_TEXT, 'TimeoutError')),
    timeLimitFor(input, init),
  );
  const outer = init.signal;
  if (outer) {
    if (outer.aborted) controller.abort(outer.reason);
    else outer.addEventListener('abort', () => controller.abort(outer.reason), { once: true });
  }
  return globalThis
    .fetch(input, { ...init, signal: controller.signal })
    .finally(() => clearTimeout(timer));
}

export const supabase = createClient(BACKEND_URL, ANON_KEY, {
  global: { fetch: fetchWithTimeLimit },
  auth: {
    flowType: 'pkce',
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: false,
    storage: globalThis.localStorage,
    // Each provider sign-in keeps its own verifier and its callback names the
    // flow (`sb_flow_id`), so two sign-ins started one after the other both
    // complete, in either order.
    experimental: { appendPkceFlowIdToRedirects: true },
  },
});

// What the browser's fetch and the client's wrappers say when the request
// never reached the server or its answer never came back.
const NETWORK_FAILURE =
  /failed to fetch|networkerror|network request failed|load failed|fetch failed|could not connect|network connection was lost/i;

function userText(message) {
  if (message.includes(TIMEOUT_TEXT) || /timeouterror|the operation timed out/i.test(message)) {
    return TIMEOUT_TEXT;
  }
  if (NETWORK_FAILURE.test(message)) return OFFLINE_TEXT;
  return message;
}

export function toError(error) {
  if (error == null) return null;
  if (typeof error === 'string') return { message: userText(error), code: null, status: null };
  if (error instanceof Error) {
    // Still an error object, so that an empty message shows as empty rather
    // than as the error's class name.
    return Object.assign(new Error(userText(error.message)), {
      code: error.code ?? null,
      status: error.status ?? null,
    });
  }
  const message =
    typeof error.message === 'string' && error.message !== '' ? error.message : String(error);
  return { message: userText(message), code: error.code ?? null, status: error.status ?? null };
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

// From every session of the user by default; `'local'` forgets only this
// machine's session, whether or not the server hears of it.
export const signOut = (scope) =>
  call(() => (scope ? supabase.auth.signOut({ scope }) : supabase.auth.signOut()));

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

// ---- suggestions inbox ----

const SUGGESTION_COLUMNS =
  'id, matter_id, suggested_minutes, suggested_description, confidence, match_reason, signals ( title ), work_date, suggestion_items ( title, app_name, minutes, started_at, ended_at )';
const MATTER_COLUMNS =
  'id, code, name, billing_increment_minutes, clients ( legal_name, short_name ), firms ( billing_increment_minutes )';

// Pending suggestions of one membership, oldest first.
export const fetchPendingSuggestions = (membershipId) =>
  call(() =>
    supabase
      .from('suggestions')
      .select(SUGGESTION_COLUMNS)
      .eq('membership_id', membershipId)
      .eq('status', 'pending')
      .order('created_at', { ascending: true }),
  );

// Active matters of the caller's firm, by code.
export const fetchActiveMatters = () =>
  call(() =>
    supabase
      .from('matters')
      .select(MATTER_COLUMNS)
      .eq('status', 'active')
      .order('code', { ascending: true }),
  );

// The ids of one day's pending suggestions of a membership (the close-of-day reminder counts them).
export const fetchDayPendingSuggestions = (membershipId, workDate) =>
  call(() =>
    supabase
      .from('suggestions')
      .select('id')
      .eq('membership_id', membershipId)
      .eq('work_date', workDate)
      .eq('status', 'pending'),
  );

// { p_suggestion_id, p_matter_id, p_minutes, p_description, p_is_billable }
export const confirmSuggestion = (args) => call(() => supabase.rpc('confirm_suggestion', args));

// Several pending suggestions of one day as one draft entry.
export const confirmSuggestionsAsOne = (args) =>
  call(() => supabase.rpc('confirm_suggestions_as_one', args));

export const dismissSuggestion = (suggestionId) =>
  call(() => supabase.rpc('dismiss_suggestion', { p_suggestion_id: suggestionId }));

export const generateSuggestions = () => call(() => supabase.rpc('generar_sugerencias', {}));

// ---- personal matching rules ----

// The member's rules, newest first, with the matter each one points to.
export const fetchMemberRules = (membershipId) =>
  call(() =>
    supabase
      .from('member_rules')
      .select('id, phrase, matter_id, created_at, matters ( code, name )')
      .eq('membership_id', membershipId)
      .order('created_at', { ascending: false }),
  );

export const saveMemberRule = (phrase, matterId) =>
  call(() => supabase.rpc('save_member_rule', { p_phrase: phrase, p_matter_id: matterId }));

export const deleteMemberRule = (ruleId) =>
  call(() => supabase.rpc('delete_member_rule', { p_rule_id: ruleId }));

// ---- clients and matters ----

export const fetchActiveClients = () =>
  call(() =>
    supabase
      .from('clients')
      .select('id, legal_name, short_name')
      .eq('status', 'active')
      .order('legal_name', { ascending: true }),
  );

// No ordering asked: the backend returns the caller's firm in its own order.
export const fetchFirmMembers = () =>
  call(() =>
    supabase
      .from('firm_memberships')
      .select('id, profiles ( display_name, email )')
      .eq('status', 'active'),
  );

// { p_client_id, p_legal_name, p_short_name, p_currency, p_external_key, p_domains }
export const saveClient = (args) => call(() => supabase.rpc('save_client', args));

// { p_matter_id, p_client_id, p_code, p_name, p_description, p_practice_area, p_responsible, p_keywords,
//   p_billing_increment_minutes (null: the firm's) }
export const saveMatter = (args) => call(() => supabase.rpc('save_matter', args));

// ---- billing increments ----

// The billing step of the membership's firm: data.firms.billing_increment_minutes.
export const fetchFirmBilling = (membershipId) =>
  call(() =>
    supabase
      .from('firm_memberships')
      .select('id, firms ( id, billing_increment_minutes )')
      .eq('id', membershipId)
      .single(),
  );

export const saveFirmSettings = (minutes) =>
  call(() => supabase.rpc('save_firm_settings', { p_billing_increment_minutes: minutes }));

// ---- time entries ----

const ENTRY_MATTER = 'matters ( code, name, clients ( legal_name, short_name ) )';
// What review left on an entry: the reason of a return, a reviewer's adjustment and who made it.
const ENTRY_REVIEW =
  'return_reason, adjusted_at, adjustment_reason, adjusted_by ( display_name, email )';

// The 40 newest entries of a membership, newest first (for the recent matters).
export const fetchRecentEntries = (membershipId) =>
  call(() =>
    supabase
      .from('time_entries')
      .select(`matter_id, created_at, ${ENTRY_MATTER}`)
      .eq('membership_id', membershipId)
      .order('created_at', { ascending: false })
      .limit(40),
  );

// Entries of one day: timed ones by start, manual ones (no start) last.
export const fetchDayEntries = (membershipId, workDate) =>
  call(() =>
    supabase
      .from('time_entries')
      .select(
        `id, matter_id, duration_minutes, billed_minutes, description, is_billable, status, started_at, ended_at, task_code, activity_code, ${ENTRY_MATTER}, ${ENTRY_REVIEW}`,
      )
      .eq('membership_id', membershipId)
      .eq('work_date', workDate)
      .order('started_at', { ascending: true, nullsFirst: false })
      .order('created_at', { ascending: true }),
  );

// data: the rows actually deleted (empty when the backend's rules refused).
export const deleteTimeEntry = (entryId) =>
  call(() => supabase.from('time_entries').delete().eq('id', entryId).select());

// { p_entry_id, p_matter_id, p_work_date, p_duration_minutes, p_description,
//   p_is_billable, p_started_at, p_ended_at }
export const saveTimeEntry = (args) => call(() => supabase.rpc('save_time_entry', args));

export const submitTimeEntries = (ids) =>
  call(() => supabase.rpc('submit_time_entries', { p_ids: ids }));

// ---- review ----

// Whether the membership is the responsible of any matter (a reviewer without being an administrator).
export const fetchResponsibleMatter = (membershipId) =>
  call(() =>
    supabase.from('matters').select('id').eq('responsible_membership_id', membershipId).limit(1),
  );

// The entries sent for review that the caller reviews; `ownMembershipId` leaves out the
// caller's own (a member never reviews their own time). data.length ≤ limit; count: all of them.
const REVIEW_COLUMNS = `id, membership_id, matter_id, work_date, duration_minutes, billed_minutes, description, is_billable, created_at, adjusted_at, adjustment_reason, task_code, activity_code, matters ( code, name ), firm_memberships ( profiles ( display_name, email ) )`;

function submittedEntries(columns, { excludeMembershipId, from, to }, options) {
  let query = supabase.from('time_entries').select(columns, options).eq('status', 'submitted');
  if (excludeMembershipId) query = query.neq('membership_id', excludeMembershipId);
  if (from) query = query.gte('work_date', from);
  if (to) query = query.lte('work_date', to);
  return query;
}

export const fetchReviewEntries = (filter, limit) =>
  call(() =>
    submittedEntries(REVIEW_COLUMNS, filter, {})
      .order('work_date', { ascending: true })
      .order('created_at', { ascending: true })
      .limit(limit),
  );

// data: the number of entries awaiting the caller's review.
export async function countReviewEntries(filter) {
  const { data, error } = await call(async () => {
    const answer = await submittedEntries('id', filter, { count: 'exact', head: true });
    return { data: answer.count, error: answer.error };
  });
  return { data: Number.isInteger(data) ? data : 0, error };
}

export const approveTimeEntries = (ids) =>
  call(() => supabase.rpc('approve_time_entries', { p_ids: ids }));

export const returnTimeEntries = (ids, reason) =>
  call(() => supabase.rpc('return_time_entries', { p_ids: ids, p_reason: reason }));

// { p_entry_id, p_billed_minutes (null: as it is), p_description (null: as it is), p_reason }
export const adjustTimeEntry = (args) => call(() => supabase.rpc('adjust_time_entry', args));

// ---- UTBMS codes and billing data ----

// The task and activity codes the caller's firm may use: the standard sets and its own.
export const fetchUtbmsCodes = () =>
  call(() =>
    supabase
      .from('utbms_codes')
      .select('code, kind, name_es')
      .in('kind', ['task', 'activity'])
      .order('code', { ascending: true }),
  );

// '' or null clears a code.
export const setTimeEntryCodes = (entryId, taskCode, activityCode) =>
  call(() =>
    supabase.rpc('set_time_entry_codes', {
      p_entry_id: entryId,
      p_task_code: taskCode,
      p_activity_code: activityCode,
    }),
  );

export const FIRM_DATA_COLUMNS =
  'id, name, legal_name, tax_id, address_1, address_2, city, region, postcode, country';

// The firm of the membership with what its documents carry.
export const fetchFirmData = (membershipId) =>
  call(() =>
    supabase
      .from('firm_memberships')
      .select(`id, firms ( ${FIRM_DATA_COLUMNS} )`)
      .eq('id', membershipId)
      .single(),
  );

// Only the arguments given change: { p_legal_name, p_tax_id, p_address_1, … } ('' clears).
export const saveFirmData = (args) => call(() => supabase.rpc('save_firm_settings', args));

// One client with everything save_client must be given back, and its billing data.
export const fetchClientRecord = (clientId) =>
  call(() =>
    supabase
      .from('clients')
      .select(
        'id, legal_name, short_name, currency, external_key, ledes_client_id, tax_id, address_1, address_2, city, region, postcode, country, requires_task_codes, tax_percent, client_domains ( domain )',
      )
      .eq('id', clientId)
      .single(),
  );

// The active matters of one client, by code (a firm has thousands: never all of them).
export const fetchClientMatters = (clientId) =>
  call(() =>
    supabase
      .from('matters')
      .select('id, code, name, client_matter_id')
      .eq('client_id', clientId)
      .eq('status', 'active')
      .order('code', { ascending: true }),
  );

// One matter with everything save_matter must be given back.
export const fetchMatterRecord = (matterId) =>
  call(() =>
    supabase
      .from('matters')
      .select(
        'id, client_id, code, name, description, practice_area, responsible_membership_id, billing_increment_minutes, client_matter_id, matter_keywords ( keyword )',
      )
      .eq('id', matterId)
      .single(),
  );

// The firm's active members with their timekeeper data and rates.
export const fetchTimekeepers = () =>
  call(() =>
    supabase
      .from('firm_memberships')
      .select(
        'id, timekeeper_id, classification, profiles ( display_name, email ), member_rates ( currency, hourly_rate )',
      )
      .eq('status', 'active'),
  );

export const saveTimekeeper = (membershipId, timekeeperId, classification) =>
  call(() =>
    supabase.rpc('save_timekeeper', {
      p_membership_id: membershipId,
      p_timekeeper_id: timekeeperId,
      p_classification: classification,
    }),
  );

// A rate of null removes it; with a matter, the matter's own rate for the member.
export const saveRate = (membershipId, currency, hourlyRate, matterId = null) =>
  call(() =>
    supabase.rpc('save_rate', {
      p_membership_id: membershipId,
      p_currency: currency,
      p_hourly_rate: hourlyRate,
      p_matter_id: matterId,
    }),
  );

// The members' own rates on one matter.
export const fetchMatterRates = (matterId) =>
  call(() =>
    supabase.from('matter_rates').select('membership_id, hourly_rate').eq('matter_id', matterId),
  );
// ---- invoices (administrators only: the backend's rules decide) ----

// The clients that may be invoiced, with what the invoice takes from them.
export const fetchBillingClients = () =>
  call(() =>
    supabase
      .from('clients')
      .select('id, legal_name, short_name, currency, requires_task_codes')
      .eq('status', 'active')
      .order('legal_name', { ascending: true }),
  );

// { p_client_id, p_from, p_to }: what an invoice would bill (lines, totals, who lacks a rate).
export const previewInvoice = (args) => call(() => supabase.rpc('invoice_preview', args));

// { p_client_id, p_from, p_to, p_invoice_number, p_invoice_date } → the invoice id.
export const createInvoice = (args) => call(() => supabase.rpc('create_invoice', args));

const INVOICE_COLUMNS =
  'id, number, invoice_date, period_from, period_to, currency, tax_percent, net_total, tax_total, total, status, void_reason, client_id, created_at, clients ( legal_name, short_name )';

// One page of the firm's invoices, newest first; `clientId` keeps one client's.
export const fetchInvoices = ({ clientId = null, offset = 0, limit }) =>
  call(() => {
    let query = supabase.from('invoices').select(INVOICE_COLUMNS);
    if (clientId) query = query.eq('client_id', clientId);
    return query
      .order('invoice_date', { ascending: false })
      .order('created_at', { ascending: false })
      .order('id', { ascending: false })
      .range(offset, offset + limit - 1);
  });

// One invoice, or null when the caller may not read it.
export const fetchInvoice = (invoiceId) =>
  call(() => supabase.from('invoices').select(INVOICE_COLUMNS).eq('id', invoiceId).maybeSingle());

// format '1998B' | '98BI' → the file's text.
export const invoiceLedes = (invoiceId, format) =>
  call(() => supabase.rpc('invoice_ledes', { p_invoice_id: invoiceId, p_format: format }));

export const invoiceCsv = (invoiceId) =>
  call(() => supabase.rpc('invoice_csv', { p_invoice_id: invoiceId }));

export const voidInvoice = (invoiceId, reason) =>
  call(() => supabase.rpc('void_invoice', { p_invoice_id: invoiceId, p_reason: reason }));
// ---- reports ----

// The member's own entries of a period (both dates included), for "Mi tiempo".
export const fetchPeriodEntries = (membershipId, from, to) =>
  call(() =>
    supabase
      .from('time_entries')
      .select(
        'matter_id, work_date, duration_minutes, billed_minutes, is_billable, matters ( code, name )',
      )
      .eq('membership_id', membershipId)
      .gte('work_date', from)
      .lte('work_date', to)
      .order('work_date', { ascending: true }),
  );

// The firm's figures of a period: one row per member and matter with time in it, as far as
// the caller may see them.
export const fetchTimeReport = (from, to) =>
  call(() => supabase.rpc('time_report', { p_from: from, p_to: to }));

// ---- end of work-time features ----

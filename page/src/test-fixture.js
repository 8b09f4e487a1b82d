// Shared fixtures of the page tests: the real markup, a recording fake of the
// native bridge and a recording fake of the backend module. Not part of the
// built page (nothing imports it outside tests).
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { vi } from 'vitest';

const pageDir = join(dirname(fileURLToPath(import.meta.url)), '..');
const html = readFileSync(join(pageDir, 'index.html'), 'utf8');
const bodyMarkup = html
  .slice(html.indexOf('<body>') + 6, html.indexOf('</body>'))
  .replace(/<script[\s\S]*?<\/script>/g, '');

const realSetTimeout = globalThis.setTimeout;

// Lets every pending promise chain run to its end (fakes answer at once).
export async function settle(rounds = 5) {
  for (let i = 0; i < rounds; i += 1) {
    await new Promise((resolve) => realSetTimeout(resolve, 0));
  }
}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const OWNER = '6f1c2a3e-8d4b-4c1f-9a7e-2b3c4d5e6f70';
export const OTHER_OWNER = '0a9b8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d';
export const USER = { id: 'user-1', email: 'marela@quintosa.co' };

export function sessionOf(user = USER) {
  return { access_token: 'token', user };
}

export function defaultStatus(overrides = {}) {
  return {
    paused: false,
    idle: false,
    pending: 0,
    onboarding_completed: true,
    error: null,
    ...overrides,
  };
}

// A fake of window.__CORVANTIS_BRIDGE__ that records every command.
export function createBridge(overrides = {}) {
  const calls = [];
  const listeners = new Map();
  const handlers = {
    begin_capture_context: () => 'ctx-token',
    set_capture_owner: () => null,
    get_capture_status: () => defaultStatus(),
    get_focus_sessions: () => [],
    get_completed_sessions: () => [],
    // The narrower reads answer from the full ones, as the engine does.
    get_focus_sessions_between: ({ fromDate, toDate }) =>
      handlers
        .get_focus_sessions()
        .filter((session) => session.work_date >= fromDate && session.work_date <= toDate),
    get_session_work_dates: ({ beforeDate, limit }) =>
      [...new Set(handlers.get_focus_sessions().map((session) => session.work_date))]
        .filter((date) => beforeDate == null || date < beforeDate)
        .sort()
        .reverse()
        .slice(0, limit),
    get_unsent_sessions: () =>
      handlers.get_completed_sessions().filter((session) => session.synced === false),
    can_sync_session: () => true,
    mark_session_synced: () => null,
    pause_sync: () => null,
    resume_sync: () => null,
    get_detected_apps: () => [],
    get_ignored_apps: () => [],
    set_app_ignored: () => null,
    get_onboarding_completed: () => true,
    discard_all_unsynced: () => null,
    complete_onboarding: () => null,
    get_away_periods: () => [],
    dismiss_away_period: () => null,
    'plugin:deep-link|get_current': () => null,
    'plugin:opener|open_url': () => null,
    ...overrides,
  };
  const bridge = {
    calls,
    handlers,
    invoke(name, args = {}) {
      calls.push({ name, args });
      const handler = handlers[name];
      if (!handler) return Promise.reject(`Command ${name} not found`);
      try {
        return Promise.resolve(handler(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      listeners.set(event, handler);
      return Promise.resolve(() => listeners.delete(event));
    },
    emit(event, payload = null) {
      listeners.get(event)?.({ event, payload });
    },
    callsOf(name) {
      return calls.filter((call) => call.name === name).map((call) => call.args);
    },
    names() {
      return calls.map((call) => call.name);
    },
  };
  return bridge;
}

// A fake of backend.js: every function records its arguments and answers
// from `answers` (a value, or a function of the arguments).
export function createBackend(answers = {}) {
  const calls = [];
  let authCallback = null;
  const defaults = {
    signInWithPassword: { data: {}, error: null },
    signUp: { data: { session: {} }, error: null },
    startProviderSignIn: { data: { url: 'https://auth.example/authorize' }, error: null },
    exchangeCode: { data: {}, error: null },
    signOut: { data: null, error: null },
    getCurrentUser: { data: USER, error: null },
    fetchActiveMembership: {
      data: { id: OWNER, membership_roles: [{ role: 'member' }] },
      error: null,
    },
    fetchActiveMembershipId: { data: { id: OWNER }, error: null },
    ingestDocumentSignal: { data: null, error: null },
    fetchPendingSuggestions: { data: [], error: null },
    fetchActiveMatters: { data: [], error: null },
    confirmSuggestion: { data: null, error: null },
    dismissSuggestion: { data: null, error: null },
    generateSuggestions: { data: null, error: null },
    fetchActiveClients: { data: [], error: null },
    fetchFirmMembers: { data: [], error: null },
    saveClient: { data: null, error: null },
    saveMatter: { data: null, error: null },
    fetchRecentEntries: { data: [], error: null },
    fetchDayEntries: { data: [], error: null },
    deleteTimeEntry: { data: [], error: null },
    saveTimeEntry: { data: null, error: null },
    submitTimeEntries: { data: null, error: null },
    fetchMemberRules: { data: [], error: null },
    fetchDayPendingSuggestions: { data: [], error: null },
    saveMemberRule: { data: null, error: null },
    deleteMemberRule: { data: null, error: null },
    fetchFirmBilling: { data: { id: OWNER, firms: { billing_increment_minutes: 6 } }, error: null },
    saveFirmSettings: { data: null, error: null },
    fetchResponsibleMatter: { data: [], error: null },
    fetchReviewEntries: { data: [], error: null },
    countReviewEntries: { data: 0, error: null },
    approveTimeEntries: { data: 0, error: null },
    returnTimeEntries: { data: 0, error: null },
    adjustTimeEntry: { data: 0, error: null },
    fetchUtbmsCodes: { data: [], error: null },
    setTimeEntryCodes: { data: null, error: null },
    fetchFirmData: { data: { id: OWNER, firms: { name: 'Firma' } }, error: null },
    saveFirmData: { data: null, error: null },
    fetchClientRecord: { data: null, error: null },
    fetchClientMatters: { data: [], error: null },
    fetchMatterRecord: { data: null, error: null },
    fetchTimekeepers: { data: [], error: null },
    saveTimekeeper: { data: null, error: null },
    saveRate: { data: null, error: null },
    fetchMatterRates: { data: [], error: null },
    fetchBillingClients: { data: [], error: null },
    previewInvoice: { data: null, error: null },
    createInvoice: { data: null, error: null },
    fetchInvoices: { data: [], error: null },
    fetchInvoice: { data: null, error: null },
    invoiceLedes: { data: '', error: null },
    invoiceCsv: { data: '', error: null },
    voidInvoice: { data: null, error: null },
    fetchPeriodEntries: { data: [], error: null },
    fetchTimeReport: { data: [], error: null },
  };
  const table = { ...defaults, ...answers };
  const backend = {
    calls,
    answers: table,
    AUTH_CALLBACK_URL: 'corvantis-desktop://auth-callback',
    onAuthStateChange(callback) {
      authCallback = callback;
      return () => {};
    },
    notify(session) {
      authCallback?.(session);
    },
    callsOf(name) {
      return calls.filter((call) => call.name === name).map((call) => call.args);
    },
  };
  for (const name of Object.keys(defaults)) {
    backend[name] = (...args) => {
      calls.push({ name, args });
      const answer = table[name];
      return Promise.resolve(typeof answer === 'function' ? answer(...args) : answer);
    };
  }
  return backend;
}

const BACKEND_EXPORTS = [
  'onAuthStateChange',
  'signInWithPassword',
  'signUp',
  'startProviderSignIn',
  'exchangeCode',
  'signOut',
  'getCurrentUser',
  'fetchActiveMembership',
  'fetchActiveMembershipId',
  'ingestDocumentSignal',
  'fetchPendingSuggestions',
  'fetchActiveMatters',
  'confirmSuggestion',
  'dismissSuggestion',
  'generateSuggestions',
  'fetchActiveClients',
  'fetchFirmMembers',
  'saveClient',
  'saveMatter',
  'fetchRecentEntries',
  'fetchDayEntries',
  'deleteTimeEntry',
  'saveTimeEntry',
  'submitTimeEntries',
  'fetchMemberRules',
  'fetchDayPendingSuggestions',
  'saveMemberRule',
  'deleteMemberRule',
  'fetchFirmBilling',
  'saveFirmSettings',
  'fetchResponsibleMatter',
  'fetchReviewEntries',
  'countReviewEntries',
  'approveTimeEntries',
  'returnTimeEntries',
  'adjustTimeEntry',
  'fetchUtbmsCodes',
  'setTimeEntryCodes',
  'fetchFirmData',
  'saveFirmData',
  'fetchClientRecord',
  'fetchClientMatters',
  'fetchMatterRecord',
  'fetchTimekeepers',
  'saveTimekeeper',
  'saveRate',
  'fetchMatterRates',
  'fetchBillingClients',
  'previewInvoice',
  'createInvoice',
  'fetchInvoices',
  'fetchInvoice',
  'invoiceLedes',
  'invoiceCsv',
  'voidInvoice',
  'fetchPeriodEntries',
  'fetchTimeReport',
];

// The mocked backend module: each export forwards to the fake of the running
// test, so that one mock registration serves every fresh page. Test files declare
//   vi.mock('../shared/backend.js', async () => (await import('../test-fixture.js')).backendModule());
export function backendModule() {
  const module = { AUTH_CALLBACK_URL: 'corvantis-desktop://auth-callback' };
  for (const name of BACKEND_EXPORTS) {
    module[name] = (...args) => globalThis.__fakeBackend[name](...args);
  }
  return module;
}

// Fresh modules, fresh markup, fresh fakes; the screens registered as the page
// entry registers them. With `screens`, the work-time screens are loaded too.
export async function loadPage({
  bridge = createBridge(),
  backend = createBackend(),
  screens = false,
} = {}) {
  vi.resetModules();
  document.body.innerHTML = bodyMarkup;
  window.__CORVANTIS_BRIDGE__ = bridge;
  globalThis.__fakeBackend = backend;
  const shell = await import('./shell/shell.js');
  const account = await import('./shared/account.js');
  const upload = await import('./shared/upload.js');
  const capture = await import('./actividad/capture.js');
  const authForm = await import('./shell/auth-form.js');
  const registered = [authForm.signInScreen, upload.uploadScreen, capture.captureScreen];
  if (screens) {
    const suggestions = await import('./sugerencias/suggestions.js');
    const admin = await import('./admin/admin.js');
    admin.onMatterSaved(suggestions.refreshSuggestions);
    registered.push(
      suggestions.suggestionsScreen,
      admin.adminScreen,
      (await import('./admin/firm-billing.js')).firmBillingScreen,
      (await import('./admin/billing-data.js')).billingDataScreen,
      (await import('./admin/timekeepers.js')).timekeepersScreen,
      (await import('./tiempo/entries.js')).entriesScreen,
      (await import('./tiempo/away.js')).awayScreen,
      (await import('./tiempo/timeline.js')).timelineScreen,
      (await import('./revision/review.js')).reviewScreen,
      (await import('./facturacion/billing-tab.js')).billingScreen,
    );
    const entries = await import('./tiempo/entries.js');
    const reports = await import('./informes/reports.js');
    reports.setDayOpener((day) => {
      entries.showDay(day);
      shell.showTab('tiempo');
    });
    registered.push(reports.reportsScreen);
  }
  for (const screen of registered) account.registerFeature(screen);
  return { bridge, backend, shell, account, upload, capture, authForm };
}

export const $ = (id) => document.getElementById(id);
export const isHidden = (id) => $(id).classList.contains('hidden');

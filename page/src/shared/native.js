// Every call into the native half goes through this module: capture commands,
// native events, deep links and the external opener. The desktop shell injects
// `window.__CORVANTIS_BRIDGE__` before the page's scripts run; rejections carry
// the native half's own text and are passed on unchanged.

function bridge() {
  const value = globalThis.window?.__CORVANTIS_BRIDGE__;
  if (!value) throw 'Native bridge is not available';
  return value;
}

export async function invoke(command, args = {}) {
  return bridge().invoke(command, args);
}

// Resolves to a function that stops listening.
export async function listen(event, handler) {
  return bridge().listen(event, handler);
}

// ---------------------------------------------------------------- capture context

export const beginCaptureContext = () => invoke('begin_capture_context');

export const setCaptureOwner = (ownerId, generation, contextToken) =>
  invoke('set_capture_owner', { ownerId, generation, contextToken });

export const getCaptureStatus = () => invoke('get_capture_status');

// How the desktop shows its foreground window: { road, state } (Linux only; elsewhere the
// command does not exist and the call rejects).
export const getCaptureRoad = () => invoke('get_capture_road');

// ---------------------------------------------------------------- sessions and upload

export const getFocusSessions = () => invoke('get_focus_sessions');
export const getCompletedSessions = () => invoke('get_completed_sessions');
// Dates are YYYY-MM-DD work dates, both ends included.
export const getFocusSessionsBetween = (fromDate, toDate) =>
  invoke('get_focus_sessions_between', { fromDate, toDate });
// The newest work dates with sessions, before `beforeDate` (none: all), newest first.
export const getSessionWorkDates = (beforeDate, limit) =>
  invoke('get_session_work_dates', { beforeDate: beforeDate ?? null, limit });
export const getUnsentSessions = () => invoke('get_unsent_sessions');
export const canSyncSession = (id, ownerId) => invoke('can_sync_session', { id, ownerId });
export const markSessionSynced = (id, ownerId) => invoke('mark_session_synced', { id, ownerId });
export const pauseSync = (ownerId) => invoke('pause_sync', { ownerId });
export const resumeSync = (ownerId) => invoke('resume_sync', { ownerId });

// ---------------------------------------------------------------- applications and onboarding

export const getDetectedApps = () => invoke('get_detected_apps');
export const getIgnoredApps = () => invoke('get_ignored_apps');
export const setAppIgnored = (appName, ignored, ownerId) =>
  invoke('set_app_ignored', { appName, ignored, ownerId });
export const getOnboardingCompleted = () => invoke('get_onboarding_completed');
export const discardAllUnsynced = (ownerId) => invoke('discard_all_unsynced', { ownerId });
export const completeOnboarding = (ownerId) => invoke('complete_onboarding', { ownerId });

// ---------------------------------------------------------------- private windows

export const getPrivateTitles = () => invoke('get_private_titles');
export const setPrivateTitles = (titles, ownerId) =>
  invoke('set_private_titles', { titles, ownerId });
// Starting with the user's session on this machine.
export const getAutostart = () => invoke('get_autostart');
export const setAutostart = (enabled) => invoke('set_autostart', { enabled });

// ---------------------------------------------------------------- away time

export const getAwayPeriods = () => invoke('get_away_periods');
export const dismissAwayPeriod = (id, ownerId) => invoke('dismiss_away_period', { id, ownerId });

// ---------------------------------------------------------------- files

// Asks the user where to save `text` (the system's save dialog, proposing `suggestedName`, a
// plain file name) and writes it there. Resolves to the path written, or null when the user
// cancelled; rejects with the native half's Spanish text when the file cannot be written.
export const saveTextFile = (suggestedName, text) =>
  invoke('save_text_file', { suggestedName, text });

// ---------------------------------------------------------------- events, deep links, opener

export const onFocusChanged = (handler) => listen('focus-changed', () => handler());

export const onDeepLink = (handler) =>
  listen('deep-link://new-url', (event) => handler(event?.payload ?? null));

export const getCurrentDeepLinks = () => invoke('plugin:deep-link|get_current');

export const openUrl = (url) => invoke('plugin:opener|open_url', { url });

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reminderBody } from './reminder.js';
import {
  $,
  OWNER,
  createBackend,
  createBridge,
  loadPage,
  sessionOf,
  settle,
} from '../test-fixture.js';

vi.mock('../shared/backend.js', async () => (await import('../test-fixture.js')).backendModule());

const shown = [];
class FakeNotification {
  static permission = 'granted';
  static requestPermission = vi.fn(async () => FakeNotification.permission);
  constructor(title, options) {
    this.title = title;
    this.body = options?.body;
    shown.push(this);
  }
}

beforeEach(() => {
  shown.length = 0;
  FakeNotification.permission = 'granted';
  globalThis.Notification = FakeNotification;
  localStorage.clear();
  process.env.TZ = 'America/Bogota';
  vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
  vi.setSystemTime(new Date('2026-03-09T16:00:00-05:00'));
});

afterEach(() => {
  vi.useRealTimers();
  delete globalThis.Notification;
});

async function signedIn(answers = {}) {
  const backend = createBackend({
    fetchDayPendingSuggestions: { data: [{ id: 'a' }, { id: 'b' }], error: null },
    fetchDayEntries: {
      data: [
        { status: 'draft', duration_minutes: 60 },
        { status: 'draft', duration_minutes: 35 },
        { status: 'submitted', duration_minutes: 120 },
      ],
      error: null,
    },
    ...answers,
  });
  const page = await loadPage({ bridge: createBridge(), backend });
  const reminder = await import('./reminder.js');
  page.account.registerFeature(reminder.reminderScreen);
  reminder.wireReminder();
  await page.shell.handleAuthSession(sessionOf());
  await vi.advanceTimersByTimeAsync(0);
  return { ...page, reminder };
}

const until = (text) => new Date(text).getTime() - Date.now();

// Clicks reaching a tab button (the frame switches tabs on them).
function tabClicks() {
  const clicks = [];
  for (const tab of document.querySelectorAll('[role="tab"]')) {
    tab.addEventListener('click', () => clicks.push(tab.dataset.tab));
  }
  return clicks;
}

describe('the reminder text', () => {
  it.each([
    [2, 95, '2 sugerencias pendientes · 1h 35m sin enviar'],
    [0, 30, '30m sin enviar'],
    [4, 0, '4 sugerencias pendientes'],
  ])('%i pending, %i draft minutes → %s', (pending, minutes, text) => {
    expect(reminderBody(pending, minutes)).toBe(text);
  });
});

describe('Cierra tu día', () => {
  it('shows at 18:00 local time, once a day, and the click opens the suggestions', async () => {
    const { backend } = await signedIn();
    expect($('recordatorio-hora').value).toBe('18:00');
    await vi.advanceTimersByTimeAsync(until('2026-03-09T17:59:59-05:00'));
    expect(shown).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(shown.map((n) => [n.title, n.body])).toEqual([
      ['Cierra tu día', '2 sugerencias pendientes · 1h 35m sin enviar'],
    ]);
    expect(backend.callsOf('fetchDayPendingSuggestions')).toEqual([[OWNER, '2026-03-09']]);
    const clicks = tabClicks();
    shown[0].onclick();
    expect(clicks).toEqual(['sugerencias']);

    // Not again that day; again the next day at the same time.
    await vi.advanceTimersByTimeAsync(until('2026-03-10T17:59:00-05:00'));
    expect(shown).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(60000);
    expect(shown).toHaveLength(2);
  });

  it('says nothing when the day is closed, and opens Tiempo when only drafts remain', async () => {
    await signedIn({
      fetchDayPendingSuggestions: { data: [], error: null },
      fetchDayEntries: { data: [{ status: 'submitted', duration_minutes: 60 }], error: null },
    });
    await vi.advanceTimersByTimeAsync(until('2026-03-09T18:00:00-05:00'));
    expect(shown).toEqual([]);

    localStorage.clear();
    await signedIn({
      fetchDayPendingSuggestions: { data: [], error: null },
      fetchDayEntries: { data: [{ status: 'draft', duration_minutes: 45 }], error: null },
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(shown.map((n) => n.body)).toEqual(['45m sin enviar']);
    const clicks = tabClicks();
    shown[0].onclick();
    expect(clicks).toEqual(['tiempo']);
  });

  it('follows the chosen time, or none, kept per user', async () => {
    await signedIn();
    const select = $('recordatorio-hora');
    expect(select.options[0].textContent).toBe('No recordar');
    select.value = '17:30';
    select.dispatchEvent(new Event('change'));
    await vi.advanceTimersByTimeAsync(until('2026-03-09T17:30:00-05:00'));
    expect(shown).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem('corvantis.recordatorio.user-1')).time).toBe('17:30');

    select.value = '';
    select.dispatchEvent(new Event('change'));
    await vi.advanceTimersByTimeAsync(until('2026-03-11T20:00:00-05:00'));
    expect(shown).toHaveLength(1);
  });

  it('is cancelled by a change of account and needs the permission', async () => {
    const { shell } = await signedIn();
    await shell.handleAuthSession(null);
    await settle();
    await vi.advanceTimersByTimeAsync(until('2026-03-09T19:00:00-05:00'));
    expect(shown).toEqual([]);

    FakeNotification.permission = 'default';
    FakeNotification.requestPermission.mockResolvedValueOnce('denied');
    localStorage.clear();
    await signedIn();
    await vi.advanceTimersByTimeAsync(0);
    expect(FakeNotification.requestPermission).toHaveBeenCalled();
    expect(shown).toEqual([]);
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { sessionLabel } from '../shared/session-text.js';
import { captureToday, formatElapsed, statusText } from './capture.js';
import {
  $,
  OTHER_OWNER,
  OWNER,
  createBackend,
  createBridge,
  defaultStatus,
  isHidden,
  loadPage,
  sessionOf,
  settle,
} from '../test-fixture.js';

vi.mock('../shared/backend.js', async () => (await import('../test-fixture.js')).backendModule());

const machineZone = process.env.TZ;

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  if (machineZone === undefined) delete process.env.TZ;
  else process.env.TZ = machineZone;
});

describe('formatElapsed', () => {
  const at = (seconds) => new Date(Date.UTC(2026, 2, 9, 14, 0, 0) + seconds * 1000).toISOString();
  it.each([
    [59.4, '59 s'],
    [59.5, '1 min 0 s'],
    [727, '12 min 7 s'],
    [3600, '1 h 0 min'],
    [3900, '1 h 5 min'],
    [-30, '0 s'],
  ])('%s seconds → %s', (seconds, text) => {
    expect(formatElapsed(at(0), at(seconds))).toBe(text);
  });

  it('keeps nanosecond fractions and offsets', () => {
    expect(formatElapsed('2026-03-09T14:00:00.000000001Z', '2026-03-09T14:00:59.500000001Z')).toBe(
      '1 min 0 s',
    );
    expect(formatElapsed('2026-03-09T09:00:00-05:00', '2026-03-09T14:00:42Z')).toBe('42 s');
  });
});

describe('labels and status', () => {
  it.each([
    [{ window_title: ' Demanda.docx ', app_name: 'Word' }, 'Demanda.docx'],
    [{ window_title: 'Word', app_name: 'Word' }, 'Word'],
    [{ window_title: '   ', app_name: 'Word' }, 'Word'],
  ])('sessionLabel %j', (session, label) => {
    expect(sessionLabel(session)).toBe(label);
  });

  it.each([
    [
      'offline while paused',
      defaultStatus({ paused: true }),
      true,
      'Sin conexión · guardado local',
    ],
    [
      'paused before onboarding',
      defaultStatus({ paused: true, onboarding_completed: false }),
      false,
      'Captura en pausa',
    ],
    [
      'idle before onboarding',
      defaultStatus({ idle: true, onboarding_completed: false }),
      false,
      'Configura tu privacidad',
    ],
    ['idle', defaultStatus({ idle: true }), false, 'En pausa por inactividad'],
    ['running', defaultStatus(), false, 'Captura activa'],
  ])('%s', (_name, status, offline, text) => {
    expect(statusText(status, offline)).toBe(text);
  });

  // Without a road every sample reads as inactivity; the tab says why instead.
  it.each([
    ['working road', { road: 'wlroots', state: 'working' }, defaultStatus(), 'Captura activa'],
    ['road not open yet', { road: 'pending', state: 'working' }, defaultStatus(), 'Captura activa'],
    ['shell without the command', null, defaultStatus(), 'Captura activa'],
    [
      'no road, seen as idle',
      { road: 'none', state: 'unavailable' },
      defaultStatus({ idle: true }),
      'Este escritorio no permite a Corvantis ver la ventana activa.',
    ],
    [
      'GNOME without the extension',
      { road: 'gnome', state: 'extension_disabled' },
      defaultStatus({ idle: true }),
      'Para registrar ventanas en GNOME, activa la extensión de Corvantis y vuelve a iniciar sesión.',
    ],
    [
      'no road but paused',
      { road: 'none', state: 'unavailable' },
      defaultStatus({ paused: true }),
      'Captura en pausa',
    ],
  ])('road: %s', (_name, road, status, text) => {
    expect(statusText(status, false, road)).toBe(text);
  });
});

function focusSession(overrides = {}) {
  return {
    id: 'x',
    owner_id: OWNER,
    app_name: 'Word',
    window_title: 'Contrato.docx',
    started_at: '2026-03-09T20:00:00Z',
    ended_at: '2026-03-09T20:10:00Z',
    work_date: '2026-03-09',
    synced: false,
    ...overrides,
  };
}

async function signedIn({ bridge = createBridge(), backend = createBackend(), tab } = {}) {
  const page = await loadPage({ bridge, backend });
  page.capture.wireOnboarding();
  window.addEventListener('onboarding-completado', () => page.capture.checkOnboarding());
  await page.shell.handleAuthSession(sessionOf());
  if (tab) {
    page.shell.showTab(tab);
    await settle();
  }
  return page;
}

const listTexts = () =>
  [...$('sessions-list').children].map((item) =>
    item.classList.contains('activity-row')
      ? `${item.querySelector('strong').textContent} | ${item.querySelector('.activity-meta').textContent} | ${item.querySelector('.activity-duration').textContent}`
      : `[${item.className}] ${item.textContent}`,
  );

describe('refreshActivity', () => {
  it('counts today in America/Bogota whatever the machine zone', async () => {
    process.env.TZ = 'Asia/Tokyo';
    vi.useFakeTimers({ toFake: ['Date'] });
    // 03:00 UTC on the 10th is still the 9th in Bogota (and already the 10th in Tokyo).
    vi.setSystemTime(new Date('2026-03-10T03:00:00Z'));
    expect(captureToday()).toBe('2026-03-09');
    const bridge = createBridge({
      get_focus_sessions: () => [
        focusSession({ started_at: '2026-03-09T20:00:00Z', ended_at: '2026-03-09T20:59:59Z' }),
        focusSession({ started_at: '2026-03-09T21:00:00Z', ended_at: '2026-03-09T20:00:00Z' }),
        focusSession({
          work_date: '2026-03-10',
          started_at: '2026-03-10T01:00:00Z',
          ended_at: '2026-03-10T02:00:00Z',
        }),
      ],
    });
    await signedIn({ bridge });
    expect($('captured-total').textContent).toBe('0 h 59 min');
  });

  it('puts a day header at every change of work date and shows rows as text', async () => {
    const bridge = createBridge({
      get_focus_sessions: () => [
        focusSession({ work_date: '2026-03-09', window_title: '<b>Acta</b>', synced: true }),
        focusSession({ work_date: '2026-03-09', window_title: 'Word' }),
        focusSession({ work_date: '2026-03-08', window_title: '  ' }),
        focusSession({ owner_id: OTHER_OWNER, work_date: '2026-03-07', window_title: 'Ajeno' }),
        focusSession({ work_date: '2026-03-09', window_title: 'Otra vez' }),
      ],
      get_capture_status: () => defaultStatus({ pending: 7 }),
    });
    await signedIn({ bridge, tab: 'actividad' });
    const time = new Date('2026-03-09T20:00:00Z').toLocaleTimeString(undefined, {
      hour: '2-digit',
      minute: '2-digit',
    });
    expect(listTexts()).toEqual([
      '[activity-day] 2026-03-09',
      `<b>Acta</b> | Word · ${time} · Enviada | 10 min 0 s`,
      `Word | Word · ${time} · Guardada en este equipo | 10 min 0 s`,
      '[activity-day] 2026-03-08',
      `Word | Word · ${time} · Guardada en este equipo | 10 min 0 s`,
      '[activity-day] 2026-03-09',
      `Otra vez | Word · ${time} · Guardada en este equipo | 10 min 0 s`,
    ]);
    expect($('sessions-list').querySelector('b')).toBe(null);
    expect($('pending-total').textContent).toBe('7');
  });

  it('shows the empty line, the status and the native error', async () => {
    const bridge = createBridge({
      get_capture_status: () =>
        defaultStatus({ onboarding_completed: false, error: 'Permiso denegado (os error 13)' }),
      get_onboarding_completed: () => false,
    });
    await signedIn({ bridge, tab: 'actividad' });
    expect(listTexts()).toEqual([
      '[activity-empty] Aquí verás la actividad de las aplicaciones que autorices.',
    ]);
    expect($('capture-status').textContent).toBe('Configura tu privacidad');
    expect($('sync-error').textContent).toBe('Permiso denegado (os error 13)');
    expect($('last-sync').textContent).toBe('Tus registros requieren confirmación');
  });

  it('a failed read shows in sync-error and keeps the list', async () => {
    const bridge = createBridge({ get_focus_sessions: () => [focusSession()] });
    const { capture } = await signedIn({ bridge, tab: 'actividad' });
    const before = listTexts();
    expect(before).toHaveLength(2);
    bridge.handlers.get_focus_sessions = () => {
      throw 'El almacén no responde';
    };
    await capture.refreshActivity();
    expect($('sync-error').textContent).toBe('El almacén no responde');
    expect(listTexts()).toEqual(before);
  });

  it('a desktop without a road says so in the status line', async () => {
    const bridge = createBridge({
      get_capture_road: () => ({ road: 'none', state: 'unavailable' }),
      get_capture_status: () => defaultStatus({ idle: true }),
    });
    const { capture } = await signedIn({ bridge });
    await capture.refreshActivity();
    expect($('capture-status').textContent).toBe(
      'Este escritorio no permite a Corvantis ver la ventana activa.',
    );
  });

  it('going offline turns the status at once', async () => {
    const page = await loadPage();
    page.shell.startPage();
    page.backend.notify(sessionOf());
    await settle();
    expect($('capture-status').textContent).toBe('Captura activa');
    vi.spyOn(window.navigator, 'onLine', 'get').mockReturnValue(false);
    window.dispatchEvent(new Event('offline'));
    await settle();
    expect($('capture-status').textContent).toBe('Sin conexión · guardado local');
  });
});

describe('activity list over a long history', () => {
  // `days` work dates back from today, `perDay` sessions each, newest first as
  // the engine gives them; the first of today is in progress.
  function history(days, perDay, owner = OWNER) {
    const out = [];
    const today = new Date(`${captureToday()}T12:00:00Z`);
    for (let d = 0; d < days; d += 1) {
      const date = new Date(today.getTime() - d * 86400000).toISOString().slice(0, 10);
      for (let i = perDay - 1; i >= 0; i -= 1) {
        out.push(
          focusSession({
            id: `${owner.slice(0, 4)}-${date}-${i}`,
            owner_id: owner,
            work_date: date,
            window_title: `Escrito ${date} ${i}`,
            started_at: `${date}T15:0${i}:00Z`,
            ended_at: `${date}T15:0${i}:30Z`,
            synced: d > 0,
          }),
        );
      }
    }
    return out;
  }
  const shownDates = () =>
    [...$('sessions-list').querySelectorAll('.activity-day')].map((item) => item.textContent);
  const moreButton = () => $('sessions-list').querySelector('.activity-more button');

  it('shows the newest dates, loads earlier ones on request, and keeps the figures', async () => {
    const all = history(17, 3);
    const bridge = createBridge({
      get_focus_sessions: () => all,
      get_capture_status: () => defaultStatus({ pending: 3 }),
    });
    const { capture } = await signedIn({ bridge, tab: 'actividad' });
    const dates = [...new Set(all.map((s) => s.work_date))];
    expect(shownDates()).toEqual(dates.slice(0, 7));
    expect(bridge.callsOf('get_focus_sessions_between').at(-1)).toEqual({
      fromDate: dates[6],
      toDate: '9999-12-31',
    });
    expect(bridge.names()).not.toContain('get_focus_sessions');
    expect($('captured-total').textContent).toBe('0 h 1 min');
    expect($('pending-total').textContent).toBe('3');
    expect(moreButton().textContent).toBe('Mostrar días anteriores');

    moreButton().click();
    await settle();
    expect(shownDates()).toEqual(dates.slice(0, 14));
    expect(bridge.callsOf('get_focus_sessions_between').at(-2)).toEqual({
      fromDate: dates[13],
      toDate: dates[7],
    });
    moreButton().click();
    await settle();
    expect(shownDates()).toEqual(dates);
    expect(moreButton()).toBe(null);
    expect($('sessions-list').querySelectorAll('.activity-row')).toHaveLength(all.length);
    // Refreshes read the recent dates again, not the loaded ones.
    await capture.refreshActivity();
    expect(bridge.callsOf('get_focus_sessions_between').at(-1).fromDate).toBe(dates[6]);
    expect(shownDates()).toEqual(dates);
    expect($('captured-total').textContent).toBe('0 h 1 min');
  });

  it('redraws only what changed', async () => {
    const all = history(3, 2);
    const bridge = createBridge({ get_focus_sessions: () => all });
    const { capture } = await signedIn({ bridge, tab: 'actividad' });
    const list = $('sessions-list');
    const rows = [...list.children];
    const changes = [];
    const observer = new MutationObserver((records) => changes.push(...records));
    observer.observe(list, { subtree: true, childList: true, characterData: true });

    await capture.refreshActivity();
    await settle();
    expect(changes).toHaveLength(0);

    all[0] = { ...all[0], ended_at: all[0].ended_at.replace(':30Z', ':59Z') };
    await capture.refreshActivity();
    await settle();
    expect([...list.children]).toEqual(rows);
    expect(list.querySelector('.activity-duration').textContent).toBe('59 s');
    const touched = new Set(
      changes.map((c) => c.target.closest?.('li') ?? c.target.parentElement.closest('li')),
    );
    expect([...touched]).toEqual([rows[1]]);

    all.unshift({ ...all[0], id: 'nueva', started_at: all[0].ended_at, ended_at: all[0].ended_at });
    changes.length = 0;
    await capture.refreshActivity();
    await settle();
    const added = changes.flatMap((c) => [...c.addedNodes]);
    expect(added).toHaveLength(1);
    expect(changes.flatMap((c) => [...c.removedNodes])).toHaveLength(0);
    expect([...list.children].filter((item) => !rows.includes(item))).toEqual(added);
    observer.disconnect();
  });

  it('does no list work while its tab is hidden and catches up when shown', async () => {
    const all = history(3, 2);
    const bridge = createBridge({ get_focus_sessions: () => all });
    const page = await signedIn({ bridge });
    expect(isHidden('actividad-section')).toBe(true);
    expect($('sessions-list').children).toHaveLength(0);
    const today = captureToday();
    for (const call of bridge.callsOf('get_focus_sessions_between')) {
      expect(call).toEqual({ fromDate: today, toDate: today });
    }
    expect(bridge.names()).not.toContain('get_session_work_dates');
    all[0] = { ...all[0], ended_at: all[0].started_at.replace(':01:00Z', ':06:00Z') };
    await page.capture.refreshActivity();
    expect($('captured-total').textContent).toBe('0 h 5 min');
    expect($('sessions-list').children).toHaveLength(0);

    page.shell.showTab('actividad');
    await settle();
    expect(shownDates()).toEqual([...new Set(all.map((s) => s.work_date))]);
  });

  it('starts afresh for the next account', async () => {
    let all = history(10, 1);
    const bridge = createBridge({ get_focus_sessions: () => all });
    const page = await signedIn({ bridge, tab: 'actividad' });
    moreButton().click();
    await settle();
    expect(shownDates()).toHaveLength(10);

    await page.shell.handleAuthSession(null);
    expect($('sessions-list').children).toHaveLength(0);
    all = history(9, 1, OTHER_OWNER);
    bridge.handlers.get_focus_sessions = () => all;
    page.backend.answers.fetchActiveMembership = {
      data: { id: OTHER_OWNER, membership_roles: [] },
    };
    await page.shell.handleAuthSession(sessionOf({ id: 'user-2', email: 'otra@quintosa.co' }));
    page.shell.showTab('actividad');
    await settle();
    expect(shownDates()).toEqual([...new Set(all.map((s) => s.work_date))].slice(0, 7));
    for (const row of $('sessions-list').querySelectorAll('.activity-label')) {
      expect(row.textContent).toMatch(/^Escrito/);
    }
    expect(moreButton()).not.toBe(null);
  });
});

describe('onboarding', () => {
  const notOnboarded = (overrides = {}) =>
    createBridge({
      get_capture_status: () => defaultStatus({ onboarding_completed: false }),
      get_onboarding_completed: () => false,
      get_detected_apps: () => ['Word', 'Chrome'],
      ...overrides,
    });

  it('before onboarding the box shows and the pause button stays hidden', async () => {
    await signedIn({ bridge: notOnboarded() });
    expect(isHidden('onboarding-section')).toBe(false);
    expect(isHidden('apps-config-section')).toBe(true);
    expect(isHidden('pausa-sync-button')).toBe(true);
  });

  it('activating with nothing ticked excludes every app and still completes onboarding', async () => {
    const bridge = notOnboarded();
    await signedIn({ bridge });
    $('onboarding-ver-button').click();
    await settle();
    expect(isHidden('onboarding-revision')).toBe(false);
    expect(isHidden('onboarding-aviso')).toBe(true);
    expect($('onboarding-activar-button').disabled).toBe(false);

    bridge.handlers.get_onboarding_completed = () => true;
    bridge.calls.length = 0;
    $('onboarding-activar-button').click();
    await settle();
    expect(bridge.names().slice(0, 4)).toEqual([
      'discard_all_unsynced',
      'set_app_ignored',
      'set_app_ignored',
      'complete_onboarding',
    ]);
    expect(bridge.callsOf('set_app_ignored')).toEqual([
      { appName: 'Word', ignored: true, ownerId: OWNER },
      { appName: 'Chrome', ignored: true, ownerId: OWNER },
    ]);
    expect(isHidden('onboarding-section')).toBe(true);
    expect(isHidden('apps-config-section')).toBe(false);
    expect(isHidden('pausa-sync-button')).toBe(false);
    expect($('onboarding-activar-button').textContent).toBe('Activar captura');
  });

  it('a ticked app is allowed', async () => {
    const bridge = notOnboarded();
    await signedIn({ bridge });
    $('onboarding-ver-button').click();
    await settle();
    $('onboarding-lista').querySelector('input[data-app="Chrome"]').checked = true;
    $('onboarding-activar-button').click();
    await settle();
    expect(bridge.callsOf('set_app_ignored').map((a) => [a.appName, a.ignored])).toEqual([
      ['Word', true],
      ['Chrome', false],
    ]);
  });

  it('with no detected app shows the empty state; Reintentar asks again', async () => {
    const bridge = notOnboarded({ get_detected_apps: () => [] });
    await signedIn({ bridge });
    $('onboarding-ver-button').click();
    await settle();
    expect(isHidden('onboarding-vacio')).toBe(false);
    expect(isHidden('onboarding-lista')).toBe(true);
    expect($('onboarding-activar-button').disabled).toBe(true);
    bridge.handlers.get_detected_apps = () => ['Word'];
    $('onboarding-reintentar-button').click();
    await settle();
    expect(isHidden('onboarding-vacio')).toBe(true);
    expect($('onboarding-lista').textContent).toBe('Word');
    expect($('onboarding-activar-button').disabled).toBe(false);
  });

  it('a failed step shows in onboarding-error and the button can be pressed again', async () => {
    const bridge = notOnboarded({
      complete_onboarding: () => {
        throw 'No se pudo guardar';
      },
    });
    await signedIn({ bridge });
    $('onboarding-ver-button').click();
    await settle();
    $('onboarding-activar-button').click();
    await settle();
    expect($('onboarding-error').textContent).toBe('No se pudo guardar');
    expect($('onboarding-activar-button').disabled).toBe(false);
    expect($('onboarding-activar-button').textContent).toBe('Activar captura');
  });

  it('sign-out returns the box to its notice', async () => {
    const { shell } = await signedIn({ bridge: notOnboarded() });
    $('onboarding-ver-button').click();
    await settle();
    await shell.handleAuthSession(null);
    expect(isHidden('onboarding-aviso')).toBe(false);
    expect(isHidden('onboarding-revision')).toBe(true);
    expect($('onboarding-lista').children).toHaveLength(0);
  });
});

describe('application checklist', () => {
  const onboarded = (overrides = {}) =>
    createBridge({
      get_detected_apps: () => ['Word', 'Chrome'],
      get_ignored_apps: () => ['Chrome'],
      ...overrides,
    });
  const box = (name) =>
    [...$('apps-config-list').querySelectorAll('label')]
      .find((l) => l.textContent === name)
      .querySelector('input');

  it('ticks allowed apps; unticking excludes with the gate closed meanwhile', async () => {
    const bridge = onboarded();
    const { account } = await signedIn({ bridge });
    expect([box('Word').checked, box('Chrome').checked]).toEqual([true, false]);
    let gateDuringCall;
    bridge.handlers.set_app_ignored = () => {
      gateDuringCall = account.syncController.isCurrent(OWNER);
      return null;
    };
    box('Word').checked = false;
    box('Word').dispatchEvent(new Event('change'));
    await settle();
    expect(bridge.callsOf('set_app_ignored')).toEqual([
      { appName: 'Word', ignored: true, ownerId: OWNER },
    ]);
    expect(gateDuringCall).toBe(false);
    expect(account.syncController.isCurrent(OWNER)).toBe(true);
    expect(box('Word').disabled).toBe(false);
  });

  it('an onboarding check that finds the same list keeps every box and the focus', async () => {
    const bridge = onboarded();
    const { capture } = await signedIn({ bridge });
    const word = box('Word');
    word.focus();
    await capture.checkOnboarding();
    expect(box('Word')).toBe(word);
    expect(document.activeElement).toBe(word);

    // Changed elsewhere: the box follows; a new app joins; the focus stays put.
    bridge.handlers.get_ignored_apps = () => ['Chrome', 'Word'];
    bridge.handlers.get_detected_apps = () => ['Word', 'Chrome', 'Outlook'];
    await capture.checkOnboarding();
    expect(box('Word')).toBe(word);
    expect(word.checked).toBe(false);
    expect(document.activeElement).toBe(word);
    expect([...$('apps-config-list').querySelectorAll('label')].map((l) => l.textContent)).toEqual([
      'Word',
      'Chrome',
      'Outlook',
    ]);
  });

  it('a refused change whose list cannot be read leaves the box unticked', async () => {
    const bridge = onboarded();
    await signedIn({ bridge });
    bridge.handlers.set_app_ignored = () => {
      throw 'No se pudo guardar';
    };
    bridge.handlers.get_ignored_apps = () => {
      throw 'sin lista';
    };
    box('Chrome').checked = true;
    box('Chrome').dispatchEvent(new Event('change'));
    await settle();
    expect(box('Chrome').checked).toBe(false);
    expect($('sync-error').textContent).toBe('No se pudo guardar');
  });

  it('with no detected app writes the hint', async () => {
    await signedIn({ bridge: onboarded({ get_detected_apps: () => [] }) });
    expect($('apps-config-list').textContent).toBe(
      'Abre una aplicación para verla aquí. Las nuevas empiezan excluidas.',
    );
  });
});

// The away notice: what the user did while away, recorded as a time entry in a few clicks.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { todayKey } from '../shared/durations.js';
import {
  $,
  OTHER_OWNER,
  OWNER,
  createBackend,
  createBridge,
  deferred,
  isHidden,
  loadPage,
  sessionOf,
  settle,
} from '../test-fixture.js';

vi.mock('../shared/backend.js', async () => (await import('../test-fixture.js')).backendModule());

afterEach(() => {
  vi.useRealTimers();
});

const A = { id: 'user-a', email: 'a@rivas.co' };
const B = { id: 'user-b', email: 'b@rivas.co' };
const ownerOf = (userId) => (userId === A.id ? OWNER : OTHER_OWNER);

const MATTERS = [
  {
    id: 'm-1',
    code: '2026-001',
    name: 'Fusión Aurora',
    clients: { legal_name: 'Aurora S.A.S.', short_name: 'Aurora' },
  },
  {
    id: 'm-2',
    code: '2026-002',
    name: 'Litigio Bravo',
    clients: { legal_name: 'Bravo Ltda.', short_name: '' },
  },
];

function period(id, startedAt, endedAt, workDate = todayKey()) {
  return { id, owner_id: OWNER, started_at: startedAt, ended_at: endedAt, work_date: workDate };
}
const clock = (iso) =>
  new Date(iso).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });

function backendFor(answers = {}) {
  let user = null;
  const backend = createBackend({
    getCurrentUser: () => ({ data: user, error: null }),
    fetchActiveMembership: (userId) => ({
      data: { id: ownerOf(userId), membership_roles: [{ role: 'member' }] },
      error: null,
    }),
    fetchActiveMembershipId: (userId) => ({ data: { id: ownerOf(userId) }, error: null }),
    fetchActiveMatters: { data: MATTERS, error: null },
    fetchRecentEntries: {
      data: [{ matter_id: 'm-2', created_at: '2026-01-01T00:00:00Z', matters: MATTERS[1] }],
      error: null,
    },
    ...answers,
  });
  backend.signIn = async (who) => {
    user = who;
    backend.notify(sessionOf(who));
    await settle();
  };
  return backend;
}

async function signedIn({ periods = [], bridge, backend = backendFor() } = {}) {
  const b = bridge ?? createBridge({ get_away_periods: () => periods });
  const page = await loadPage({ bridge: b, backend, screens: true });
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  page.shell.startPage();
  await settle();
  await backend.signIn(A);
  await settle();
  return page;
}

const TWO = [
  period('p-2', '2026-03-02T15:05:00Z', '2026-03-02T15:47:00Z'),
  period('p-1', '2026-03-02T13:00:00Z', '2026-03-02T13:10:00Z'),
];

describe('the away notice', () => {
  it('asks about the newest period of today or yesterday and counts the others', async () => {
    const old = period('p-0', '2026-02-01T13:00:00Z', '2026-02-01T14:00:00Z', '2026-02-01');
    await signedIn({ periods: [...TWO, old] });
    expect(isHidden('ausencia-aviso')).toBe(false);
    expect($('ausencia-texto').textContent).toBe(
      `Estuviste fuera 42m (${clock('2026-03-02T15:05:00Z')}\u2013${clock('2026-03-02T15:47:00Z')}). ¿Qué hacías? (y 1 más)`,
    );
  });

  it('stays hidden with no period of today or yesterday', async () => {
    await signedIn({
      periods: [period('p-0', '2026-02-01T13:00:00Z', '2026-02-01T14:00:00Z', '2026-02-01')],
    });
    expect(isHidden('ausencia-aviso')).toBe(true);
  });

  it('records the time as an entry of the period, then dismisses it', async () => {
    let periods = [...TWO];
    const bridge = createBridge({
      get_away_periods: () => periods,
      dismiss_away_period: ({ id }) => {
        periods = periods.filter((p) => p.id !== id);
        return null;
      },
    });
    const { backend } = await signedIn({ bridge });
    $('ausencia-registrar').click();
    await settle();
    expect(isHidden('ausencia-form')).toBe(false);
    expect(document.activeElement).toBe($('ausencia-asunto'));
    const options = [...$('ausencia-asunto').options].map((o) => o.value);
    expect(options).toEqual(['', 'm-2', 'm-1']); // recent matters first
    expect($('ausencia-asunto').querySelector('optgroup').label).toBe('Recientes');
    expect($('ausencia-duracion').value).toBe('42');
    expect($('ausencia-facturable').checked).toBe(true);
    expect($('ausencia-guardar').disabled).toBe(true);

    $('ausencia-form').querySelector('[data-description="Llamada"]').click();
    expect($('ausencia-descripcion').value).toBe('Llamada');
    $('ausencia-descripcion').value = 'Llamada con el cliente';
    $('ausencia-asunto').value = 'm-1';
    $('ausencia-asunto').dispatchEvent(new Event('change'));
    expect($('ausencia-guardar').disabled).toBe(false);
    $('ausencia-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await settle();

    expect(backend.callsOf('saveTimeEntry')).toEqual([
      [
        {
          p_entry_id: null,
          p_matter_id: 'm-1',
          p_work_date: todayKey(),
          p_duration_minutes: 42,
          p_description: 'Llamada con el cliente',
          p_is_billable: true,
          p_started_at: '2026-03-02T15:05:00Z',
          p_ended_at: '2026-03-02T15:47:00Z',
        },
      ],
    ]);
    expect(bridge.callsOf('dismiss_away_period')).toEqual([{ id: 'p-2', ownerId: OWNER }]);
    // The next period is asked about now, with a fresh form.
    expect(isHidden('ausencia-aviso')).toBe(false);
    expect($('ausencia-texto').textContent).toMatch(/^Estuviste fuera 10m/);
    expect(isHidden('ausencia-form')).toBe(true);
  });

  it('keeps the form and its input when the entry cannot be saved', async () => {
    const backend = backendFor({
      saveTimeEntry: {
        data: null,
        error: { message: 'El asunto no existe o no está activo en tu firma.' },
      },
    });
    const { bridge } = await signedIn({ periods: TWO, backend });
    $('ausencia-registrar').click();
    await settle();
    $('ausencia-asunto').value = 'm-1';
    $('ausencia-duracion').value = '45';
    $('ausencia-duracion').dispatchEvent(new Event('input'));
    $('ausencia-descripcion').value = 'Reunión';
    $('ausencia-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await settle();
    expect($('ausencia-error').textContent).toBe(
      'El asunto no existe o no está activo en tu firma.',
    );
    expect(isHidden('ausencia-form')).toBe(false);
    expect([
      $('ausencia-asunto').value,
      $('ausencia-duracion').value,
      $('ausencia-descripcion').value,
    ]).toEqual(['m-1', '45', 'Reunión']);
    expect($('ausencia-guardar').disabled).toBe(false);
    expect(bridge.callsOf('dismiss_away_period')).toEqual([]);
    // The 5-second refresh leaves the open form alone.
    vi.advanceTimersByTime(5000);
    await settle();
    expect($('ausencia-descripcion').value).toBe('Reunión');
  });

  it('"Descartar" dismisses the period; a refusal is shown as the native half words it', async () => {
    let refuse = true;
    const bridge = createBridge({
      get_away_periods: () => (refuse ? TWO : []),
      dismiss_away_period: () => {
        if (refuse) throw 'No se pudo guardar la actividad local: Disco lleno (os error 28)';
        return null;
      },
    });
    await signedIn({ bridge });
    $('ausencia-descartar').click();
    await settle();
    expect($('ausencia-error').textContent).toBe(
      'No se pudo guardar la actividad local: Disco lleno (os error 28)',
    );
    expect(isHidden('ausencia-aviso')).toBe(false);
    refuse = false;
    $('ausencia-descartar').click();
    await settle();
    expect(bridge.callsOf('dismiss_away_period').at(-1)).toEqual({ id: 'p-2', ownerId: OWNER });
    expect(isHidden('ausencia-aviso')).toBe(true);
  });

  it('nothing of one account reaches the next', async () => {
    let answer = () => TWO;
    const bridge = createBridge({ get_away_periods: () => answer() });
    const { backend } = await signedIn({ bridge });
    $('ausencia-registrar').click();
    await settle();
    $('ausencia-descripcion').value = 'Lectura de A';
    // A refresh for A is still waiting when A signs out.
    const late = deferred();
    answer = () => late.promise;
    vi.advanceTimersByTime(5000);
    await settle();

    $('logout-button').click();
    await settle();
    expect(isHidden('ausencia-aviso')).toBe(true);
    expect($('ausencia-descripcion').value).toBe('');
    expect($('ausencia-asunto').options.length).toBe(0);

    answer = () => [];
    await backend.signIn(B);
    late.resolve(TWO);
    await settle();
    expect(isHidden('ausencia-aviso')).toBe(true);
    expect($('ausencia-texto').textContent).toBe('');
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  $,
  OWNER,
  USER,
  createBackend,
  createBridge,
  deferred,
  isHidden,
  loadPage,
  sessionOf,
  settle,
} from '../test-fixture.js';

vi.mock('../shared/backend.js', async () => (await import('../test-fixture.js')).backendModule());
vi.setConfig({ testTimeout: 20000 });

const OTHER_USER = { id: 'user-2', email: 'tomas@quintosa.co' };
const AND = { code: 'AND-001', name: 'Fusión Andinas' };
const TOR = { code: 'TOR-002', name: 'Arbitraje Torres' };

const entry = (work_date, minutes, billable, billed, matters = AND, matter_id = 'm-and') => ({
  work_date,
  matter_id,
  duration_minutes: minutes,
  is_billable: billable,
  billed_minutes: billed,
  matters,
});
const session = (work_date, from, to) => ({
  id: `${work_date}-${from}`,
  owner_id: OWNER,
  app_name: 'Word',
  window_title: 'Contrato.docx',
  started_at: `${work_date}T${from}:00Z`,
  ended_at: `${work_date}T${to}:00Z`,
  work_date,
  synced: true,
});

// The week of Wednesday 4 March 2026: Monday fully recorded, Tuesday captured but recorded
// only in part.
const ENTRIES = [
  entry('2026-03-02', 120, true, 120),
  entry('2026-03-03', 60, true, 66, TOR, 'm-tor'),
  entry('2026-03-03', 30, false, 0),
];
const SESSIONS = [
  session('2026-03-02', '14:00', '16:00'),
  session('2026-03-03', '14:00', '17:00'),
  session('2026-02-27', '14:00', '18:00'), // last week
];

const ok = (data) => ({ data, error: null });
const member = (roles) => ok({ id: OWNER, membership_roles: roles.map((role) => ({ role })) });

async function signedIn({
  roles = ['member'],
  answers = {},
  bridge = createBridge(),
  user = USER,
} = {}) {
  bridge.handlers.get_focus_sessions = () => SESSIONS;
  const backend = createBackend({
    fetchActiveMembership: member(roles),
    fetchPeriodEntries: ok(ENTRIES),
    ...answers,
  });
  const page = await loadPage({ backend, bridge, screens: true });
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
  vi.setSystemTime(new Date(2026, 2, 4, 12, 0));
  page.shell.startPage();
  await settle();
  backend.notify(sessionOf(user));
  await settle(10);
  page.shell.showTab('informes');
  await settle(10);
  return page;
}

const rowsOf = (id) =>
  [...$(id).querySelectorAll('tbody tr')].map((tr) =>
    [...tr.children].map((cell) => cell.textContent),
  );
const chartDays = () => [...$('mi-tiempo-grafico').querySelectorAll('.report-day')];

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe('Mi tiempo', () => {
  it('shows the week captured beside recorded, with the unrecorded time and its first day', async () => {
    const { backend, bridge } = await signedIn();
    expect(backend.callsOf('fetchPeriodEntries')).toEqual([[OWNER, '2026-03-02', '2026-03-08']]);
    // The captured time of the period only, never the whole history.
    expect(bridge.callsOf('get_focus_sessions_between')).toContainEqual({
      fromDate: '2026-03-02',
      toDate: '2026-03-08',
    });
    expect(bridge.names()).not.toContain('get_focus_sessions');
    expect($('mi-tiempo-cifras').textContent).toBe(
      'Capturado 5 h · Registrado 3,5 h · Facturable 3 h · A facturar 3,1 h',
    );
    expect(isHidden('mi-tiempo-sin-registrar')).toBe(false);
    expect($('mi-tiempo-sin-registrar-texto').textContent).toBe('Sin registrar: 1,5 h');
    expect($('mi-tiempo-sin-registrar-dia').textContent).toBe('Ver el martes, 3 de marzo');
    expect(chartDays().map((g) => g.dataset.day)).toHaveLength(7);
    // The text alternative holds the same figures as the chart.
    expect(rowsOf('mi-tiempo-dias').slice(0, 3)).toEqual([
      ['lunes, 2 de marzo', '2', '2', '2', '0', '0'],
      ['martes, 3 de marzo', '3', '1,5', '1', '0,5', '1,5'],
      ['miércoles, 4 de marzo', '0', '0', '0', '0', '0'],
    ]);
    expect(rowsOf('mi-tiempo-asuntos')).toEqual([
      ['AND-001 · Fusión Andinas', '2,5', '2', '71\u00a0%'],
      ['TOR-002 · Arbitraje Torres', '1', '1,1', '29\u00a0%'],
    ]);
    // A member sees no firm report and never asks for it.
    expect(isHidden('informes-firma')).toBe(true);
    expect(backend.callsOf('fetchTimeReport')).toEqual([]);
  });

  it('the unrecorded link opens "Tiempo" on that day with its timeline', async () => {
    const { backend, bridge } = await signedIn();
    $('mi-tiempo-sin-registrar-dia').click();
    await settle(10);
    expect(isHidden('tiempo-section')).toBe(false);
    expect($('tab-tiempo').getAttribute('aria-selected')).toBe('true');
    expect(backend.callsOf('fetchDayEntries').at(-1)).toEqual([OWNER, '2026-03-03']);
    expect(bridge.callsOf('get_focus_sessions_between').at(-1)).toEqual({
      fromDate: '2026-03-03',
      toDate: '2026-03-03',
    });
    expect($('tiempo-fecha').textContent).toBe('martes, 3 de marzo');
  });

  it('another period reads its own dates', async () => {
    const { backend, bridge } = await signedIn({ answers: { fetchPeriodEntries: ok([]) } });
    const period = $('informes-periodo');
    expect([...period.options].map((o) => o.textContent)).toEqual([
      'Esta semana',
      'Semana anterior',
      'Este mes',
      'Mes anterior',
    ]);
    period.value = 'semana-anterior';
    period.dispatchEvent(new Event('change'));
    await settle(10);
    expect(backend.callsOf('fetchPeriodEntries').at(-1)).toEqual([
      OWNER,
      '2026-02-23',
      '2026-03-01',
    ]);
    expect($('mi-tiempo-cifras').textContent).toBe(
      'Capturado 4 h · Registrado 0 h · Facturable 0 h · A facturar 0 h',
    );
    expect($('mi-tiempo-sin-registrar-dia').dataset.day).toBe('2026-02-27');
    expect(isHidden('mi-tiempo-vacio')).toBe(false);
    expect(isHidden('mi-tiempo-asuntos')).toBe(true);
    period.value = 'mes-anterior';
    period.dispatchEvent(new Event('change'));
    await settle(10);
    expect(bridge.callsOf('get_focus_sessions_between').at(-1)).toEqual({
      fromDate: '2026-02-01',
      toDate: '2026-02-28',
    });
    expect(chartDays()).toHaveLength(28);
  });

  it('draws the daily billable target line only when set, and keeps it per user on this machine', async () => {
    const page = await signedIn();
    const target = () => $('mi-tiempo-grafico').querySelector('.report-target');
    expect($('informes-meta').value).toBe('');
    expect(target()).toBeNull();
    expect(isHidden('mi-tiempo-leyenda-meta')).toBe(true);

    $('informes-meta').value = '360';
    $('informes-meta').dispatchEvent(new Event('change'));
    expect(target().getAttribute('data-minutes')).toBe('360');
    // 6 h on a scale to 6 h: the line runs along the top of the plot.
    expect(Number(target().getAttribute('y1'))).toBe(12);
    expect(isHidden('mi-tiempo-leyenda-meta')).toBe(false);

    page.backend.notify(sessionOf(OTHER_USER));
    await settle(10);
    page.shell.showTab('informes');
    await settle(10);
    expect($('informes-meta').value).toBe('');
    expect(target()).toBeNull();

    page.backend.notify(sessionOf(USER));
    await settle(10);
    page.shell.showTab('informes');
    await settle(10);
    expect($('informes-meta').value).toBe('360');
    expect(target()).not.toBeNull();
  });

  it('the chart is one tab stop: arrows move between days, Enter opens the day', async () => {
    const { backend } = await signedIn();
    const days = chartDays();
    expect(days.map((g) => g.getAttribute('tabindex'))).toEqual(['0', ...Array(6).fill('-1')]);
    expect(days[1].getAttribute('aria-label')).toBe(
      'martes, 3 de marzo: capturado 3 h, registrado 1,5 h (facturable 1 h), sin registrar 1,5 h. Abrir en Tiempo',
    );
    const key = (target, name) =>
      target.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true }));
    days[0].focus();
    key(days[0], 'ArrowRight');
    expect(document.activeElement).toBe(days[1]);
    key(days[1], 'End');
    expect(document.activeElement).toBe(days[6]);
    key(days[6], 'ArrowRight');
    expect(document.activeElement).toBe(days[6]);
    key(days[6], 'Home');
    expect(chartDays().filter((g) => g.getAttribute('tabindex') === '0')).toEqual([days[0]]);
    key(days[0], 'Enter');
    await settle(10);
    expect(isHidden('tiempo-section')).toBe(false);
    expect(backend.callsOf('fetchDayEntries').at(-1)).toEqual([OWNER, '2026-03-02']);
  });

  it('a change of account while the report loads draws nothing of the previous account', async () => {
    const slow = deferred();
    const { backend } = await signedIn({
      answers: { fetchPeriodEntries: () => slow.promise },
    });
    expect($('mi-tiempo-cifras').textContent).toBe('');
    backend.answers.fetchPeriodEntries = ok([]);
    backend.notify(sessionOf(OTHER_USER));
    await settle(10);
    slow.resolve(ok(ENTRIES));
    await settle(10);
    expect($('mi-tiempo-cifras').textContent).toBe('');
    expect(rowsOf('mi-tiempo-asuntos')).toEqual([]);
    expect(chartDays()).toEqual([]);
  });

  it('a failed read shows the backend message', async () => {
    await signedIn({
      answers: {
        fetchPeriodEntries: { data: null, error: { message: 'Sin permiso', code: '42501' } },
      },
    });
    expect(isHidden('mi-tiempo-error')).toBe(false);
    expect($('mi-tiempo-error').textContent).toBe('Sin permiso');
  });
});

const REPORT = [
  {
    membership_id: 'mem-marela',
    member_name: 'Marela Quintosa',
    matter_id: 'm-and',
    matter_code: 'AND-001',
    matter_name: 'Fusión Andinas',
    client_id: 'c-and',
    client_name: 'Andinas',
    currency: 'COP',
    minutes_draft: 60,
    minutes_submitted: 30,
    minutes_returned: 0,
    minutes_approved: 0,
    minutes_invoiced: 0,
    billed_minutes: 90,
    amount_at_rates: 375000,
    oldest_draft_date: '2026-02-27',
  },
  {
    membership_id: 'mem-tomas',
    member_name: 'Tomás Vélez',
    matter_id: 'm-and',
    matter_code: 'AND-001',
    matter_name: 'Fusión Andinas',
    client_id: 'c-and',
    client_name: 'Andinas',
    currency: 'COP',
    minutes_draft: 0,
    minutes_submitted: 0,
    minutes_returned: 0,
    minutes_approved: 45,
    minutes_invoiced: 0,
    billed_minutes: 48,
    amount_at_rates: '200000.50',
    oldest_draft_date: null,
  },
];

describe('Informes de la firma', () => {
  it('shows each member by status and each matter with its amount, for administrators', async () => {
    const { backend } = await signedIn({
      roles: ['member', 'firm_admin'],
      answers: { fetchTimeReport: ok(REPORT) },
    });
    expect(isHidden('informes-firma')).toBe(false);
    expect(backend.callsOf('fetchTimeReport')).toEqual([['2026-03-02', '2026-03-08']]);
    expect(rowsOf('informes-personas')).toEqual([
      [
        'Marela Quintosa',
        '1,5',
        '1',
        '0',
        '0,5',
        '0',
        '0',
        'hace 5 días borradores de hace más de 3 días',
      ],
      ['Tomás Vélez', '0,75', '0', '0', '0', '0,75', '0', '—'],
    ]);
    const bars = $('informes-personas-grafico').querySelectorAll('.report-member');
    expect([...bars].map((g) => g.dataset.membership)).toEqual(['mem-marela', 'mem-tomas']);
    expect(rowsOf('informes-asuntos')).toEqual([
      ['Andinas', 'AND-001 · Fusión Andinas', '2,25', '2,3', '575.000,50 COP'],
    ]);
  });

  it('exports each table as CSV through the save dialog; cancelling saves nothing', async () => {
    const bridge = createBridge({ save_text_file: () => '/home/marela/informe.csv' });
    await signedIn({
      roles: ['firm_admin'],
      bridge,
      answers: { fetchTimeReport: ok(REPORT) },
    });
    $('informes-asuntos-csv').click();
    await settle();
    expect(bridge.callsOf('save_text_file')).toEqual([
      {
        suggestedName: 'informe-asuntos-2026-03-02-2026-03-08.csv',
        text:
          '\uFEFFCliente;Código;Asunto;Horas;Horas facturadas;Importe a tarifas actuales;Moneda\r\n' +
          'Andinas;AND-001;Fusión Andinas;2,25;2,3;575000,50;COP\r\n',
      },
    ]);
    expect($('informes-firma-guardado').textContent).toBe('Guardado en /home/marela/informe.csv');

    bridge.handlers.save_text_file = () => null;
    $('informes-personas-csv').click();
    await settle();
    expect(bridge.callsOf('save_text_file')[1].text).toBe(
      '\uFEFFPersona;Registrado (h);Borrador (h);Devuelto (h);Enviado (h);Aprobado (h);Facturado (h);Borrador más antiguo\r\n' +
        'Marela Quintosa;1,5;1;0;0,5;0;0;2026-02-27\r\n' +
        'Tomás Vélez;0,75;0;0;0;0,75;0;\r\n',
    );
    expect(isHidden('informes-firma-guardado')).toBe(true);

    bridge.handlers.save_text_file = () => {
      throw 'No se pudo guardar el archivo: disco lleno';
    };
    $('informes-personas-csv').click();
    await settle();
    expect($('informes-firma-error').textContent).toBe(
      'No se pudo guardar el archivo: disco lleno',
    );
  });
});

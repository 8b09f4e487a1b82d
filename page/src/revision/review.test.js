import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  $,
  OWNER,
  USER,
  createBackend,
  deferred,
  isHidden,
  loadPage,
  sessionOf,
  settle,
} from '../test-fixture.js';
import {
  groupForReview,
  parseBilledDuration,
  periodRange,
  toReviewEntry,
} from './review-groups.js';

vi.mock('../shared/backend.js', async () => (await import('../test-fixture.js')).backendModule());
// Each test starts the whole page; on a busy machine the first import alone takes seconds.
vi.setConfig({ testTimeout: 20000 });

const MARELA = 'mem-marela';
const TOMAS = 'mem-tomas';
const AND = { code: 'AND-001', name: 'Fusión Andinas' };
const NOG = { code: 'NOG-001', name: 'Licencia Torre Nogal' };

function row(id, overrides = {}) {
  return {
    id,
    membership_id: MARELA,
    matter_id: 'm-and',
    work_date: '2026-03-02',
    duration_minutes: 45,
    billed_minutes: 48,
    description: 'Revisión del contrato',
    is_billable: true,
    created_at: `2026-03-02T10:00:0${id.slice(-1)}Z`,
    adjusted_at: null,
    adjustment_reason: null,
    matters: AND,
    firm_memberships: { profiles: { display_name: 'Marela Quintosa', email: 'm@x.co' } },
    ...overrides,
  };
}

const tomas = { firm_memberships: { profiles: { display_name: 'Tomás Vélez', email: 't@x.co' } } };
const ROWS = [
  row('e-3', { work_date: '2026-03-03' }),
  row('e-1', { matter_id: 'm-nog', matters: NOG, duration_minutes: 30, billed_minutes: 30 }),
  row('e-2', { work_date: '2026-03-01', membership_id: TOMAS, ...tomas }),
  row('e-4', { work_date: '2026-03-01' }),
];

const ok = (data) => ({ data, error: null });
const fail = (message) => ({ data: null, error: { message, code: 'P0001', status: 400 } });

async function signedIn({
  roles = ['firm_admin'],
  responsible = [],
  rows = ROWS,
  answers = {},
} = {}) {
  const backend = createBackend({
    fetchActiveMembership: ok({ id: OWNER, membership_roles: roles.map((role) => ({ role })) }),
    fetchResponsibleMatter: ok(responsible),
    fetchReviewEntries: ok(rows),
    countReviewEntries: ok(rows.length),
    ...answers,
  });
  const page = await loadPage({ backend, screens: true });
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  page.shell.startPage();
  await settle();
  backend.notify(sessionOf());
  await settle(10);
  page.shell.showTab('revision');
  await settle(10);
  return page;
}

const groups = () => [...$('revision-list').querySelectorAll('.review-group')];
const entryRow = (id) => $('revision-list').querySelector(`[data-entry-id="${id}"]`);
const select = (id) => {
  const box = entryRow(id).querySelector('[data-role="seleccionar"]');
  box.checked = true;
  box.dispatchEvent(new Event('change'));
};
const type = (element, value) => {
  element.value = value;
  element.dispatchEvent(new Event('input'));
};

afterEach(() => {
  vi.useRealTimers();
});

describe('who sees the tab', () => {
  it.each([
    ['an administrator', ['firm_admin'], [], true],
    ['the responsible of a matter', ['member'], [{ id: 'm-nog' }], true],
    ['a member responsible for nothing', ['member'], [], false],
  ])('%s: shown %s', async (_, roles, responsible, shown) => {
    const { backend } = await signedIn({ roles, responsible });
    expect(isHidden('tab-revision')).toBe(!shown);
    expect(backend.callsOf('fetchReviewEntries').length > 0).toBe(shown);
    if (shown) expect($('tab-revision').textContent).toBe('Revisión (4)');
  });

  it('a member reviews the entries of others only; an administrator their own too', async () => {
    const member = await signedIn({ roles: ['member'], responsible: [{ id: 'm-nog' }] });
    expect(member.backend.callsOf('countReviewEntries')[0][0]).toEqual({
      excludeMembershipId: OWNER,
    });
    const admin = await signedIn();
    expect(admin.backend.callsOf('countReviewEntries')[0][0]).toEqual({
      excludeMembershipId: null,
    });
  });

  it('signing out hides the tab and empties it', async () => {
    await signedIn();
    $('logout-button').click();
    await settle(10);
    expect(isHidden('tab-revision')).toBe(true);
    expect($('tab-revision').textContent).toBe('Revisión');
    expect($('revision-list').children).toHaveLength(0);
  });
});

describe('the list', () => {
  it('groups by matter with totals, then by author and date, oldest first', async () => {
    await signedIn();
    expect(groups().map((g) => g.querySelector('h3').textContent)).toEqual([
      'AND-001 · Fusión Andinas',
      'NOG-001 · Licencia Torre Nogal',
    ]);
    expect(groups()[0].querySelector('[data-role="totales"]').textContent).toBe(
      '2,25 h trabajadas · 2,4 h a facturar',
    );
    const [and] = groups();
    expect([...and.querySelectorAll('.review-author')].map((h) => h.textContent)).toEqual([
      'Marela Quintosa',
      'Tomás Vélez',
    ]);
    expect([...and.querySelectorAll('[data-entry-id]')].map((r) => r.dataset.entryId)).toEqual([
      'e-4',
      'e-3',
      'e-2',
    ]);
    expect(entryRow('e-4').textContent).toContain('se factura 0,8 h');
  });

  it('filters by author and matter in the page, and by period at the backend', async () => {
    const { backend } = await signedIn();
    $('revision-autor').value = TOMAS;
    $('revision-autor').dispatchEvent(new Event('change'));
    expect(
      [...$('revision-list').querySelectorAll('[data-entry-id]')].map((r) => r.dataset.entryId),
    ).toEqual(['e-2']);
    $('revision-autor').value = '';
    $('revision-asunto').value = 'm-nog';
    $('revision-asunto').dispatchEvent(new Event('change'));
    expect(groups()).toHaveLength(1);

    $('revision-periodo').value = 'mes';
    $('revision-periodo').dispatchEvent(new Event('change'));
    await settle();
    const [filter, limit] = backend.callsOf('fetchReviewEntries').at(-1);
    expect(filter).toMatchObject(periodRange('mes'));
    expect(filter.from).toMatch(/-01$/);
    expect(limit).toBe(500);
  });

  it('a failed read shows the backend message in the tab alert', async () => {
    await signedIn({ answers: { fetchReviewEntries: fail('Sin permiso de lectura.') } });
    expect($('revision-error').textContent).toBe('Sin permiso de lectura.');
    expect(isHidden('revision-error')).toBe(false);
  });
});

describe('approving', () => {
  it('asks for a second click, then approves the selected entries and reads again', async () => {
    const answer = deferred();
    const { backend } = await signedIn({ answers: { approveTimeEntries: () => answer.promise } });
    select('e-4');
    select('e-1');
    expect($('revision-seleccion').textContent).toBe('2 seleccionados');
    $('revision-aprobar').click();
    expect($('revision-aprobar').textContent).toBe('¿Seguro?');
    expect(backend.callsOf('approveTimeEntries')).toEqual([]);
    $('revision-aprobar').click();
    expect($('revision-aprobar').textContent).toBe('Aprobando…');
    expect($('revision-aprobar').disabled).toBe(true);
    expect(backend.callsOf('approveTimeEntries')).toEqual([[['e-4', 'e-1']]]);
    const reads = backend.callsOf('fetchReviewEntries').length;
    answer.resolve(ok(2));
    await settle();
    expect($('revision-aprobar').textContent).toBe('Aprobar');
    expect(backend.callsOf('fetchReviewEntries').length).toBe(reads + 1);
  });

  it('"Aprobar todo" approves the entries of that matter only', async () => {
    const { backend } = await signedIn();
    const button = groups()[0].querySelector('[data-role="aprobar-asunto"]');
    button.click();
    button.click();
    await settle();
    expect(backend.callsOf('approveTimeEntries')).toEqual([[['e-4', 'e-3', 'e-2']]]);
  });

  it.each([
    'Solo quien revisa el asunto puede aprobar o devolver sus registros.',
    'El cliente Andinas S.A.S. exige código de tarea UTBMS.',
  ])('a refusal shows the backend message and keeps the selection: %s', async (message) => {
    await signedIn({ answers: { approveTimeEntries: fail(message) } });
    select('e-3');
    $('revision-aprobar').click();
    $('revision-aprobar').click();
    await settle();
    expect($('revision-error').textContent).toBe(message);
    expect(entryRow('e-3').querySelector('[data-role="seleccionar"]').checked).toBe(true);
    expect($('revision-aprobar').disabled).toBe(false);
  });

  it('a filter never approves what it hides', async () => {
    const { backend } = await signedIn();
    select('e-2');
    select('e-4');
    $('revision-autor').value = MARELA;
    $('revision-autor').dispatchEvent(new Event('change'));
    $('revision-aprobar').click();
    $('revision-aprobar').click();
    await settle();
    expect(backend.callsOf('approveTimeEntries')).toEqual([[['e-4']]]);
  });
});

describe('returning', () => {
  it('asks the reason, sends it trimmed, and closes the form', async () => {
    const { backend } = await signedIn();
    select('e-3');
    $('revision-devolver').click();
    expect(isHidden('revision-devolver-form')).toBe(false);
    expect($('revision-devolver-confirmar').disabled).toBe(true);
    type($('revision-motivo'), '   ');
    expect($('revision-devolver-confirmar').disabled).toBe(true);
    type($('revision-motivo'), '  Detalla la reunión  ');
    expect($('revision-devolver-confirmar').disabled).toBe(false);
    $('revision-devolver-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await settle();
    expect(backend.callsOf('returnTimeEntries')).toEqual([[['e-3'], 'Detalla la reunión']]);
    expect(isHidden('revision-devolver-form')).toBe(true);
  });

  it('a refusal keeps the form and its reason, with the backend message', async () => {
    const message = 'Solo se pueden aprobar o devolver registros enviados a revisión.';
    await signedIn({ answers: { returnTimeEntries: fail(message) } });
    select('e-3');
    $('revision-devolver').click();
    type($('revision-motivo'), 'Duplicado');
    $('revision-devolver-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await settle();
    expect($('revision-error').textContent).toBe(message);
    expect(isHidden('revision-devolver-form')).toBe(false);
    expect($('revision-motivo').value).toBe('Duplicado');
    expect($('revision-devolver-confirmar').textContent).toBe('Devolver');
  });
});

describe('adjusting', () => {
  async function openAdjuster(id, answers) {
    const page = await signedIn({ answers });
    entryRow(id).querySelector('[data-role="ajustar"]').click();
    const part = (role) => entryRow(id).querySelector(`[data-role="${role}"]`);
    return { ...page, part };
  }

  it.each([
    ['1:30', 'Revisión del contrato', 90, null],
    ['0', 'Revisión del contrato', 0, null],
    ['48', 'Revisión del contrato y anexos', null, 'Revisión del contrato y anexos'],
  ])(
    'billed %j and narrative %j send only what changed',
    async (billed, narrative, sentBilled, sentText) => {
      const { backend, part } = await openAdjuster('e-4');
      type(part('ajuste-facturar'), billed);
      part('ajuste-descripcion').value = narrative;
      expect(part('ajuste-guardar').disabled).toBe(true); // no reason yet
      type(part('ajuste-motivo'), 'Llamada breve');
      part('ajuste-guardar').click();
      await settle();
      expect(backend.callsOf('adjustTimeEntry')).toEqual([
        [
          {
            p_entry_id: 'e-4',
            p_billed_minutes: sentBilled,
            p_description: sentText,
            p_reason: 'Llamada breve',
          },
        ],
      ]);
    },
  );

  it('a billed figure outside the notation cannot be saved', async () => {
    const { part } = await openAdjuster('e-4');
    type(part('ajuste-motivo'), 'x');
    type(part('ajuste-facturar'), '25h');
    expect(part('ajuste-guardar').disabled).toBe(true);
    expect(part('ajuste-facturar-preview').textContent).toBe(
      'Escribe lo que se factura, p. ej. 1:30, 90 o 0',
    );
  });

  it('a refusal keeps the editor open with the backend message', async () => {
    const message = 'Solo se pueden ajustar registros enviados a revisión.';
    const { part } = await openAdjuster('e-4', { adjustTimeEntry: fail(message) });
    type(part('ajuste-facturar'), '30');
    type(part('ajuste-motivo'), 'Menos');
    part('ajuste-guardar').click();
    await settle();
    expect($('revision-error').textContent).toBe(message);
    expect(part('ajuste-guardar').textContent).toBe('Guardar ajuste');
    expect(part('ajuste-guardar').disabled).toBe(false);
  });
});

describe('UTBMS codes while adjusting', () => {
  const CODES = [
    { code: 'L120', kind: 'task', name_es: 'Análisis y estrategia' },
    { code: 'L210', kind: 'task', name_es: 'Demanda y contestación' },
    { code: 'A104', kind: 'activity', name_es: 'Estudiar y analizar' },
  ];

  async function openAdjuster(id, answers = {}) {
    const rows = ROWS.map((r) => (r.id === 'e-4' ? { ...r, activity_code: 'A104' } : r));
    const page = await signedIn({ rows, answers: { fetchUtbmsCodes: ok(CODES), ...answers } });
    entryRow(id).querySelector('[data-role="ajustar"]').click();
    const part = (role) => entryRow(id).querySelector(`[data-role="${role}"]`);
    return { ...page, part };
  }

  it('shows the codes on the row and sets codes alone without a reason or an adjustment', async () => {
    const { backend, part } = await openAdjuster('e-4');
    expect(backend.callsOf('fetchUtbmsCodes')).toHaveLength(1);
    expect(part('ajuste-actividad').value).toBe('A104 \u00b7 Estudiar y analizar');
    expect(part('ajuste-guardar').disabled).toBe(true);
    type(part('ajuste-tarea'), 'demanda');
    part('ajuste-tarea').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    expect(part('ajuste-guardar').disabled).toBe(false);
    part('ajuste-guardar').click();
    await settle();
    expect(backend.callsOf('setTimeEntryCodes')).toEqual([['e-4', 'L210', 'A104']]);
    expect(backend.callsOf('adjustTimeEntry')).toEqual([]);
  });

  it('an adjustment with codes still needs its reason, and sends the codes first', async () => {
    const { backend, part } = await openAdjuster('e-4');
    type(part('ajuste-tarea'), 'L120');
    type(part('ajuste-facturar'), '30');
    expect(part('ajuste-guardar').disabled).toBe(true);
    type(part('ajuste-motivo'), 'Menos');
    part('ajuste-guardar').click();
    await settle();
    const writes = ['setTimeEntryCodes', 'adjustTimeEntry'];
    expect(backend.calls.map((call) => call.name).filter((n) => writes.includes(n))).toEqual([
      'setTimeEntryCodes',
      'adjustTimeEntry',
    ]);
    expect(backend.callsOf('setTimeEntryCodes')).toEqual([['e-4', 'L120', 'A104']]);
  });

  it('a refused code keeps the editor open and adjusts nothing', async () => {
    const message = 'El código de tarea «L120» no existe.';
    const { backend, part } = await openAdjuster('e-4', { setTimeEntryCodes: fail(message) });
    type(part('ajuste-tarea'), 'L120');
    type(part('ajuste-motivo'), 'Código');
    part('ajuste-guardar').click();
    await settle();
    expect($('revision-error').textContent).toBe(message);
    expect(backend.callsOf('adjustTimeEntry')).toEqual([]);
    expect(part('ajuste-guardar').disabled).toBe(false);
  });

  it('shows the codes an entry carries on its row', async () => {
    const rows = [row('e-1', { task_code: 'L120', activity_code: 'A104' }), row('e-2')];
    await signedIn({ rows });
    expect(entryRow('e-1').querySelector('[data-role="codigos"]').textContent).toBe(
      'L120 \u00b7 A104',
    );
    expect(entryRow('e-2').querySelector('[data-role="codigos"]')).toBeNull();
  });
});

describe('a change of account mid-step', () => {
  it('a late approval answer touches nothing of the next account', async () => {
    const answer = deferred();
    const { backend } = await signedIn({ answers: { approveTimeEntries: () => answer.promise } });
    select('e-4');
    $('revision-aprobar').click();
    $('revision-aprobar').click();
    $('logout-button').click();
    await settle(10);
    backend.answers.fetchActiveMembership = ok({
      id: 'other',
      membership_roles: [{ role: 'firm_admin' }],
    });
    backend.answers.fetchReviewEntries = ok([row('e-9')]);
    backend.answers.countReviewEntries = ok(1);
    backend.notify(sessionOf({ ...USER, id: 'user-2' }));
    await settle(10);
    const reads = backend.callsOf('fetchReviewEntries').length;
    answer.resolve(fail('Fallo tardío.'));
    await settle();
    expect(isHidden('revision-error')).toBe(true);
    expect(backend.callsOf('fetchReviewEntries').length).toBe(reads);
    expect($('revision-aprobar').textContent).toBe('Aprobar');
    expect($('tab-revision').textContent).toBe('Revisión (1)');
  });

  it('an open return form is closed and sends nothing for the next account', async () => {
    const { backend } = await signedIn();
    select('e-3');
    $('revision-devolver').click();
    type($('revision-motivo'), 'Duplicado');
    $('logout-button').click();
    await settle(10);
    expect(isHidden('revision-devolver-form')).toBe(true);
    expect($('revision-motivo').value).toBe('');
    $('revision-devolver-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await settle();
    expect(backend.callsOf('returnTimeEntries')).toEqual([]);
  });
});

describe('review rules', () => {
  it.each([
    ['2026-03-01', { from: '2026-02-23', to: '2026-03-01' }], // a Sunday ends its week
    ['2026-03-02', { from: '2026-03-02', to: '2026-03-08' }],
    ['2025-12-31', { from: '2025-12-29', to: '2026-01-04' }],
  ])('the week of %s', (today, range) => {
    expect(periodRange('semana', today)).toEqual(range);
  });

  it.each([
    ['2024-02-10', { from: '2024-02-01', to: '2024-02-29' }],
    ['2026-12-31', { from: '2026-12-01', to: '2026-12-31' }],
  ])('the month of %s', (today, range) => {
    expect(periodRange('mes', today)).toEqual(range);
    expect(periodRange('todo', today)).toEqual({});
  });

  it.each([
    ['0', 0],
    ['0:00', 0],
    ['0h', 0],
    ['1,5 h', 90],
    ['1440', 1440],
    ['1441', null],
    ['-5', null],
    ['', null],
  ])('the billed figure %j is %j minutes', (text, minutes) => {
    expect(parseBilledDuration(text)).toBe(minutes);
  });

  it('writes the year of a date only when it is not this one', async () => {
    const { dateLabel } = await import('./review.js');
    expect(dateLabel('2026-03-02', '2026-12-17')).not.toMatch(/2026/);
    expect(dateLabel('2025-12-30', '2026-01-02')).toMatch(/2025/);
  });

  it('an author without a name is shown by address; totals add billed minutes of every entry', () => {
    const entries = [
      toReviewEntry(
        row('e-1', { firm_memberships: { profiles: { display_name: null, email: 'a@x.co' } } }),
      ),
      toReviewEntry(row('e-2', { billed_minutes: 0, is_billable: false })),
    ];
    const [group] = groupForReview(entries);
    expect(group.authors.map((a) => a.name)).toEqual(['a@x.co']);
    expect([group.workedMinutes, group.billedMinutes]).toEqual([90, 48]);
  });
});

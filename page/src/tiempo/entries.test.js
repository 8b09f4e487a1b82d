import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shared/backend.js', () => ({
  fetchActiveMatters: vi.fn(),
  fetchRecentEntries: vi.fn(),
  fetchDayEntries: vi.fn(),
  deleteTimeEntry: vi.fn(),
  saveTimeEntry: vi.fn(),
  submitTimeEntries: vi.fn(),
  fetchUtbmsCodes: vi.fn(),
  setTimeEntryCodes: vi.fn(),
}));

const backend = await import('../shared/backend.js');
const { setActiveMembership } = await import('../shared/account.js');
const { getViewedDay, recentMattersFrom, refreshDay, resetViewedDay, wireDayView } = await import(
  './entries.js'
);

const page = readFileSync(join(import.meta.dirname, '..', '..', 'index.html'), 'utf8');
const body = page
  .slice(page.indexOf('<body>') + 6, page.indexOf('</body>'))
  .replace(/<script[\s\S]*?<\/script>/g, '');

const MEMBERSHIP = '11111111-2222-4333-8444-555555555555';
const TODAY = new Date(2026, 2, 1, 10, 0); // 2026-03-01, a Sunday
const ok = (data = null) => ({ data, error: null });
const fail = (message) => ({ data: null, error: { message, code: 'P0001', status: 400 } });

const aurora = {
  code: '2026-001',
  name: 'Fusión Aurora',
  clients: { legal_name: 'Aurora S.A.S.', short_name: 'Aurora' },
};
const bravo = {
  code: '2026-002',
  name: 'Litigio Bravo',
  clients: { legal_name: 'Bravo Ltda.', short_name: '' },
};
const cedro = { code: '2026-003', name: 'Consulta Cedro', clients: null };
const MATTERS = [
  { id: 'm-1', ...aurora },
  { id: 'm-2', ...bravo },
  { id: 'm-3', ...cedro },
];

function entryRow(overrides = {}) {
  return {
    id: 'e-1',
    matter_id: 'm-1',
    duration_minutes: 90,
    description: 'Revisión del contrato',
    is_billable: true,
    status: 'draft',
    started_at: null,
    ended_at: null,
    matters: aurora,
    ...overrides,
  };
}

const CODES = [
  { code: 'L110', kind: 'task', name_es: 'Investigación y desarrollo de los hechos' },
  { code: 'L120', kind: 'task', name_es: 'Análisis y estrategia' },
  { code: 'A104', kind: 'activity', name_es: 'Estudiar y analizar' },
  { code: 'A106', kind: 'activity', name_es: 'Comunicarse (con el cliente)' },
];

const at = (hhmm) => `2026-03-01T${hhmm}:00-05:00`;

async function flush() {
  for (let i = 0; i < 30; i += 1) await Promise.resolve();
}

function deferred() {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

const $ = (id) => document.getElementById(id);
const visible = (id) => !$(id).classList.contains('hidden');
const rows = () => [...$('tiempo-list').children];
const role = (row, name) => row.querySelector(`[data-role="${name}"]`);
const badges = (row) => [...row.querySelectorAll('.badge')].map((b) => b.textContent);

function serve({ matters = MATTERS, recent = [], entries = [] } = {}) {
  backend.fetchActiveMatters.mockResolvedValue(ok(matters));
  backend.fetchRecentEntries.mockResolvedValue(ok(recent));
  backend.fetchDayEntries.mockResolvedValue(ok(entries));
}

async function showDay(data) {
  serve(data);
  await refreshDay();
}

beforeEach(() => {
  vi.useFakeTimers({ now: TODAY, toFake: ['Date', 'setTimeout', 'clearTimeout'] });
  document.body.innerHTML = body;
  vi.clearAllMocks();
  backend.saveTimeEntry.mockResolvedValue(ok());
  backend.submitTimeEntries.mockResolvedValue(ok());
  backend.deleteTimeEntry.mockResolvedValue(ok([{ id: 'e-1' }]));
  backend.fetchUtbmsCodes.mockResolvedValue(ok(CODES));
  backend.setTimeEntryCodes.mockResolvedValue(ok());
  setActiveMembership(MEMBERSHIP);
  resetViewedDay();
  wireDayView();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('refreshing the day', () => {
  it('reads matters, recent entries and the viewed day of the membership at once', async () => {
    const loads = [deferred(), deferred(), deferred()];
    backend.fetchActiveMatters.mockReturnValue(loads[0].promise);
    backend.fetchRecentEntries.mockReturnValue(loads[1].promise);
    backend.fetchDayEntries.mockReturnValue(loads[2].promise);
    const refresh = refreshDay();
    await flush();
    expect(backend.fetchActiveMatters).toHaveBeenCalledTimes(1);
    expect(backend.fetchRecentEntries).toHaveBeenCalledWith(MEMBERSHIP);
    expect(backend.fetchDayEntries).toHaveBeenCalledWith(MEMBERSHIP, '2026-03-01');
    for (const load of loads) load.resolve(ok([]));
    await refresh;
    expect($('tiempo-fecha').textContent).toBe('Hoy');
    expect(visible('tiempo-ir-a-hoy')).toBe(false);
  });

  it('shows an empty day with zero totals and no send button', async () => {
    await showDay({ entries: [] });
    expect(visible('tiempo-sin-registros')).toBe(true);
    expect($('tiempo-total').textContent).toBe('0m');
    expect($('tiempo-total-detalle').textContent).toBe('0m facturable');
    expect(visible('tiempo-enviar-button')).toBe(false);
  });

  it.each([
    ['only billable entries', [entryRow({ duration_minutes: 90 })], '1h 30m', '1h 30m facturable'],
    [
      'a non-billable entry',
      [
        entryRow({ duration_minutes: 90 }),
        entryRow({ id: 'e-2', duration_minutes: 45, is_billable: false }),
      ],
      '2h 15m',
      '1h 30m facturable \u00b7 45m no facturable',
    ],
  ])('totals a day with %s', async (_name, entries, total, detail) => {
    await showDay({ entries });
    expect($('tiempo-total').textContent).toBe(total);
    expect($('tiempo-total-detalle').textContent).toBe(detail);
  });

  it("shows what each billable entry bills and the day's total to bill", async () => {
    await showDay({
      entries: [
        entryRow({ duration_minutes: 85, billed_minutes: 90 }),
        entryRow({ id: 'e-2', duration_minutes: 45, is_billable: false, billed_minutes: 0 }),
        entryRow({ id: 'e-3', duration_minutes: 7, billed_minutes: 15 }),
      ],
    });
    const billed = rows().map((row) => row.querySelector('.entry-billed')?.textContent ?? null);
    expect(billed).toEqual(['se factura 1,5 h', null, 'se factura 0,25 h']);
    expect($('tiempo-total-facturado').textContent).toBe('A facturar: 1,75 h');
  });

  it('shows no billed figure for an entry sent before billing steps existed', async () => {
    await showDay({
      entries: [
        entryRow({ duration_minutes: 85, billed_minutes: 90 }),
        entryRow({ id: 'e-2', status: 'submitted', duration_minutes: 40, billed_minutes: null }),
      ],
    });
    const billed = rows().map((row) => row.querySelector('.entry-billed')?.textContent ?? null);
    expect(billed).toEqual(['se factura 1,5 h', null]);
    expect($('tiempo-total-facturado').textContent).toBe('A facturar: 1,5 h');
  });

  it('shows minutes beside hours that a 5- or 10-minute step cannot give exactly, so rows add up', async () => {
    await showDay({
      entries: [1, 2, 3].map((n) =>
        entryRow({ id: `e-${n}`, duration_minutes: 8, billed_minutes: 10 }),
      ),
    });
    const billed = rows().map((row) => row.querySelector('.entry-billed').textContent);
    expect(billed).toEqual(Array(3).fill('se factura 0,17 h (10 min)'));
    expect($('tiempo-total-facturado').textContent).toBe('A facturar: 0,5 h (30 min)');
  });

  it('keeps what it showed and reports a failed read', async () => {
    await showDay({ entries: [entryRow()] });
    backend.fetchRecentEntries.mockResolvedValue(fail('JWT expired'));
    await refreshDay();
    expect($('tiempo-error').textContent).toBe('JWT expired');
    expect(visible('tiempo-error')).toBe(true);
    expect(rows()).toHaveLength(1);
    // the next good refresh hides the alert again
    serve({ entries: [] });
    await refreshDay();
    expect(visible('tiempo-error')).toBe(false);
  });

  it('drops a result that arrives after the membership changed', async () => {
    await showDay({ entries: [entryRow()] });
    const day = deferred();
    backend.fetchDayEntries.mockReturnValue(day.promise);
    const refresh = refreshDay();
    setActiveMembership(null);
    day.resolve(ok([]));
    await refresh;
    expect(rows()).toHaveLength(1);
  });

  it('hides the form and shows the notice without active matters, while the list still draws', async () => {
    await showDay({ matters: [], entries: [entryRow({ status: 'submitted' })] });
    expect(visible('tiempo-form-wrapper')).toBe(false);
    expect(visible('tiempo-sin-asuntos')).toBe(true);
    expect(rows()).toHaveLength(1);
    expect($('tiempo-total').textContent).toBe('1h 30m');
  });
});

describe('day navigation', () => {
  it('steps back across the first of a month, then returns to today', async () => {
    serve();
    $('tiempo-dia-anterior').click();
    await flush();
    expect(getViewedDay()).toBe('2026-02-28');
    expect(backend.fetchDayEntries).toHaveBeenLastCalledWith(MEMBERSHIP, '2026-02-28');
    expect($('tiempo-fecha').textContent).toBe('sábado, 28 de febrero');
    expect(visible('tiempo-ir-a-hoy')).toBe(true);

    $('tiempo-ir-a-hoy').click();
    await flush();
    expect(getViewedDay()).toBe('2026-03-01');
    expect($('tiempo-fecha').textContent).toBe('Hoy');
    expect(visible('tiempo-ir-a-hoy')).toBe(false);
  });

  it('steps forward from today into tomorrow', async () => {
    serve();
    $('tiempo-dia-siguiente').click();
    await flush();
    expect(getViewedDay()).toBe('2026-03-02');
    expect($('tiempo-fecha').textContent).toBe('lunes, 2 de marzo');
    expect(visible('tiempo-ir-a-hoy')).toBe(true);
  });

  it('draws only the day on display when steps outrun the loads', async () => {
    const slow = deferred();
    backend.fetchActiveMatters.mockResolvedValue(ok(MATTERS));
    backend.fetchRecentEntries.mockResolvedValue(ok([]));
    backend.fetchDayEntries.mockImplementation((_m, day) =>
      day === '2026-02-28' ? slow.promise : Promise.resolve(ok([entryRow({ id: 'feb-27' })])),
    );
    $('tiempo-dia-anterior').click(); // 28 Feb, slow
    $('tiempo-dia-anterior').click(); // 27 Feb, fast
    await flush();
    slow.resolve(ok([entryRow({ id: 'feb-28' })]));
    await flush();
    expect(rows().map((row) => row.dataset.entryId)).toEqual(['feb-27']);
    expect($('tiempo-fecha').textContent).toBe('viernes, 27 de febrero');
  });

  it('goes back to today at sign-out', async () => {
    serve();
    $('tiempo-dia-anterior').click();
    await flush();
    resetViewedDay();
    expect(getViewedDay()).toBe('2026-03-01');
  });
});

describe('the entry form', () => {
  const recentRow = (id, matter, created) => ({
    matter_id: id,
    created_at: created,
    matters: matter,
  });

  it('walks at most 40 entries and keeps the first five distinct matters', () => {
    const m = (n) => ({ code: `C${n}`, name: `N${n}`, clients: null });
    const fill = Array.from({ length: 38 }, () => recentRow('a', m('a'), 'x'));
    const rowsIn = [
      recentRow('a', m('a'), 'x'),
      recentRow('b', null, 'x'), // matter record absent: passed over for good
      ...fill,
      recentRow('late', m('late'), 'x'), // 41st newest
    ];
    expect(recentMattersFrom(rowsIn).map((r) => r.id)).toEqual(['a']);

    const six = ['a', 'b', 'a', 'c', 'd', 'e', 'f'].map((id) => recentRow(id, m(id), 'x'));
    expect(recentMattersFrom(six).map((r) => r.id)).toEqual(['a', 'b', 'c', 'd', 'e']);
  });

  it('offers recent matters once, in "Recientes", and the rest by code', async () => {
    await showDay({ recent: [recentRow('m-3', cedro, 't2'), recentRow('m-1', aurora, 't1')] });
    const select = $('tiempo-asunto');
    const group = select.querySelector('optgroup');
    expect(group.label).toBe('Recientes');
    expect([...group.children].map((o) => o.value)).toEqual(['m-3', 'm-1']);
    expect([...select.options].map((o) => o.value)).toEqual(['', 'm-3', 'm-1', 'm-2']);
    expect(select.options[0].textContent).toBe('Elige un asunto');
    expect(select.options[3].textContent).toBe('2026-002 \u2014 Litigio Bravo (Bravo Ltda.)');
    const chips = [...$('tiempo-recientes').children];
    expect(chips.map((chip) => [chip.dataset.matterId, chip.textContent])).toEqual([
      ['m-3', '2026-003 \u00b7 '],
      ['m-1', '2026-001 \u00b7 Aurora'],
    ]);
  });

  it('enables "Guardar" after a recent button once a valid duration is typed', async () => {
    await showDay({ recent: [recentRow('m-2', bravo, 't')] });
    $('tiempo-duracion').value = '1:30';
    $('tiempo-duracion').dispatchEvent(new Event('input'));
    expect($('tiempo-duracion-preview').textContent).toBe('1h 30m');
    expect($('tiempo-guardar').disabled).toBe(true);
    $('tiempo-recientes').firstElementChild.click();
    expect($('tiempo-asunto').value).toBe('m-2');
    expect($('tiempo-guardar').disabled).toBe(false);
    $('tiempo-duracion').value = '';
    $('tiempo-duracion').dispatchEvent(new Event('input'));
    expect($('tiempo-duracion-preview').textContent).toBe('Escribe la duración, p. ej. 1:30 o 90');
    expect($('tiempo-guardar').disabled).toBe(true);
  });

  it('keeps the chosen matter across a refresh, unless it is no longer offered', async () => {
    await showDay();
    $('tiempo-asunto').value = 'm-2';
    await refreshDay();
    expect($('tiempo-asunto').value).toBe('m-2');
    await showDay({ matters: [MATTERS[0]] });
    expect($('tiempo-asunto').value).toBe('');
  });

  it('records time with no start and no end on the viewed day, then resets and refreshes', async () => {
    await showDay();
    $('tiempo-dia-anterior').click();
    await flush();
    $('tiempo-asunto').value = 'm-1';
    $('tiempo-duracion').value = '1,5 h';
    $('tiempo-descripcion').value = ' Llamada ';
    $('tiempo-facturable').checked = false;
    backend.fetchDayEntries.mockClear();
    $('tiempo-form').dispatchEvent(new Event('submit', { cancelable: true }));
    expect($('tiempo-guardar').textContent).toBe('Guardando…');
    await flush();
    expect(backend.saveTimeEntry).toHaveBeenCalledWith({
      p_entry_id: null,
      p_matter_id: 'm-1',
      p_work_date: '2026-02-28',
      p_duration_minutes: 90,
      p_description: ' Llamada ',
      p_is_billable: false,
      p_started_at: null,
      p_ended_at: null,
    });
    expect($('tiempo-asunto').value).toBe('');
    expect($('tiempo-duracion').value).toBe('');
    expect($('tiempo-facturable').checked).toBe(true);
    expect($('tiempo-guardar').textContent).toBe('Guardar');
    expect(backend.fetchDayEntries).toHaveBeenCalledTimes(1);
  });

  it('keeps the form content and shows the backend message when recording fails', async () => {
    await showDay();
    backend.saveTimeEntry.mockResolvedValue(fail('duration_minutes fuera de rango'));
    $('tiempo-asunto').value = 'm-1';
    $('tiempo-duracion').value = '90';
    $('tiempo-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await flush();
    expect($('tiempo-error').textContent).toBe('duration_minutes fuera de rango');
    expect($('tiempo-duracion').value).toBe('90');
    expect($('tiempo-guardar').disabled).toBe(false);
  });

  it.each([
    ['still loading', () => new Promise(() => {})],
    ['failed', () => Promise.resolve(fail('Sin conexión'))],
  ])('records on the day on screen when the load of the next day is %s', async (_name, nextDay) => {
    await showDay();
    backend.fetchDayEntries.mockImplementation(nextDay);
    $('tiempo-dia-siguiente').click();
    await flush();
    expect($('tiempo-fecha').textContent).toBe('Hoy');
    $('tiempo-asunto').value = 'm-1';
    $('tiempo-duracion').value = '30';
    $('tiempo-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await flush();
    expect(backend.saveTimeEntry.mock.calls[0][0].p_work_date).toBe('2026-03-01');
  });

  it('sends nothing without a matter or a valid duration', async () => {
    await showDay();
    $('tiempo-asunto').value = 'm-1';
    $('tiempo-duracion').value = '1h30';
    $('tiempo-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await flush();
    expect(backend.saveTimeEntry).not.toHaveBeenCalled();
  });
});

describe('the list', () => {
  it.each([
    ['draft', [], true],
    ['submitted', ['Enviado'], false],
    ['returned', ['Devuelto'], true],
    ['approved', ['Aprobado'], false],
    ['invoiced', ['Facturado'], false],
    ['archived', ['archived'], false],
  ])('a %s entry shows %j and editing buttons: %s', async (status, expected, editable) => {
    await showDay({ entries: [entryRow({ status })] });
    const [row] = rows();
    expect(badges(row)).toEqual(expected);
    expect(role(row, 'editar') !== null).toBe(editable);
    expect(role(row, 'borrar') !== null).toBe(editable);
  });

  it.each([
    [
      'a returned entry',
      { status: 'returned', return_reason: 'Detalla <la> reunión' },
      ['Devuelto: Detalla <la> reunión'],
    ],
    ['a resent entry keeps no return note', { status: 'submitted', return_reason: 'Antes' }, []],
    [
      'an adjusted entry',
      {
        status: 'submitted',
        billed_minutes: 60,
        adjusted_at: '2026-03-01T15:00:00Z',
        adjustment_reason: 'Incluye preparación',
        adjusted_by: { display_name: 'Amparo Rivas', email: 'a@x.co' },
      },
      ['Ajustado por Amparo Rivas: se factura 1 h (Incluye preparación)'],
    ],
    [
      'a returned and adjusted one, by a reviewer without a name',
      {
        status: 'returned',
        return_reason: 'Revisa',
        billed_minutes: 0,
        adjusted_at: '2026-03-01T15:00:00Z',
        adjustment_reason: 'Sin cargo',
        adjusted_by: { display_name: null, email: 'socia@x.co' },
      },
      ['Devuelto: Revisa', 'Ajustado por socia@x.co: se factura 0 h (Sin cargo)'],
    ],
  ])("%s shows review's notes to its author", async (_, overrides, notes) => {
    await showDay({ entries: [entryRow({ billed_minutes: 90, ...overrides })] });
    const [row] = rows();
    expect(
      [...row.querySelectorAll('[data-role="review-note"]')].map((p) => p.textContent),
    ).toEqual(notes);
  });

  it('adds the billed figure the backend holds, adjusted or not, into the day total', async () => {
    await showDay({
      entries: [
        entryRow({
          id: 'e-1',
          duration_minutes: 45,
          billed_minutes: 30,
          adjusted_at: '2026-03-01T15:00:00Z',
        }),
        entryRow({ id: 'e-2', duration_minutes: 45, billed_minutes: 48 }),
      ],
    });
    expect($('tiempo-total-facturado').textContent).toBe('A facturar: 1,3 h');
  });

  it('shows the duration, matter, non-billable mark and description as text', async () => {
    await showDay({
      entries: [
        entryRow({
          description: '<script>alert(1)</script> & "co"',
          is_billable: false,
          matters: { ...bravo, code: '<b>B</b>' },
        }),
        entryRow({ id: 'e-2', description: '', matters: null }),
      ],
    });
    const [first, second] = rows();
    expect(first.querySelector('.entry-duration').textContent).toBe('1h 30m');
    expect(first.querySelector('.entry-matter').textContent).toBe('<b>B</b> \u00b7 Bravo Ltda.');
    expect(first.querySelector('.entry-description').textContent).toBe(
      '<script>alert(1)</script> & "co"',
    );
    expect(first.querySelector('script, b')).toBeNull();
    expect(badges(first)).toEqual(['No facturable']);
    expect(second.querySelector('.entry-matter').textContent).toBe(' \u00b7 ');
    expect(second.querySelector('.entry-description')).toBeNull();
  });

  it('marks overlapping confirmed entries, never manual or merely touching ones', async () => {
    await showDay({
      entries: [
        entryRow({ id: 'A', started_at: at('09:00'), ended_at: at('10:00') }),
        entryRow({ id: 'B', started_at: at('09:30'), ended_at: at('09:45') }),
        entryRow({ id: 'C', started_at: at('10:00'), ended_at: at('11:00') }),
        entryRow({ id: 'M' }),
      ],
    });
    const marked = rows()
      .filter((row) => badges(row).includes('Se solapa con otro registro'))
      .map((row) => row.dataset.entryId);
    expect(marked).toEqual(['A', 'B']);
  });

  it('sends the editable entries of the last redraw for review, in list order', async () => {
    await showDay({
      entries: [
        entryRow({ id: 'd1' }),
        entryRow({ id: 's1', status: 'submitted' }),
        entryRow({ id: 'r1', status: 'returned' }),
      ],
    });
    const send = $('tiempo-enviar-button');
    expect(visible('tiempo-enviar-button')).toBe(true);
    expect(send.textContent).toBe('Enviar a revisión (2)');
    serve({
      entries: [
        entryRow({ id: 'd1', status: 'submitted' }),
        entryRow({ id: 'r1', status: 'submitted' }),
      ],
    });
    send.click();
    expect(send.disabled).toBe(true);
    await flush();
    expect(backend.submitTimeEntries).toHaveBeenCalledTimes(1);
    expect(backend.submitTimeEntries).toHaveBeenCalledWith(['d1', 'r1']);
    expect(send.disabled).toBe(false);
    expect(visible('tiempo-enviar-button')).toBe(false);
    expect(rows().map((row) => badges(row))).toEqual([['Enviado'], ['Enviado']]);
  });

  it('shows a failed submission in the tab alert and keeps the list', async () => {
    await showDay({ entries: [entryRow()] });
    backend.submitTimeEntries.mockResolvedValue(fail('Ya fue enviado'));
    $('tiempo-enviar-button').click();
    await flush();
    expect($('tiempo-error').textContent).toBe('Ya fue enviado');
    expect(rows()).toHaveLength(1);
  });
});

describe('deleting an entry', () => {
  it('asks for a second click within 4 seconds', async () => {
    await showDay({ entries: [entryRow()] });
    const button = role(rows()[0], 'borrar');
    button.click();
    expect(button.textContent).toBe('¿Seguro?');
    vi.advanceTimersByTime(4000);
    expect(button.textContent).toBe('Borrar');
    expect(backend.deleteTimeEntry).not.toHaveBeenCalled();

    button.click();
    vi.advanceTimersByTime(3999);
    serve({ entries: [] });
    button.click();
    expect(button.textContent).toBe('Borrando…');
    expect(role(rows()[0], 'editar').disabled).toBe(true);
    await flush();
    expect(backend.deleteTimeEntry).toHaveBeenCalledWith('e-1');
    expect(rows()).toHaveLength(0);
  });

  it.each([
    ['the backend refuses', fail('permission denied'), 'permission denied'],
    ['no row was deleted', ok([]), 'Solo se puede borrar un registro en borrador.'],
  ])('keeps the row with a message when %s', async (_name, answer, message) => {
    await showDay({ entries: [entryRow({ status: 'returned' })] });
    backend.deleteTimeEntry.mockResolvedValue(answer);
    const [row] = rows();
    role(row, 'borrar').click();
    role(row, 'borrar').click();
    await flush();
    expect(role(row, 'error').textContent).toBe(message);
    expect(role(row, 'error').classList.contains('hidden')).toBe(false);
    expect(role(row, 'borrar').textContent).toBe('Borrar');
    expect(role(row, 'borrar').disabled).toBe(false);
    expect(role(row, 'editar').disabled).toBe(false);
    // disarmed: one more click only arms again
    role(row, 'borrar').click();
    expect(backend.deleteTimeEntry).toHaveBeenCalledTimes(1);
  });
});

describe('editing an entry', () => {
  const confirmed = () =>
    entryRow({
      id: 'c1',
      matter_id: 'm-2',
      matters: bravo,
      duration_minutes: 45,
      started_at: at('09:00'),
      ended_at: at('09:45'),
    });

  it('opens prefilled, validates, and saves keeping the loaded start and end', async () => {
    await showDay({ entries: [confirmed()] });
    const [row] = rows();
    role(row, 'editar').click();
    const select = role(row, 'edit-asunto');
    expect([...select.options].map((o) => o.value)).toEqual(['m-1', 'm-2', 'm-3']);
    expect(select.value).toBe('m-2');
    expect(role(row, 'edit-duracion').value).toBe('45');
    expect(role(row, 'edit-descripcion').value).toBe('Revisión del contrato');
    expect(role(row, 'edit-facturable').checked).toBe(true);
    expect(role(row, 'edit-duracion-preview').textContent).toBe('45m');

    role(row, 'edit-duracion').value = '1441';
    role(row, 'edit-duracion').dispatchEvent(new Event('input'));
    expect(role(row, 'edit-duracion-preview').textContent).toBe('Duración no válida');
    expect(role(row, 'edit-guardar').disabled).toBe(true);

    role(row, 'edit-duracion').value = '2h';
    role(row, 'edit-duracion').dispatchEvent(new Event('input'));
    select.value = 'm-3';
    select.dispatchEvent(new Event('change'));
    role(row, 'edit-guardar').click();
    expect(role(row, 'edit-guardar').textContent).toBe('Guardando…');
    expect(role(row, 'edit-cancelar').disabled).toBe(true);
    await flush();
    expect(backend.saveTimeEntry).toHaveBeenCalledWith({
      p_entry_id: 'c1',
      p_matter_id: 'm-3',
      p_work_date: '2026-03-01',
      p_duration_minutes: 120,
      p_description: 'Revisión del contrato',
      p_is_billable: true,
      p_started_at: at('09:00'),
      p_ended_at: at('09:45'),
    });
  });

  it('"Cancelar" draws the row again as loaded, overlap mark included, without asking the backend', async () => {
    await showDay({
      entries: [confirmed(), entryRow({ id: 'o', started_at: at('09:30'), ended_at: at('10:00') })],
    });
    const [row] = rows();
    role(row, 'editar').click();
    role(row, 'edit-duracion').value = '5';
    role(row, 'edit-cancelar').click();
    expect(row.querySelector('.entry-duration').textContent).toBe('45m');
    expect(badges(row)).toEqual(['Se solapa con otro registro']);
    expect(backend.saveTimeEntry).not.toHaveBeenCalled();
    // the redrawn row works again
    role(row, 'editar').click();
    expect(role(row, 'edit-asunto')).not.toBeNull();
  });

  it('shows a failed save in the row and gives the buttons back', async () => {
    await showDay({ entries: [confirmed()] });
    backend.saveTimeEntry.mockResolvedValue(fail('Solo se pueden cambiar borradores'));
    const [row] = rows();
    role(row, 'editar').click();
    role(row, 'edit-guardar').click();
    await flush();
    expect(role(row, 'error').textContent).toBe('Solo se pueden cambiar borradores');
    expect(role(row, 'edit-guardar').disabled).toBe(false);
    expect(role(row, 'edit-cancelar').disabled).toBe(false);
    expect(role(row, 'edit-guardar').textContent).toBe('Guardar');
  });

  it('offers an entry its own matter when that matter is no longer active', async () => {
    await showDay({
      entries: [
        entryRow({
          matter_id: 'm-old',
          matters: { code: 'OLD', name: 'Archivado', clients: null },
        }),
      ],
    });
    const [row] = rows();
    role(row, 'editar').click();
    expect(role(row, 'edit-asunto').value).toBe('m-old');
    role(row, 'edit-guardar').click();
    await flush();
    expect(backend.saveTimeEntry.mock.calls[0][0].p_matter_id).toBe('m-old');
  });

  it('saves on the day the entry was listed under, even after a step started', async () => {
    await showDay({ entries: [confirmed()] });
    const [row] = rows();
    role(row, 'editar').click();
    backend.fetchDayEntries.mockReturnValue(new Promise(() => {}));
    $('tiempo-dia-siguiente').click();
    role(row, 'edit-guardar').click();
    await flush();
    expect(backend.saveTimeEntry.mock.calls[0][0].p_work_date).toBe('2026-03-01');
  });
});

describe('UTBMS codes on an entry', () => {
  const typeInto = (input, text) => {
    input.value = text;
    input.dispatchEvent(new Event('input'));
  };
  const key = (input, name) =>
    input.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true }));
  const options = (input) =>
    [...document.getElementById(input.getAttribute('aria-controls')).children].map(
      (item) => item.dataset.code,
    );

  it.each([
    ['both codes', { task_code: 'L120', activity_code: 'A104' }, 'L120 \u00b7 A104'],
    ['only a task code', { task_code: 'L110' }, 'L110'],
    ['only an activity code', { activity_code: 'A106' }, 'A106'],
    ['no code', {}, null],
  ])('shows %s on the row', async (_name, codes, shown) => {
    await showDay({ entries: [entryRow(codes)] });
    expect(role(rows()[0], 'codigos')?.textContent ?? null).toBe(shown);
  });

  it.each(['submitted', 'approved', 'invoiced'])(
    'offers no way to change the codes of a %s entry',
    async (status) => {
      await showDay({ entries: [entryRow({ status, task_code: 'L120' })] });
      const [row] = rows();
      expect(role(row, 'codigos').textContent).toBe('L120');
      expect(role(row, 'editar')).toBeNull();
      expect(row.querySelector('[role="combobox"]')).toBeNull();
    },
  );

  it('searches by code and by name, picks by keyboard without saving, and saves the codes after the entry', async () => {
    await showDay({ entries: [entryRow({ task_code: 'L110' })] });
    const [row] = rows();
    role(row, 'editar').click();
    const task = role(row, 'edit-tarea');
    const activity = role(row, 'edit-actividad');
    expect(task.closest('label').textContent.trim()).toMatch(/^Código de tarea/);
    expect(activity.closest('label').textContent.trim()).toMatch(/^Código de actividad/);
    expect(task.value).toBe('L110 \u00b7 Investigación y desarrollo de los hechos');
    expect(activity.value).toBe('');

    typeInto(task, 'estrategia');
    expect(options(task)).toEqual(['L120']);
    typeInto(activity, 'a10');
    expect(options(activity)).toEqual(['A104', 'A106']);
    typeInto(activity, 'cliente');
    expect(options(activity)).toEqual(['A106']);

    key(task, 'Enter');
    key(activity, 'Enter');
    expect(task.value).toBe('L120 \u00b7 Análisis y estrategia');
    expect(activity.value).toBe('A106 \u00b7 Comunicarse (con el cliente)');
    expect(backend.saveTimeEntry).not.toHaveBeenCalled();

    // The row shows what was saved while the list is read again.
    backend.fetchDayEntries.mockReturnValue(new Promise(() => {}));
    role(row, 'edit-guardar').click();
    await flush();
    expect(backend.saveTimeEntry).toHaveBeenCalledTimes(1);
    expect(backend.setTimeEntryCodes).toHaveBeenCalledWith('e-1', 'L120', 'A106');
    expect(backend.saveTimeEntry.mock.invocationCallOrder[0]).toBeLessThan(
      backend.setTimeEntryCodes.mock.invocationCallOrder[0],
    );
    expect(role(rows()[0], 'codigos').textContent).toBe('L120 \u00b7 A106');
  });

  it.each([
    ['left as they were', (_task) => {}, null],
    ['the task code cleared', (task) => typeInto(task, ''), ['e-1', '', 'A104']],
    ['a code typed exactly', (task) => typeInto(task, 'l120'), ['e-1', 'L120', 'A104']],
  ])('with %s, sends what changed', async (_name, change, sent) => {
    await showDay({ entries: [entryRow({ task_code: 'L110', activity_code: 'A104' })] });
    const [row] = rows();
    role(row, 'editar').click();
    change(role(row, 'edit-tarea'));
    role(row, 'edit-guardar').click();
    await flush();
    expect(backend.saveTimeEntry).toHaveBeenCalledTimes(1);
    if (sent) expect(backend.setTimeEntryCodes).toHaveBeenCalledWith(...sent);
    else expect(backend.setTimeEntryCodes).not.toHaveBeenCalled();
  });

  it('keeps "Guardar" off while a code field names no code', async () => {
    await showDay({ entries: [entryRow()] });
    const [row] = rows();
    role(row, 'editar').click();
    typeInto(role(row, 'edit-tarea'), 'Z999');
    expect(role(row, 'edit-guardar').disabled).toBe(true);
    expect(role(row, 'edit-tarea-ayuda').textContent).toBe(
      'Elige un código de la lista o deja el campo vacío.',
    );
    typeInto(role(row, 'edit-tarea'), 'L120');
    expect(role(row, 'edit-guardar').disabled).toBe(false);
    expect(role(row, 'edit-tarea-ayuda').textContent).toBe('');
  });

  it("shows the backend's refusal of the codes in the row and lets the user try again", async () => {
    await showDay({ entries: [entryRow()] });
    backend.setTimeEntryCodes.mockResolvedValueOnce(
      fail('Los códigos de este registro ya no se pueden cambiar.'),
    );
    const [row] = rows();
    role(row, 'editar').click();
    typeInto(role(row, 'edit-tarea'), 'L120');
    role(row, 'edit-guardar').click();
    await flush();
    expect(role(row, 'error').textContent).toBe(
      'Los códigos de este registro ya no se pueden cambiar.',
    );
    expect(role(row, 'edit-guardar').disabled).toBe(false);
    backend.fetchDayEntries.mockReturnValue(new Promise(() => {}));
    role(row, 'edit-guardar').click();
    await flush();
    expect(backend.setTimeEntryCodes).toHaveBeenCalledTimes(2);
    expect(role(rows()[0], 'codigos').textContent).toBe('L120');
  });

  it('reads the codes once per account, and keeps codes as they are when they cannot be read', async () => {
    await showDay({ entries: [entryRow({ task_code: 'L120' })] });
    await refreshDay();
    expect(backend.fetchUtbmsCodes).toHaveBeenCalledTimes(1);

    setActiveMembership('another-membership');
    backend.fetchUtbmsCodes.mockResolvedValue(fail('Sin conexión con el servidor.'));
    await refreshDay();
    expect(backend.fetchUtbmsCodes).toHaveBeenCalledTimes(2);
    const [row] = rows();
    expect(visible('tiempo-error')).toBe(false);
    role(row, 'editar').click();
    expect(role(row, 'edit-tarea').disabled).toBe(true);
    expect(role(row, 'edit-tarea').value).toBe('L120');
    expect(role(row, 'edit-tarea-ayuda').textContent).toBe(
      'No se pudieron cargar los códigos UTBMS.',
    );
    role(row, 'edit-guardar').click();
    await flush();
    expect(backend.saveTimeEntry).toHaveBeenCalledTimes(1);
    expect(backend.setTimeEntryCodes).not.toHaveBeenCalled();
  });
});

describe('nothing the user did is lost or repeated', () => {
  const typeInto = (element, value) => {
    element.value = value;
    element.dispatchEvent(new Event('input'));
  };
  const fillForm = (matter = 'm-1', duration = '30') => {
    $('tiempo-asunto').value = matter;
    $('tiempo-asunto').dispatchEvent(new Event('change'));
    typeInto($('tiempo-duracion'), duration);
  };
  const submitForm = () =>
    $('tiempo-form').dispatchEvent(new Event('submit', { cancelable: true }));

  it('a failed day step puts the day back, so the next step goes one day from it', async () => {
    await showDay({ entries: [] });
    backend.fetchDayEntries.mockResolvedValue(fail('sin conexión'));
    $('tiempo-dia-siguiente').click();
    await flush();
    expect(getViewedDay()).toBe('2026-03-01');
    expect($('tiempo-fecha').textContent).toBe('Hoy');
    backend.fetchDayEntries.mockResolvedValue(ok([]));
    $('tiempo-dia-siguiente').click();
    await flush();
    expect(backend.fetchDayEntries).toHaveBeenLastCalledWith(MEMBERSHIP, '2026-03-02');
  });

  it("the next account's first save goes through while the previous account's is in flight", async () => {
    const { resetDayView } = await import('./entries.js');
    await showDay({ entries: [] });
    const pending = deferred();
    backend.saveTimeEntry.mockReturnValueOnce(pending.promise);
    fillForm();
    submitForm();
    await flush();

    setActiveMembership('99999999-2222-4333-8444-555555555555');
    resetDayView();
    await showDay({ entries: [] });
    backend.saveTimeEntry.mockReturnValueOnce(new Promise(() => {}));
    fillForm('m-2', '45');
    submitForm();
    await flush();
    expect(backend.saveTimeEntry).toHaveBeenCalledTimes(2);
    expect(backend.saveTimeEntry.mock.calls[1][0].p_matter_id).toBe('m-2');
    pending.resolve(ok());
    await flush();
    // The late answer of the first account leaves the second one's save as it is.
    expect($('tiempo-guardar').textContent).toBe('Guardando…');
    expect($('tiempo-guardar').disabled).toBe(true);
  });

  it.each([
    ['showing the tab again', () => refreshDay()],
    [
      'a save on another row',
      () => role(rows()[1], 'borrar').click() || role(rows()[1], 'borrar').click(),
    ],
  ])('an open editor keeps its typing through %s', async (_name, redraw) => {
    const entries = [entryRow(), entryRow({ id: 'e-2' })];
    await showDay({ entries });
    role(rows()[0], 'editar').click();
    typeInto(role(rows()[0], 'edit-descripcion'), 'Llamada con el cliente');
    serve({ entries });
    await redraw();
    await flush();
    const [row] = rows();
    expect(role(row, 'edit-descripcion')?.value).toBe('Llamada con el cliente');
  });

  it('a day step with an editor open asks first and stays on the day', async () => {
    await showDay({ entries: [entryRow()] });
    role(rows()[0], 'editar').click();
    typeInto(role(rows()[0], 'edit-descripcion'), 'Llamada');
    $('tiempo-dia-siguiente').click();
    await flush();
    expect(getViewedDay()).toBe('2026-03-01');
    expect(role(rows()[0], 'edit-descripcion').value).toBe('Llamada');
    expect($('tiempo-error').textContent).toBe(
      'Tienes un registro en edición. Guárdalo o cancélalo antes de cambiar de día.',
    );
  });

  it.each([
    [
      'a delete',
      'Borrado, pero no se pudo actualizar la lista.',
      async () => {
        role(rows()[0], 'borrar').click();
        role(rows()[0], 'borrar').click();
      },
    ],
    [
      'an edit',
      'Guardado, pero no se pudo actualizar la lista.',
      async () => {
        role(rows()[0], 'editar').click();
        role(rows()[0], 'edit-guardar').click();
      },
    ],
    [
      'a new entry',
      'Guardado, pero no se pudo actualizar la lista.',
      async () => {
        fillForm();
        submitForm();
      },
    ],
  ])(
    '%s that worked, then a failed refresh: live controls and the reason',
    async (_name, text, act) => {
      await showDay({ entries: [entryRow()] });
      backend.fetchDayEntries.mockResolvedValue(fail('sin conexión'));
      await act();
      await flush();
      expect($('tiempo-error').textContent).toBe(text);
      for (const button of document.querySelectorAll('#tiempo-section button')) {
        expect([button.textContent, button.disabled]).not.toEqual([
          expect.stringMatching(/…$/),
          true,
        ]);
      }
    },
  );

  it('the double-click that arms "Borrar" does not also confirm it', async () => {
    await showDay({ entries: [entryRow()] });
    const button = role(rows()[0], 'borrar');
    button.dispatchEvent(new MouseEvent('click', { detail: 1, bubbles: true }));
    button.dispatchEvent(new MouseEvent('click', { detail: 2, bubbles: true }));
    await flush();
    expect(backend.deleteTimeEntry).not.toHaveBeenCalled();
    expect(button.textContent).toBe('¿Seguro?');
    button.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(button.textContent).toBe('Borrar');
  });
});

describe('the list by keyboard and screen reader', () => {
  const press = (element, key) =>
    element.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));

  beforeEach(() => {
    for (const id of ['app-section', 'tiempo-section']) $(id).classList.remove('hidden');
  });

  it('names each row in its buttons; Escape closes the editor back onto "Editar"', async () => {
    await showDay({ entries: [entryRow()] });
    const [row] = rows();
    expect(role(row, 'editar').getAttribute('aria-label')).toBe(
      'Editar: 1h 30m, 2026-001 · Aurora',
    );
    expect(role(row, 'borrar').getAttribute('aria-label')).toBe(
      'Borrar: 1h 30m, 2026-001 · Aurora',
    );
    role(row, 'editar').click();
    expect(row.contains(document.activeElement)).toBe(true);
    press(role(row, 'edit-descripcion'), 'Escape');
    expect(row.classList.contains('editing')).toBe(false);
    expect(document.activeElement).toBe(role(row, 'editar'));
  });

  it('Enter in the editor saves it; the focus lands on the row\'s "Editar"', async () => {
    await showDay({ entries: [entryRow()] });
    const [row] = rows();
    role(row, 'editar').click();
    press(role(row, 'edit-duracion'), 'Enter');
    await flush();
    expect(backend.saveTimeEntry).toHaveBeenCalledTimes(1);
    expect(document.activeElement?.dataset.role).toBe('editar');
  });

  it('after a delete the focus goes to the next row', async () => {
    await showDay({ entries: [entryRow(), entryRow({ id: 'e-2' })] });
    serve({ entries: [entryRow({ id: 'e-2' })] });
    const [first] = rows();
    role(first, 'borrar').click();
    role(first, 'borrar').click();
    await flush();
    expect(document.activeElement).toBe(role(rows()[0], 'editar'));
  });
});

describe('requests the work-time features send to the backend', () => {
  // The real client, with the network replaced by a recorder: these are the
  // exact queries and procedure calls the backend has to answer.
  let real;
  let requests;

  beforeEach(async () => {
    vi.useRealTimers();
    real = await vi.importActual('../shared/backend.js');
    requests = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (input, init = {}) => {
        const url = new URL(typeof input === 'string' ? input : input.url);
        requests.push({
          method: init.method ?? 'GET',
          path: url.pathname,
          query: [...url.searchParams.entries()],
          body: init.body ? JSON.parse(init.body) : undefined,
          prefer: new Headers(init.headers).get('Prefer'),
        });
        return new Response('[]', { status: 200, headers: { 'Content-Type': 'application/json' } });
      }),
    );
  });

  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it.each([
    [
      'pending suggestions',
      (b) => b.fetchPendingSuggestions(MEMBERSHIP),
      '/rest/v1/suggestions',
      [
        [
          'select',
          'id,matter_id,suggested_minutes,suggested_description,confidence,match_reason,signals(title),work_date,suggestion_items(title,app_name,minutes,started_at,ended_at)',
        ],
        ['membership_id', `eq.${MEMBERSHIP}`],
        ['status', 'eq.pending'],
        ['order', 'created_at.asc'],
      ],
    ],
    [
      'active matters',
      (b) => b.fetchActiveMatters(),
      '/rest/v1/matters',
      [
        [
          'select',
          'id,code,name,billing_increment_minutes,clients(legal_name,short_name),firms(billing_increment_minutes)',
        ],
        ['status', 'eq.active'],
        ['order', 'code.asc'],
      ],
    ],
    [
      'active clients',
      (b) => b.fetchActiveClients(),
      '/rest/v1/clients',
      [
        ['select', 'id,legal_name,short_name'],
        ['status', 'eq.active'],
        ['order', 'legal_name.asc'],
      ],
    ],
    [
      "the firm's billing step",
      (b) => b.fetchFirmBilling(MEMBERSHIP),
      '/rest/v1/firm_memberships',
      [
        ['select', 'id,firms(id,billing_increment_minutes)'],
        ['id', `eq.${MEMBERSHIP}`],
      ],
    ],
    [
      'firm members',
      (b) => b.fetchFirmMembers(),
      '/rest/v1/firm_memberships',
      [
        ['select', 'id,profiles(display_name,email)'],
        ['status', 'eq.active'],
      ],
    ],
    [
      'recent entries',
      (b) => b.fetchRecentEntries(MEMBERSHIP),
      '/rest/v1/time_entries',
      [
        ['select', 'matter_id,created_at,matters(code,name,clients(legal_name,short_name))'],
        ['membership_id', `eq.${MEMBERSHIP}`],
        ['order', 'created_at.desc'],
        ['limit', '40'],
      ],
    ],
    [
      'entries of a day',
      (b) => b.fetchDayEntries(MEMBERSHIP, '2026-03-01'),
      '/rest/v1/time_entries',
      [
        [
          'select',
          'id,matter_id,duration_minutes,billed_minutes,description,is_billable,status,started_at,ended_at,task_code,activity_code,matters(code,name,clients(legal_name,short_name)),return_reason,adjusted_at,adjustment_reason,adjusted_by(display_name,email)',
        ],
        ['membership_id', `eq.${MEMBERSHIP}`],
        ['work_date', 'eq.2026-03-01'],
        ['order', 'started_at.asc.nullslast,created_at.asc'],
      ],
    ],
    [
      'entries awaiting review (a member leaves out their own), in a period',
      (b) =>
        b.fetchReviewEntries(
          { excludeMembershipId: MEMBERSHIP, from: '2026-03-01', to: '2026-03-31' },
          500,
        ),
      '/rest/v1/time_entries',
      [
        [
          'select',
          'id,membership_id,matter_id,work_date,duration_minutes,billed_minutes,description,is_billable,created_at,adjusted_at,adjustment_reason,task_code,activity_code,matters(code,name),firm_memberships(profiles(display_name,email))',
        ],
        ['status', 'eq.submitted'],
        ['membership_id', `neq.${MEMBERSHIP}`],
        ['work_date', 'gte.2026-03-01'],
        ['work_date', 'lte.2026-03-31'],
        ['order', 'work_date.asc,created_at.asc'],
        ['limit', '500'],
      ],
    ],
    [
      'the matters a member is responsible for',
      (b) => b.fetchResponsibleMatter(MEMBERSHIP),
      '/rest/v1/matters',
      [
        ['select', 'id'],
        ['responsible_membership_id', `eq.${MEMBERSHIP}`],
        ['limit', '1'],
      ],
    ],
  ])('reads %s', async (_name, read, path, query) => {
    const { error } = await read(real);
    expect(error).toBeNull();
    expect(requests).toHaveLength(1);
    expect(requests[0]).toMatchObject({ method: 'GET', path, query });
  });

  it('deletes an entry by id and asks for the deleted rows back', async () => {
    const { data } = await real.deleteTimeEntry('e-9');
    expect(data).toEqual([]);
    expect(requests[0]).toMatchObject({
      method: 'DELETE',
      path: '/rest/v1/time_entries',
      query: [
        ['id', 'eq.e-9'],
        ['select', '*'],
      ],
    });
    expect(requests[0].prefer).toContain('return=representation');
  });

  const entryArgs = {
    p_entry_id: null,
    p_matter_id: 'm',
    p_work_date: '2026-03-01',
    p_duration_minutes: 90,
    p_description: '',
    p_is_billable: true,
    p_started_at: null,
    p_ended_at: null,
  };
  const confirmArgs = {
    p_suggestion_id: 's',
    p_matter_id: 'm',
    p_minutes: 5,
    p_description: ' d ',
    p_is_billable: false,
  };
  const clientArgs = {
    p_client_id: null,
    p_legal_name: 'A',
    p_short_name: '',
    p_currency: 'COP',
    p_external_key: null,
    p_domains: [],
  };

  it.each([
    ['confirm_suggestion', (b) => b.confirmSuggestion(confirmArgs), confirmArgs],
    ['dismiss_suggestion', (b) => b.dismissSuggestion('s'), { p_suggestion_id: 's' }],
    ['generar_sugerencias', (b) => b.generateSuggestions(), {}],
    ['save_client', (b) => b.saveClient(clientArgs), clientArgs],
    ['save_time_entry', (b) => b.saveTimeEntry(entryArgs), entryArgs],
    ['submit_time_entries', (b) => b.submitTimeEntries(['a', 'b']), { p_ids: ['a', 'b'] }],
    ['save_firm_settings', (b) => b.saveFirmSettings(15), { p_billing_increment_minutes: 15 }],
    ['approve_time_entries', (b) => b.approveTimeEntries(['a']), { p_ids: ['a'] }],
    [
      'return_time_entries',
      (b) => b.returnTimeEntries(['a'], 'Falta detalle'),
      { p_ids: ['a'], p_reason: 'Falta detalle' },
    ],
    [
      'adjust_time_entry',
      (b) =>
        b.adjustTimeEntry({
          p_entry_id: 'a',
          p_billed_minutes: 0,
          p_description: null,
          p_reason: 'x',
        }),
      { p_entry_id: 'a', p_billed_minutes: 0, p_description: null, p_reason: 'x' },
    ],
  ])('calls %s with named arguments', async (name, call, args) => {
    await call(real);
    expect(requests[0]).toMatchObject({ method: 'POST', path: `/rest/v1/rpc/${name}` });
    expect(requests[0].body).toEqual(args);
  });

  it('counts the entries awaiting review without reading them', async () => {
    const record = fetch.getMockImplementation();
    fetch.mockImplementationOnce(async (input, init) => {
      await record(input, init);
      return new Response(null, { status: 200, headers: { 'Content-Range': '*/12' } });
    });
    const { data, error } = await real.countReviewEntries({ excludeMembershipId: null });
    expect(error).toBeNull();
    expect(data).toBe(12);
    expect(requests[0]).toMatchObject({
      method: 'HEAD',
      path: '/rest/v1/time_entries',
      query: [
        ['select', 'id'],
        ['status', 'eq.submitted'],
      ],
    });
    expect(requests[0].prefer).toContain('count=exact');
  });

  it('turns a backend failure into its message', async () => {
    fetch.mockResolvedValueOnce(
      new Response(
        JSON.stringify({
          code: 'P0001',
          message: 'El asunto no está activo',
          details: null,
          hint: null,
        }),
        {
          status: 400,
          headers: { 'Content-Type': 'application/json' },
        },
      ),
    );
    const { error } = await real.saveTimeEntry({});
    expect(error.message).toBe('El asunto no está activo');
  });
});

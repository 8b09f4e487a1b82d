import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shared/backend.js', () => ({
  fetchPendingSuggestions: vi.fn(),
  fetchActiveMatters: vi.fn(),
  confirmSuggestion: vi.fn(),
  confirmSuggestionsAsOne: vi.fn(),
  dismissSuggestion: vi.fn(),
  generateSuggestions: vi.fn(),
}));
vi.mock('../shared/upload.js', () => ({ uploadPendingSessions: vi.fn() }));

const backend = await import('../shared/backend.js');
const { setActiveMembership } = await import('../shared/account.js');
const { refreshSuggestions } = await import('./suggestions.js');

const page = readFileSync(join(import.meta.dirname, '..', '..', 'index.html'), 'utf8');
const body = page
  .slice(page.indexOf('<body>') + 6, page.indexOf('</body>'))
  .replace(/<script[\s\S]*?<\/script>/g, '');

const MEMBERSHIP = '11111111-2222-4333-8444-555555555555';
const MATTERS = [
  { id: 'm-1', code: '2026-001', name: 'Fusión Aurora', clients: { legal_name: 'Aurora S.A.S.' } },
  { id: 'm-2', code: '2026-002', name: 'Litigio Bravo', clients: { legal_name: 'Bravo Ltda.' } },
];

function suggestion(overrides = {}) {
  return {
    id: 's-1',
    matter_id: 'm-1',
    suggested_minutes: 95,
    suggested_description: 'Redacción y revisión de «Contrato».',
    confidence: 0.9,
    match_reason: { via: 'keyword' },
    signals: { title: 'Contrato.docx - Word' },
    work_date: '2026-03-17',
    suggestion_items: [],
    ...overrides,
  };
}

const ok = (data = null) => ({ data, error: null });
const fail = (message) => ({ data: null, error: { message, code: 'P0001', status: 400 } });
const $ = (id) => document.getElementById(id);
const days = () => [...$('sugerencias-list').querySelectorAll('.suggestion-day')];
const cardsOf = (root) => [...root.querySelectorAll('.suggestion-card')];
const part = (root, role) => root.querySelector(`[data-role="${role}"]`);
const visible = (element) => !element.classList.contains('hidden');
const byId = (id) => document.querySelector(`.suggestion-card[data-suggestion-id="${id}"]`);

function deferred() {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

async function flush() {
  for (let i = 0; i < 30; i += 1) await Promise.resolve();
}

async function showInbox(suggestions) {
  backend.fetchPendingSuggestions.mockResolvedValue(ok(suggestions));
  backend.fetchActiveMatters.mockResolvedValue(ok(MATTERS));
  await refreshSuggestions();
}

function select(...ids) {
  for (const id of ids) {
    const box = part(byId(id), 'seleccionar');
    box.checked = true;
    box.dispatchEvent(new Event('change', { bubbles: true }));
  }
}

beforeEach(() => {
  document.body.innerHTML = body;
  vi.clearAllMocks();
  backend.confirmSuggestion.mockResolvedValue(ok());
  backend.dismissSuggestion.mockResolvedValue(ok());
  backend.confirmSuggestionsAsOne.mockResolvedValue(ok('entry'));
  setActiveMembership(MEMBERSHIP);
});

describe('the inbox by day', () => {
  it('groups the cards by work date, newest day first, each under its heading', async () => {
    await showInbox([
      suggestion({ id: 'a', work_date: '2026-03-16', suggested_minutes: 30 }),
      suggestion({ id: 'b', work_date: '2026-03-17', suggested_minutes: 95 }),
      suggestion({ id: 'c', work_date: '2026-03-16', suggested_minutes: 45 }),
      suggestion({ id: 'd', work_date: '2026-03-17', suggested_minutes: 10 }),
      suggestion({ id: 'e', work_date: '2026-03-15', suggested_minutes: 6 }),
    ]);
    expect(
      days().map((day) => [
        part(day, 'dia-titulo').textContent,
        cardsOf(day).map((c) => c.dataset.suggestionId),
      ]),
    ).toEqual([
      ['martes, 17 de marzo de 2026 · 1,8 h en 2 sugerencias', ['b', 'd']],
      ['lunes, 16 de marzo de 2026 · 1,3 h en 2 sugerencias', ['a', 'c']],
      ['domingo, 15 de marzo de 2026 · 0,1 h en 1 sugerencia', ['e']],
    ]);
    // A card gone updates its day; the last card of a day takes the day with it.
    part(byId('e'), 'descartar').click();
    await flush();
    part(byId('d'), 'descartar').click();
    await flush();
    expect(days().map((day) => part(day, 'dia-titulo').textContent)).toEqual([
      'martes, 17 de marzo de 2026 · 1,6 h en 1 sugerencia',
      'lunes, 16 de marzo de 2026 · 1,3 h en 2 sugerencias',
    ]);
  });

  it('"Actividad ({n})" opens the list of what a card is made of', async () => {
    const items = [
      { title: 'Contrato.docx - Word', app_name: 'Word', minutes: 95 },
      { title: '<b>RE: plazo</b> - Outlook', app_name: 'Outlook', minutes: 5 },
    ];
    await showInbox([suggestion({ suggestion_items: items }), suggestion({ id: 'old' })]);
    const button = part(byId('s-1'), 'actividad');
    const list = part(byId('s-1'), 'actividad-lista');
    expect(button.textContent).toBe('Actividad (2)');
    expect(visible(list)).toBe(false);
    button.click();
    expect(visible(list)).toBe(true);
    expect(button.getAttribute('aria-expanded')).toBe('true');
    expect([...list.children].map((li) => li.textContent)).toEqual([
      '1h 35m Contrato.docx - Word',
      '5m <b>RE: plazo</b> - Outlook',
    ]);
    expect(list.querySelector('b')).toBeNull();
    button.click();
    expect(visible(list)).toBe(false);
    // A suggestion made before items were kept has no activity to show.
    expect(visible(part(byId('old'), 'actividad'))).toBe(false);
  });
});

describe('joining selected cards into one entry', () => {
  const day = [
    suggestion({
      id: 'a',
      matter_id: null,
      confidence: 0.1,
      suggested_minutes: 20,
      suggested_description: 'Consulta de «A».',
    }),
    suggestion({
      id: 'b',
      matter_id: 'm-2',
      suggested_minutes: 40,
      suggested_description: 'Lectura de «B».',
    }),
    suggestion({ id: 'c', suggested_minutes: 15 }),
  ];

  it('appears with two cards of a day selected and confirms them as one', async () => {
    await showInbox(day);
    const [group] = days();
    const join = part(group, 'unir');
    expect(visible(join)).toBe(false);
    select('a');
    expect(visible(join)).toBe(false);
    select('b');
    expect(visible(join)).toBe(true);
    expect(join.textContent).toBe('Unir en un registro');
    join.click();
    const form = part(group, 'unir-form');
    expect(visible(form)).toBe(true);
    expect(part(form, 'unir-asunto').value).toBe('m-2');
    expect(part(form, 'unir-duracion').value).toBe('60');
    expect(part(form, 'unir-descripcion').value).toBe('Consulta de «A». Lectura de «B».');
    part(form, 'unir-descripcion').value = 'Jornada Bravo';
    part(form, 'unir-confirmar').click();
    await flush();
    expect(backend.confirmSuggestionsAsOne).toHaveBeenCalledWith({
      p_suggestion_ids: ['a', 'b'],
      p_matter_id: 'm-2',
      p_minutes: 60,
      p_description: 'Jornada Bravo',
      p_is_billable: true,
    });
    expect(cardsOf(group).map((c) => c.dataset.suggestionId)).toEqual(['c']);
    expect(visible(form)).toBe(false);
    expect(visible($('saved-notice'))).toBe(true);
  });

  it('keeps the cards and says why when the backend refuses', async () => {
    backend.confirmSuggestionsAsOne.mockResolvedValue(
      fail('Las sugerencias deben ser del mismo día.'),
    );
    await showInbox(day);
    select('a', 'c');
    const [group] = days();
    part(group, 'unir').click();
    part(group, 'unir-confirmar').click();
    await flush();
    expect(part(group, 'unir-error').textContent).toBe('Las sugerencias deben ser del mismo día.');
    expect(cardsOf(group)).toHaveLength(3);
    expect(part(group, 'unir-confirmar').disabled).toBe(false);
  });

  it('after a change of account the answer leaves the screen alone', async () => {
    const answer = deferred();
    backend.confirmSuggestionsAsOne.mockReturnValue(answer.promise);
    await showInbox(day);
    select('b', 'c');
    const [group] = days();
    part(group, 'unir').click();
    part(group, 'unir-confirmar').click();
    await flush();
    setActiveMembership('99999999-2222-4333-8444-555555555555');
    answer.resolve(ok('entry'));
    await flush();
    expect(cardsOf(group)).toHaveLength(3);
    expect(visible($('saved-notice'))).toBe(false);
    // Nor does a click of the old account's form do anything.
    part(group, 'unir-confirmar').click();
    expect(backend.confirmSuggestionsAsOne).toHaveBeenCalledTimes(1);
  });
});

describe("confirming a day's high-confidence cards", () => {
  const day = [
    suggestion({ id: 'a', confidence: 0.95, suggested_minutes: 30, suggested_description: 'A' }),
    suggestion({ id: 'b', confidence: 0.4, matter_id: 'm-2' }),
    suggestion({
      id: 'c',
      confidence: 0.75,
      matter_id: 'm-2',
      suggested_minutes: 20,
      suggested_description: 'C',
    }),
    suggestion({ id: 'd', confidence: 0.7, suggested_minutes: 10, suggested_description: 'D' }),
  ];

  it('asks for a second click, then confirms each with what it shows; a failing card stays with its error', async () => {
    backend.confirmSuggestion
      .mockResolvedValueOnce(ok())
      .mockResolvedValueOnce(fail('La sugerencia ya no está pendiente.'));
    await showInbox(day);
    const [group] = days();
    const button = part(group, 'confirmar-altas');
    expect(button.textContent).toBe('Confirmar las de coincidencia alta (3)');
    part(byId('a'), 'duracion').value = '45';
    part(byId('a'), 'duracion').dispatchEvent(new Event('input'));
    button.click();
    expect(button.textContent).toBe('¿Seguro? Clic de nuevo para confirmar');
    expect(backend.confirmSuggestion).not.toHaveBeenCalled();
    button.click();
    await flush();
    expect(
      backend.confirmSuggestion.mock.calls.map(([args]) => [
        args.p_suggestion_id,
        args.p_matter_id,
        args.p_minutes,
        args.p_description,
      ]),
    ).toEqual([
      ['a', 'm-1', 45, 'A'],
      ['c', 'm-2', 20, 'C'],
      ['d', 'm-1', 10, 'D'],
    ]);
    expect(cardsOf(group).map((c) => c.dataset.suggestionId)).toEqual(['b', 'c']);
    expect(part(byId('c'), 'error').textContent).toBe('La sugerencia ya no está pendiente.');
    expect(button.textContent).toBe('Confirmar las de coincidencia alta (1)');
    expect(button.disabled).toBe(false);
  });

  it('stops when the account changes between cards', async () => {
    const first = deferred();
    backend.confirmSuggestion.mockReturnValueOnce(first.promise);
    await showInbox(day);
    const button = part(days()[0], 'confirmar-altas');
    button.click();
    button.click();
    await flush();
    setActiveMembership('99999999-2222-4333-8444-555555555555');
    first.resolve(ok());
    await flush();
    expect(backend.confirmSuggestion).toHaveBeenCalledTimes(1);
    expect(cardsOf(days()[0])).toHaveLength(4);
  });
});

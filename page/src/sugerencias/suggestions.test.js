import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shared/backend.js', () => ({
  fetchPendingSuggestions: vi.fn(),
  fetchActiveMatters: vi.fn(),
  confirmSuggestion: vi.fn(),
  dismissSuggestion: vi.fn(),
  generateSuggestions: vi.fn(),
}));
vi.mock('../shared/upload.js', () => ({ uploadPendingSessions: vi.fn() }));

const backend = await import('../shared/backend.js');
const { uploadPendingSessions } = await import('../shared/upload.js');
const { setActiveMembership } = await import('../shared/account.js');
const { ACCOUNT_CHANGED_TEXT, dismissAllSuggestions, refreshSuggestions, wireSuggestionButtons } =
  await import('./suggestions.js');

const page = readFileSync(join(import.meta.dirname, '..', '..', 'index.html'), 'utf8');
const body = page
  .slice(page.indexOf('<body>') + 6, page.indexOf('</body>'))
  .replace(/<script[\s\S]*?<\/script>/g, '');

const MEMBERSHIP = '11111111-2222-4333-8444-555555555555';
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

function suggestion(overrides = {}) {
  return {
    id: 's-1',
    matter_id: 'm-1',
    suggested_minutes: 95,
    suggested_description: 'Revisión de contrato',
    confidence: 0.9,
    match_reason: { via: 'keyword_dominio' },
    signals: { title: 'contrato.docx - Word' },
    ...overrides,
  };
}

const ok = (data = null) => ({ data, error: null });
const fail = (message) => ({ data: null, error: { message, code: 'P0001', status: 400 } });

async function flush() {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}

function deferred() {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
}

const $ = (id) => document.getElementById(id);
const cards = () => [...$('sugerencias-list').children];
const part = (card, role) => card.querySelector(`[data-role="${role}"]`);
const visible = (element) => !element.classList.contains('hidden');

async function showInbox(suggestions, matters = MATTERS) {
  backend.fetchPendingSuggestions.mockResolvedValue(ok(suggestions));
  backend.fetchActiveMatters.mockResolvedValue(ok(matters));
  await refreshSuggestions();
}

beforeEach(() => {
  document.body.innerHTML = body;
  vi.clearAllMocks();
  backend.confirmSuggestion.mockResolvedValue(ok());
  backend.dismissSuggestion.mockResolvedValue(ok());
  backend.generateSuggestions.mockResolvedValue(ok());
  uploadPendingSessions.mockResolvedValue(undefined);
  setActiveMembership(MEMBERSHIP);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('refreshing the inbox', () => {
  it('reads the pending suggestions of the current membership and draws one card each', async () => {
    await showInbox([suggestion(), suggestion({ id: 's-2', matter_id: null })]);
    expect(backend.fetchPendingSuggestions).toHaveBeenCalledWith(MEMBERSHIP);
    expect(cards().map((card) => card.dataset.suggestionId)).toEqual(['s-1', 's-2']);
    expect(visible($('sugerencias-vacio'))).toBe(false);
    expect(visible($('descartar-todas-button'))).toBe(true);
  });

  it('shows only the empty-inbox notice when nothing is pending', async () => {
    await showInbox([]);
    expect(cards()).toHaveLength(0);
    expect(visible($('sugerencias-vacio'))).toBe(true);
    expect(visible($('descartar-todas-button'))).toBe(false);
    expect(backend.fetchActiveMatters).not.toHaveBeenCalled();
  });

  it('asks nothing without a membership', async () => {
    setActiveMembership(null);
    await refreshSuggestions();
    expect(backend.fetchPendingSuggestions).not.toHaveBeenCalled();
  });

  it('keeps the cards on screen and shows the failure when the list cannot load', async () => {
    await showInbox([suggestion()]);
    backend.fetchPendingSuggestions.mockResolvedValue(
      fail('permission denied for table suggestions'),
    );
    await refreshSuggestions();
    expect($('sugerencias-error').textContent).toBe('permission denied for table suggestions');
    expect(visible($('sugerencias-error'))).toBe(true);
    expect(cards()).toHaveLength(1);
  });

  it('drops a result that arrives after the membership changed', async () => {
    await showInbox([suggestion()]);
    const pending = deferred();
    backend.fetchPendingSuggestions.mockReturnValue(pending.promise);
    const refresh = refreshSuggestions();
    setActiveMembership('99999999-2222-4333-8444-555555555555');
    pending.resolve(ok([]));
    await refresh;
    expect(cards()).toHaveLength(1);
    expect(visible($('sugerencias-vacio'))).toBe(false);
  });

  it('never lets an older refresh draw over a newer one', async () => {
    const slow = deferred();
    backend.fetchActiveMatters.mockResolvedValue(ok(MATTERS));
    backend.fetchPendingSuggestions
      .mockReturnValueOnce(slow.promise)
      .mockResolvedValueOnce(ok([suggestion({ id: 'new' })]));
    const older = refreshSuggestions();
    await refreshSuggestions();
    slow.resolve(ok([suggestion({ id: 'old' })]));
    await older;
    expect(cards().map((card) => card.dataset.suggestionId)).toEqual(['new']);
  });

  it('an older refresh overtaken while loading the matters leaves the cards when the newer one fails', async () => {
    await showInbox([suggestion({ id: 'a' })]);
    const matters = deferred();
    backend.fetchPendingSuggestions.mockResolvedValueOnce(ok([suggestion({ id: 'b' })]));
    backend.fetchActiveMatters.mockReturnValueOnce(matters.promise);
    const older = refreshSuggestions();
    await flush();
    backend.fetchPendingSuggestions.mockResolvedValueOnce(fail('Sin conexión'));
    await refreshSuggestions();
    matters.resolve(ok(MATTERS));
    await older;
    expect(cards().map((card) => card.dataset.suggestionId)).toEqual(['a']);
    expect($('sugerencias-error').textContent).toBe('Sin conexión');
  });

  it('a card being confirmed stays the same busy card through a refresh, so it is confirmed once', async () => {
    const answer = deferred();
    backend.confirmSuggestion.mockReturnValueOnce(answer.promise);
    await showInbox([suggestion()]);
    const card = cards()[0];
    part(card, 'confirmar').click();
    await flush();
    await showInbox([suggestion()]);
    expect(cards()).toEqual([card]);
    expect(part(card, 'confirmar').disabled).toBe(true);
    part(card, 'confirmar').click();
    answer.resolve(ok());
    await flush();
    expect(cards()).toHaveLength(0);
    expect(backend.confirmSuggestion).toHaveBeenCalledTimes(1);
  });

  it('builds cards with only the empty option when the matters cannot load, and says why', async () => {
    backend.fetchPendingSuggestions.mockResolvedValue(ok([suggestion()]));
    backend.fetchActiveMatters.mockResolvedValue(fail('timeout'));
    await refreshSuggestions();
    const [card] = cards();
    expect(part(card, 'matter').options).toHaveLength(1);
    expect(part(card, 'confirmar').disabled).toBe(true);
    expect($('sugerencias-error').textContent).toBe('No se pudieron cargar los asuntos: timeout');
    expect(visible($('sugerencias-error'))).toBe(true);
  });

  it.each([
    ['confirmed', 'confirmar'],
    ['dismissed', 'descartar'],
  ])('a card %s while a refresh reads the list does not come back', async (_name, action) => {
    await showInbox([suggestion(), suggestion({ id: 's-2' })]);
    const pending = deferred();
    backend.fetchPendingSuggestions.mockReturnValueOnce(pending.promise);
    const refresh = refreshSuggestions();
    part(cards()[0], action).click();
    await flush();
    expect(cards().map((card) => card.dataset.suggestionId)).toEqual(['s-2']);
    pending.resolve(ok([suggestion(), suggestion({ id: 's-2' })]));
    await refresh;
    expect(cards().map((card) => card.dataset.suggestionId)).toEqual(['s-2']);
  });
});

describe('a suggestion card', () => {
  it.each([
    [
      'an active proposed matter',
      { matter_id: 'm-1' },
      '2026-001 \u2014 Fusión Aurora (Aurora)',
      'm-1',
    ],
    ['a matter that is not active', { matter_id: 'm-gone' }, 'contrato.docx - Word', ''],
    [
      'no matter and no title',
      { matter_id: null, signals: { title: '' } },
      '(Evento sin título)',
      '',
    ],
    ['no signal at all', { matter_id: null, signals: null }, '(Evento sin título)', ''],
  ])('with %s is titled and preselected accordingly', async (_name, overrides, title, selected) => {
    await showInbox([suggestion(overrides)]);
    const [card] = cards();
    expect(card.querySelector('.suggestion-title').textContent).toBe(title);
    expect(part(card, 'matter').value).toBe(selected);
    expect(part(card, 'matter').options[0].textContent).toBe('Elige un asunto');
    expect(part(card, 'confirmar').disabled).toBe(selected === '');
  });

  it.each([
    [0.7, 'Coincidencia alta'],
    [0.95, 'Coincidencia alta'],
    [0.69, 'Por revisar'],
    [0.4, 'Por revisar'],
    [0.39, 'Elige el asunto'],
    [null, 'Elige el asunto'],
    [undefined, 'Elige el asunto'],
  ])('confidence %s shows "%s"', async (confidence, text) => {
    await showInbox([suggestion({ confidence })]);
    expect(cards()[0].querySelector('.badge').textContent).toBe(text);
  });

  it.each([
    [
      { via: 'keyword_dominio' },
      'Coincide con el asunto por su contenido y con el cliente por el dominio del correo.',
    ],
    [{ via: 'dominio' }, 'Coincide con el cliente por el dominio del correo.'],
    [{ via: 'keyword' }, 'Coincide con el asunto por su contenido.'],
    [{ via: 'cliente' }, 'Coincide con el cliente por su nombre.'],
    [{ via: 'ninguno' }, 'No pudimos deducir el asunto. Elígelo tú para confirmar.'],
    [{ via: 'toString' }, 'No pudimos deducir el asunto. Elígelo tú para confirmar.'],
    [{ via: 'telepatia' }, 'No pudimos deducir el asunto. Elígelo tú para confirmar.'],
    [null, 'No pudimos deducir el asunto. Elígelo tú para confirmar.'],
  ])('match reason %j reads its sentence', async (matchReason, text) => {
    await showInbox([suggestion({ match_reason: matchReason })]);
    expect(cards()[0].querySelector('.suggestion-reason').textContent).toBe(text);
  });

  it.each([
    [95, '95', '1h 35m', false],
    [1500, '1500', 'Duración no válida', true],
    [null, '', 'Duración no válida', true],
  ])(
    'suggested minutes %s prefill the field and the preview',
    async (minutes, field, preview, disabled) => {
      await showInbox([suggestion({ suggested_minutes: minutes })]);
      const [card] = cards();
      expect(part(card, 'duracion').value).toBe(field);
      expect(part(card, 'duracion-preview').textContent).toBe(preview);
      expect(part(card, 'confirmar').disabled).toBe(disabled);
    },
  );

  it('validates live as the duration and the matter change', async () => {
    await showInbox([suggestion({ matter_id: null })]);
    const [card] = cards();
    const duration = part(card, 'duracion');
    const select = part(card, 'matter');
    expect(part(card, 'confirmar').disabled).toBe(true);
    select.value = 'm-2';
    select.dispatchEvent(new Event('change'));
    expect(part(card, 'confirmar').disabled).toBe(false);
    duration.value = '1h30';
    duration.dispatchEvent(new Event('input'));
    expect(part(card, 'duracion-preview').textContent).toBe('Duración no válida');
    expect(part(card, 'confirmar').disabled).toBe(true);
    duration.value = '2,5 horas';
    duration.dispatchEvent(new Event('input'));
    expect(part(card, 'duracion-preview').textContent).toBe('2h 30m');
    expect(part(card, 'confirmar').disabled).toBe(false);
  });

  it("shows the billed figure under the duration at the chosen matter's step", async () => {
    const matters = [
      { ...MATTERS[0], billing_increment_minutes: null, firms: { billing_increment_minutes: 6 } },
      { ...MATTERS[1], billing_increment_minutes: 15, firms: { billing_increment_minutes: 6 } },
    ];
    backend.fetchActiveMatters.mockResolvedValue(ok(matters));
    backend.fetchPendingSuggestions.mockResolvedValue(ok([suggestion({ suggested_minutes: 85 })]));
    await refreshSuggestions();
    const [card] = cards();
    const billed = () => part(card, 'facturado').textContent;
    expect(billed()).toBe('se factura 1,5 h');
    const select = part(card, 'matter');
    select.value = 'm-2';
    select.dispatchEvent(new Event('change'));
    expect(billed()).toBe('se factura 1,5 h');
    const duration = part(card, 'duracion');
    duration.value = '7';
    duration.dispatchEvent(new Event('input'));
    expect(billed()).toBe('se factura 0,25 h');
    part(card, 'facturable').click();
    expect(billed()).toBe('');
    duration.value = 'x';
    part(card, 'facturable').click();
    duration.dispatchEvent(new Event('input'));
    expect(billed()).toBe('');
  });

  it('shows markup from the backend as text, in the title, the options and the fields', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">"&';
    await showInbox(
      [suggestion({ matter_id: null, suggested_description: evil, signals: { title: evil } })],
      [{ id: 'm-x', code: '<b>X</b>', name: evil, clients: null }],
    );
    const [card] = cards();
    expect(card.querySelector('img, b')).toBeNull();
    expect(card.querySelector('.suggestion-title').textContent).toBe(evil);
    expect(part(card, 'descripcion').value).toBe(evil);
    expect(part(card, 'matter').options[1].textContent).toBe(`<b>X</b> \u2014 ${evil}`);
  });

  it('binds each label to its control by the suggestion id', async () => {
    await showInbox([suggestion({ id: 'abc' })]);
    const [card] = cards();
    for (const [role, suffix] of [
      ['matter', 'matter'],
      ['duracion', 'duracion'],
      ['descripcion', 'descripcion'],
    ]) {
      const control = part(card, role);
      expect(control.id).toBe(`abc-${suffix}`);
      expect(card.querySelector(`label[for="abc-${suffix}"]`)).not.toBeNull();
    }
  });
});

describe('confirming and dismissing a card', () => {
  it('confirms with the five arguments, description as typed, then removes the card', async () => {
    await showInbox([suggestion()]);
    const [card] = cards();
    part(card, 'descripcion').value = '  Llamada con el cliente  ';
    part(card, 'facturable').checked = false;
    part(card, 'duracion').value = '1:30';
    part(card, 'confirmar').click();
    expect(part(card, 'confirmar').textContent).toBe('Confirmando…');
    expect(part(card, 'descartar').disabled).toBe(true);
    await flush();
    expect(backend.confirmSuggestion).toHaveBeenCalledWith({
      p_suggestion_id: 's-1',
      p_matter_id: 'm-1',
      p_minutes: 90,
      p_description: '  Llamada con el cliente  ',
      p_is_billable: false,
    });
    expect(cards()).toHaveLength(0);
    expect(visible($('sugerencias-vacio'))).toBe(true);
    expect(visible($('saved-notice'))).toBe(true);
    // recomputed only at the next refresh
    expect(visible($('descartar-todas-button'))).toBe(true);
  });

  it('keeps the card with the backend message when the confirmation fails', async () => {
    await showInbox([suggestion()]);
    backend.confirmSuggestion.mockResolvedValue(fail('La sugerencia ya no está pendiente'));
    const [card] = cards();
    part(card, 'confirmar').click();
    await flush();
    expect(part(card, 'error').textContent).toBe('La sugerencia ya no está pendiente');
    expect(visible(part(card, 'error'))).toBe(true);
    expect(part(card, 'confirmar').disabled).toBe(false);
    expect(part(card, 'descartar').disabled).toBe(false);
    expect(part(card, 'confirmar').textContent).toBe('Confirmar');
    expect(visible($('saved-notice'))).toBe(false);
  });

  it('leaves the card untouched when the membership changes during the confirmation', async () => {
    await showInbox([suggestion()]);
    const pending = deferred();
    backend.confirmSuggestion.mockReturnValue(pending.promise);
    const [card] = cards();
    part(card, 'confirmar').click();
    setActiveMembership(MEMBERSHIP); // re-binding, even to the same id, makes the card stale
    pending.resolve(ok());
    await flush();
    expect(card.isConnected).toBe(true);
    expect(visible($('saved-notice'))).toBe(false);
  });

  it('ignores clicks on a card whose membership is no longer current', async () => {
    await showInbox([suggestion()]);
    setActiveMembership('99999999-2222-4333-8444-555555555555');
    const [card] = cards();
    part(card, 'confirmar').click();
    part(card, 'descartar').click();
    await flush();
    expect(backend.confirmSuggestion).not.toHaveBeenCalled();
    expect(backend.dismissSuggestion).not.toHaveBeenCalled();
  });

  it('dismisses a card without touching the saved notice', async () => {
    await showInbox([suggestion(), suggestion({ id: 's-2' })]);
    part(cards()[0], 'descartar').click();
    await flush();
    expect(backend.dismissSuggestion).toHaveBeenCalledWith('s-1');
    expect(cards().map((card) => card.dataset.suggestionId)).toEqual(['s-2']);
    expect(visible($('sugerencias-vacio'))).toBe(false);
    expect(visible($('saved-notice'))).toBe(false);
  });

  it('keeps the card with the message when dismissing fails', async () => {
    await showInbox([suggestion()]);
    backend.dismissSuggestion.mockResolvedValue(fail('sin permiso'));
    const [card] = cards();
    part(card, 'descartar').click();
    await flush();
    expect(card.isConnected).toBe(true);
    expect(part(card, 'error').textContent).toBe('sin permiso');
    expect(part(card, 'descartar').disabled).toBe(false);
    expect(part(card, 'confirmar').disabled).toBe(false);
  });
});

describe('a card by keyboard and screen reader', () => {
  beforeEach(() => $('app-section').classList.remove('hidden'));

  it('Enter in a field confirms the card; focus goes on to the next card', async () => {
    await showInbox([suggestion(), suggestion({ id: 's-2' })]);
    const [first, second] = cards();
    part(first, 'descripcion').focus();
    part(first, 'descripcion').dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }),
    );
    await flush();
    expect(backend.confirmSuggestion).toHaveBeenCalledTimes(1);
    expect(cards()).toEqual([second]);
    expect(second.contains(document.activeElement)).toBe(true);
  });

  it('the last card gone, focus goes to "Preparar sugerencias"', async () => {
    await showInbox([suggestion()]);
    part(cards()[0], 'descartar').click();
    await flush();
    expect(document.activeElement).toBe($('generar-button'));
  });

  it('its buttons carry the card title; its duration line describes the field', async () => {
    await showInbox([suggestion({ matter_id: null })]);
    const [card] = cards();
    expect(part(card, 'confirmar').getAttribute('aria-label')).toBe(
      'Confirmar: contrato.docx - Word',
    );
    expect(part(card, 'descartar').getAttribute('aria-label')).toBe(
      'Descartar: contrato.docx - Word',
    );
    const duration = part(card, 'duracion');
    expect(document.getElementById(duration.getAttribute('aria-describedby'))).toBe(
      part(card, 'duracion-preview'),
    );
    duration.value = 'abc';
    duration.dispatchEvent(new Event('input'));
    expect(duration.getAttribute('aria-invalid')).toBe('true');
  });
});

describe('dismissing everything', () => {
  it('dismisses a fresh query in order, then refreshes', async () => {
    backend.fetchPendingSuggestions
      .mockResolvedValueOnce(ok([suggestion({ id: 'a' }), suggestion({ id: 'b' })]))
      .mockResolvedValue(ok([]));
    expect(await dismissAllSuggestions()).toBeNull();
    expect(backend.dismissSuggestion.mock.calls).toEqual([['a'], ['b']]);
    expect(visible($('sugerencias-vacio'))).toBe(true);
  });

  it('stops with the account message when the membership changes mid-way', async () => {
    backend.fetchPendingSuggestions.mockResolvedValue(
      ok([suggestion({ id: 'a' }), suggestion({ id: 'b' })]),
    );
    backend.dismissSuggestion.mockImplementation(async () => {
      setActiveMembership('99999999-2222-4333-8444-555555555555');
      return ok();
    });
    expect(await dismissAllSuggestions()).toBe(ACCOUNT_CHANGED_TEXT);
    expect(backend.dismissSuggestion.mock.calls).toEqual([['a']]);
    expect(backend.fetchPendingSuggestions).toHaveBeenCalledTimes(1); // no refresh
  });

  it('refreshes and gives the message of a failing item; earlier ones stay dismissed', async () => {
    backend.fetchPendingSuggestions
      .mockResolvedValueOnce(
        ok([suggestion({ id: 'a' }), suggestion({ id: 'b' }), suggestion({ id: 'c' })]),
      )
      .mockResolvedValue(ok([suggestion({ id: 'b' }), suggestion({ id: 'c' })]));
    backend.fetchActiveMatters.mockResolvedValue(ok(MATTERS));
    backend.dismissSuggestion.mockResolvedValueOnce(ok()).mockResolvedValueOnce(fail('bloqueada'));
    expect(await dismissAllSuggestions()).toBe('bloqueada');
    expect(backend.dismissSuggestion.mock.calls).toEqual([['a'], ['b']]);
    expect(cards().map((card) => card.dataset.suggestionId)).toEqual(['b', 'c']);
  });

  it('gives the text of a list failure', async () => {
    backend.fetchPendingSuggestions.mockResolvedValue(fail('sin conexión'));
    expect(await dismissAllSuggestions()).toBe('sin conexión');
    expect(backend.dismissSuggestion).not.toHaveBeenCalled();
  });

  it('asks for a second click within 4 seconds', async () => {
    vi.useFakeTimers();
    wireSuggestionButtons();
    await showInbox([suggestion()]);
    const button = $('descartar-todas-button');

    button.click();
    expect(button.textContent).toBe('¿Seguro? Clic de nuevo para confirmar');
    await vi.advanceTimersByTimeAsync(4001);
    expect(button.textContent).toBe('Descartar todas');
    expect(backend.dismissSuggestion).not.toHaveBeenCalled();

    button.click();
    await vi.advanceTimersByTimeAsync(3999);
    backend.fetchPendingSuggestions
      .mockResolvedValueOnce(ok([suggestion()]))
      .mockResolvedValue(ok([]));
    button.click();
    expect(button.textContent).toBe('Descartando…');
    expect(button.disabled).toBe(true);
    await flush();
    expect(backend.dismissSuggestion).toHaveBeenCalledWith('s-1');
    expect(button.textContent).toBe('Descartar todas');
    expect(button.disabled).toBe(false);
    expect(visible(button)).toBe(false);
    // the disarmed button needs two clicks again
    await vi.advanceTimersByTimeAsync(5000);
    expect(button.textContent).toBe('Descartar todas');
  });

  it('shows the failure text of dismiss-all in the inbox alert', async () => {
    wireSuggestionButtons();
    await showInbox([suggestion({ id: 'a' }), suggestion({ id: 'b' })]);
    backend.dismissSuggestion.mockResolvedValue(fail('permission denied'));
    $('descartar-todas-button').click();
    $('descartar-todas-button').click();
    await flush();
    expect($('sugerencias-error').textContent).toBe('permission denied');
  });

  it("writes nothing of an earlier account's dismiss-all into the next account's inbox", async () => {
    const { resetSuggestions } = await import('./suggestions.js');
    wireSuggestionButtons();
    await showInbox([suggestion({ id: 'a' }), suggestion({ id: 'b' })]);
    const late = deferred();
    backend.dismissSuggestion.mockReturnValueOnce(late.promise);
    $('descartar-todas-button').click();
    $('descartar-todas-button').click();
    await flush();
    setActiveMembership('99999999-2222-4333-8444-555555555555');
    resetSuggestions();
    late.resolve(fail('permission denied'));
    await flush();
    expect($('sugerencias-error').textContent).toBe('');
    expect(visible($('sugerencias-error'))).toBe(false);
    expect(backend.dismissSuggestion).toHaveBeenCalledTimes(1);
  });

  it('the double-click that arms it does not also confirm it; Escape disarms', async () => {
    wireSuggestionButtons();
    await showInbox([suggestion()]);
    const button = $('descartar-todas-button');
    button.dispatchEvent(new MouseEvent('click', { detail: 1 }));
    button.dispatchEvent(new MouseEvent('click', { detail: 2 }));
    await flush();
    expect(backend.dismissSuggestion).not.toHaveBeenCalled();
    expect(button.textContent).toBe('¿Seguro? Clic de nuevo para confirmar');
    button.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(button.textContent).toBe('Descartar todas');
  });
});

describe('preparing suggestions', () => {
  it('runs one upload pass, then asks the backend, then refreshes', async () => {
    wireSuggestionButtons();
    const order = [];
    const upload = deferred();
    uploadPendingSessions.mockImplementation(() => {
      order.push('upload');
      return upload.promise;
    });
    backend.generateSuggestions.mockImplementation(async () => {
      order.push('generar');
      return ok();
    });
    backend.fetchPendingSuggestions.mockImplementation(async () => {
      order.push('refresh');
      return ok([suggestion()]);
    });
    backend.fetchActiveMatters.mockResolvedValue(ok(MATTERS));
    const button = $('generar-button');
    button.click();
    expect(button.textContent).toBe('Analizando…');
    expect(button.disabled).toBe(true);
    await flush();
    expect(order).toEqual(['upload']);
    upload.resolve();
    await flush();
    expect(order).toEqual(['upload', 'generar', 'refresh']);
    expect(cards()).toHaveLength(1);
    expect(button.textContent).toBe('Preparar sugerencias');
    expect(button.disabled).toBe(false);
  });

  it('shows the backend message and still prepares after a failed upload pass', async () => {
    wireSuggestionButtons();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    uploadPendingSessions.mockRejectedValue(new Error('bridge down'));
    backend.generateSuggestions.mockResolvedValue(
      fail('function generar_sugerencias() does not exist'),
    );
    $('generar-button').click();
    await flush();
    expect(backend.generateSuggestions).toHaveBeenCalledTimes(1);
    expect($('sugerencias-error').textContent).toBe(
      'function generar_sugerencias() does not exist',
    );
    expect($('generar-button').disabled).toBe(false);
    console.error.mockRestore();
  });

  it('repeats the call until nothing remains, showing its progress on the button', async () => {
    wireSuggestionButtons();
    const button = $('generar-button');
    const seen = [];
    const answers = [
      { creadas: 200, procesadas: 400, restantes: 500 },
      { creadas: 200, procesadas: 400, restantes: 100 },
      { creadas: 50, procesadas: 100, restantes: 0 },
    ];
    backend.generateSuggestions.mockImplementation(async () => {
      seen.push(button.textContent);
      return ok(answers.shift());
    });
    backend.fetchPendingSuggestions.mockResolvedValue(ok([suggestion()]));
    backend.fetchActiveMatters.mockResolvedValue(ok(MATTERS));
    button.click();
    await flush();
    await flush();
    expect(seen).toEqual([
      'Analizando…',
      'Preparando sugerencias… 400 de 900',
      'Preparando sugerencias… 800 de 900',
    ]);
    expect(backend.fetchPendingSuggestions).toHaveBeenCalledTimes(1);
    expect(cards()).toHaveLength(1);
    expect(button.textContent).toBe('Preparar sugerencias');
  });

  it('stops calling when the account changes between batches, and shows nothing to the next one', async () => {
    wireSuggestionButtons();
    backend.generateSuggestions.mockImplementation(async () => {
      setActiveMembership('99999999-2222-4333-8444-555555555555');
      return ok({ creadas: 200, procesadas: 200, restantes: 300 });
    });
    $('generar-button').click();
    await flush();
    await flush();
    expect(backend.generateSuggestions).toHaveBeenCalledTimes(1);
    expect(backend.fetchPendingSuggestions).not.toHaveBeenCalled();
    expect(visible($('sugerencias-error'))).toBe(false);
    expect($('generar-button').textContent).toBe('Preparar sugerencias');
  });

  it('ends when a call takes nothing while some remain', async () => {
    wireSuggestionButtons();
    backend.generateSuggestions.mockResolvedValue(ok({ creadas: 0, procesadas: 0, restantes: 40 }));
    backend.fetchPendingSuggestions.mockResolvedValue(ok([]));
    $('generar-button').click();
    await flush();
    await flush();
    expect(backend.generateSuggestions).toHaveBeenCalledTimes(1);
    expect(backend.fetchPendingSuggestions).toHaveBeenCalledTimes(1);
  });
});

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shared/backend.js', () => ({
  fetchPendingSuggestions: vi.fn(),
  fetchActiveMatters: vi.fn(),
  confirmSuggestion: vi.fn(),
  dismissSuggestion: vi.fn(),
  generateSuggestions: vi.fn(),
  fetchMemberRules: vi.fn(),
  saveMemberRule: vi.fn(),
  deleteMemberRule: vi.fn(),
}));
vi.mock('../shared/upload.js', () => ({ uploadPendingSessions: vi.fn() }));

const backend = await import('../shared/backend.js');
const { setActiveMembership } = await import('../shared/account.js');
const { matchReasonText, refreshSuggestions } = await import('./suggestions.js');
const { refreshMemberRules, rulePhraseFromTitle } = await import('./member-rules.js');

const page = readFileSync(join(import.meta.dirname, '..', '..', 'index.html'), 'utf8');
const body = page
  .slice(page.indexOf('<body>') + 6, page.indexOf('</body>'))
  .replace(/<script[\s\S]*?<\/script>/g, '');

const MEMBERSHIP = '11111111-2222-4333-8444-555555555555';
const MATTERS = [
  { id: 'm-1', code: 'AND-2026-001', name: 'Fusión', clients: { legal_name: 'Andinas S.A.S.' } },
  { id: 'm-2', code: 'INS-2026-003', name: 'Bodega', clients: { legal_name: 'Pacífico Sur' } },
];
const ok = (data = null) => ({ data, error: null });
const fail = (message) => ({ data: null, error: { message, code: 'P0001', status: 400 } });
const $ = (id) => document.getElementById(id);
const part = (card, role) => card.querySelector(`[data-role="${role}"]`);
const visible = (element) => !element.classList.contains('hidden');

async function flush() {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}

async function showCard(overrides = {}) {
  backend.fetchPendingSuggestions.mockResolvedValue(
    ok([
      {
        id: 's-1',
        matter_id: 'm-1',
        suggested_minutes: 30,
        suggested_description: 'x',
        confidence: 0.5,
        match_reason: { via: 'keyword' },
        signals: { title: 'Proyecto Cóndor cierre.xlsx - Excel' },
        ...overrides,
      },
    ]),
  );
  backend.fetchActiveMatters.mockResolvedValue(ok(MATTERS));
  await refreshSuggestions();
  return $('sugerencias-list').querySelector('.suggestion-card');
}

function choose(card, matterId) {
  part(card, 'matter').value = matterId;
  part(card, 'matter').dispatchEvent(new Event('change'));
}

beforeEach(() => {
  document.body.innerHTML = body;
  vi.clearAllMocks();
  backend.confirmSuggestion.mockResolvedValue(ok());
  backend.saveMemberRule.mockResolvedValue(ok());
  backend.fetchMemberRules.mockResolvedValue(ok([]));
  backend.deleteMemberRule.mockResolvedValue(ok());
  setActiveMembership(MEMBERSHIP);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the phrase taken from a title', () => {
  it.each([
    ['Proyecto Cóndor cierre.xlsx - Excel', 'Proyecto Cóndor cierre'],
    ['RE: acta de junta — Outlook', 'RE: acta de junta'],
    ['Inventario Bodega 7 | Google Chrome', 'Inventario Bodega 7'],
    ['Demanda.v2.docx', 'Demanda.v2'],
    ['  Notas  ', 'Notas'],
    ['', ''],
    ['Contrato Garza.pdf - Adobe Acrobat Reader (64-bit)', 'Contrato Garza'],
    ['Poder notarial.doc [Modo de compatibilidad] - Word', 'Poder notarial'],
    ['Acta final.docx [Solo lectura] - Word', 'Acta final'],
    ['Contrato Garza [Modo de compatibilidad]', 'Contrato Garza'],
    ['www.garzaabogados.com - Google Chrome', 'www.garzaabogados.com'],
    ['Expediente 2024.00123', 'Expediente 2024.00123'],
    ['Expediente 2024.00123 - Explorador de archivos', 'Expediente 2024.00123'],
    ['Informe.PDF', 'Informe'],
  ])('%j → %j', (title, phrase) => {
    expect(rulePhraseFromTitle(title)).toBe(phrase);
  });

  it('cuts a long title on whole characters', () => {
    const phrase = rulePhraseFromTitle(`${'a'.repeat(199)}📁 Expediente`);
    expect([...phrase]).toHaveLength(200);
    expect(phrase.endsWith('📁')).toBe(true);
    expect(phrase.isWellFormed()).toBe(true);
  });
});

describe('«Recordar para la próxima vez»', () => {
  it('is offered only for a matter other than the proposed one, unticked, with the phrase', async () => {
    const card = await showCard();
    const block = part(card, 'recordar');
    expect(visible(block)).toBe(false);
    choose(card, 'm-2');
    expect(visible(block)).toBe(true);
    expect(block.textContent).toContain('Recordar para la próxima vez');
    expect(part(card, 'recordar-check').checked).toBe(false);
    expect(part(card, 'recordar-vista').textContent).toBe(
      '«Proyecto Cóndor cierre» → INS-2026-003',
    );
    choose(card, 'm-1');
    expect(visible(block)).toBe(false);
  });

  it('saves the edited rule after the confirmation, and nothing when left unticked', async () => {
    let card = await showCard({ matter_id: null });
    choose(card, 'm-2');
    part(card, 'confirmar').click();
    await flush();
    expect(backend.confirmSuggestion).toHaveBeenCalledTimes(1);
    expect(backend.saveMemberRule).not.toHaveBeenCalled();

    card = await showCard({ matter_id: null });
    choose(card, 'm-2');
    part(card, 'recordar-check').click();
    part(card, 'recordar-frase').value = ' Proyecto Cóndor ';
    part(card, 'recordar-frase').dispatchEvent(new Event('input'));
    expect(part(card, 'recordar-vista').textContent).toBe('«Proyecto Cóndor» → INS-2026-003');
    part(card, 'confirmar').click();
    await flush();
    expect(backend.saveMemberRule).toHaveBeenCalledWith('Proyecto Cóndor', 'm-2');
    expect(backend.fetchMemberRules).toHaveBeenCalledWith(MEMBERSHIP);
  });

  it('refuses a phrase too short before confirming anything, and shows a backend refusal', async () => {
    let card = await showCard();
    choose(card, 'm-2');
    part(card, 'recordar-check').click();
    part(card, 'recordar-frase').value = 'ab';
    part(card, 'confirmar').click();
    await flush();
    expect(backend.confirmSuggestion).not.toHaveBeenCalled();
    expect(part(card, 'error').textContent).toBe(
      'La frase de la regla debe tener entre 3 y 200 caracteres.',
    );

    backend.saveMemberRule.mockResolvedValue(
      fail('El asunto no existe o no está activo en tu firma.'),
    );
    card = await showCard();
    choose(card, 'm-2');
    part(card, 'recordar-check').click();
    part(card, 'confirmar').click();
    await flush();
    expect(backend.confirmSuggestion).toHaveBeenCalledTimes(1);
    expect($('sugerencias-error').textContent).toBe(
      'El asunto no existe o no está activo en tu firma.',
    );
  });
});

describe('the reason of a rule and «Mis reglas»', () => {
  it('shows the rule’s own detail', () => {
    expect(
      matchReasonText({ via: 'regla', detalle: 'Coincide con tu regla «Proyecto Cóndor».' }),
    ).toBe('Coincide con tu regla «Proyecto Cóndor».');
    expect(matchReasonText({ via: 'regla' })).toBe('Coincide con una de tus reglas.');
  });

  it('lists the rules and deletes one on a second click within 4 seconds', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    backend.fetchMemberRules.mockResolvedValue(
      ok([
        {
          id: 'r-1',
          phrase: 'Proyecto Cóndor',
          matter_id: 'm-1',
          matters: { code: 'AND-2026-001' },
        },
      ]),
    );
    await refreshMemberRules();
    expect($('mis-reglas').querySelector('summary').textContent).toBe('Mis reglas');
    const item = $('mis-reglas-list').children[0];
    expect(item.querySelector('span').textContent).toBe('«Proyecto Cóndor» → AND-2026-001');
    expect(visible($('mis-reglas-vacio'))).toBe(false);
    const button = item.querySelector('button');
    expect(button.textContent).toBe('Borrar');
    button.click();
    vi.advanceTimersByTime(4000);
    expect(button.textContent).toBe('Borrar');
    button.click();
    await flush();
    expect(backend.deleteMemberRule).not.toHaveBeenCalled();
    backend.fetchMemberRules.mockResolvedValue(ok([]));
    button.click();
    await flush();
    expect(backend.deleteMemberRule).toHaveBeenCalledWith('r-1');
    expect($('mis-reglas-list').children).toHaveLength(0);
    expect(visible($('mis-reglas-vacio'))).toBe(true);
  });
});

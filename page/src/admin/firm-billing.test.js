import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shared/backend.js', () => ({
  fetchActiveClients: vi.fn(),
  fetchFirmMembers: vi.fn(),
  saveClient: vi.fn(),
  saveMatter: vi.fn(),
  fetchFirmBilling: vi.fn(),
  saveFirmSettings: vi.fn(),
}));

const backend = await import('../shared/backend.js');
const { setActiveMembership } = await import('../shared/account.js');
const { openMatterForm, wireAdminForms } = await import('./admin.js');
const { loadFirmBilling, resetFirmBilling, saveFirmBilling, wireFirmBilling } = await import(
  './firm-billing.js'
);

const page = readFileSync(join(import.meta.dirname, '..', '..', 'index.html'), 'utf8');
const body = page
  .slice(page.indexOf('<body>') + 6, page.indexOf('</body>'))
  .replace(/<script[\s\S]*?<\/script>/g, '');

const MEMBERSHIP = '11111111-2222-4333-8444-555555555555';
const ok = (data = null) => ({ data, error: null });
const fail = (message) => ({ data: null, error: { message, code: 'P0001', status: 400 } });
const firmStep = (minutes) => ok({ id: MEMBERSHIP, firms: { billing_increment_minutes: minutes } });
const $ = (id) => document.getElementById(id);
const visible = (id) => !$(id).classList.contains('hidden');
const choices = (id) => [...$(id).options].map((o) => [o.value, o.textContent]);

beforeEach(() => {
  document.body.innerHTML = body;
  vi.clearAllMocks();
  backend.fetchActiveClients.mockResolvedValue(ok([{ id: 'c-1', legal_name: 'Aurora S.A.S.' }]));
  backend.fetchFirmMembers.mockResolvedValue(ok([]));
  backend.saveMatter.mockResolvedValue(ok('m-9'));
  backend.fetchFirmBilling.mockResolvedValue(firmStep(6));
  backend.saveFirmSettings.mockResolvedValue(ok());
  setActiveMembership(MEMBERSHIP);
  wireAdminForms();
  wireFirmBilling();
});

describe('"Facturación"', () => {
  it("offers the usual steps with 6 chosen, then shows the firm's own", async () => {
    expect(choices('facturacion-incremento').map(([v]) => v)).toEqual([
      '1',
      '5',
      '6',
      '10',
      '15',
      '30',
      '60',
    ]);
    expect($('facturacion-incremento').value).toBe('6');
    expect(choices('facturacion-incremento')[2][1]).toBe('6 min (0,1 h)');
    backend.fetchFirmBilling.mockResolvedValue(firmStep(15));
    await loadFirmBilling();
    expect(backend.fetchFirmBilling).toHaveBeenCalledWith(MEMBERSHIP);
    expect($('facturacion-incremento').value).toBe('15');
  });

  it('keeps a step set outside the usual ones on offer', async () => {
    backend.fetchFirmBilling.mockResolvedValue(firmStep(7));
    await loadFirmBilling();
    expect($('facturacion-incremento').value).toBe('7');
  });

  it('saves the chosen step and confirms it; a refusal shows the backend message', async () => {
    $('facturacion-incremento').value = '15';
    backend.fetchFirmBilling.mockResolvedValue(firmStep(15));
    await saveFirmBilling();
    expect(backend.saveFirmSettings).toHaveBeenCalledWith(15);
    expect(visible('facturacion-guardado')).toBe(true);
    expect($('facturacion-incremento').value).toBe('15');

    backend.saveFirmSettings.mockResolvedValue(
      fail('Solo un administrador de la firma puede hacer este cambio.'),
    );
    await saveFirmBilling();
    expect($('facturacion-error').textContent).toBe(
      'Solo un administrador de la firma puede hacer este cambio.',
    );
    expect(visible('facturacion-guardado')).toBe(false);
    expect($('facturacion-guardar').disabled).toBe(false);
  });

  it("drops a step read for an account that is no longer current, and a reset forgets the firm's", async () => {
    let answer;
    backend.fetchFirmBilling.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    const load = loadFirmBilling();
    setActiveMembership('22222222-2222-4333-8444-555555555555');
    answer(firmStep(30));
    await load;
    expect($('facturacion-incremento').value).toBe('6');

    backend.fetchFirmBilling.mockResolvedValue(firmStep(30));
    await loadFirmBilling();
    resetFirmBilling();
    expect($('facturacion-incremento').value).toBe('6');
  });
});

describe("a matter's own step", () => {
  it('defaults to "Como la firma" and sends the chosen step, or none', async () => {
    expect(choices('asunto-incremento')[0]).toEqual(['', 'Como la firma']);
    for (const [value, sent] of [
      ['', null],
      ['15', 15],
    ]) {
      await openMatterForm();
      $('asunto-client').value = 'c-1';
      $('asunto-code').value = '2026-020';
      $('asunto-name').value = 'Arbitraje';
      $('asunto-incremento').value = value;
      $('asunto-form').dispatchEvent(new Event('submit', { cancelable: true }));
      for (let i = 0; i < 20; i += 1) await Promise.resolve();
      expect(backend.saveMatter.mock.calls.at(-1)[0].p_billing_increment_minutes).toBe(sent);
    }
  });
});

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shared/backend.js', () => ({
  fetchActiveClients: vi.fn(),
  fetchFirmMembers: vi.fn(),
  saveClient: vi.fn(),
  saveMatter: vi.fn(),
  fetchFirmData: vi.fn(),
  saveFirmData: vi.fn(),
  fetchClientRecord: vi.fn(),
  fetchClientMatters: vi.fn(),
  fetchMatterRecord: vi.fn(),
  fetchMatterRates: vi.fn(),
  fetchTimekeepers: vi.fn(),
  saveTimekeeper: vi.fn(),
  saveRate: vi.fn(),
}));

const backend = await import('../shared/backend.js');
const { setActiveMembership } = await import('../shared/account.js');
const data = await import('./billing-data.js');
const { loadTimekeepers } = await import('./timekeepers.js');
const { parseAmount, parsePercent } = await import('./billing-fields.js');

const page = readFileSync(join(import.meta.dirname, '..', '..', 'index.html'), 'utf8');
const body = page
  .slice(page.indexOf('<body>') + 6, page.indexOf('</body>'))
  .replace(/<script[\s\S]*?<\/script>/g, '');

const MEMBERSHIP = '11111111-2222-4333-8444-555555555555';
const ok = (value = null) => ({ data: value, error: null });
const fail = (message) => ({ data: null, error: { message, code: 'P0001', status: 400 } });
const $ = (id) => document.getElementById(id);
const visible = (id) => !$(id).classList.contains('hidden');
const type = (id, value) => {
  $(id).value = value;
};
const submit = (id) => $(id).dispatchEvent(new Event('submit', { cancelable: true }));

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

const FIRM = {
  id: 'f-1',
  name: 'Quintosa Abogados',
  legal_name: 'Quintosa Abogados S.A.S.',
  tax_id: '900123456-7',
  address_1: 'Calle 93 # 11-27',
  address_2: null,
  city: 'Bogotá',
  region: 'Cundinamarca',
  postcode: '110221',
  country: 'CO',
};

const CLIENT = {
  id: 'c-1',
  legal_name: 'Andinas Energía S.A.S.',
  short_name: 'Andinas',
  currency: 'COP',
  external_key: 'AND',
  ledes_client_id: null,
  tax_id: null,
  address_1: 'Carrera 7 # 71-21',
  address_2: null,
  city: 'Bogotá',
  region: null,
  postcode: null,
  country: 'CO',
  requires_task_codes: false,
  tax_percent: 19,
  client_domains: [{ domain: 'andinas.com.co' }, { domain: 'andinas.co' }],
};

const MATTER = {
  id: 'm-1',
  client_id: 'c-1',
  code: 'AND-001',
  name: 'Fusión Andinas',
  description: 'Due diligence',
  practice_area: 'Corporativo',
  responsible_membership_id: 'mem-2',
  billing_increment_minutes: 15,
  client_matter_id: null,
  matter_keywords: [{ keyword: 'andinas' }, { keyword: 'fusión' }],
};

const MEMBERS = [
  {
    id: 'mem-2',
    timekeeper_id: null,
    classification: null,
    profiles: { display_name: 'Tomás Vélez', email: 't@q.co' },
    member_rates: [],
  },
  {
    id: 'mem-1',
    timekeeper_id: 'MQ',
    classification: 'PARTNR',
    profiles: { display_name: 'Marela Quintosa', email: 'm@q.co' },
    member_rates: [{ currency: 'USD', hourly_rate: 250 }],
  },
];

beforeEach(() => {
  document.body.innerHTML = body;
  vi.clearAllMocks();
  backend.fetchFirmData.mockResolvedValue(ok({ id: MEMBERSHIP, firms: FIRM }));
  backend.saveFirmData.mockResolvedValue(ok());
  backend.fetchActiveClients.mockResolvedValue(ok([{ id: 'c-1', legal_name: CLIENT.legal_name }]));
  backend.fetchClientRecord.mockResolvedValue(ok(CLIENT));
  backend.fetchClientMatters.mockResolvedValue(
    ok([{ id: 'm-1', code: 'AND-001', name: 'Fusión Andinas', client_matter_id: null }]),
  );
  backend.fetchMatterRecord.mockResolvedValue(ok(MATTER));
  backend.fetchMatterRates.mockResolvedValue(ok([{ membership_id: 'mem-1', hourly_rate: 450000 }]));
  backend.fetchFirmMembers.mockResolvedValue(ok(MEMBERS));
  backend.saveClient.mockResolvedValue(ok('c-1'));
  backend.saveMatter.mockResolvedValue(ok('m-1'));
  backend.fetchTimekeepers.mockResolvedValue(ok(MEMBERS));
  backend.saveTimekeeper.mockResolvedValue(ok());
  backend.saveRate.mockResolvedValue(ok());
  setActiveMembership(MEMBERSHIP);
  data.wireBillingData();
});

describe("the firm's billing data", () => {
  it.each([
    [
      'the NIT and a country in lower case',
      { 'firma-nit': '900654321-1', 'firma-pais': 'co ' },
      {
        p_tax_id: '900654321-1',
      },
    ],
    ['a cleared city', { 'firma-ciudad': '  ' }, { p_city: '' }],
    [
      'a new second address line',
      { 'firma-direccion-2': 'Oficina 501' },
      {
        p_address_2: 'Oficina 501',
      },
    ],
  ])('sends only what changed: %s', async (_name, typed, args) => {
    await data.loadFirmData();
    expect($('firma-razon-social').value).toBe('Quintosa Abogados S.A.S.');
    expect($('firma-pais').value).toBe('CO');
    for (const [id, value] of Object.entries(typed)) type(id, value);
    submit('firma-datos-form');
    await flush();
    expect(backend.saveFirmData).toHaveBeenCalledWith(args);
    expect(visible('firma-datos-guardado')).toBe(true);
  });

  it("shows the backend's refusal and a country that is not two letters", async () => {
    await data.loadFirmData();
    type('firma-pais', 'COL');
    submit('firma-datos-form');
    await flush();
    expect(backend.saveFirmData).not.toHaveBeenCalled();
    expect($('firma-pais-error').textContent).toBe(
      'Escribe el país con su código ISO de dos letras, por ejemplo CO.',
    );
    type('firma-pais', 'CO');
    type('firma-nit', '9001234567890123456789');
    backend.saveFirmData.mockResolvedValue(
      fail('La identificación tributaria admite como máximo 20 caracteres.'),
    );
    submit('firma-datos-form');
    await flush();
    expect($('firma-datos-error').textContent).toBe(
      'La identificación tributaria admite como máximo 20 caracteres.',
    );
    expect(visible('firma-datos-guardado')).toBe(false);
  });

  it('cannot save over data it could not read', async () => {
    backend.fetchFirmData.mockResolvedValue(fail('Sin conexión con el servidor.'));
    await data.loadFirmData();
    expect($('firma-datos-guardar').disabled).toBe(true);
    submit('firma-datos-form');
    await flush();
    expect(backend.saveFirmData).not.toHaveBeenCalled();
  });
});

describe("a client's billing data", () => {
  const RECORD_ARGS = {
    p_client_id: 'c-1',
    p_legal_name: 'Andinas Energía S.A.S.',
    p_short_name: 'Andinas',
    p_currency: 'COP',
    p_external_key: 'AND',
    p_domains: ['andinas.com.co', 'andinas.co'],
  };

  async function chosen() {
    await data.loadClientChoices();
    $('cliente-fact-cliente').value = 'c-1';
    await data.chooseClient('c-1');
  }

  it('reads the chosen client and its matters only, and fills the form', async () => {
    await chosen();
    expect(backend.fetchClientRecord).toHaveBeenCalledWith('c-1');
    expect(backend.fetchClientMatters).toHaveBeenCalledWith('c-1');
    expect($('cliente-fact-direccion-1').value).toBe('Carrera 7 # 71-21');
    expect($('cliente-fact-impuesto').value).toBe('19');
    expect($('cliente-fact-exige-tarea').checked).toBe(false);
    expect([...$('asunto-fact-asunto').options].map((o) => o.value)).toEqual(['', 'm-1']);
  });

  it.each([
    ['nothing changed', () => {}, {}],
    [
      'the tax id, task codes required and 8,5 % tax',
      () => {
        type('cliente-fact-nit', '860001234-5');
        $('cliente-fact-exige-tarea').checked = true;
        type('cliente-fact-impuesto', '8,5');
      },
      { p_tax_id: '860001234-5', p_requires_task_codes: true, p_tax_percent: 8.5 },
    ],
    ['the tax removed', () => type('cliente-fact-impuesto', ''), { p_tax_percent: null }],
    [
      'a LEDES id and a cleared address',
      () => {
        type('cliente-fact-ledes', 'ANDINAS-CO');
        type('cliente-fact-direccion-1', '');
      },
      { p_ledes_client_id: 'ANDINAS-CO', p_address_1: '' },
    ],
  ])(
    'gives back the record as read, with only the billing data changed: %s',
    async (_name, change, args) => {
      await chosen();
      change();
      submit('cliente-fact-form');
      await flush();
      expect(backend.saveClient).toHaveBeenCalledWith({ ...RECORD_ARGS, ...args });
      expect(visible('cliente-fact-guardado')).toBe(true);
    },
  );

  it.each([
    ['19%', 'cliente-fact-impuesto-error'],
    ['Colombia', 'cliente-fact-pais-error'],
  ])('refuses %j before asking the backend', async (typed, errorId) => {
    await chosen();
    if (errorId === 'cliente-fact-pais-error') type('cliente-fact-pais', typed);
    else type('cliente-fact-impuesto', typed);
    submit('cliente-fact-form');
    await flush();
    expect(backend.saveClient).not.toHaveBeenCalled();
    expect(visible(errorId)).toBe(true);
  });

  it("shows the backend's refusal", async () => {
    const message = 'El impuesto debe ser un porcentaje entre 0 y 100.';
    backend.saveClient.mockResolvedValue(fail(message));
    await chosen();
    type('cliente-fact-impuesto', '190');
    submit('cliente-fact-form');
    await flush();
    expect($('cliente-fact-error').textContent).toBe(message);
  });

  it('drops a client read that arrives after the account changed', async () => {
    const late = deferred();
    backend.fetchClientRecord.mockReturnValue(late.promise);
    const choosing = data.chooseClient('c-1');
    setActiveMembership('another-membership');
    late.resolve(ok(CLIENT));
    expect(await choosing).toBe(false);
    expect(visible('cliente-fact-form')).toBe(false);
    expect($('cliente-fact-direccion-1').value).toBe('');
  });

  it('a slower read of an earlier client never replaces the one chosen last', async () => {
    const slow = deferred();
    backend.fetchClientRecord.mockReturnValueOnce(slow.promise);
    const first = data.chooseClient('c-0');
    await data.chooseClient('c-1');
    slow.resolve(ok({ ...CLIENT, id: 'c-0', address_1: 'Otra' }));
    expect(await first).toBe(false);
    expect($('cliente-fact-direccion-1').value).toBe('Carrera 7 # 71-21');
  });
});

describe("a matter's reference and rates", () => {
  async function matterChosen() {
    await data.chooseClient('c-1');
    await data.chooseMatter('m-1');
  }

  it('saves the reference with the matter as read, keywords, step and responsible included', async () => {
    await matterChosen();
    expect(backend.fetchMatterRecord).toHaveBeenCalledWith('m-1');
    expect(backend.fetchMatterRates).toHaveBeenCalledWith('m-1');
    type('asunto-fact-referencia', ' PO-4471 ');
    $('asunto-fact-referencia-guardar').click();
    await flush();
    expect(backend.saveMatter).toHaveBeenCalledWith({
      p_matter_id: 'm-1',
      p_client_id: 'c-1',
      p_code: 'AND-001',
      p_name: 'Fusión Andinas',
      p_description: 'Due diligence',
      p_practice_area: 'Corporativo',
      p_responsible: 'mem-2',
      p_keywords: ['andinas', 'fusión'],
      p_billing_increment_minutes: 15,
      p_client_matter_id: 'PO-4471',
    });
    expect($('asunto-fact-guardado').textContent).toBe('Referencia guardada.');
  });

  it("lists, adds and removes the matter's own rates in the client's currency", async () => {
    await matterChosen();
    expect($('asunto-tarifas-titulo').textContent).toBe('Tarifas propias del asunto (COP)');
    expect($('asunto-tarifas-list').textContent).toContain(
      'Marela Quintosa: COP 450.000,00 por hora',
    );
    $('asunto-tarifa-miembro').value = 'mem-2';
    type('asunto-tarifa-valor', '380.000');
    $('asunto-tarifa-guardar').click();
    await flush();
    expect(backend.saveRate).toHaveBeenCalledWith('mem-2', 'COP', 380000, 'm-1');
    $('asunto-tarifas-list').querySelector('[data-role="quitar-tarifa"]').click();
    await flush();
    expect(backend.saveRate).toHaveBeenLastCalledWith('mem-1', 'COP', null, 'm-1');
  });

  it.each([
    ['a refusal of the backend', '0', 'La tarifa por hora debe ser mayor que cero.'],
    [
      'a figure that is not an amount',
      '12,345',
      'Escribe la tarifa por hora, por ejemplo 350.000 o 120,50.',
    ],
  ])('shows %s', async (_name, typed, message) => {
    backend.saveRate.mockResolvedValue(fail('La tarifa por hora debe ser mayor que cero.'));
    await matterChosen();
    $('asunto-tarifa-miembro').value = 'mem-2';
    type('asunto-tarifa-valor', typed);
    $('asunto-tarifa-guardar').click();
    await flush();
    expect($('asunto-fact-error').textContent).toBe(message);
  });
});

describe('timekeepers', () => {
  const line = (id) => $('cronometradores-list').querySelector(`[data-membership-id="${id}"]`);
  const part = (id, role) => line(id).querySelector(`[data-role="${role}"]`);

  it('lists the members by name with their id, classification and rates', async () => {
    await loadTimekeepers();
    const names = [...$('cronometradores-list').querySelectorAll('.timekeeper-name')];
    expect(names.map((n) => n.textContent)).toEqual(['Marela Quintosa', 'Tomás Vélez']);
    expect(part('mem-1', 'tk-id').value).toBe('MQ');
    expect(part('mem-1', 'tk-categoria').value).toBe('PARTNR');
    expect([...part('mem-2', 'tk-categoria').options].map((o) => [o.value, o.textContent])).toEqual(
      [
        ['', 'Elige una categoría'],
        ['PARTNR', 'Socio'],
        ['OFCOUN', 'Consejero'],
        ['ASSOC', 'Asociado'],
        ['PARALG', 'Paralegal'],
        ['LGLINT', 'Practicante'],
        ['LGLAST', 'Asistente legal'],
      ],
    );
    expect(part('mem-1', 'tk-tarifas').textContent).toContain('USD 250,00 por hora');
  });

  it("saves a timekeeper and shows the backend's refusal in that member's line", async () => {
    await loadTimekeepers();
    part('mem-2', 'tk-id').value = ' TV ';
    part('mem-2', 'tk-categoria').value = 'ASSOC';
    part('mem-2', 'tk-guardar').click();
    await flush();
    expect(backend.saveTimekeeper).toHaveBeenCalledWith('mem-2', 'TV', 'ASSOC');
    expect(part('mem-2', 'tk-guardado').textContent).toBe('Cronometrador guardado.');

    const message = 'El identificador de cronometrador «MQ» ya lo usa otro miembro de la firma.';
    backend.saveTimekeeper.mockResolvedValue(fail(message));
    part('mem-2', 'tk-id').value = 'MQ';
    part('mem-2', 'tk-guardar').click();
    await flush();
    expect(part('mem-2', 'tk-error').textContent).toBe(message);
    expect(part('mem-1', 'tk-error').textContent).toBe('');
  });

  it('sets, shows and removes a rate per currency; a refusal is shown', async () => {
    await loadTimekeepers();
    part('mem-1', 'tk-moneda').value = 'COP';
    part('mem-1', 'tk-tarifa').value = '350.000,50';
    part('mem-1', 'tk-tarifa-guardar').click();
    await flush();
    expect(backend.saveRate).toHaveBeenCalledWith('mem-1', 'COP', 350000.5);
    expect(part('mem-1', 'tk-tarifas').textContent).toContain('COP 350.000,50 por hora');

    part('mem-1', 'tk-tarifas').querySelector('[data-currency="USD"] button').click();
    await flush();
    expect(backend.saveRate).toHaveBeenLastCalledWith('mem-1', 'USD', null);
    expect(part('mem-1', 'tk-tarifas').textContent).not.toContain('USD');

    backend.saveRate.mockResolvedValue(fail('La tarifa por hora debe ser mayor que cero.'));
    part('mem-1', 'tk-tarifa').value = '0';
    part('mem-1', 'tk-tarifa-guardar').click();
    await flush();
    expect(part('mem-1', 'tk-error').textContent).toBe(
      'La tarifa por hora debe ser mayor que cero.',
    );
    expect(part('mem-1', 'tk-tarifas').textContent).toContain('COP 350.000,50 por hora');
  });

  it('drops a list that arrives after the account changed', async () => {
    const late = deferred();
    backend.fetchTimekeepers.mockReturnValue(late.promise);
    const loading = loadTimekeepers();
    setActiveMembership('another-membership');
    late.resolve(ok(MEMBERS));
    expect(await loading).toBe(false);
    expect($('cronometradores-list').children).toHaveLength(0);
  });
});

describe('amounts typed in Spanish notation', () => {
  it.each([
    ['350.000', 350000],
    ['350.000,50', 350000.5],
    ['1.234.567,8', 1234567.8],
    ['120,5', 120.5],
    ['120.50', 120.5],
    ['0', 0],
    [' 95 000 ', 95000],
    ['12,345', null],
    ['1.2345', null],
    ['-5', null],
    ['', null],
    ['abc', null],
  ])('%j is %s', (text, amount) => {
    expect(parseAmount(text)).toBe(amount);
  });

  it.each([
    ['19', 19],
    ['8,5', 8.5],
    ['0', 0],
    ['', null],
    ['19%', undefined],
    ['1.000', undefined],
  ])('a tax of %j is %s', (text, percent) => {
    expect(parsePercent(text)).toBe(percent);
  });
});

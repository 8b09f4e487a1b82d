import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shared/backend.js', () => ({
  fetchActiveClients: vi.fn(),
  fetchFirmMembers: vi.fn(),
  saveClient: vi.fn(),
  saveMatter: vi.fn(),
}));

const backend = await import('../shared/backend.js');
const { setActiveMembership } = await import('../shared/account.js');
const {
  domainPattern,
  normaliseDomain,
  onMatterSaved,
  openMatterForm,
  resetAdminForms,
  splitList,
  wireAdminForms,
} = await import('./admin.js');
const refreshSuggestions = vi.fn();
onMatterSaved(refreshSuggestions);

const page = readFileSync(join(import.meta.dirname, '..', '..', 'index.html'), 'utf8');
const body = page
  .slice(page.indexOf('<body>') + 6, page.indexOf('</body>'))
  .replace(/<script[\s\S]*?<\/script>/g, '');

const MEMBERSHIP = '11111111-2222-4333-8444-555555555555';
const ok = (data = null) => ({ data, error: null });
const fail = (message) => ({ data: null, error: { message, code: 'P0001', status: 400 } });

async function flush() {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}

const $ = (id) => document.getElementById(id);
const visible = (id) => !$(id).classList.contains('hidden');
const submit = async (formId) => {
  $(formId).dispatchEvent(new Event('submit', { cancelable: true }));
  await flush();
};
const sentDomains = () => backend.saveClient.mock.calls.at(-1)[0].p_domains;

beforeEach(() => {
  document.body.innerHTML = body;
  vi.clearAllMocks();
  backend.fetchActiveClients.mockResolvedValue(
    ok([
      { id: 'c-1', legal_name: 'Aurora S.A.S.', short_name: 'Aurora' },
      { id: 'c-2', legal_name: 'Bravo Ltda.', short_name: '' },
    ]),
  );
  backend.fetchFirmMembers.mockResolvedValue(
    ok([
      { id: 'f-1', profiles: { display_name: 'Marela Quintosa', email: 'marela@firma.co' } },
      { id: 'f-2', profiles: { display_name: '', email: 'ana@firma.co' } },
      { id: 'f-3', profiles: null },
    ]),
  );
  backend.saveClient.mockResolvedValue(ok());
  backend.saveMatter.mockResolvedValue(ok());
  setActiveMembership(MEMBERSHIP);
  wireAdminForms();
});

describe('list rules', () => {
  it.each([
    ['a\nb\nc', ['a', 'b', 'c']],
    ['a,b;c', ['a', 'b', 'c']],
    ['a\n\n\n b ,;, c\n', ['a', 'b', 'c']],
    ['a\r\nb', ['a', 'b']],
    ['a\nb\na\nB', ['a', 'b', 'B']],
    ['', []],
    ['  \n ; ', []],
  ])('splitList(%j)', (text, items) => {
    expect(splitList(text)).toEqual(items);
  });

  it.each([
    ['Ana.Perez@Aurora.COM.co', 'aurora.com.co'],
    ['  www.bravo.com ', 'bravo.com'],
    ['www.www.bravo.com', 'www.bravo.com'],
    ['"Ana" <ana@x@bravo.com>', 'bravo.com>'],
    ['ana@', ''],
    ['WWW.Legal.co', 'legal.co'],
  ])('normaliseDomain(%j) is %j', (entry, domain) => {
    expect(normaliseDomain(entry)).toBe(domain);
  });

  it.each([
    ['aurora.com.co', true],
    ['mi-firma.co', true],
    ['a.b', true],
    ['x1.y2', true],
    [`${'a'.repeat(80)}.com`, true],
    ['localhost', false],
    ['aurora.com.', false],
    ['.aurora.com', false],
    ['aurora..com', false],
    ['-aurora.com', false],
    ['aurora-.com', false],
    ['mi_firma.co', false],
    ['peña.co', false],
    ['Aurora.com', false],
    ['', false],
  ])('domainPattern(%j) is %s', (domain, valid) => {
    expect(domainPattern(domain)).toBe(valid);
  });
});

describe('saving a client', () => {
  function fillClient({ legal = 'Aurora S.A.S.', short = '', domains = '' } = {}) {
    $('nuevo-cliente-button').click();
    $('cliente-legal-name').value = legal;
    $('cliente-short-name').value = short;
    $('cliente-domains').value = domains;
  }

  it('sends the trimmed names, the currency and the normalised domains, then closes the form', async () => {
    fillClient({
      legal: '  Aurora S.A.S. ',
      short: ' Aurora ',
      domains: 'Ana.Perez@Aurora.com\nwww.bravo.co\n\nLEGAL.CO',
    });
    $('cliente-currency').value = 'USD';
    await submit('cliente-form');
    expect(backend.saveClient).toHaveBeenCalledWith({
      p_client_id: null,
      p_legal_name: 'Aurora S.A.S.',
      p_short_name: 'Aurora',
      p_currency: 'USD',
      p_external_key: null,
      p_domains: ['aurora.com', 'bravo.co', 'legal.co'],
    });
    expect(visible('cliente-form')).toBe(false);
    expect($('cliente-legal-name').value).toBe('');
    expect($('cliente-currency').value).toBe('COP');
  });

  it.each([
    ['line breaks', 'a.co\n\nb.co\nc.co'],
    ['commas', 'a.co, b.co,c.co'],
    ['semicolons', 'a.co;b.co ; c.co;'],
  ])('reads the same list from %s', async (_name, domains) => {
    fillClient({ domains });
    await submit('cliente-form');
    expect(sentDomains()).toEqual(['a.co', 'b.co', 'c.co']);
  });

  it('sends an empty list and an empty short name when both are left blank', async () => {
    fillClient();
    await submit('cliente-form');
    expect(backend.saveClient.mock.calls[0][0]).toMatchObject({ p_short_name: '', p_domains: [] });
  });

  const domainsOf = (n) => Array.from({ length: n }, (_, i) => `cliente${i}.co`).join('\n');

  it.each([
    [
      'only spaces as legal name',
      { legal: '   ' },
      'cliente-legal-name-error',
      'Escribe el nombre legal del cliente.',
    ],
    [
      'a legal name of 301',
      { legal: 'x'.repeat(301) },
      'cliente-legal-name-error',
      'Ese nombre es demasiado largo.',
    ],
    [
      '21 domains',
      { domains: domainsOf(21) },
      'cliente-domains-error',
      'Demasiados dominios. Máximo 20 por cliente.',
    ],
    [
      'an invalid domain among 21',
      { domains: `${domainsOf(20)}\nmal_dominio` },
      'cliente-domains-error',
      'Alguno de los dominios no es válido: mal_dominio. Usa el formato aurora.com.co.',
    ],
    [
      'an entry ending in an at sign',
      { domains: 'ana@\nbravo.co\nfoo.' },
      'cliente-domains-error',
      'Alguno de los dominios no es válido: , foo.. Usa el formato aurora.com.co.',
    ],
  ])('refuses %s', async (_name, fields, errorId, message) => {
    fillClient(fields);
    await submit('cliente-form');
    expect($(errorId).textContent).toBe(message);
    expect(visible(errorId)).toBe(true);
    expect(backend.saveClient).not.toHaveBeenCalled();
  });

  it.each([
    ['a legal name of exactly 300', { legal: 'x'.repeat(300) }],
    ['exactly 20 domains', { domains: domainsOf(20) }],
    [
      '21 entries that are 20 domains once de-duplicated',
      { domains: `${domainsOf(20)}\ncliente0.co` },
    ],
  ])('accepts %s', async (_name, fields) => {
    fillClient(fields);
    await submit('cliente-form');
    expect(backend.saveClient).toHaveBeenCalledTimes(1);
  });

  it('keeps the form and its content with the backend message on failure', async () => {
    backend.saveClient.mockResolvedValue(fail('duplicate key value violates unique constraint'));
    fillClient({ domains: 'aurora.co' });
    await submit('cliente-form');
    expect($('cliente-error').textContent).toBe('duplicate key value violates unique constraint');
    expect(visible('cliente-form')).toBe(true);
    expect($('cliente-domains').value).toBe('aurora.co');
    expect($('cliente-guardar').disabled).toBe(false);
    expect($('cliente-guardar').textContent).toBe('Guardar cliente');
  });

  it('shows "Guardando…" and ignores another submit while saving', async () => {
    let finish;
    backend.saveClient.mockReturnValue(new Promise((resolve) => (finish = resolve)));
    fillClient();
    await submit('cliente-form');
    expect($('cliente-guardar').textContent).toBe('Guardando…');
    expect($('cliente-guardar').disabled).toBe(true);
    await submit('cliente-form');
    expect(backend.saveClient).toHaveBeenCalledTimes(1);
    finish(ok());
    await flush();
    expect($('cliente-guardar').textContent).toBe('Guardar cliente');
  });

  it('touches nothing when the answer comes after the membership changed', async () => {
    let finish;
    backend.saveClient.mockReturnValue(new Promise((resolve) => (finish = resolve)));
    fillClient();
    await submit('cliente-form');
    setActiveMembership(null);
    finish(fail('late'));
    await flush();
    expect(visible('cliente-error')).toBe(false);
  });

  it('does nothing without a membership', async () => {
    setActiveMembership(null);
    fillClient();
    await submit('cliente-form');
    expect(backend.saveClient).not.toHaveBeenCalled();
  });
});

describe('the matter form', () => {
  async function openMatter() {
    $('nuevo-asunto-button').click();
    await flush();
  }

  function fillMatter({
    client = 'c-1',
    code = '2026-014',
    name = 'Fusión Aurora',
    keywords = '',
  } = {}) {
    $('asunto-client').value = client;
    $('asunto-code').value = code;
    $('asunto-name').value = name;
    $('asunto-keywords').value = keywords;
  }

  it('loads clients and members into the selectors when it opens', async () => {
    $('nuevo-cliente-button').click();
    await openMatter();
    expect(visible('asunto-form')).toBe(true);
    expect(visible('cliente-form')).toBe(false);
    const labels = (id) => [...$(id).options].map((o) => [o.value, o.textContent]);
    expect(labels('asunto-client')).toEqual([
      ['', 'Elige un cliente'],
      ['c-1', 'Aurora'],
      ['c-2', 'Bravo Ltda.'],
    ]);
    expect(labels('asunto-responsible')).toEqual([
      ['', 'Sin asignar'],
      ['f-1', 'Marela Quintosa'],
      ['f-2', 'ana@firma.co'],
      ['f-3', '(sin nombre)'],
    ]);
  });

  it.each([
    [
      'both lists',
      fail('boom clientes'),
      fail('boom miembros'),
      'No se pudieron cargar los clientes: boom clientes No se pudieron cargar los miembros de la firma: boom miembros',
    ],
    [
      'the members',
      ok([]),
      fail('boom miembros'),
      'No se pudieron cargar los miembros de la firma: boom miembros',
    ],
  ])(
    'keeps only the placeholders and says why when %s cannot load',
    async (_name, clients, members, text) => {
      backend.fetchActiveClients.mockResolvedValue(clients);
      backend.fetchFirmMembers.mockResolvedValue(members);
      await openMatter();
      expect($('asunto-client').options).toHaveLength(1);
      expect($('asunto-responsible').options).toHaveLength(1);
      expect($('asunto-error').textContent).toBe(text);
      expect(visible('asunto-error')).toBe(true);
    },
  );

  it('stays closed when the membership changes while the lists load', async () => {
    const opening = openMatterForm();
    setActiveMembership(MEMBERSHIP);
    await opening;
    expect(visible('asunto-form')).toBe(false);
  });

  it.each([
    ['"Nuevo cliente"', 'nuevo-cliente-button', true],
    ['"Cancelar"', 'asunto-cancelar', false],
  ])(
    '%s while the lists load keeps the matter form closed',
    async (_name, control, clientFormShown) => {
      let release;
      backend.fetchActiveClients.mockReturnValueOnce(new Promise((resolve) => (release = resolve)));
      $('nuevo-asunto-button').click();
      await flush();
      expect($('nuevo-asunto-button').disabled).toBe(true);
      $(control).click();
      release(ok([]));
      await flush();
      expect(visible('asunto-form')).toBe(false);
      expect(visible('cliente-form')).toBe(clientFormShown);
      expect($('nuevo-asunto-button').disabled).toBe(false);
    },
  );

  it('shows all three field messages at once for an empty form', async () => {
    await openMatter();
    fillMatter({ client: '', code: ' ', name: '' });
    await submit('asunto-form');
    expect($('asunto-client-error').textContent).toBe('Elige un cliente.');
    expect($('asunto-code-error').textContent).toBe('Escribe un código para el asunto.');
    expect($('asunto-name-error').textContent).toBe('Escribe el nombre del asunto.');
    expect(backend.saveMatter).not.toHaveBeenCalled();
  });

  it.each([
    [
      'a code of 61',
      { code: 'c'.repeat(61) },
      'asunto-code-error',
      'El código es demasiado largo.',
    ],
    [
      'a name of 301',
      { name: 'n'.repeat(301) },
      'asunto-name-error',
      'Ese nombre es demasiado largo.',
    ],
  ])('refuses %s', async (_name, fields, errorId, message) => {
    await openMatter();
    fillMatter(fields);
    await submit('asunto-form');
    expect($(errorId).textContent).toBe(message);
    expect(backend.saveMatter).not.toHaveBeenCalled();
  });

  it('accepts a code of 60 and a name of 300', async () => {
    await openMatter();
    fillMatter({ code: 'c'.repeat(60), name: 'n'.repeat(300) });
    await submit('asunto-form');
    expect(backend.saveMatter).toHaveBeenCalledTimes(1);
  });

  it('sends trimmed texts, no responsible for "Sin asignar", and refreshes the inbox', async () => {
    await openMatter();
    fillMatter({
      code: ' 2026-014 ',
      name: ' Fusión Aurora ',
      keywords: 'Aurora\nFUSIÓN, adquisición',
    });
    await submit('asunto-form');
    expect(backend.saveMatter).toHaveBeenCalledWith({
      p_matter_id: null,
      p_client_id: 'c-1',
      p_code: '2026-014',
      p_name: 'Fusión Aurora',
      p_description: '',
      p_practice_area: '',
      p_responsible: null,
      p_keywords: ['aurora', 'fusión', 'adquisición'],
      p_billing_increment_minutes: null,
    });
    expect(visible('asunto-form')).toBe(false);
    expect(refreshSuggestions).toHaveBeenCalledTimes(1);
  });

  it('sends the chosen responsible member and the first 30 keywords, lower-cased', async () => {
    await openMatter();
    const keywords = Array.from({ length: 35 }, (_, i) => `Palabra${i}`).join('\n');
    fillMatter({ keywords });
    $('asunto-responsible').value = 'f-2';
    $('asunto-description').value = '  Due diligence  ';
    $('asunto-practice-area').value = ' Corporativo ';
    await submit('asunto-form');
    const args = backend.saveMatter.mock.calls[0][0];
    expect(args.p_responsible).toBe('f-2');
    expect(args.p_description).toBe('Due diligence');
    expect(args.p_practice_area).toBe('Corporativo');
    expect(args.p_keywords).toEqual(Array.from({ length: 30 }, (_, i) => `palabra${i}`));
  });

  it('keeps the form open with the backend message and does not refresh on failure', async () => {
    backend.saveMatter.mockResolvedValue(fail('El código ya existe'));
    await openMatter();
    fillMatter();
    await submit('asunto-form');
    expect($('asunto-error').textContent).toBe('El código ya existe');
    expect(visible('asunto-form')).toBe(true);
    expect($('asunto-code').value).toBe('2026-014');
    expect(refreshSuggestions).not.toHaveBeenCalled();
  });

  it('"Cancelar" hides the form, empties it and clears its messages', async () => {
    await openMatter();
    fillMatter({ client: '', name: 'borrador' });
    await submit('asunto-form');
    $('asunto-cancelar').click();
    expect(visible('asunto-form')).toBe(false);
    expect(visible('asunto-client-error')).toBe(false);
    expect($('asunto-client-error').textContent).toBe('');
    expect($('asunto-name').value).toBe('');
  });
});

describe('resetAdminForms', () => {
  it('closes both forms, drops the selector options and re-enables the save buttons', async () => {
    $('nuevo-asunto-button').click();
    await flush();
    backend.saveMatter.mockReturnValue(new Promise(() => {}));
    $('asunto-client').value = 'c-1';
    $('asunto-code').value = 'X';
    $('asunto-name').value = 'Y';
    await submit('asunto-form');
    expect($('asunto-guardar').disabled).toBe(true);

    resetAdminForms();
    expect(visible('asunto-form')).toBe(false);
    expect(visible('cliente-form')).toBe(false);
    expect($('asunto-client').options).toHaveLength(0);
    expect($('asunto-responsible').options).toHaveLength(0);
    expect($('asunto-guardar').disabled).toBe(false);
    expect($('asunto-guardar').textContent).toBe('Guardar asunto');
    expect($('asunto-code').value).toBe('');
    expect([...$('cliente-currency').options].map((o) => o.value)).toEqual([
      'COP',
      'USD',
      'EUR',
      'MXN',
    ]);
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  $,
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
// Each test starts the whole page; on a busy machine the first import alone takes seconds.
vi.setConfig({ testTimeout: 20000 });

const ok = (data) => ({ data, error: null });
const fail = (message) => ({ data: null, error: { message, code: 'P0001', status: 400 } });

const ANDINAS = {
  id: 'c-and',
  legal_name: 'Inversiones Andinas S.A.S.',
  short_name: 'Andinas',
  currency: 'COP',
  requires_task_codes: false,
};
const TEXTILES = {
  id: 'c-tex',
  legal_name: 'Textiles del Cauca S.A.',
  short_name: '',
  currency: 'USD',
  requires_task_codes: true,
};

const line = (id, matter, overrides = {}) => ({
  registro: id,
  asunto: matter,
  codigo_asunto: matter === 'm-fus' ? 'AND-001' : 'AND-002',
  nombre_asunto: matter === 'm-fus' ? 'Fusión Pacífico' : 'Demanda laboral',
  nombre: 'Marela Quintosa',
  fecha: '2026-11-05',
  descripcion: 'Revisión del contrato',
  horas: 1.5,
  tarifa: 320000,
  importe: 480000,
  impuesto: 91200,
  ...overrides,
});

const PREVIEW = {
  moneda: 'COP',
  impuesto_porcentaje: 19,
  lineas: [
    line('e-1', 'm-fus'),
    line('e-2', 'm-fus', {
      nombre: 'Amparo Rivas',
      horas: 0.2,
      tarifa: 650000,
      importe: 130000,
      impuesto: 24700,
    }),
    line('e-3', 'm-lab', { horas: 0.1667, tarifa: 320000, importe: 53344, impuesto: 10135.36 }),
  ],
  neto: 663344,
  impuestos: 126035.36,
  total: 789379.36,
  sin_tarifa: [],
  sin_categoria: [],
  sin_codigo_tarea: 3,
};
const EMPTY_PREVIEW = {
  ...PREVIEW,
  lineas: [],
  neto: 0,
  impuestos: 0,
  total: 0,
  sin_codigo_tarea: 0,
};

const invoice = (overrides = {}) => ({
  id: 'inv-1',
  number: 'F2026011',
  invoice_date: '2026-12-01',
  period_from: '2026-11-01',
  period_to: '2026-11-30',
  currency: 'COP',
  tax_percent: 19,
  net_total: 663344,
  tax_total: 126035.36,
  total: 789379.36,
  status: 'issued',
  void_reason: null,
  client_id: 'c-and',
  clients: { legal_name: ANDINAS.legal_name, short_name: 'Andinas' },
  ...overrides,
});

async function signedIn({ roles = ['firm_admin'], answers = {}, bridge = createBridge() } = {}) {
  const backend = createBackend({
    fetchActiveMembership: ok({ id: OWNER, membership_roles: roles.map((role) => ({ role })) }),
    fetchBillingClients: ok([ANDINAS, TEXTILES]),
    previewInvoice: ok(PREVIEW),
    fetchInvoices: ok([]),
    ...answers,
  });
  const page = await loadPage({ backend, bridge, screens: true });
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  page.shell.startPage();
  await settle();
  backend.notify(sessionOf());
  await settle(10);
  return page;
}

async function openTab(page) {
  page.shell.showTab('facturacion');
  await settle(10);
}

async function choose(id, value) {
  $(id).value = value;
  $(id).dispatchEvent(new Event('change'));
  await settle(10);
}

const text = (id) => $(id).textContent.replace(/\s+/g, ' ').trim();
const rowsOf = (element) =>
  [...element.querySelectorAll('tr')].map((row) =>
    [...row.children].map((c) => c.textContent.replace(/\s+/g, ' ').trim()),
  );

const totals = (id) =>
  [...$(id).querySelectorAll('div')].map((pair) => [
    pair.querySelector('dt').textContent,
    pair.querySelector('dd').textContent,
  ]);
const TOTALS = [
  ['Neto', '663.344,00 COP'],
  ['Impuesto (19 %)', '126.035,36 COP'],
  ['Total', '789.379,36 COP'],
];

async function withInvoiceOpen(answers = {}, bridge = createBridge()) {
  const page = await signedIn({ answers: { fetchInvoices: ok([invoice()]), ...answers }, bridge });
  await openTab(page);
  $('factura-lista-filas').querySelector('[data-role="abrir"]').click();
  await settle();
  return page;
}

afterEach(() => {
  vi.useRealTimers();
});

describe('who sees "Facturación"', () => {
  it.each([
    ['an administrator sees the tab and its data', ['member', 'firm_admin'], false],
    ['a member sees no tab and reads nothing of invoices', ['member'], true],
  ])('%s', async (_case, roles, hidden) => {
    const page = await signedIn({ roles });
    expect(isHidden('tab-facturacion')).toBe(hidden);
    await openTab(page);
    const reads = ['fetchBillingClients', 'fetchInvoices', 'previewInvoice'].map(
      (name) => page.backend.callsOf(name).length > 0,
    );
    expect(reads).toEqual(hidden ? [false, false, false] : [true, true, false]);
  });

  it('signing out hides the tab and forgets the invoices shown', async () => {
    const page = await signedIn({ answers: { fetchInvoices: ok([invoice()]) } });
    await openTab(page);
    expect($('factura-lista-filas').children).toHaveLength(1);
    await page.account.signOut();
    await settle();
    expect(isHidden('tab-facturacion')).toBe(true);
    expect($('factura-lista-filas').children).toHaveLength(0);
    expect([...$('factura-cliente').options].map((o) => o.value)).toEqual(['']);
  });
});

describe('the preview', () => {
  it('asks for the chosen client and period, and shows hours, rates and amounts per matter with the totals', async () => {
    const page = await signedIn();
    await openTab(page);
    expect(text('factura-vista-estado')).toBe('Elige un cliente y el periodo.');
    expect($('factura-crear').disabled).toBe(true);
    $('factura-desde').value = '2026-11-01';
    $('factura-hasta').value = '2026-11-30';
    await choose('factura-cliente', 'c-and');

    expect(page.backend.callsOf('previewInvoice')).toEqual([
      [{ p_client_id: 'c-and', p_from: '2026-11-01', p_to: '2026-11-30' }],
    ]);
    expect(text('factura-vista-estado')).toBe('3 registros aprobados en el periodo.');
    expect(rowsOf($('factura-vista')).slice(1)).toEqual([
      ['AND-001 — Fusión Pacífico'],
      ['05/11/2026', 'Marela Quintosa', 'Revisión del contrato', '1,5', '320.000,00', '480.000,00'],
      ['05/11/2026', 'Amparo Rivas', 'Revisión del contrato', '0,2', '650.000,00', '130.000,00'],
      ['Subtotal AND-001', '1,7', '', '610.000,00'],
      ['AND-002 — Demanda laboral'],
      [
        '05/11/2026',
        'Marela Quintosa',
        'Revisión del contrato',
        '0,1667',
        '320.000,00',
        '53.344,00',
      ],
      ['Subtotal AND-002', '0,1667', '', '53.344,00'],
    ]);
    expect(totals('factura-totales')).toEqual(TOTALS);
    // Andinas does not require task codes: entries without one are no warning.
    expect(isHidden('factura-avisos')).toBe(true);
    expect($('factura-crear').disabled).toBe(false);
  });

  it('warns of missing rates and task codes, and says when there is nothing to bill', async () => {
    const page = await signedIn({
      answers: {
        previewInvoice: (args) =>
          ok(
            args.p_client_id === 'c-tex'
              ? { ...PREVIEW, moneda: 'USD', sin_tarifa: ['Amparo Rivas'] }
              : EMPTY_PREVIEW,
          ),
      },
    });
    await openTab(page);
    await choose('factura-cliente', 'c-tex');
    expect([...$('factura-avisos').children].map((li) => li.textContent)).toEqual([
      'Amparo Rivas no tiene tarifa en USD.',
      'El cliente Textiles del Cauca S.A. exige código de tarea UTBMS.',
    ]);
    await choose('factura-cliente', 'c-and');
    expect(text('factura-vista-estado')).toBe(
      'No hay registros aprobados de este cliente en el periodo.',
    );
    expect(isHidden('factura-vista')).toBe(true);
    expect(isHidden('factura-avisos')).toBe(true);
    expect($('factura-crear').disabled).toBe(true);
  });

  it('refuses a period that ends before it starts without asking the backend', async () => {
    const page = await signedIn();
    await openTab(page);
    $('factura-desde').value = '2026-11-30';
    $('factura-hasta').value = '2026-11-01';
    await choose('factura-cliente', 'c-and');
    expect(page.backend.callsOf('previewInvoice')).toEqual([]);
    expect(text('factura-periodo-error')).toBe('El periodo termina antes de empezar.');
  });

  it('shows only the answer for the last choice when an earlier one comes later', async () => {
    const first = deferred();
    const page = await signedIn({
      answers: {
        previewInvoice: (args) =>
          args.p_client_id === 'c-tex' ? first.promise : ok(EMPTY_PREVIEW),
      },
    });
    await openTab(page);
    await choose('factura-cliente', 'c-tex');
    await choose('factura-cliente', 'c-and');
    first.resolve(ok(PREVIEW));
    await settle();
    expect(text('factura-vista-estado')).toBe(
      'No hay registros aprobados de este cliente en el periodo.',
    );
  });
});

describe('creating an invoice', () => {
  async function ready(answers) {
    const page = await signedIn({ answers });
    await openTab(page);
    $('factura-desde').value = '2026-11-01';
    $('factura-hasta').value = '2026-11-30';
    await choose('factura-cliente', 'c-and');
    return page;
  }

  it('creates it for the period shown, then shows it, lists it and empties the preview', async () => {
    let created = false;
    const page = await ready({
      createInvoice: () => {
        created = true;
        return ok('inv-1');
      },
      fetchInvoice: ok(invoice()),
      fetchInvoices: () => ok(created ? [invoice()] : []),
      previewInvoice: () => ok(created ? EMPTY_PREVIEW : PREVIEW),
    });
    $('factura-numero').value = ' F2026011 ';
    $('factura-fecha').value = '2026-12-01';
    $('factura-crear').click();
    expect($('factura-crear').textContent).toBe('Creando…');
    await settle(10);

    expect(page.backend.callsOf('createInvoice')).toEqual([
      [
        {
          p_client_id: 'c-and',
          p_from: '2026-11-01',
          p_to: '2026-11-30',
          p_invoice_number: 'F2026011',
          p_invoice_date: '2026-12-01',
        },
      ],
    ]);
    expect(text('factura-aviso')).toBe('Factura F2026011 creada.');
    expect(text('factura-detalle-titulo')).toBe('Factura F2026011');
    expect(text('factura-detalle-datos')).toBe(
      'Andinas · Fecha 01/12/2026 · Periodo del 01/11/2026 al 30/11/2026',
    );
    expect(totals('factura-detalle-totales')).toEqual(TOTALS);
    expect(rowsOf($('factura-lista-filas'))).toEqual([
      ['F2026011', '01/12/2026', 'Andinas', '789.379,36 COP', 'Emitida'],
    ]);
    expect(text('factura-vista-estado')).toBe(
      'No hay registros aprobados de este cliente en el periodo.',
    );
    expect($('factura-numero').value).toBe('');
    expect($('factura-crear').textContent).toBe('Crear factura');
  });

  it.each([
    [
      'a number with symbols',
      'F-2026/11',
      null,
      'factura-numero-error',
      'El número de factura debe tener de 1 a 20 letras y dígitos, sin espacios ni símbolos.',
    ],
    [
      'no number',
      '',
      null,
      'factura-numero-error',
      'El número de factura debe tener de 1 a 20 letras y dígitos, sin espacios ni símbolos.',
    ],
    [
      'a number used before',
      'F2026010',
      'El número de factura «F2026010» ya se usó en la firma.',
      'factura-error',
      'El número de factura «F2026010» ya se usó en la firma.',
    ],
    [
      'a member without a rate',
      'F2026011',
      'Amparo Rivas no tiene tarifa en COP.',
      'factura-error',
      'Amparo Rivas no tiene tarifa en COP.',
    ],
  ])(
    '%s is refused with its text and nothing is shown as created',
    async (_case, number, refusal, alert, message) => {
      const page = await ready({ createInvoice: refusal ? fail(refusal) : ok('never') });
      $('factura-numero').value = number;
      $('factura-crear').click();
      await settle(10);
      expect(page.backend.callsOf('createInvoice')).toHaveLength(refusal ? 1 : 0);
      expect(text(alert)).toBe(message);
      expect(isHidden(alert)).toBe(false);
      expect(isHidden('factura-aviso')).toBe(true);
      expect(isHidden('factura-detalle')).toBe(true);
      expect($('factura-crear').disabled).toBe(false);
    },
  );
});

describe('exporting', () => {
  const LEDES = 'LEDES1998B[]\nINVOICE_DATE|…[]\n';

  it.each([
    [
      '1998B',
      'factura-exportar-1998b',
      'Factura-F2026011-LEDES1998B.txt',
      ['invoiceLedes', ['inv-1', '1998B']],
    ],
    [
      '98BI',
      'factura-exportar-98bi',
      'Factura-F2026011-LEDES98BI.txt',
      ['invoiceLedes', ['inv-1', '98BI']],
    ],
    ['CSV', 'factura-exportar-csv', 'Factura-F2026011.csv', ['invoiceCsv', ['inv-1']]],
  ])(
    '%s: the file text goes to the save dialog under its name, and the path is shown',
    async (_f, button, name, [call, args]) => {
      const bridge = createBridge({ save_text_file: () => '/home/amparo/Facturas/x.txt' });
      const page = await withInvoiceOpen(
        { invoiceLedes: ok(LEDES), invoiceCsv: ok('\ufeffFactura;…\r\n') },
        bridge,
      );
      $(button).click();
      expect($(button).textContent).toBe('Exportando…');
      await settle();
      expect(page.backend.callsOf(call)).toEqual([args]);
      expect(bridge.callsOf('save_text_file')).toEqual([
        { suggestedName: name, text: call === 'invoiceCsv' ? '\ufeffFactura;…\r\n' : LEDES },
      ]);
      expect(text('factura-aviso')).toBe('Archivo guardado en /home/amparo/Facturas/x.txt');
      expect($(button).disabled).toBe(false);
    },
  );

  it.each([
    ['the user cancels', { save: () => null }, null],
    [
      'the file cannot be written',
      {
        save: () => {
          throw 'No se pudo guardar el archivo: disco lleno.';
        },
      },
      'No se pudo guardar el archivo: disco lleno.',
    ],
    [
      'the backend refuses the file',
      { ledes: fail('La firma no tiene identificación tributaria (NIT); LEDES la exige.') },
      'La firma no tiene identificación tributaria (NIT); LEDES la exige.',
    ],
  ])('%s: no path is claimed', async (_case, { save = () => '/x', ledes = ok(LEDES) }, alert) => {
    const bridge = createBridge({ save_text_file: save });
    await withInvoiceOpen({ invoiceLedes: ledes }, bridge);
    $('factura-exportar-1998b').click();
    await settle();
    expect(isHidden('factura-aviso')).toBe(true);
    expect(isHidden('factura-error')).toBe(alert === null);
    if (alert) expect(text('factura-error')).toBe(alert);
    expect(bridge.callsOf('save_text_file')).toHaveLength(ledes.error ? 0 : 1);
    expect($('factura-exportar-1998b').textContent).toBe('Exportar LEDES 1998B');
    expect($('factura-exportar-1998b').disabled).toBe(false);
  });
});

describe('voiding', () => {
  it('asks for a reason and a second click, voids, and shows the invoice as void', async () => {
    let voided = false;
    const page = await withInvoiceOpen({
      voidInvoice: () => {
        voided = true;
        return ok(null);
      },
      fetchInvoice: () =>
        ok(invoice(voided ? { status: 'void', void_reason: 'Tarifa equivocada' } : {})),
      fetchInvoices: () =>
        ok([invoice(voided ? { status: 'void', void_reason: 'Tarifa equivocada' } : {})]),
    });
    $('factura-anular').click();
    expect(isHidden('factura-anular-form')).toBe(false);
    const confirm = $('factura-anular-confirmar');
    expect(confirm.disabled).toBe(true);
    $('factura-motivo').value = '  Tarifa equivocada ';
    $('factura-motivo').dispatchEvent(new Event('input'));
    confirm.click();
    expect(confirm.textContent).toBe('¿Seguro?');
    expect(page.backend.callsOf('voidInvoice')).toEqual([]);
    confirm.click();
    await settle(10);

    expect(page.backend.callsOf('voidInvoice')).toEqual([['inv-1', 'Tarifa equivocada']]);
    expect(text('factura-aviso')).toBe(
      'Factura F2026011 anulada. Sus registros vuelven a estar aprobados.',
    );
    expect(isHidden('factura-anular-form')).toBe(true);
    expect(text('factura-detalle-estado')).toBe('Anulada Motivo: Tarifa equivocada');
    // A void invoice is no bill: no LEDES file and nothing more to void; its CSV stays.
    expect(
      [
        'factura-exportar-1998b',
        'factura-exportar-98bi',
        'factura-anular',
        'factura-exportar-csv',
      ].map(isHidden),
    ).toEqual([true, true, true, false]);
    expect(rowsOf($('factura-lista-filas'))[0].at(-1)).toBe('Anulada');
  });

  it("shows the backend's refusal and keeps the invoice as it was", async () => {
    const page = await withInvoiceOpen({ voidInvoice: fail('La factura ya está anulada.') });
    $('factura-anular').click();
    $('factura-motivo').value = 'Duplicada';
    $('factura-motivo').dispatchEvent(new Event('input'));
    $('factura-anular-confirmar').click();
    $('factura-anular-confirmar').click();
    await settle(10);
    expect(page.backend.callsOf('voidInvoice')).toHaveLength(1);
    expect(text('factura-error')).toBe('La factura ya está anulada.');
    expect(text('factura-detalle-estado')).toBe('Emitida');
    expect(isHidden('factura-anular-form')).toBe(false);
  });
});

describe('the list of invoices', () => {
  const many = (count, from = 0) =>
    Array.from({ length: count }, (_, i) =>
      invoice({ id: `inv-${from + i}`, number: `F${from + i}` }),
    );

  it('shows a page, reads the next one on "Ver más", and filters by client', async () => {
    const page = await signedIn({
      answers: {
        fetchInvoices: ({ clientId, offset }) =>
          ok(
            clientId
              ? [invoice({ id: 'inv-t', number: 'T1' })]
              : many(offset === 0 ? 51 : 3, offset),
          ),
      },
    });
    await openTab(page);
    expect($('factura-lista-filas').children).toHaveLength(50);
    expect(isHidden('factura-ver-mas')).toBe(false);
    $('factura-ver-mas').click();
    await settle();
    expect(page.backend.callsOf('fetchInvoices').map(([args]) => args)).toEqual([
      { clientId: null, offset: 0, limit: 51 },
      { clientId: null, offset: 50, limit: 51 },
    ]);
    expect($('factura-lista-filas').children).toHaveLength(53);
    expect(isHidden('factura-ver-mas')).toBe(true);

    await choose('factura-lista-cliente', 'c-tex');
    expect(page.backend.callsOf('fetchInvoices').at(-1)).toEqual([
      { clientId: 'c-tex', offset: 0, limit: 51 },
    ]);
    expect(rowsOf($('factura-lista-filas')).map((row) => row[0])).toEqual(['T1']);
  });
});

describe('a change of account', () => {
  it('mid-load shows nothing read for the previous account', async () => {
    const clients = deferred();
    const list = deferred();
    const page = await signedIn({
      answers: { fetchBillingClients: () => clients.promise, fetchInvoices: () => list.promise },
    });
    page.shell.showTab('facturacion');
    await settle();
    page.backend.answers.fetchActiveMembership = ok({
      id: 'other-membership',
      membership_roles: [{ role: 'firm_admin' }],
    });
    page.backend.notify(sessionOf({ id: 'user-2', email: 'otro@firma.co' }));
    await settle(10);
    clients.resolve(ok([ANDINAS]));
    list.resolve(ok([invoice()]));
    await settle();
    expect([...$('factura-cliente').options].map((o) => o.value)).toEqual(['']);
    expect($('factura-lista-filas').children).toHaveLength(0);
    expect(page.backend.callsOf('previewInvoice')).toEqual([]);
  });

  it('while the save dialog is open claims no file for the new account', async () => {
    const dialog = deferred();
    const bridge = createBridge({ save_text_file: () => dialog.promise });
    const page = await withInvoiceOpen({ invoiceLedes: ok('LEDES1998B[]') }, bridge);
    $('factura-exportar-1998b').click();
    await settle();
    page.backend.answers.fetchActiveMembership = ok({
      id: 'other-membership',
      membership_roles: [{ role: 'firm_admin' }],
    });
    page.backend.notify(sessionOf({ id: 'user-2', email: 'otro@firma.co' }));
    await settle(10);
    dialog.resolve('/home/amparo/x.txt');
    await settle();
    expect(isHidden('factura-aviso')).toBe(true);
    expect(isHidden('factura-detalle')).toBe(true);
    expect($('factura-exportar-1998b').textContent).toBe('Exportar LEDES 1998B');
  });
});

// Billing in the real app against the local backend: the member's time is sent and approved, the
// demo administrator previews and creates the invoice in "Facturación", exports it as LEDES 1998B
// through GTK's own save dialog (answered as a user would, with the keyboard), and the file on
// disk passes the LEDES checker; then the invoice is voided and its time is approved again.
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { validateLedes } from '../../backend/tests/ledes_validator.js';
import { makeTempDir, startApp, xdotool } from './harness.js';
import {
  ADMIN,
  MEMBER,
  backendAs,
  isVisible,
  requireBackend,
  screenshot,
  signIn,
  textOf,
  waitForSignedIn,
} from './page-support.js';

// "Fusión Pacífico" of Inversiones Andinas: COP, IVA 19 %, with a tax id; the demo member is
// an associate billed at 320.000 COP an hour.
const ANDINAS = '00000000-0000-4000-8000-00000c11e0a1';
const FUSION_MATTER = '00000000-0000-4000-8000-0000000a77a1';

let app;
let folder;

beforeAll(() => requireBackend());

afterEach(async () => {
  await app?.close();
  app = undefined;
  if (folder) fs.rmSync(folder, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  folder = undefined;
});

// A day of its own for this run, years back, so that no other suite's approved time of the
// same client falls into the invoice's period.
function runDay() {
  const day = new Date(Date.UTC(2001, 0, 1) + (Math.floor(Date.now() / 1000) % 3650) * 86400000);
  return day.toISOString().slice(0, 10);
}

const setField = (id, value) =>
  app.execute(
    (i, v) => {
      const field = document.getElementById(i);
      field.value = v;
      field.dispatchEvent(new Event('change'));
    },
    id,
    value,
  );

const clickIn = (id) => app.execute((i) => document.getElementById(i).click(), id);

// The file chooser the app opened (a top-level window of its own process).
async function saveDialog() {
  return app.waitFor(
    async () => {
      const out = await xdotool('search', '--onlyvisible', '--pid', String(app.pid), '--name', '^Guardar archivo$').catch(() => '');
      const ids = out.split(/\s+/).filter(Boolean);
      for (const id of ids) {
        const shown = await xdotool('getwindowgeometry', id).catch(() => '');
        if (shown) return id;
      }
      return null;
    },
    { timeout: 20000, interval: 250, message: 'the save dialog' },
  );
}

// Types the whole path into the chooser's name field and accepts, as a user does.
async function answerSaveDialog(target) {
  const dialog = await saveDialog();
  await app.waitFor(
    async () => {
      await xdotool('windowfocus', '--sync', dialog).catch(() => '');
      return (await xdotool('getwindowfocus').catch(() => '')).trim() === dialog;
    },
    { timeout: 10000, interval: 250, message: 'the save dialog to take the keyboard' },
  );
  await xdotool('key', '--clearmodifiers', 'ctrl+a');
  await xdotool('type', '--delay', '20', target);
  await xdotool('key', '--clearmodifiers', 'Return');
}

describe('billing', () => {
  it('creates an invoice of approved time, saves it as LEDES 1998B through the save dialog, and voids it', async () => {
    const tag = Date.now().toString(36).toUpperCase();
    const day = runDay();
    const number = `E2E${tag}`;
    const member = await backendAs(MEMBER);
    const admin = await backendAs(ADMIN);

    const entries = [];
    for (const [minutes, description] of [
      [60, `Revisión del contrato de fusión — cláusula 7 | ${tag}`],
      [30, `Llamada con Núñez\nsobre la due diligence ${tag}`],
    ]) {
      const { data, error } = await member.rpc('save_time_entry', {
        p_entry_id: null, p_matter_id: FUSION_MATTER, p_work_date: day, p_duration_minutes: minutes,
        p_description: description, p_is_billable: true, p_started_at: null, p_ended_at: null,
      });
      expect(error).toBeNull();
      entries.push(data);
    }
    expect((await member.rpc('submit_time_entries', { p_ids: entries })).error).toBeNull();
    expect((await admin.rpc('approve_time_entries', { p_ids: entries })).error).toBeNull();

    folder = makeTempDir('corvantis-billing-');
    app = await startApp({ env: { GSETTINGS_BACKEND: 'memory' } });
    await signIn(app, ADMIN);
    await waitForSignedIn(app);
    await app.waitFor(() => isVisible(app, 'tab-facturacion'), { message: 'the billing tab' });
    await app.click('.tab-bar [data-tab="facturacion"]');
    await app.waitForPage(
      (client) => [...document.getElementById('factura-cliente').options].some((o) => o.value === client),
      ANDINAS,
    );

    // The preview of the period: the two entries of the matter, with the client's figures.
    await setField('factura-desde', day);
    await setField('factura-hasta', day);
    await setField('factura-cliente', ANDINAS);
    await app.waitFor(async () => (await textOf(app, 'factura-vista-estado')) === '2 registros aprobados en el periodo.', {
      message: 'the preview',
    });
    const preview = await app.execute(() =>
      [...document.querySelectorAll('#factura-vista tbody tr')].map((row) => row.textContent.replace(/\s+/g, ' ').trim()),
    );
    expect(preview[0]).toBe('AND-001 — Fusión Andinas–Pacífico');
    expect(preview.filter((row) => row.includes('Marela Quintosa') && row.includes('320.000,00'))).toHaveLength(2);
    const totals = await app.execute(() =>
      [...document.querySelectorAll('#factura-totales dd')].map((dd) => dd.textContent),
    );
    expect(totals).toEqual(['480.000,00 COP', '91.200,00 COP', '571.200,00 COP']);
    await screenshot(app, 'billing-preview.png');

    await app.type('#factura-numero', number);
    await clickIn('factura-crear');
    await app.waitFor(async () => (await textOf(app, 'factura-aviso')) === `Factura ${number} creada.`, {
      message: 'the invoice created',
    });
    await app.waitFor(async () => (await textOf(app, 'factura-detalle-titulo')) === `Factura ${number}`, {
      message: 'the invoice shown',
    });
    await app.waitForPage(
      (n) => [...document.querySelectorAll('#factura-lista-filas tr')].some((row) => row.textContent.includes(n)),
      number,
    );
    const { data: invoice } = await admin.from('invoices').select('id, total, status').eq('number', number).single();
    expect(invoice).toMatchObject({ status: 'issued' });
    expect(Number(invoice.total)).toBe(571200);
    await screenshot(app, 'billing.png');

    // LEDES 1998B through the save dialog, into a folder the dialog was not opened on.
    const target = path.join(folder, 'andinas-1998b.txt');
    await clickIn('factura-exportar-1998b');
    await answerSaveDialog(target);
    await app.waitFor(async () => (await textOf(app, 'factura-aviso')) === `Archivo guardado en ${target}`, {
      timeout: 20000,
      message: 'the file saved',
    });
    const text = fs.readFileSync(target, 'utf8');
    const { data: codes } = await admin.from('utbms_codes').select('code, kind');
    const codeSet = (kind) => new Set(codes.filter((c) => c.kind === kind).map((c) => c.code));
    expect(validateLedes(text, { taskCodes: codeSet('task'), activityCodes: codeSet('activity') })).toEqual([]);
    const lines = text.trimEnd().split('\n');
    expect(lines[0]).toBe('LEDES1998B[]');
    expect(lines.slice(2)).toHaveLength(2);
    for (const line of lines.slice(2)) {
      expect(line.split('|')[1]).toBe(number);
      // 1998B has no tax: its invoice total is the sum of the line totals, the net.
      expect(line.split('|')[4]).toBe('480000.00');
    }
    expect(text).toContain('Llamada con Nunez sobre la due diligence');

    // Voiding: a reason, a second click; the time is approved again.
    await clickIn('factura-anular');
    await app.type('#factura-motivo', 'Periodo equivocado');
    await clickIn('factura-anular-confirmar');
    expect(await textOf(app, 'factura-anular-confirmar')).toBe('¿Seguro?');
    await clickIn('factura-anular-confirmar');
    await app.waitFor(async () => (await textOf(app, 'factura-detalle-estado'))?.startsWith('Anulada'), {
      message: 'the invoice voided',
    });
    const { data: states } = await admin.from('time_entries').select('status, invoice_id').in('id', entries);
    expect(states).toEqual([
      { status: 'approved', invoice_id: null },
      { status: 'approved', invoice_id: null },
    ]);
  });
});

// An automated accessibility audit (axe-core) of every screen of the real app, in the real web
// view: the sign-in form, the capture tab with its onboarding box, the suggestions inbox with
// cards, the clients-and-matters tab with its form open, the billing tab with a preview, the
// time tab with an entry editor open, and the reports tab with the firm's report. One pass per
// screen; no serious or critical finding may remain.
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { createClient } from '@supabase/supabase-js';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { todayKey } from '../../page/src/shared/durations.js';
import { repoRoot, startApp } from './harness.js';
import { ADMIN, DEMO_PASSWORD, isVisible, requireBackend, signIn, waitForSignedIn } from './page-support.js';

const ADMIN_MEMBERSHIP = '00000000-0000-4000-8000-0000000ae001';
const FUSION_MATTER = '00000000-0000-4000-8000-0000000a77a1';
const ANDINAS = '00000000-0000-4000-8000-00000c11e0a1';
const BILLING_DAY = new Date(Date.UTC(2011, 0, 1) + (Math.floor(Date.now() / 1000) % 3650) * 86400000)
  .toISOString()
  .slice(0, 10);

// The one pair of colours the product's design fixes below 4.5:1 for small text: the amber
// badge ("Por revisar", "Enviado"), #9C6B2E on #F3E8D3 (3.8:1). Reported, not changed.
const DESIGN_FIXED_CONTRAST = [{ fgColor: '#9c6b2e', bgColor: '#f3e8d3' }];

const axeSource = fs.readFileSync(path.join(repoRoot, 'node_modules/axe-core/axe.min.js'), 'utf8');

let app;

async function seed() {
  const admin = createClient(process.env.CORVANTIS_BACKEND_URL, process.env.CORVANTIS_ANON_KEY, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: class {} },
  });
  const { error } = await admin.auth.signInWithPassword({ email: ADMIN, password: DEMO_PASSWORD });
  if (error) throw new Error(`sign-in of ${ADMIN} failed: ${error.message}`);
  const rpc = async (name, args) => {
    const answer = await admin.rpc(name, args);
    if (answer.error) throw new Error(`${name} failed: ${answer.error.message}`);
    return answer.data;
  };
  // A draft to open in the editor, and a submitted one that wears the amber "Enviado" badge.
  const entryIds = [];
  for (const minutes of [45, 30]) {
    entryIds.push(
      await rpc('save_time_entry', {
        p_entry_id: null,
        p_matter_id: FUSION_MATTER,
        p_work_date: todayKey(),
        p_duration_minutes: minutes,
        p_description: 'Revisión de accesibilidad',
        p_is_billable: false,
        p_started_at: null,
        p_ended_at: null,
      }),
    );
  }
  await rpc('submit_time_entries', { p_ids: [entryIds[1]] });
  // An approved entry on a day of its own, years back, for the billing tab's preview.
  const approved = await rpc('save_time_entry', {
    p_entry_id: null,
    p_matter_id: FUSION_MATTER,
    p_work_date: BILLING_DAY,
    p_duration_minutes: 90,
    p_description: 'Revisión de accesibilidad',
    p_is_billable: true,
    p_started_at: null,
    p_ended_at: null,
  });
  await rpc('submit_time_entries', { p_ids: [approved] });
  await rpc('approve_time_entries', { p_ids: [approved] });
  const end = new Date();
  for (const title of ['Due diligence fusión pacífico auditoría', `Borrador ${randomUUID().slice(0, 8)}.docx`]) {
    await rpc('ingest_document_signal_for_membership', {
      p_membership_id: ADMIN_MEMBERSHIP,
      p_external_id: randomUUID(),
      p_title: title,
      p_starts_at: new Date(end.getTime() - 20 * 60000).toISOString(),
      p_ends_at: end.toISOString(),
      p_work_date: new Date(end.getTime() - 5 * 3600000).toISOString().slice(0, 10),
    });
  }
}

// The serious and critical findings on the page as it is now, the design's own colour pair aside.
async function audit() {
  // Colours are judged on the settled page: a button that has just been enabled fades to its
  // colours in 0.15 s, and a reading in between is not what anyone sees.
  await app.waitFor(
    () => app.execute(() => !document.getAnimations().some((a) => a.playState === 'running')),
    { message: 'transitions to end' },
  );
  const present = await app.execute(() => typeof window.axe !== 'undefined');
  if (!present) await app.command('POST', '/execute/sync', { script: `${axeSource};return true;`, args: [] });
  const { checked, violations } = await app.execute(() =>
    window.axe.run(document, { resultTypes: ['violations'] }).then((result) => ({
      checked: result.passes.length + result.violations.length,
      violations: result.violations.map((v) => ({
        id: v.id,
        impact: v.impact,
        help: v.help,
        nodes: v.nodes.map((n) => ({
          target: n.target.join(' '),
          impact: n.impact,
          data: n.any?.[0]?.data ?? null,
        })),
      })),
    })),
  );
  // axe ran its rules on this page (an empty list means something only if it did).
  expect(checked).toBeGreaterThan(10);
  const designFixed = (node) =>
    DESIGN_FIXED_CONTRAST.some(
      (pair) => node.data?.fgColor === pair.fgColor && node.data?.bgColor === pair.bgColor,
    );
  const fixedHere = violations
    .filter((v) => v.id === 'color-contrast')
    .flatMap((v) => v.nodes.filter(designFixed))
    .map((node) => `${node.target} ${node.data.contrastRatio}:1`);
  if (fixedHere.length > 0) console.info(`design colours below 4.5:1: ${fixedHere.join(', ')}`);
  return violations
    .map((v) => ({
      ...v,
      nodes: v.nodes.filter(
        (node) =>
          ['serious', 'critical'].includes(node.impact ?? v.impact) &&
          !(v.id === 'color-contrast' && designFixed(node)),
      ),
    }))
    .filter((v) => v.nodes.length > 0);
}

const showTab = (name) => app.click(`.tab-bar [data-tab="${name}"]`);

beforeAll(async () => {
  requireBackend();
  await seed();
  app = await startApp();
});

afterAll(async () => {
  await app?.close();
});

describe('accessibility audit of every screen', () => {
  it('the sign-in form (and the audit finds a fault planted in it)', async () => {
    await app.waitForPage(() => !document.getElementById('login-wrapper').classList.contains('hidden'));
    await app.execute(() => {
      const planted = document.createElement('img');
      planted.id = 'planted-fault';
      planted.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
      document.getElementById('login-wrapper').append(planted);
    });
    expect((await audit()).map((v) => v.id)).toContain('image-alt');
    await app.execute(() => document.getElementById('planted-fault').remove());
    expect(await audit()).toEqual([]);
  });

  it('the capture tab with the onboarding box', async () => {
    await signIn(app, ADMIN);
    await waitForSignedIn(app);
    await showTab('actividad');
    await app.waitFor(() => isVisible(app, 'onboarding-section'), { message: 'the onboarding box' });
    expect(await audit()).toEqual([]);
  });

  it('the suggestions inbox with cards', async () => {
    await showTab('sugerencias');
    await app.click('#generar-button');
    await app.waitFor(
      () => app.execute(() => document.querySelectorAll('#sugerencias-list li.suggestion-card').length >= 2),
      { timeout: 30000, message: 'the prepared cards' },
    );
    expect(await audit()).toEqual([]);
  });

  it('the clients and matters tab with the matter form open', async () => {
    await showTab('admin');
    await app.click('#nuevo-asunto-button');
    await app.waitFor(() => isVisible(app, 'asunto-form'), { message: 'the matter form' });
    expect(await audit()).toEqual([]);
  });

  it('the billing tab with a preview', async () => {
    await showTab('facturacion');
    await app.waitForPage(
      (client) => [...document.getElementById('factura-cliente').options].some((o) => o.value === client),
      ANDINAS,
    );
    await app.execute(
      (client, day) => {
        for (const [id, value] of [['factura-desde', day], ['factura-hasta', day], ['factura-cliente', client]]) {
          const field = document.getElementById(id);
          field.value = value;
          field.dispatchEvent(new Event('change'));
        }
      },
      ANDINAS,
      BILLING_DAY,
    );
    await app.waitFor(() => isVisible(app, 'factura-vista'), { message: 'the preview' });
    expect(await audit()).toEqual([]);
  });

  it('the time tab with an entry editor open', async () => {
    await showTab('tiempo');
    await app.waitFor(
      () => app.execute(() => document.querySelector('#tiempo-list [data-role="editar"]') !== null),
      { message: 'an editable entry' },
    );
    await app.click('#tiempo-list [data-role="editar"]');
    await app.waitFor(() => app.execute(() => document.querySelector('#tiempo-list li.editing') !== null), {
      message: 'the entry editor',
    });
    expect(await audit()).toEqual([]);
  });

  it('the reports tab with the firm report', async () => {
    await showTab('informes');
    await app.waitFor(
      () =>
        app.execute(
          () =>
            document.querySelectorAll('#mi-tiempo-grafico .report-day').length === 7 &&
            document.querySelectorAll('#informes-personas tbody tr').length > 0,
        ),
      { message: 'both reports drawn' },
    );
    expect(await audit()).toEqual([]);
  });
});

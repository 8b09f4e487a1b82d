// The suggestions inbox in the real app against the local backend: a real window's activity
// becomes a suggestion that is confirmed into a draft entry; other cards are dismissed or show
// hostile titles as text; a matter created by the administrator is offered at once.
import { randomUUID } from 'node:crypto';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { shiftDay, todayKey } from '../../page/src/shared/durations.js';
import { openTestWindow, startApp } from './harness.js';
import {
  ADMIN,
  allowDetectedApp,
  backendAs,
  MEMBER,
  isVisible,
  requireBackend,
  screenshot,
  signIn,
  textOf,
  waitForSignedIn,
} from './page-support.js';

// Seeded records of the demo firm.
const MEMBER_MEMBERSHIP = '00000000-0000-4000-8000-0000000ae002';
const ADMIN_MEMBERSHIP = '00000000-0000-4000-8000-0000000ae001';
const FUSION_MATTER = '00000000-0000-4000-8000-0000000a77a1';
const FUSION_LABEL = 'AND-001 \u2014 Fusión Andinas\u2013Pacífico (Andinas)';

let app;
let window1;

beforeAll(() => requireBackend());

afterEach(async () => {
  await window1?.close();
  await app?.close();
  window1 = undefined;
  app = undefined;
});

// A second, independent client of the backend: what the test checks and sets up directly.

// A signal as an upload pass sends it: one finished session of `minutes` ending now.
async function ingestSignal(client, membershipId, title, minutes = 20) {
  const end = new Date();
  const start = new Date(end.getTime() - minutes * 60000);
  const workDate = new Date(end.getTime() - 5 * 3600000).toISOString().slice(0, 10);
  const { error } = await client.rpc('ingest_document_signal_for_membership', {
    p_membership_id: membershipId,
    p_external_id: randomUUID(),
    p_title: title,
    p_starts_at: start.toISOString(),
    p_ends_at: end.toISOString(),
    p_work_date: workDate,
  });
  if (error) throw new Error(`ingest failed: ${error.message}`);
}

// The cards on screen, read the way a user sees them.
const cards = () =>
  app.execute(() =>
    [...document.querySelectorAll('#sugerencias-list > li')].map((card) => ({
      id: card.dataset.suggestionId,
      title: card.querySelector('.suggestion-title').textContent,
      badge: card.querySelector('.badge').textContent,
      reason: card.querySelector('.suggestion-reason').textContent,
      matter: card.querySelector('[data-role="matter"]').value,
      options: [...card.querySelector('[data-role="matter"]').options].map((o) => o.textContent),
      duration: card.querySelector('[data-role="duracion"]').value,
      description: card.querySelector('[data-role="descripcion"]').value,
      confirmEnabled: !card.querySelector('[data-role="confirmar"]').disabled,
      hasMarkup: card.querySelector('.suggestion-header img, .suggestion-header b') !== null,
    })),
  );

const cardWith = async (predicate) => (await cards()).find(predicate);

const clickInCard = (id, role) =>
  app.execute(
    (cardId, r) => document.querySelector(`#sugerencias-list > li[data-suggestion-id="${cardId}"] [data-role="${r}"]`).click(),
    id,
    role,
  );

async function prepare() {
  await app.click('.tab-bar [data-tab="sugerencias"]');
  await app.click('#generar-button');
  await app.waitFor(async () => (await textOf(app, 'generar-button')) === 'Preparar sugerencias', {
    timeout: 30000,
    message: 'the preparation to end',
  });
  expect(await isVisible(app, 'sugerencias-error')).toBe(false);
}

describe('suggestions inbox', () => {
  it('turns a real window into a confirmed draft entry; dismisses and escapes other cards', async () => {
    const tag = randomUUID().slice(0, 8);
    const appName = 'CorvantisPruebaCorreo';
    // A seeded keyword of AND-001 and a domain of its client, Andinas.
    const title = `Due diligence fusión pacífico ${tag} - juan@andinas.com.co`;
    const reviewTitle = `RE: planos de la torre ${tag} - obras@nogal.co`;
    const hostileTitle = `<img src=x onerror="window.__pwned=1"><b>Informe</b> "final" & notas ${tag}`;

    const member = await backendAs(MEMBER);
    app = await startApp();
    window1 = await openTestWindow({ cls: appName, title });
    await signIn(app, MEMBER);
    await waitForSignedIn(app);
    await allowDetectedApp(app, appName);

    // At least 8 s in front, then away: the session is finished and the next pass sends it.
    await window1.activate();
    await new Promise((resolve) => setTimeout(resolve, 9000));
    await window1.clearActive();
    await app.waitFor(
      () =>
        Object.values(app.readStore()?.accounts ?? {})
          .flatMap((account) => account.sessions ?? [])
          .some((session) => session.app_name === appName && session.synced),
      { timeout: 45000, interval: 500, message: 'the window session sent' },
    );

    await ingestSignal(member, MEMBER_MEMBERSHIP, reviewTitle);
    await ingestSignal(member, MEMBER_MEMBERSHIP, hostileTitle);
    await prepare();

    const high = await cardWith((card) => card.description === title);
    expect(high).toMatchObject({
      title: FUSION_LABEL,
      badge: 'Coincidencia alta',
      reason: 'Coincide con el asunto por su contenido y con el cliente por el dominio del correo.',
      matter: FUSION_MATTER,
      confirmEnabled: true,
    });
    expect(Number(high.duration)).toBeGreaterThanOrEqual(1);

    const review = await cardWith((card) => card.description === reviewTitle);
    expect(review).toMatchObject({ badge: 'Por revisar', reason: 'Coincide con el cliente por el dominio del correo.' });
    expect(review.title).toMatch(/^NOG-001 \u2014 /);

    const hostile = await cardWith((card) => card.description === hostileTitle);
    expect(hostile).toMatchObject({
      title: hostileTitle,
      badge: 'Elige el asunto',
      matter: '',
      confirmEnabled: false,
      hasMarkup: false,
    });
    expect(await app.execute(() => window.__pwned ?? null)).toBeNull();

    await app.execute((id) => document.querySelector(`li[data-suggestion-id="${id}"]`).scrollIntoView(), review.id);
    await screenshot(app, 'inbox-light.png');

    // Dismissed: gone from the inbox and no longer pending in the backend.
    await clickInCard(hostile.id, 'descartar');
    await app.waitFor(async () => !(await cardWith((card) => card.id === hostile.id)), { message: 'the dismissed card to go' });
    const { data: stillPending } = await member.from('suggestions').select('id').eq('id', hostile.id).eq('status', 'pending');
    expect(stillPending).toEqual([]);

    // Confirmed with a corrected duration: a draft entry of that matter exists.
    await app.execute((id) => {
      const field = document.querySelector(`li[data-suggestion-id="${id}"] [data-role="duracion"]`);
      field.value = '1:30';
      field.dispatchEvent(new Event('input'));
    }, high.id);
    await clickInCard(high.id, 'confirmar');
    await app.waitFor(() => isVisible(app, 'saved-notice'), { message: 'the saved notice' });
    expect((await textOf(app, 'saved-notice')).replace(/\s+/g, ' ').trim()).toBe(
      'Registro guardado como borrador. Ver en Tiempo →',
    );
    expect(await cardWith((card) => card.id === high.id)).toBeUndefined();
    const { data: entries, error } = await member
      .from('time_entries')
      .select('matter_id, duration_minutes, status, description, is_billable')
      .eq('membership_id', MEMBER_MEMBERSHIP)
      .eq('description', title);
    expect(error).toBeNull();
    expect(entries).toEqual([
      { matter_id: FUSION_MATTER, duration_minutes: 90, status: 'draft', description: title, is_billable: true },
    ]);

    // "Ver en Tiempo →" opens the day view, where the draft is listed on its work date (taken
    // at UTC−05:00, so it can differ from this machine's today by a day).
    await app.click('#saved-notice [data-tab="tiempo"]');
    expect(await app.execute(() => document.querySelector('.tab-bar [aria-selected="true"]').dataset.tab)).toBe('tiempo');
    const { data: dated } = await member.from('time_entries').select('work_date').eq('description', title);
    for (let shown = todayKey(); shown !== dated[0].work_date; ) {
      const back = shown > dated[0].work_date;
      await app.click(back ? '#tiempo-dia-anterior' : '#tiempo-dia-siguiente');
      shown = shiftDay(shown, back ? -1 : 1);
    }
    await app.waitFor(
      () =>
        app.execute((t) => [...document.querySelectorAll('#tiempo-list .entry-description')].some((d) => d.textContent === t), title),
      { message: 'the confirmed entry in Tiempo' },
    );
  });

  it('offers a matter that the administrator has just created in the open cards', async () => {
    const tag = randomUUID().slice(0, 8).toUpperCase();
    const admin = await backendAs(ADMIN);
    await ingestSignal(admin, ADMIN_MEMBERSHIP, `Memorial sin asunto ${tag}.docx`);

    // This one runs in the dark scheme, for the record of how the inbox looks there.
    app = await startApp({ env: { GTK_THEME: 'Adwaita:dark' } });
    await signIn(app, ADMIN);
    await waitForSignedIn(app);
    await prepare();
    const before = await cardWith((card) => card.description === `Memorial sin asunto ${tag}.docx`);
    expect(before).toBeDefined();
    await app.execute(() => document.getElementById('sugerencias-section').scrollIntoView());
    await screenshot(app, 'inbox-dark.png');

    await app.click('.tab-bar [data-tab="admin"]');
    await app.click('#nuevo-cliente-button');
    await app.type('#cliente-legal-name', `Cliente Prueba ${tag} S.A.S.`);
    await app.type('#cliente-short-name', `Prueba ${tag}`);
    await app.execute((t) => {
      document.getElementById('cliente-domains').value = `Contacto@Prueba-${t}.co\nwww.prueba-${t}.com.co`;
    }, tag.toLowerCase());
    await app.click('#cliente-guardar');
    await app.waitFor(async () => !(await isVisible(app, 'cliente-form')), { message: 'the client form to close' });

    await app.click('#nuevo-asunto-button');
    await app.waitFor(() => isVisible(app, 'asunto-form'), { message: 'the matter form' });
    await app.execute((label) => {
      const select = document.getElementById('asunto-client');
      select.value = [...select.options].find((o) => o.textContent === label).value;
    }, `Prueba ${tag}`);
    await app.type('#asunto-code', `E2E-${tag}`);
    await app.type('#asunto-name', 'Consulta de prueba');
    // Keywords of this run only: other tests share the firm and must not match them.
    await app.execute((t) => {
      document.getElementById('asunto-keywords').value = `Memorial ${t}\nConsulta ${t}`;
    }, tag);
    await app.click('#asunto-guardar');
    await app.waitFor(async () => !(await isVisible(app, 'asunto-form')), { message: 'the matter form to close' });
    expect(await isVisible(app, 'asunto-error')).toBe(false);

    const label = `E2E-${tag} \u2014 Consulta de prueba (Prueba ${tag})`;
    await app.waitFor(async () => (await cardWith((card) => card.id === before.id))?.options.includes(label), {
      message: 'the new matter among the card options',
    });

    const { data: clients } = await admin
      .from('clients')
      .select('legal_name, short_name')
      .eq('legal_name', `Cliente Prueba ${tag} S.A.S.`);
    expect(clients).toEqual([{ legal_name: `Cliente Prueba ${tag} S.A.S.`, short_name: `Prueba ${tag}` }]);
  });
});

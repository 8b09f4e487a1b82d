// Review in the real app against the local backend: the member sends a day, the demo
// administrator approves one entry and returns another with a reason, the member sees the
// reason, corrects the entry and sends it again.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { shiftDay, todayKey } from '../../page/src/shared/durations.js';
import { startApp } from './harness.js';
import {
  ADMIN,
  MEMBER,
  backendAs,
  isVisible,
  requireBackend,
  screenshot,
  signIn,
  textOf,
  visibleTabs,
  waitForSignedIn,
} from './page-support.js';

const FUSION_MATTER = '00000000-0000-4000-8000-0000000a77a1';

let app;

beforeAll(() => requireBackend());

afterEach(async () => {
  await app?.close();
  app = undefined;
});

const dayRows = () =>
  app.execute(() =>
    [...document.querySelectorAll('#tiempo-list > li')].map((row) => ({
      id: row.dataset.entryId,
      duration: row.querySelector('.entry-duration')?.textContent ?? null,
      badges: [...row.querySelectorAll('.badge')].map((badge) => badge.textContent),
      description: row.querySelector('.entry-description')?.textContent ?? '',
      notes: [...row.querySelectorAll('[data-role="review-note"]')].map((note) => note.textContent),
    })),
  );
const dayRow = async (description) => (await dayRows()).find((row) => row.description === description);

const reviewRow = (id) =>
  app.execute((entryId) => {
    const row = document.querySelector(`#revision-list [data-entry-id="${entryId}"]`);
    return row ? row.textContent.replace(/\s+/g, ' ').trim() : null;
  }, id);

const clickIn = (css) => app.execute((selector) => document.querySelector(selector).click(), css);

async function openTomorrow() {
  await app.click('.tab-bar [data-tab="tiempo"]');
  await app.waitFor(async () => (await textOf(app, 'tiempo-fecha')) === 'Hoy', { message: 'today' });
  await app.click('#tiempo-dia-siguiente');
  await app.waitFor(async () => (await isVisible(app, 'tiempo-ir-a-hoy')) === true, { message: 'tomorrow' });
}

async function signOut() {
  await app.click('#logout-button');
  await app.waitFor(() => isVisible(app, 'login-wrapper'), { message: 'the sign-in screen' });
}

describe('review', () => {
  it('sends a day, approves one entry, returns another, and the member corrects and resends it', async () => {
    const tag = Date.now().toString(36);
    // Tomorrow: no other suite writes to it.
    const day = shiftDay(todayKey(), 1);
    const member = await backendAs(MEMBER);
    const texts = { approve: `Revisión del contrato ${tag}`, back: `Llamada con el cliente ${tag}` };
    const ids = {};
    for (const [key, minutes] of [['approve', 60], ['back', 30]]) {
      const { data, error } = await member.rpc('save_time_entry', {
        p_entry_id: null, p_matter_id: FUSION_MATTER, p_work_date: day, p_duration_minutes: minutes,
        p_description: texts[key], p_is_billable: true, p_started_at: null, p_ended_at: null,
      });
      expect(error).toBeNull();
      ids[key] = data;
    }

    app = await startApp();
    // The member sends the day.
    await signIn(app, MEMBER);
    await waitForSignedIn(app);
    await openTomorrow();
    await app.waitFor(() => dayRow(texts.back), { message: 'the day entries' });
    await app.click('#tiempo-enviar-button');
    await app.waitFor(async () => (await dayRow(texts.back))?.badges.includes('Enviado'), { message: 'the day sent' });
    await signOut();

    // The administrator approves one and returns the other with a reason.
    await signIn(app, ADMIN);
    await waitForSignedIn(app);
    await app.waitFor(async () => (await visibleTabs(app)).some((t) => /^Revisión \(\d+\)$/.test(t)), {
      message: 'the review tab with its count',
    });
    await app.click('.tab-bar [data-tab="revision"]');
    await app.waitFor(async () => (await reviewRow(ids.back)) !== null, { message: 'the entries to review' });
    expect(await reviewRow(ids.approve)).toContain('Marela Quintosa');
    expect(await reviewRow(ids.approve)).toContain('se factura 1 h');
    await screenshot(app, 'review.png');

    await clickIn(`#revision-list [data-entry-id="${ids.approve}"] [data-role="seleccionar"]`);
    await clickIn('#revision-aprobar');
    expect(await textOf(app, 'revision-aprobar')).toBe('¿Seguro?');
    await clickIn('#revision-aprobar');
    await app.waitFor(async () => (await reviewRow(ids.approve)) === null, { message: 'the approved entry to leave' });

    const reason = `Indica con quién fue la llamada ${tag}`;
    await clickIn(`#revision-list [data-entry-id="${ids.back}"] [data-role="seleccionar"]`);
    await app.click('#revision-devolver');
    await app.waitFor(() => isVisible(app, 'revision-devolver-form'), { message: 'the return form' });
    await app.type('#revision-motivo', reason);
    await app.click('#revision-devolver-confirmar');
    await app.waitFor(async () => (await reviewRow(ids.back)) === null, { message: 'the returned entry to leave' });
    const { data: states } = await member.from('time_entries').select('id, status').in('id', [ids.approve, ids.back]);
    expect(Object.fromEntries(states.map((s) => [s.id, s.status]))).toEqual({ [ids.approve]: 'approved', [ids.back]: 'returned' });
    await signOut();

    // The member sees the reason, corrects the entry and sends it again.
    await signIn(app, MEMBER);
    await waitForSignedIn(app);
    await openTomorrow();
    await app.waitFor(() => dayRow(texts.back), { message: 'the returned entry' });
    expect(await dayRow(texts.back)).toMatchObject({ badges: ['Devuelto'], notes: [`Devuelto: ${reason}`] });
    expect((await dayRow(texts.approve)).badges).toEqual(['Aprobado']);

    const corrected = `Llamada con Juan Pardo (Andinas) ${tag}`;
    await clickIn(`#tiempo-list > li[data-entry-id="${ids.back}"] [data-role="editar"]`);
    await app.execute(
      (id, text) => {
        const row = document.querySelector(`#tiempo-list > li[data-entry-id="${id}"]`);
        row.querySelector('[data-role="edit-descripcion"]').value = text;
      },
      ids.back,
      corrected,
    );
    await clickIn(`#tiempo-list > li[data-entry-id="${ids.back}"] [data-role="edit-guardar"]`);
    await app.waitFor(() => dayRow(corrected), { message: 'the corrected entry' });
    expect(await textOf(app, 'tiempo-enviar-button')).toBe('Enviar a revisión (1)');
    await app.click('#tiempo-enviar-button');
    await app.waitFor(async () => (await dayRow(corrected))?.badges.includes('Enviado'), { message: 'the entry sent again' });
    const { data: resent } = await member.from('time_entries').select('status, description').eq('id', ids.back).single();
    expect(resent).toEqual({ status: 'submitted', description: corrected });
  });
});

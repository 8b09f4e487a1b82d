// The whole road of one focus session in the real app against the local backend: sign-in,
// onboarding, work in two windows of one allowed application, the sessions stored and sent, the
// inbox prepared from them, one card confirmed and one dismissed, the entry edited in "Tiempo"
// and sent for review. Each step is checked where it happens: the page, the store file and the
// backend's rows.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { formatDuration, shiftDay, todayKey } from '../../page/src/shared/durations.js';
import { openTestWindow, startApp } from './harness.js';
import {
  MEMBER,
  allowDetectedApp,
  backendAs,
  isVisible,
  requireBackend,
  screenshot,
  signIn,
  textOf,
  waitForSignedIn,
} from './page-support.js';

// Seeded records of the demo firm.
const MEMBER_MEMBERSHIP = '00000000-0000-4000-8000-0000000ae002';
const FUSION_MATTER = '00000000-0000-4000-8000-0000000a77a1';
const APP_NAME = 'CorvantisPruebaRecorrido';

let app;
const windows = [];

beforeAll(() => requireBackend());

afterAll(async () => {
  for (const w of windows) await w.close();
  await app?.close();
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const storedSessions = () =>
  Object.values(app.readStore()?.accounts ?? {})
    .flatMap((account) => account.sessions ?? [])
    .filter((session) => session.app_name === APP_NAME);

const sessionRows = () =>
  app.execute(() =>
    [...document.querySelectorAll('#sessions-list .activity-row')].map((row) => ({
      label: row.querySelector('.activity-label').textContent,
      meta: row.querySelector('.activity-meta').textContent,
    })),
  );

const cards = () =>
  app.execute(() =>
    [...document.querySelectorAll('#sugerencias-list > li')].map((card) => ({
      id: card.dataset.suggestionId,
      badge: card.querySelector('.badge').textContent,
      matter: card.querySelector('[data-role="matter"]').value,
      description: card.querySelector('[data-role="descripcion"]').value,
    })),
  );

const inCard = (id, role) =>
  app.execute((cardId, r) => document.querySelector(`#sugerencias-list > li[data-suggestion-id="${cardId}"] [data-role="${r}"]`).click(), id, role);

const entryRows = () =>
  app.execute(() =>
    [...document.querySelectorAll('#tiempo-list > li')].map((row) => ({
      id: row.dataset.entryId,
      duration: row.querySelector('.entry-duration')?.textContent ?? null,
      badges: [...row.querySelectorAll('.badge')].map((badge) => badge.textContent),
      description: row.querySelector('.entry-description')?.textContent ?? '',
      buttons: [...row.querySelectorAll('.entry-actions button')].map((button) => button.textContent),
    })),
  );

const inEntry = (id, role) =>
  app.execute((entryId, r) => document.querySelector(`#tiempo-list > li[data-entry-id="${entryId}"] [data-role="${r}"]`).click(), id, role);

describe('the road of one focus session', () => {
  it('goes from two windows of an allowed application to an entry sent for review', async () => {
    const tag = randomUUID().slice(0, 8);
    // A seeded keyword of AND-001 and a domain of its client; the other title names nothing known.
    const matched = `Due diligence fusión pacífico recorrido ${tag} - juan@andinas.com.co`;
    const unmatched = `Borrador sin asunto recorrido ${tag}.docx`;
    const member = await backendAs(MEMBER);

    app = await startApp();
    windows.push(await openTestWindow({ cls: APP_NAME, title: matched }));
    windows.push(await openTestWindow({ cls: APP_NAME, title: unmatched, activate: false }));
    await windows[0].activate();

    // Sign-in as the member: a fresh store opens on the onboarding box.
    await signIn(app, MEMBER);
    await waitForSignedIn(app);

    // Onboarding: the application in front is detected and allowed.
    await allowDetectedApp(app, APP_NAME);
    expect(Object.values(app.readStore().accounts).flatMap((account) => account.allowed_apps)).toContain(APP_NAME);

    // Work: some seconds in each window, then away from both.
    await windows[0].activate();
    await sleep(9000);
    await windows[1].activate();
    await sleep(9000);
    await windows[0].clearActive();

    // Stored in the store file, then sent and marked so there and on screen.
    await app.waitFor(
      () => [matched, unmatched].every((title) => storedSessions().some((s) => s.window_title === title && s.synced)),
      { timeout: 45000, interval: 500, message: 'both sessions stored and sent' },
    );
    for (const title of [matched, unmatched]) {
      const session = storedSessions().find((s) => s.window_title === title);
      expect(Date.parse(session.ended_at)).toBeGreaterThan(Date.parse(session.started_at));
    }
    await app.waitFor(
      async () => {
        const rows = await sessionRows();
        return [matched, unmatched].every((title) =>
          rows.some((row) => row.label === title && row.meta.startsWith(`${APP_NAME} · `) && row.meta.endsWith('Enviada')),
        );
      },
      { message: 'both sessions shown as "Enviada"' },
    );
    const { data: signals, error: signalsError } = await member.from('signals').select('title').in('title', [matched, unmatched]);
    expect(signalsError).toBeNull();
    expect(signals.map((s) => s.title).sort()).toEqual([matched, unmatched].sort());

    // "Preparar sugerencias": a card for each window.
    await app.click('.tab-bar [data-tab="sugerencias"]');
    await app.click('#generar-button');
    await app.waitFor(async () => (await textOf(app, 'generar-button')) === 'Preparar sugerencias', {
      timeout: 30000,
      message: 'the preparation to end',
    });
    expect(await isVisible(app, 'sugerencias-error')).toBe(false);
    let high;
    let other;
    await app.waitFor(
      async () => {
        const shown = await cards();
        high = shown.find((card) => card.description === matched);
        other = shown.find((card) => card.description === unmatched);
        return high && other;
      },
      { message: 'a card for each window' },
    );
    expect(high).toMatchObject({ badge: 'Coincidencia alta', matter: FUSION_MATTER });
    expect(other).toMatchObject({ badge: 'Elige el asunto', matter: '' });

    // Dismiss one, confirm the other.
    await inCard(other.id, 'descartar');
    await app.waitFor(async () => !(await cards()).some((card) => card.id === other.id), { message: 'the dismissed card to go' });
    await inCard(high.id, 'confirmar');
    await app.waitFor(() => isVisible(app, 'saved-notice'), { message: 'the saved notice' });
    const { data: resolved } = await member.from('suggestions').select('id, status').in('id', [high.id, other.id]);
    expect(Object.fromEntries(resolved.map((s) => [s.id, s.status]))).toEqual({ [high.id]: 'confirmed', [other.id]: 'dismissed' });
    const { data: drafts } = await member
      .from('time_entries')
      .select('id, matter_id, status, work_date, duration_minutes')
      .eq('membership_id', MEMBER_MEMBERSHIP)
      .eq('description', matched);
    expect(drafts).toHaveLength(1);
    expect(drafts[0]).toMatchObject({ matter_id: FUSION_MATTER, status: 'draft' });

    // The entry in "Tiempo", on its work date.
    await app.click('#saved-notice [data-tab="tiempo"]');
    for (let shown = todayKey(); shown !== drafts[0].work_date; ) {
      const back = shown > drafts[0].work_date;
      await app.click(back ? '#tiempo-dia-anterior' : '#tiempo-dia-siguiente');
      shown = shiftDay(shown, back ? -1 : 1);
    }
    const entry = async () => (await entryRows()).find((row) => row.description === matched);
    await app.waitFor(entry, { message: 'the confirmed entry in Tiempo' });
    expect((await entry()).badges).not.toContain('Enviado');

    // Edit it: 1:15.
    await inEntry(drafts[0].id, 'editar');
    await app.execute((id) => {
      const field = document.querySelector(`li[data-entry-id="${id}"] [data-role="edit-duracion"]`);
      field.value = '1:15';
      field.dispatchEvent(new Event('input'));
    }, drafts[0].id);
    await inEntry(drafts[0].id, 'edit-guardar');
    await app.waitFor(async () => (await entry())?.duration === formatDuration(75), { message: 'the edited entry' });
    const { data: edited } = await member.from('time_entries').select('duration_minutes, status').eq('id', drafts[0].id);
    expect(edited).toEqual([{ duration_minutes: 75, status: 'draft' }]);

    // "Enviar a revisión": shown as "Enviado", no longer editable, submitted in the backend.
    await app.click('#tiempo-enviar-button');
    await app.waitFor(async () => (await entry())?.badges.includes('Enviado'), { message: 'the sent entry' });
    expect((await entry()).buttons).toEqual([]);
    const { data: sent } = await member.from('time_entries').select('status').eq('id', drafts[0].id);
    expect(sent).toEqual([{ status: 'submitted' }]);
    await screenshot(app, 'road-sent.png');
  });
});

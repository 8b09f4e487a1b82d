// Two people at one window: member A of one firm works in every tab (a session captured and
// sent, suggestions prepared, a draft entry recorded, an alert on screen) and signs out; member
// B of another firm signs in on the same window. Nothing of A may be visible to B, and none of
// B's controls may act on A's data: checked on screen, in the store file and in the backend.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openTestWindow, startApp } from './harness.js';
import {
  MEMBER,
  allowDetectedApp,
  backendAs,
  isVisible,
  requireBackend,
  signIn,
  textOf,
  waitForSignedIn,
} from './page-support.js';

// Seeded records: A is the demo firm's member; B is the member of the second firm.
const A_MEMBERSHIP = '00000000-0000-4000-8000-0000000ae002';
const B_EMAIL = 'miembro@norte.corvantis.test';
const FUSION_MATTER = '00000000-0000-4000-8000-0000000a77a1';
const APP_NAME = 'CorvantisPruebaCambioDeCuenta';

let app;
const windows = [];

beforeAll(() => requireBackend());

afterAll(async () => {
  for (const w of windows) await w.close();
  await app?.close();
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const storedSessions = () =>
  Object.entries(app.readStore()?.accounts ?? {}).flatMap(([owner, account]) =>
    (account.sessions ?? []).map((session) => ({ ...session, account: owner })),
  );

// Every text the signed-in view shows, and the values of its fields and selectors.
const visibleView = () =>
  app.execute(() => {
    const section = document.getElementById('app-section');
    const values = [...section.querySelectorAll('input, textarea, select')].map((field) =>
      field.type === 'checkbox' ? '' : field.value,
    );
    const options = [...section.querySelectorAll('option')].map((option) => option.textContent);
    return [section.innerText, ...values, ...options].join('\n');
  });

// Everything the signed-in view holds, shown or not: its text, field values and options.
const heldView = () =>
  app.execute(() => {
    const section = document.getElementById('app-section');
    const values = [...section.querySelectorAll('input, textarea, select')].map((field) =>
      field.type === 'checkbox' ? '' : field.value,
    );
    return [section.textContent, ...values].join('\n');
  });

const cardIds = () =>
  app.execute(() => [...document.querySelectorAll('#sugerencias-list li.suggestion-card')].map((card) => card.dataset.suggestionId));

describe('a change of account on one window', () => {
  it('leaves nothing of the first account to the second', async () => {
    const tag = randomUUID().slice(0, 8);
    // The first title names a seeded keyword of the fusion matter; the second nothing known.
    const matched = `Due diligence fusión pacífico cambio ${tag}`;
    const unmatched = `Borrador sin asunto cambio ${tag}.docx`;
    const manual = `Llamada de A ${tag}`;
    const memberA = await backendAs(MEMBER);
    const memberB = await backendAs(B_EMAIL);

    app = await startApp();
    windows.push(await openTestWindow({ cls: APP_NAME, title: matched }));
    windows.push(await openTestWindow({ cls: APP_NAME, title: unmatched, activate: false }));

    // ---- A: sign-in, onboarding, two sessions captured and sent.
    await signIn(app, MEMBER);
    await waitForSignedIn(app);
    await allowDetectedApp(app, APP_NAME);
    await windows[0].activate();
    await sleep(8000);
    await windows[1].activate();
    await sleep(8000);
    await windows[0].clearActive();
    await app.waitFor(
      () => [matched, unmatched].every((title) => storedSessions().some((s) => s.window_title === title && s.synced)),
      { timeout: 45000, interval: 500, message: "A's sessions stored and sent" },
    );
    await app.waitFor(async () => (await textOf(app, 'last-sync')).startsWith('Último envío'), {
      message: 'the last upload time',
    });
    const aOwner = storedSessions().find((s) => s.window_title === matched).account;
    expect(aOwner).toBe(A_MEMBERSHIP);

    // ---- A: suggestions prepared; one is confirmed from elsewhere, so confirming it here fails
    // with the backend's message in its card; the other stays pending.
    await app.click('.tab-bar [data-tab="sugerencias"]');
    await app.click('#generar-button');
    await app.waitFor(async () => (await textOf(app, 'generar-button')) === 'Preparar sugerencias', {
      timeout: 30000,
      message: 'the preparation to end',
    });
    const { data: aPending } = await memberA
      .from('suggestions')
      .select('id, signals ( title )')
      .eq('membership_id', A_MEMBERSHIP)
      .eq('status', 'pending');
    const matchedSuggestion = aPending.find((s) => s.signals?.title === matched);
    const unmatchedSuggestion = aPending.find((s) => s.signals?.title === unmatched);
    expect(matchedSuggestion && unmatchedSuggestion).toBeTruthy();
    await app.waitFor(async () => (await cardIds()).includes(matchedSuggestion.id), { message: "A's cards" });
    const { error: dismissError } = await memberA.rpc('dismiss_suggestion', { p_suggestion_id: matchedSuggestion.id });
    expect(dismissError).toBeNull();
    await app.execute(
      (id) => document.querySelector(`#sugerencias-list li.suggestion-card[data-suggestion-id="${id}"] [data-role="confirmar"]`).click(),
      matchedSuggestion.id,
    );
    await app.waitFor(
      () =>
        app.execute(
          (id) =>
            document.querySelector(`#sugerencias-list li.suggestion-card[data-suggestion-id="${id}"] [data-role="error"]`)?.textContent,
          matchedSuggestion.id,
        ),
      { message: "the card's alert" },
    );

    // ---- A: a draft entry recorded by hand in "Tiempo".
    await app.click('.tab-bar [data-tab="tiempo"]');
    await app.waitFor(() => isVisible(app, 'tiempo-form-wrapper'), { message: 'the entry form' });
    await app.execute(
      (matter, text) => {
        const select = document.getElementById('tiempo-asunto');
        select.value = matter;
        select.dispatchEvent(new Event('change'));
        const duration = document.getElementById('tiempo-duracion');
        duration.value = '45';
        duration.dispatchEvent(new Event('input'));
        document.getElementById('tiempo-descripcion').value = text;
      },
      FUSION_MATTER,
      manual,
    );
    await app.click('#tiempo-guardar');
    await app.waitFor(
      () => app.execute((text) => document.getElementById('tiempo-list').textContent.includes(text), manual),
      { message: "A's entry in the list" },
    );
    const { data: aEntries } = await memberA
      .from('time_entries')
      .select('id, status')
      .eq('membership_id', A_MEMBERSHIP)
      .eq('description', manual);
    expect(aEntries).toEqual([{ id: expect.any(String), status: 'draft' }]);
    expect(await isVisible(app, 'tiempo-enviar-button')).toBe(true);
    await app.click('.tab-bar [data-tab="sugerencias"]');

    // ---- A signs out.
    await app.click('#logout-button');
    await app.waitFor(() => isVisible(app, 'login-wrapper'), { message: 'the sign-in screen' });
    expect(await app.execute(() => [document.getElementById('correo').value, document.getElementById('contrasena').value])).toEqual(['', '']);

    // The signed-in view, hidden now, is what B's view opens with before B's own data arrives:
    // it holds nothing of A, and no control in it is set up for A.
    const held = await heldView();
    for (const text of [MEMBER, matched, unmatched, manual, 'Último envío', 'La sugerencia ya no está pendiente']) {
      expect(held).not.toContain(text);
    }
    expect(
      await app.execute(() =>
        ['pausa-sync-button', 'apps-config-section', 'tiempo-enviar-button', 'descartar-todas-button', 'tiempo-ir-a-hoy'].filter(
          (id) => !document.getElementById(id).classList.contains('hidden'),
        ),
      ),
    ).toEqual([]);
    expect(await textOf(app, 'capture-status')).toBe('Preparando tu cuenta');

    // ---- B signs in on the same window.
    await signIn(app, B_EMAIL);
    await waitForSignedIn(app);
    await app.waitFor(async () => (await textOf(app, 'session-info')) === B_EMAIL, { message: "B's address" });
    await app.waitFor(() => isVisible(app, 'onboarding-section'), { message: "B's onboarding box" });
    await app.click('.tab-bar [data-tab="tiempo"]');
    await app.waitFor(async () => (await textOf(app, 'tiempo-fecha')) === 'Hoy', { message: "B's day" });

    // Nothing of A on screen, in any tab.
    const view = await visibleView();
    for (const text of [MEMBER, matched, unmatched, manual, 'Último envío', 'La sugerencia ya no está pendiente']) {
      expect(view).not.toContain(text);
    }
    expect(await cardIds()).not.toContain(unmatchedSuggestion.id);
    expect(await isVisible(app, 'pausa-sync-button')).toBe(false);
    expect(await isVisible(app, 'apps-config-section')).toBe(false);
    expect(await isVisible(app, 'auth-alert')).toBe(false);

    // No control acts on A's data: send for review (even hidden), dismiss everything, prepare.
    await app.execute(() => document.getElementById('tiempo-enviar-button').click());
    await app.click('.tab-bar [data-tab="sugerencias"]');
    await app.execute(() => {
      const button = document.getElementById('descartar-todas-button');
      button.click();
      button.click();
    });
    await app.click('#generar-button');
    await app.waitFor(async () => (await textOf(app, 'generar-button')) === 'Preparar sugerencias', {
      timeout: 30000,
      message: "B's preparation to end",
    });
    expect(await cardIds()).not.toContain(unmatchedSuggestion.id);
    expect(await isVisible(app, 'descartar-todas-button')).toBe(false);

    const { data: entryAfter } = await memberA.from('time_entries').select('status').eq('id', aEntries[0].id);
    expect(entryAfter).toEqual([{ status: 'draft' }]);
    const { data: suggestionAfter } = await memberA.from('suggestions').select('status').eq('id', unmatchedSuggestion.id);
    expect(suggestionAfter).toEqual([{ status: 'pending' }]);
    // B's backend view holds none of A's rows.
    const { data: bSeesSuggestions } = await memberB.from('suggestions').select('id').in('id', [unmatchedSuggestion.id]);
    expect(bSeesSuggestions).toEqual([]);
    // A's sessions stay in A's account of the store; B's account got none of them.
    for (const session of storedSessions().filter((s) => [matched, unmatched].includes(s.window_title))) {
      expect(session.account).toBe(A_MEMBERSHIP);
    }
  });
});

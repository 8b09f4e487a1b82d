// A day in the real app: real windows of two matters captured under Xvfb become one card per
// matter with its drafted narrative, grouped under the day's heading, and the day is confirmed
// with "Confirmar las de coincidencia alta" and its second click.
import { randomUUID } from 'node:crypto';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { openTestWindow, startApp } from './harness.js';
import {
  allowDetectedApp,
  backendAs,
  isVisible,
  MEMBER,
  requireBackend,
  signIn,
  textOf,
  waitForSignedIn,
} from './page-support.js';

const MEMBER_MEMBERSHIP = '00000000-0000-4000-8000-0000000ae002';
const FUSION_MATTER = '00000000-0000-4000-8000-0000000a77a1';
const TORRE_MATTER = '00000000-0000-4000-8000-0000000a77a3';

let app;
let window1;

beforeAll(() => requireBackend());

afterEach(async () => {
  await window1?.close();
  await app?.close();
  window1 = undefined;
  app = undefined;
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const inbox = () =>
  app.execute(() =>
    [...document.querySelectorAll('#sugerencias-list .suggestion-day')].map((day) => ({
      heading: day.querySelector('[data-role="dia-titulo"]').textContent,
      high: day.querySelector('[data-role="confirmar-altas"]').textContent,
      cards: [...day.querySelectorAll('.suggestion-card')].map((card) => ({
        id: card.dataset.suggestionId,
        matter: card.querySelector('[data-role="matter"]').value,
        badge: card.querySelector('.badge').textContent,
        description: card.querySelector('[data-role="descripcion"]').value,
        activity: card.querySelector('[data-role="actividad"]').textContent,
        items: [...card.querySelectorAll('[data-role="actividad-lista"] li')].map((li) => li.textContent),
      })),
    })),
  );

describe('a day of two matters', () => {
  it('gives one card per matter with its narrative, and the day confirmed at once', async () => {
    const tag = randomUUID().slice(0, 8);
    const appName = 'CorvantisPruebaDia';
    const titles = [
      `Contrato fusión pacífico ${tag}.docx - Word`,
      `RE: fusión pacífico comentarios ${tag} - Outlook`,
      `Recurso torre nogal ${tag}.docx - Word`,
      `Planos torre nogal ${tag}.pdf - Adobe Acrobat Reader DC`,
    ];
    const member = await backendAs(MEMBER);
    // Activity and pending cards of earlier tests would gather into this test's cards of the
    // same matters and day: prepared and dismissed first.
    for (let i = 0; i < 20; i += 1) {
      const { data } = await member.rpc('generar_sugerencias');
      if (!(data?.restantes > 0)) break;
    }
    const { data: leftover } = await member
      .from('suggestions')
      .select('id')
      .eq('membership_id', MEMBER_MEMBERSHIP)
      .eq('status', 'pending');
    for (const { id } of leftover ?? []) await member.rpc('dismiss_suggestion', { p_suggestion_id: id });

    app = await startApp();
    window1 = await openTestWindow({ cls: appName, title: titles[0] });
    await signIn(app, MEMBER);
    await waitForSignedIn(app);
    await allowDetectedApp(app, appName);

    // Each title 9 s in front (sessions under 5 s are dropped; samples come every 2 s): four
    // finished sessions of one window.
    await window1.activate();
    await sleep(9000);
    for (const title of titles.slice(1)) {
      await window1.setTitle(title);
      await sleep(9000);
    }
    await window1.clearActive();
    await app.waitFor(
      () => {
        const sent = Object.values(app.readStore()?.accounts ?? {})
          .flatMap((account) => account.sessions ?? [])
          .filter((session) => session.app_name === appName && session.synced);
        return titles.every((t) => sent.some((session) => session.window_title === t));
      },
      { timeout: 60000, interval: 500, message: 'the four sessions sent' },
    );
    const { data: signals } = await member.from('signals').select('title, app_name').in('title', titles);
    expect(signals.map((s) => s.app_name)).toEqual(titles.map(() => appName));

    await app.click('.tab-bar [data-tab="sugerencias"]');
    await app.click('#generar-button');
    await app.waitFor(async () => (await textOf(app, 'generar-button')) === 'Preparar sugerencias', {
      timeout: 30000,
      message: 'the preparation to end',
    });
    expect(await isVisible(app, 'sugerencias-error')).toBe(false);

    const days = await inbox();
    expect(days).toHaveLength(1);
    const [day] = days;
    expect(day.heading).toMatch(/^[a-záéíóú]+, \d{1,2} de [a-z]+ de \d{4} · \d+,\d h en 2 sugerencias$/);
    expect(day.high).toBe('Confirmar las de coincidencia alta (2)');
    const byMatter = Object.fromEntries(day.cards.map((card) => [card.matter, card]));
    expect(Object.keys(byMatter).sort()).toEqual([FUSION_MATTER, TORRE_MATTER].sort());
    for (const card of day.cards) {
      expect(card.badge).toBe('Coincidencia alta');
      expect(card.activity).toBe('Actividad (2)');
    }
    expect(byMatter[FUSION_MATTER].items.map((i) => i.replace(/^\S+ /, '')).sort()).toEqual(titles.slice(0, 2).sort());
    expect(byMatter[FUSION_MATTER].description).toMatch(
      new RegExp(`^(Redacción y revisión de «Contrato fusión pacífico ${tag}»; Correspondencia sobre «fusión pacífico comentarios ${tag}»|Correspondencia sobre «fusión pacífico comentarios ${tag}»; Redacción y revisión de «Contrato fusión pacífico ${tag}»)\\.$`),
    );
    expect(byMatter[TORRE_MATTER].description).toMatch(
      new RegExp(`^(Redacción y revisión de «Recurso torre nogal ${tag}»; Lectura de «Planos torre nogal ${tag}»|Lectura de «Planos torre nogal ${tag}»; Redacción y revisión de «Recurso torre nogal ${tag}»)\\.$`),
    );

    // The day at once: the first click arms, the second confirms both cards.
    const high = '#sugerencias-list .suggestion-day [data-role="confirmar-altas"]';
    await app.click(high);
    expect(await app.execute((css) => document.querySelector(css).textContent, high)).toBe(
      '¿Seguro? Clic de nuevo para confirmar',
    );
    await app.click(high);
    await app.waitFor(async () => (await inbox()).length === 0, { timeout: 20000, message: 'the day confirmed' });
    expect(await isVisible(app, 'saved-notice')).toBe(true);
    expect(await isVisible(app, 'sugerencias-vacio')).toBe(true);

    const ids = day.cards.map((card) => card.id);
    const { data: resolved } = await member.from('suggestions').select('status').in('id', ids);
    expect(resolved.map((s) => s.status)).toEqual(['confirmed', 'confirmed']);
    const { data: entries } = await member
      .from('time_entries')
      .select('matter_id, status, description')
      .eq('membership_id', MEMBER_MEMBERSHIP)
      .in('description', day.cards.map((card) => card.description));
    expect(entries.map((e) => [e.matter_id, e.status]).sort()).toEqual(
      [[FUSION_MATTER, 'draft'], [TORRE_MATTER, 'draft']].sort(),
    );
  }, 240000);
});

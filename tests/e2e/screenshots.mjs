// Drives the real app against a local backend and saves the README's screens:
// signin, capture, suggestions, time, timeline and admin (PNG, the window's size).
// Usage (under X11, with CORVANTIS_BACKEND_URL / CORVANTIS_ANON_KEY of the backend the app was
// built for): node tests/e2e/screenshots.mjs OUTPUT_DIR [timeline]   (timeline: that screen only)
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { shiftDay, todayKey } from '../../page/src/shared/durations.js';
import { makeTempDir, openTestWindow, startApp } from './harness.js';
import {
  ADMIN,
  MEMBER,
  allowDetectedApp,
  backendAs,
  isVisible,
  requireBackend,
  signIn,
  textOf,
  waitForSignedIn,
} from './page-support.js';

const MEMBER_MEMBERSHIP = '00000000-0000-4000-8000-0000000ae002';
const APP_NAME = 'Documentos';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const outDir = path.resolve(process.argv[2] || 'docs/screenshots');
fs.mkdirSync(outDir, { recursive: true });
requireBackend();

let app;
const windows = [];

// Scrolls `selector` to the top of the view, lets it paint and saves the view as NAME.png.
async function shoot(name, selector) {
  await app.execute((css) => {
    const el = css && document.querySelector(css);
    if (el) el.scrollIntoView({ block: 'start' });
    else window.scrollTo(0, 0);
  }, selector);
  await app.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 400)))));
  await app.screenshot(path.join(outDir, `${name}.png`));
  console.log(`screenshots: ${name}.png`);
}

// "Ventanas privadas" with two words, added through the section's own form.
async function addPrivateWords(target, words = ['Banco', 'Historia clínica']) {
  for (const word of words) {
    await target.execute((w) => {
      document.getElementById('ventanas-privadas-input').value = w;
      document.getElementById('ventanas-privadas-add-button').click();
    }, word);
    await target.waitFor(
      () => target.execute((w) => [...document.querySelectorAll('#ventanas-privadas-list li span')].some((s) => s.textContent === w), word),
      { message: `the private word ${word}` },
    );
  }
}

async function main() {
  const tag = randomUUID().slice(0, 4).toUpperCase();
  const titles = [
    `Due diligence fusión pacífico — contrato ${tag}.docx - juan@andinas.com.co`,
    `RE: planos de la torre ${tag} - obras@nogal.co`,
    `Borrador memorial ${tag}.docx`,
  ];
  app = await startApp();
  for (const title of titles) windows.push(await openTestWindow({ cls: APP_NAME, title, activate: false }));
  await windows[0].activate();

  await app.waitForPage(() => !document.getElementById('login-wrapper').classList.contains('hidden'));
  await app.type('#correo', MEMBER);
  await shoot('signin');
  await app.execute(() => {
    document.getElementById('correo').value = '';
  });
  await signIn(app, MEMBER);
  await waitForSignedIn(app);

  await allowDetectedApp(app, APP_NAME);

  for (const w of windows) {
    await w.activate();
    await sleep(9000);
  }
  await windows[0].clearActive();
  await app.waitFor(
    async () => {
      const metas = await app.execute(() => [...document.querySelectorAll('#sessions-list .activity-meta')].map((m) => m.textContent));
      return metas.filter((m) => m.endsWith('Enviada')).length >= titles.length;
    },
    { timeout: 45000, interval: 500, message: 'the sessions sent' },
  );
  await shoot('capture', '.tab-bar');
  await addPrivateWords(app);
  await shoot('private-windows', '#autostart-section');

  await app.click('.tab-bar [data-tab="sugerencias"]');
  await app.click('#generar-button');
  await app.waitFor(async () => (await textOf(app, 'generar-button')) === 'Preparar sugerencias', {
    timeout: 30000,
    message: 'the preparation to end',
  });
  await app.waitFor(() => app.execute(() => document.querySelectorAll('#sugerencias-list > li').length >= 3), {
    message: 'the cards',
  });
  await shoot('suggestions', '.tab-bar');

  // Confirm the matched card, then show the day it landed on in "Tiempo".
  const confirmed = await app.execute((t) => {
    const card = [...document.querySelectorAll('#sugerencias-list > li')].find(
      (li) => li.querySelector('[data-role="descripcion"]').value === t,
    );
    card.querySelector('[data-role="confirmar"]').click();
    return card.dataset.suggestionId;
  }, titles[0]);
  if (!confirmed) throw new Error('no card for the matched window');
  await app.waitFor(() => isVisible(app, 'saved-notice'), { message: 'the saved notice' });
  const member = await backendAs(MEMBER);
  const { data: drafts } = await member
    .from('time_entries')
    .select('work_date')
    .eq('membership_id', MEMBER_MEMBERSHIP)
    .eq('description', titles[0]);
  await app.click('#saved-notice [data-tab="tiempo"]');
  for (let shown = todayKey(); shown !== drafts[0].work_date; ) {
    const back = shown > drafts[0].work_date;
    await app.click(back ? '#tiempo-dia-anterior' : '#tiempo-dia-siguiente');
    shown = shiftDay(shown, back ? -1 : 1);
  }
  await app.waitFor(
    () => app.execute((t) => [...document.querySelectorAll('#tiempo-list .entry-description')].some((d) => d.textContent === t), titles[0]),
    { message: 'the entry in Tiempo' },
  );
  await shoot('time', '.tab-bar');
  await app.close();

  app = await startApp();
  await signIn(app, ADMIN);
  await waitForSignedIn(app);
  await app.click('.tab-bar [data-tab="admin"]');
  await app.click('#nuevo-asunto-button');
  await app.waitFor(() => isVisible(app, 'asunto-form'), { message: 'the matter form' });
  await shoot('admin', '.tab-bar');
}

// A full demo day in the local store (the sessions of a lawyer's day, with time away), drawn
// on the timeline of "Tiempo".
async function timeline() {
  const day = new Date();
  const at = (h, m) => new Date(day.getFullYear(), day.getMonth(), day.getDate(), h, m).toISOString();
  const workDate = (iso) => new Date(Date.parse(iso) - 5 * 3600000).toISOString().slice(0, 10);
  const plan = [
    [8, 30, 9, 10, 'Outlook', 'RE: cierre fusión pacífico - juan@andinas.com.co'],
    [9, 10, 10, 25, 'Word', 'Due diligence fusión pacífico — contrato.docx'],
    [10, 25, 10, 40, 'Excel', 'Honorarios Andinas.xlsx'],
    [11, 25, 12, 30, 'Word', 'Borrador memorial Nogal.docx'],
    [14, 0, 14, 50, 'Acrobat', 'Planos torre Nogal.pdf'],
    [14, 50, 16, 5, 'Word', 'Contestación demanda laboral.docx'],
    [16, 5, 16, 35, 'Outlook', 'Citación audiencia - obras@nogal.co'],
    [16, 35, 17, 45, 'Excel', 'Cronograma obra torre.xlsx'],
  ];
  const sessions = plan.map(([h1, m1, h2, m2, app, title], i) => ({
    id: randomUUID(),
    owner_id: MEMBER_MEMBERSHIP,
    app_name: app,
    window_title: title,
    started_at: at(h1, m1),
    ended_at: at(h2, m2),
    work_date: workDate(at(h1, m1)),
    synced: i < 6,
  }));
  const away = [
    [10, 40, 11, 25],
    [12, 30, 14, 0],
  ].map(([h1, m1, h2, m2]) => ({
    id: randomUUID(),
    owner_id: MEMBER_MEMBERSHIP,
    started_at: at(h1, m1),
    ended_at: at(h2, m2),
    work_date: workDate(at(h1, m1)),
  }));
  const dataHome = makeTempDir();
  const storeDir = path.join(dataHome, 'com.arvelmont.corvantis-desktop');
  fs.mkdirSync(storeDir, { recursive: true });
  const apps = [...new Set(plan.map((p) => p[4]))].sort();
  fs.writeFileSync(
    path.join(storeDir, 'activity-v2.json'),
    JSON.stringify({
      accounts: {
        [MEMBER_MEMBERSHIP]: {
          sessions,
          allowed_apps: apps,
          detected_apps: apps,
          onboarding_completed: true,
          paused: true,
          away_periods: away,
        },
      },
    }),
  );
  app = await startApp({ dataHome });
  await signIn(app, MEMBER);
  await waitForSignedIn(app);
  await app.click('.tab-bar [data-tab="tiempo"]');
  await app.waitFor(() => app.execute(() => document.querySelectorAll('#tiempo-linea-dibujo .timeline-block').length >= 8), {
    message: 'the timeline',
  });
  await shoot('timeline', '.day-bar');
  await app.close();
  fs.rmSync(dataHome, { recursive: true, force: true });
}

try {
  if (process.argv[3] === 'timeline') await timeline();
  else {
    await main();
    await timeline();
  }
} finally {
  for (const w of windows) await w.close().catch(() => {});
  await app?.close().catch(() => {});
}

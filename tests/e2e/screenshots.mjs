// Drives the real app against a local backend and saves the README's screens:
// signin, capture, suggestions, time, timeline, admin, review and reports (PNG, the window's size).
// Usage (under X11, with CORVANTIS_BACKEND_URL / CORVANTIS_ANON_KEY of the backend the app was
// built for): node tests/e2e/screenshots.mjs OUTPUT_DIR [timeline|review|reports]   (that screen only)
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { periodRange } from '../../page/src/informes/periods.js';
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
    `RE: fusión pacífico — comentarios al SPA ${tag} - Outlook`,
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
  await app.waitFor(() => app.execute(() => document.querySelectorAll('#sugerencias-list li.suggestion-card').length >= 3), {
    message: 'the cards',
  });
  // The matter's card gathers both of its windows: its activity open.
  const inCardOf = (title, role) =>
    app.execute(
      (t, r) => {
        const card = [...document.querySelectorAll('#sugerencias-list li.suggestion-card')].find((li) =>
          [...li.querySelectorAll('[data-role="actividad-lista"] li')].some((item) => item.textContent.endsWith(` ${t}`)),
        );
        if (!card) return null;
        const description = card.querySelector('[data-role="descripcion"]').value;
        card.querySelector(`[data-role="${r}"]`).click();
        return description;
      },
      title,
      role,
    );
  await inCardOf(titles[0], 'actividad');
  await shoot('suggestions', '.tab-bar');

  // Confirm the matched card, then show the day it landed on in "Tiempo".
  const description = await inCardOf(titles[0], 'confirmar');
  if (!description) throw new Error('no card for the matched window');
  await app.waitFor(() => isVisible(app, 'saved-notice'), { message: 'the saved notice' });
  const member = await backendAs(MEMBER);
  const { data: drafts } = await member
    .from('time_entries')
    .select('work_date')
    .eq('membership_id', MEMBER_MEMBERSHIP)
    .eq('description', description);
  await app.click('#saved-notice [data-tab="tiempo"]');
  for (let shown = todayKey(); shown !== drafts[0].work_date; ) {
    const back = shown > drafts[0].work_date;
    await app.click(back ? '#tiempo-dia-anterior' : '#tiempo-dia-siguiente');
    shown = shiftDay(shown, back ? -1 : 1);
  }
  await app.waitFor(
    () => app.execute((t) => [...document.querySelectorAll('#tiempo-list .entry-description')].some((d) => d.textContent === t), description),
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

// "Revisión" for the demo administrator: a day the member sent, on two matters.
async function review() {
  const member = await backendAs(MEMBER);
  const day = shiftDay(todayKey(), -1);
  const sent = [];
  for (const [matter, minutes, text] of [
    ['00000000-0000-4000-8000-0000000a77a1', 95, 'Revisión del acuerdo de accionistas'],
    ['00000000-0000-4000-8000-0000000a77a1', 40, 'Llamada con el equipo de Andinas sobre el cierre'],
    ['00000000-0000-4000-8000-0000000a77a3', 75, 'Memorial de respuesta a la curaduría'],
  ]) {
    const { data, error } = await member.rpc('save_time_entry', {
      p_entry_id: null,
      p_matter_id: matter,
      p_work_date: day,
      p_duration_minutes: minutes,
      p_description: text,
      p_is_billable: true,
      p_started_at: null,
      p_ended_at: null,
    });
    if (error) throw new Error(error.message);
    sent.push(data);
  }
  const { error } = await member.rpc('submit_time_entries', { p_ids: sent });
  if (error) throw new Error(error.message);
  app = await startApp();
  await signIn(app, ADMIN);
  await waitForSignedIn(app);
  await app.click('.tab-bar [data-tab="revision"]');
  await app.waitFor(() => app.execute((id) => !!document.querySelector(`#revision-list [data-entry-id="${id}"]`), sent[2]), {
    message: 'the entries to review',
  });
  await app.execute((id) => document.querySelector(`#revision-list [data-entry-id="${id}"] [data-role="seleccionar"]`).click(), sent[0]);
  await shoot('review', '.tab-bar');
  await app.close();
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


// "Informes": last week of the member, captured on this machine and recorded on two matters,
// with a daily billable target; then the firm's report for the administrator.
async function reports() {
  const { from } = periodRange('semana-anterior', todayKey());
  const member = await backendAs(MEMBER);
  const fusion = '00000000-0000-4000-8000-0000000a77a1';
  const torre = '00000000-0000-4000-8000-0000000a77a3';
  // Minutes recorded per weekday (fusion billable, torre billable, fusion not billable) and
  // hours captured.
  const week = [
    [240, 120, 30, 7.5],
    [300, 60, 0, 6.5],
    [180, 90, 45, 7],
    [120, 0, 0, 5.5],
    [210, 120, 20, 6],
  ];
  const sessions = [];
  for (const [index, [fusionMinutes, torreMinutes, other, captured]] of week.entries()) {
    const day = shiftDay(from, index);
    for (const [matter, minutes, billable, text] of [
      [fusion, fusionMinutes, true, 'Revisión del acuerdo de accionistas'],
      [torre, torreMinutes, true, 'Memorial de respuesta a la curaduría'],
      [fusion, other, false, 'Coordinación interna del cierre'],
    ]) {
      if (minutes === 0) continue;
      const { error } = await member.rpc('save_time_entry', {
        p_entry_id: null,
        p_matter_id: matter,
        p_work_date: day,
        p_duration_minutes: minutes,
        p_description: text,
        p_is_billable: billable,
        p_started_at: null,
        p_ended_at: null,
      });
      if (error) throw new Error(error.message);
    }
    // The day's capture from 08:30 at UTC−05:00, in stretches of 45 minutes.
    let at = Date.parse(`${day}T13:30:00Z`);
    const end = at + captured * 3600000;
    for (let n = 0; at < end; n += 1) {
      const next = Math.min(end, at + 45 * 60000);
      sessions.push({
        id: randomUUID(),
        owner_id: MEMBER_MEMBERSHIP,
        app_name: n % 2 ? 'Outlook' : 'Word',
        window_title: n % 2 ? 'RE: cierre fusión pacífico' : 'Acuerdo de accionistas.docx',
        started_at: new Date(at).toISOString(),
        ended_at: new Date(next).toISOString(),
        work_date: day,
        synced: true,
      });
      at = next;
    }
  }
  const dataHome = makeTempDir();
  const storeDir = path.join(dataHome, 'com.arvelmont.corvantis-desktop');
  fs.mkdirSync(storeDir, { recursive: true });
  fs.writeFileSync(
    path.join(storeDir, 'activity-v2.json'),
    JSON.stringify({
      accounts: {
        [MEMBER_MEMBERSHIP]: {
          sessions,
          allowed_apps: ['Outlook', 'Word'],
          detected_apps: ['Outlook', 'Word'],
          onboarding_completed: true,
          paused: true,
        },
      },
    }),
  );
  const showLastWeek = async () => {
    await app.click('.tab-bar [data-tab="informes"]');
    await app.execute(() => {
      const select = document.getElementById('informes-periodo');
      select.value = 'semana-anterior';
      select.dispatchEvent(new Event('change'));
    });
  };
  app = await startApp({ dataHome });
  await signIn(app, MEMBER);
  await waitForSignedIn(app);
  await showLastWeek();
  await app.execute(() => {
    const target = document.getElementById('informes-meta');
    target.value = '360';
    target.dispatchEvent(new Event('change'));
  });
  await app.waitFor(async () => (await textOf(app, 'mi-tiempo-cifras'))?.startsWith('Capturado 32,5 h'), {
    message: 'the figures of last week',
  });
  await shoot('reports', '#informes-section');
  await app.click('#logout-button');
  await app.waitFor(() => isVisible(app, 'login-wrapper'), { message: 'the sign-in screen' });
  await signIn(app, ADMIN);
  await waitForSignedIn(app);
  await showLastWeek();
  await app.waitFor(() => app.execute(() => document.querySelectorAll('#informes-personas tbody tr').length > 0), {
    message: 'the firm report',
  });
  await shoot('firm-reports', '#informes-firma');
  await app.close();
  fs.rmSync(dataHome, { recursive: true, force: true });
}

try {
  if (process.argv[3] === 'reports') await reports();
  else if (process.argv[3] === 'timeline') await timeline();
  else if (process.argv[3] === 'review') await review();
  else {
    await main();
    await timeline();
    await review();
    await reports();
  }
} finally {
  for (const w of windows) await w.close().catch(() => {});
  await app?.close().catch(() => {});
}

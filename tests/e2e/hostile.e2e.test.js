// Hostile text in the real app: window titles, application names, client and matter names,
// entry descriptions and signal titles that carry markup or script are shown as plain text
// wherever they appear (reports too) and never run; the page's content policy refuses an injected inline
// script.
import { randomUUID } from 'node:crypto';
import { createClient } from '@supabase/supabase-js';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { todayKey } from '../../page/src/shared/durations.js';
import { openTestWindow, startApp } from './harness.js';
import { ADMIN, DEMO_PASSWORD, isVisible, requireBackend, signIn, textOf, waitForSignedIn } from './page-support.js';

const ADMIN_MEMBERSHIP = '00000000-0000-4000-8000-0000000ae001';

// Each one sets window.__hostile if the page ever turns it into markup.
const PAYLOAD = {
  img: `<img src=x onerror="window.__hostile='img'">`,
  script: `<script>window.__hostile='script'</script>`,
  svg: `"><svg onload="window.__hostile='svg'">`,
};

const tag = randomUUID().slice(0, 8);
const text = {
  appName: `Corv${PAYLOAD.img}${tag}`,
  windowTitle: `${PAYLOAD.script}${PAYLOAD.img} ventana ${tag}`,
  clientLegal: `Cliente ${PAYLOAD.img} ${tag}`,
  clientShort: `${PAYLOAD.svg} C${tag}`,
  matterCode: `H-${tag}`,
  matterName: `${PAYLOAD.script} Asunto ${tag}`,
  entryDescription: `${PAYLOAD.svg}${PAYLOAD.script} nota ${tag}`,
  signalTitle: `${PAYLOAD.img}${PAYLOAD.svg} memorial ${tag}.docx`,
};
const matterLabel = `${text.matterCode} \u2014 ${text.matterName} (${text.clientShort})`;

let app;
let hostileWindow;
let admin;

async function rpc(name, args) {
  const { data, error } = await admin.rpc(name, args);
  if (error) throw new Error(`${name} failed: ${error.message}`);
  return data;
}

// The records a firm could hold, written by the administrator through the procedures.
async function seedHostileRecords() {
  admin = createClient(process.env.CORVANTIS_BACKEND_URL, process.env.CORVANTIS_ANON_KEY, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: class {} },
  });
  const { error } = await admin.auth.signInWithPassword({ email: ADMIN, password: DEMO_PASSWORD });
  if (error) throw new Error(`sign-in of ${ADMIN} failed: ${error.message}`);
  const clientId = await rpc('save_client', {
    p_client_id: null,
    p_legal_name: text.clientLegal,
    p_short_name: text.clientShort,
    p_currency: 'COP',
    p_external_key: null,
    p_domains: [],
  });
  const matterId = await rpc('save_matter', {
    p_matter_id: null,
    p_client_id: clientId,
    p_code: text.matterCode,
    p_name: text.matterName,
    p_description: PAYLOAD.img,
    p_practice_area: PAYLOAD.svg,
    p_responsible: null,
    p_keywords: [],
  });
  await rpc('save_time_entry', {
    p_entry_id: null,
    p_matter_id: matterId,
    p_work_date: todayKey(),
    p_duration_minutes: 30,
    p_description: text.entryDescription,
    p_is_billable: true,
    p_started_at: null,
    p_ended_at: null,
  });
  const end = new Date();
  await rpc('ingest_document_signal_for_membership', {
    p_membership_id: ADMIN_MEMBERSHIP,
    p_external_id: randomUUID(),
    p_title: text.signalTitle,
    p_starts_at: new Date(end.getTime() - 20 * 60000).toISOString(),
    p_ends_at: end.toISOString(),
    p_work_date: new Date(end.getTime() - 5 * 3600000).toISOString().slice(0, 10),
  });
}

// Whatever ran or was parsed as markup anywhere in the page so far.
const markupTrace = () =>
  app.execute(() => ({
    flag: window.__hostile ?? null,
    elements: document.querySelectorAll('img[src="x"], svg[onload], [onerror], [onload], script:not([src])').length,
  }));

const showTab = (name) => app.click(`.tab-bar [data-tab="${name}"]`);

const optionTexts = (selector) =>
  app.execute((css) => [...document.querySelectorAll(`${css} option`)].map((o) => o.textContent), selector);

beforeAll(async () => {
  requireBackend();
  await seedHostileRecords();
  hostileWindow = await openTestWindow({ cls: text.appName, title: text.windowTitle });
  app = await startApp();
  await signIn(app, ADMIN);
  await waitForSignedIn(app);
});

afterAll(async () => {
  await hostileWindow?.close();
  await app?.close();
});

describe('hostile text', () => {
  it('is shown as text in every list and selector, and never runs', async () => {
    // Detected applications: the checklist of the first run shows the name as it is.
    await showTab('actividad');
    await app.waitFor(() => isVisible(app, 'onboarding-section'), { message: 'the onboarding box' });
    await app.click('#onboarding-ver-button');
    const detected = () =>
      app.execute(
        (name) =>
          [...document.querySelectorAll('#onboarding-lista input[data-app]')]
            .filter((box) => box.dataset.app === name)
            .map((box) => box.closest('li').textContent.trim()),
        text.appName,
      );
    await app.waitFor(
      async () => {
        if ((await detected()).length) return true;
        if (await isVisible(app, 'onboarding-vacio')) await app.click('#onboarding-reintentar-button');
        return false;
      },
      { timeout: 20000, interval: 1500, message: 'the hostile application among the detected ones' },
    );
    expect(await detected()).toEqual([text.appName]);
    await app.execute(
      (name) => [...document.querySelectorAll('#onboarding-lista input[data-app]')].find((b) => b.dataset.app === name).click(),
      text.appName,
    );
    await app.click('#onboarding-activar-button');
    await app.waitFor(() => isVisible(app, 'apps-config-section'), { message: 'capture activated' });
    expect(
      await app.execute(() => [...document.querySelectorAll('#apps-config-list label.app-choice')].map((l) => l.textContent)),
    ).toContain(text.appName);

    // A finished focus session of that window: its title heads an activity row.
    await hostileWindow.activate();
    await new Promise((resolve) => setTimeout(resolve, 9000));
    await hostileWindow.clearActive();
    await app.waitFor(
      () =>
        app.execute(
          (title) => [...document.querySelectorAll('#sessions-list .activity-label')].some((l) => l.textContent === title),
          text.windowTitle,
        ),
      { timeout: 30000, message: 'the hostile window title in the activity list' },
    );

    // Suggestion card: the signal title and the matter among its options.
    await showTab('sugerencias');
    await app.click('#generar-button');
    await app.waitFor(async () => (await textOf(app, 'generar-button')) === 'Preparar sugerencias', {
      timeout: 30000,
      message: 'the preparation to end',
    });
    const card = await app.execute((title) => {
      const li = [...document.querySelectorAll('#sugerencias-list li.suggestion-card')].find(
        (c) => [...c.querySelectorAll('[data-role="actividad-lista"] li')].some((li) => li.textContent.endsWith(` ${title}`)),
      );
      return li && {
        header: li.querySelector('.suggestion-header').textContent,
        options: [...li.querySelectorAll('[data-role="matter"] option')].map((o) => o.textContent),
      };
    }, text.signalTitle);
    expect(card).toBeTruthy();
    expect(card.header).toContain(text.signalTitle);
    expect(card.options).toContain(matterLabel);

    // Tiempo: the matter selector, the recent chips and the day's entry.
    await showTab('tiempo');
    await app.waitFor(
      () =>
        app.execute(
          (d) => [...document.querySelectorAll('#tiempo-list .entry-description')].some((e) => e.textContent === d),
          text.entryDescription,
        ),
      { message: 'the hostile entry in Tiempo' },
    );
    expect(await optionTexts('#tiempo-asunto')).toContain(matterLabel);
    const row = await app.execute(
      (d) =>
        [...document.querySelectorAll('#tiempo-list > li')]
          .find((r) => r.querySelector('.entry-description')?.textContent === d)
          .querySelector('.entry-matter').textContent,
      text.entryDescription,
    );
    expect(row).toBe(`${text.matterCode} \u00b7 ${text.clientShort}`);
    expect(await app.execute(() => [...document.querySelectorAll('#tiempo-recientes .recent-chip')].map((b) => b.textContent))).toContain(
      `${text.matterCode} \u00b7 ${text.clientShort}`,
    );

    // Informes: the matter in "Mi tiempo" and the client and matter in the firm's report.
    await showTab('informes');
    const reportCells = (table) =>
      app.execute(
        (id) => [...document.querySelectorAll(`#${id} tbody tr`)].map((r) => [...r.children].map((c) => c.textContent)),
        table,
      );
    await app.waitFor(
      async () => (await reportCells('informes-asuntos')).some((cells) => cells[0] === text.clientShort),
      { message: 'the hostile client in the firm report' },
    );
    expect((await reportCells('mi-tiempo-asuntos')).map((cells) => cells[0])).toContain(
      `${text.matterCode} \u00b7 ${text.matterName}`,
    );
    expect((await reportCells('informes-asuntos')).find((cells) => cells[0] === text.clientShort)[1]).toBe(
      `${text.matterCode} \u00b7 ${text.matterName}`,
    );

    // Administration: the client selector of the matter form.
    await showTab('admin');
    await app.click('#nuevo-asunto-button');
    await app.waitFor(() => isVisible(app, 'asunto-form'), { message: 'the matter form' });
    expect((await optionTexts('#asunto-client')).some((o) => o.includes(`C${tag}`) && o.includes(PAYLOAD.svg))).toBe(true);

    expect(await markupTrace()).toEqual({ flag: null, elements: 0 });
  });

  it('the content policy refuses an inline script injected into the page', async () => {
    const outcome = await app.execute(
      () =>
        new Promise((resolve) => {
          const violations = [];
          document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
          const script = document.createElement('script');
          script.textContent = "window.__hostile = 'inline'";
          document.body.appendChild(script);
          const handler = document.createElement('div');
          handler.setAttribute('onclick', "window.__hostile = 'handler'");
          document.body.appendChild(handler);
          handler.click();
          setTimeout(() => resolve({ flag: window.__hostile ?? null, violations }), 300);
        }),
    );
    expect(outcome.flag).toBeNull();
    expect(outcome.violations.length).toBeGreaterThanOrEqual(2);
    for (const directive of outcome.violations) expect(directive).toMatch(/^script-src/);
  });
});

// Reports in the real app against the local backend: a day captured on this machine and
// partly recorded shows in "Mi tiempo" with both figures and the time left unrecorded, whose
// link opens the day in "Tiempo"; the administrator sees the member's row in the firm's report.
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { shiftDay, todayKey } from '../../page/src/shared/durations.js';
import { periodRange } from '../../page/src/informes/periods.js';
import { makeTempDir, startApp } from './harness.js';
import {
  ADMIN,
  MEMBER,
  backendAs,
  isVisible,
  requireBackend,
  signIn,
  textOf,
  waitForSignedIn,
} from './page-support.js';

const MEMBER_MEMBERSHIP = '00000000-0000-4000-8000-0000000ae002';
const FUSION_MATTER = '00000000-0000-4000-8000-0000000a77a1';
const STORE_FOLDER = 'com.arvelmont.corvantis-desktop';

let app;
let dataRoot;

beforeAll(() => requireBackend());

afterEach(async () => {
  await app?.close();
  app = undefined;
  if (dataRoot) fs.rmSync(dataRoot, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  dataRoot = undefined;
});

// Last week's Tuesday (Wednesday when that Tuesday ends a month, a day another suite writes to).
function reportDay() {
  const tuesday = shiftDay(periodRange('semana-anterior', todayKey()).from, 1);
  return shiftDay(tuesday, 1).endsWith('-01') ? shiftDay(tuesday, 1) : tuesday;
}

// A store of this machine holding the member's captured day: 3 h and 1 h 30 min of sessions
// already sent (work dates at UTC−05:00: 09:00 to 13:30 there).
function storeWithDay(day) {
  const session = (n, from, to) => ({
    id: `5e55${String(n).padStart(4, '0')}-0000-4000-8000-000000000000`,
    owner_id: MEMBER_MEMBERSHIP,
    app_name: 'Documentos',
    window_title: `Contrato fusión pacífico ${n}.docx`,
    started_at: `${day}T${from}:00Z`,
    ended_at: `${day}T${to}:00Z`,
    work_date: day,
    synced: true,
  });
  const account = {
    sessions: [session(1, '14:00', '17:00'), session(2, '17:00', '18:30')],
    allowed_apps: ['Documentos'],
    detected_apps: ['Documentos'],
    onboarding_completed: true,
    paused: true,
  };
  dataRoot = makeTempDir();
  const home = path.join(dataRoot, 'data');
  fs.mkdirSync(path.join(home, STORE_FOLDER), { recursive: true });
  fs.writeFileSync(
    path.join(home, STORE_FOLDER, 'activity-v2.json'),
    JSON.stringify({ accounts: { [MEMBER_MEMBERSHIP]: account } }),
  );
  return home;
}

const tableRows = (id) =>
  app.execute(
    (tableId) =>
      [...document.querySelectorAll(`#${tableId} tbody tr`)].map((tr) => ({
        data: { ...tr.dataset },
        cells: [...tr.children].map((cell) => cell.textContent),
      })),
    id,
  );

async function openReports(period) {
  await app.click('.tab-bar [data-tab="informes"]');
  await app.execute((value) => {
    const select = document.getElementById('informes-periodo');
    select.value = value;
    select.dispatchEvent(new Event('change'));
  }, period);
}

describe('reports', () => {
  it('shows a captured and recorded day with its unrecorded time, and the member to the administrator', async () => {
    const day = reportDay();
    const member = await backendAs(MEMBER);
    // A run before this one on the same backend left its entries of the day.
    await member.from('time_entries').delete().eq('membership_id', MEMBER_MEMBERSHIP).eq('work_date', day).eq('status', 'draft');
    for (const [minutes, billable] of [[120, true], [30, false]]) {
      const { error } = await member.rpc('save_time_entry', {
        p_entry_id: null, p_matter_id: FUSION_MATTER, p_work_date: day, p_duration_minutes: minutes,
        p_description: `Revisión del contrato (${minutes} min)`, p_is_billable: billable,
        p_started_at: null, p_ended_at: null,
      });
      expect(error).toBeNull();
    }

    app = await startApp({ dataHome: storeWithDay(day) });
    await signIn(app, MEMBER);
    await waitForSignedIn(app);
    await openReports('semana-anterior');
    await app.waitFor(async () => (await textOf(app, 'mi-tiempo-cifras'))?.startsWith('Capturado 4,5 h'), {
      message: 'the figures of last week',
    });
    expect(await textOf(app, 'mi-tiempo-cifras')).toMatch(
      /^Capturado 4,5 h · Registrado [\d,]+ h · Facturable [\d,]+ h · A facturar [\d,]+ h$/,
    );
    const shown = (await tableRows('mi-tiempo-dias'))[periodDayIndex(day)];
    // Captured, recorded, billable, non-billable, unrecorded.
    expect(shown.cells.slice(1)).toEqual(['4,5', '2,5', '2', '0,5', '2']);
    expect(await isVisible(app, 'mi-tiempo-sin-registrar')).toBe(true);
    expect(await textOf(app, 'mi-tiempo-sin-registrar-texto')).toBe('Sin registrar: 2 h');
    expect(await app.execute(() => document.getElementById('mi-tiempo-sin-registrar-dia').dataset.day)).toBe(day);
    expect(await app.execute(() => document.querySelectorAll('#mi-tiempo-grafico .report-day').length)).toBe(7);

    // The link opens the day in "Tiempo", with its timeline.
    await app.click('#mi-tiempo-sin-registrar-dia');
    await app.waitFor(() => isVisible(app, 'tiempo-linea'), { message: 'the timeline of the day' });
    expect(await isVisible(app, 'tiempo-section')).toBe(true);
    expect(await isVisible(app, 'tiempo-ir-a-hoy')).toBe(true);
    await app.waitFor(
      () => app.execute(() => document.querySelectorAll('#tiempo-linea-dibujo .timeline-block').length > 0),
      { message: 'the captured blocks on the timeline' },
    );
    expect(await textOf(app, 'tiempo-total')).toBe('2h 30m');

    await app.click('#logout-button');
    await app.waitFor(() => isVisible(app, 'login-wrapper'), { message: 'the sign-in screen' });
    await signIn(app, ADMIN);
    await waitForSignedIn(app);
    await openReports('semana-anterior');
    await app.waitFor(() => isVisible(app, 'informes-firma'), { message: 'the firm report' });
    await app.waitFor(
      async () => (await tableRows('informes-personas')).some((row) => row.data.membershipId === MEMBER_MEMBERSHIP),
      { message: "the member's row" },
    );
    const row = (await tableRows('informes-personas')).find((r) => r.data.membershipId === MEMBER_MEMBERSHIP);
    expect(row.cells[0]).toBe('Marela Quintosa');
    // At least the day's 2,5 h, of which the drafts.
    expect(Number(row.cells[1].replace(',', '.'))).toBeGreaterThanOrEqual(2.5);
    expect(Number(row.cells[2].replace(',', '.'))).toBeGreaterThanOrEqual(2.5);
    expect(
      await app.execute(
        (id) => !!document.querySelector(`#informes-personas-grafico [data-membership="${id}"]`),
        MEMBER_MEMBERSHIP,
      ),
    ).toBe(true);
    const matters = await tableRows('informes-asuntos');
    expect(matters.some((m) => m.data.matterId === FUSION_MATTER)).toBe(true);
  }, 180000);
});

// The day's place in last week (Monday first).
function periodDayIndex(day) {
  const { from } = periodRange('semana-anterior', todayKey());
  let index = 0;
  for (let d = from; d !== day; d = shiftDay(d, 1)) index += 1;
  return index;
}

// Away time in the real app: the user steps away from a real X display (no input), comes back
// (xdotool), is asked what they did, records it as "Llamada", and finds it on the timeline and in
// the day's list with its billed figure. The end-to-end build records away periods from 8 s.
import path from 'node:path';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { appBinary, startApp, xdotool } from './harness.js';
import { MEMBER, backendAs, isVisible, requireBackend, screenshot, signIn, textOf, waitForSignedIn } from './page-support.js';

const MEMBER_MEMBERSHIP = '00000000-0000-4000-8000-0000000ae002';
const FUSION_MATTER = '00000000-0000-4000-8000-0000000a77a1';
const AWAY_SECONDS = 12;

const e2eBinary = () =>
  process.env.CORVANTIS_APP_E2E || path.join(path.dirname(appBinary()), 'corvantis-desktop-e2e');

let app;

beforeAll(() => requireBackend());

afterEach(async () => {
  await app?.close();
  app = undefined;
});

describe('away time', () => {
  it('asks after a real idle period and records the answer as an entry of that time', async () => {
    app = await startApp({ binary: e2eBinary() });
    await signIn(app, MEMBER);
    await waitForSignedIn(app);
    await app.invokeOk('complete_onboarding', { ownerId: MEMBER_MEMBERSHIP });

    // Away: no input at all for a while, then back.
    await xdotool('mousemove', '40', '40');
    await new Promise((resolve) => setTimeout(resolve, AWAY_SECONDS * 1000));
    await xdotool('mousemove', '60', '60');

    await app.waitFor(() => isVisible(app, 'ausencia-aviso'), { timeout: 20000, message: 'the away notice' });
    expect(await textOf(app, 'ausencia-texto')).toMatch(/^Estuviste fuera \d+m \(.+–.+\)\. ¿Qué hacías\?/);
    const [period] = await app.invokeOk('get_away_periods', {});
    expect(Date.parse(period.ended_at) - Date.parse(period.started_at)).toBeGreaterThanOrEqual(8000);

    await app.click('#ausencia-registrar');
    await app.waitFor(() => isVisible(app, 'ausencia-form'), { message: 'the away form' });
    await app.execute((matter) => {
      const select = document.getElementById('ausencia-asunto');
      select.value = matter;
      select.dispatchEvent(new Event('change'));
    }, FUSION_MATTER);
    await app.click('#ausencia-form [data-description="Llamada"]');
    expect(await app.execute(() => document.getElementById('ausencia-descripcion').value)).toBe('Llamada');
    await app.click('#ausencia-guardar');
    await app.waitFor(async () => !(await isVisible(app, 'ausencia-aviso')), { message: 'the notice to go' });
    expect(await app.invokeOk('get_away_periods', {})).toEqual([]);

    const member = await backendAs(MEMBER);
    const { data: saved } = await member
      .from('time_entries')
      .select('work_date, duration_minutes, billed_minutes, description, started_at, ended_at')
      .eq('membership_id', MEMBER_MEMBERSHIP)
      .eq('started_at', period.started_at);
    expect(saved).toHaveLength(1);
    expect(saved[0]).toMatchObject({ work_date: period.work_date, description: 'Llamada', duration_minutes: 1, billed_minutes: 6 });
    expect(Date.parse(saved[0].ended_at)).toBe(Date.parse(period.ended_at));

    // In "Tiempo": the entry on the timeline (the answered period itself is gone) and in the
    // list, billed at 0,1 h.
    await app.click('.tab-bar [data-tab="tiempo"]');
    await app.waitFor(
      () =>
        app.execute(() =>
          [...document.querySelectorAll('#tiempo-linea-dibujo [data-lane="Registros"] .timeline-block')].some((b) =>
            b.getAttribute('aria-label').startsWith('AND-001'),
          ),
        ),
      { message: 'the entry on the timeline' },
    );
    expect(await app.execute(() => document.querySelectorAll('#tiempo-linea-dibujo .timeline-away').length)).toBe(0);
    const row = await app.execute(() =>
      [...document.querySelectorAll('#tiempo-list > li')]
        .map((li) => ({
          description: li.querySelector('.entry-description')?.textContent ?? '',
          billed: li.querySelector('.entry-billed')?.textContent ?? '',
        }))
        .find((r) => r.description === 'Llamada'),
    );
    expect(row).toEqual({ description: 'Llamada', billed: 'se factura 0,1 h' });
    expect(await textOf(app, 'tiempo-total-facturado')).toMatch(/^A facturar: \d+(,\d+)? h$/);
    await screenshot(app, 'away-timeline');
  });
});

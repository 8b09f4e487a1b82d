// The "Tiempo" tab in the real app against the local backend: stepping back across the first
// of a month, recording time by hand, editing, totals, deleting a draft, sending for review.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { formatDuration, shiftDay, todayKey } from '../../page/src/shared/durations.js';
import { startApp } from './harness.js';
import {
  backendAs,
  MEMBER,
  isVisible,
  requireBackend,
  screenshot,
  signIn,
  textOf,
  waitForSignedIn,
} from './page-support.js';

const MEMBER_MEMBERSHIP = '00000000-0000-4000-8000-0000000ae002';
const FUSION_MATTER = '00000000-0000-4000-8000-0000000a77a1';
const TORRE_MATTER = '00000000-0000-4000-8000-0000000a77a3';

let app;

beforeAll(() => requireBackend());

afterEach(async () => {
  await app?.close();
  app = undefined;
});

const rows = () =>
  app.execute(() =>
    [...document.querySelectorAll('#tiempo-list > li')].map((row) => ({
      id: row.dataset.entryId,
      duration: row.querySelector('.entry-duration')?.textContent ?? null,
      matter: row.querySelector('.entry-matter')?.textContent ?? null,
      badges: [...row.querySelectorAll('.badge')].map((badge) => badge.textContent),
      description: row.querySelector('.entry-description')?.textContent ?? '',
      buttons: [...row.querySelectorAll('.entry-actions button')].map((button) => button.textContent),
    })),
  );

const rowWith = async (description) => (await rows()).find((row) => row.description === description);

const inRow = (id, role) =>
  app.execute((entryId, r) => document.querySelector(`#tiempo-list > li[data-entry-id="${entryId}"] [data-role="${r}"]`).click(), id, role);

async function waitForDay(label) {
  await app.waitFor(async () => (await textOf(app, 'tiempo-fecha')) === label, { message: `the day label ${label}` });
}

async function record({ matter, duration, description, billable = true }) {
  await app.execute(
    (m, d, text, b) => {
      const select = document.getElementById('tiempo-asunto');
      select.value = m;
      select.dispatchEvent(new Event('change'));
      const field = document.getElementById('tiempo-duracion');
      field.value = d;
      field.dispatchEvent(new Event('input'));
      document.getElementById('tiempo-descripcion').value = text;
      document.getElementById('tiempo-facturable').checked = b;
    },
    matter,
    duration,
    description,
    billable,
  );
  expect(await app.execute(() => document.getElementById('tiempo-guardar').disabled)).toBe(false);
  await app.click('#tiempo-guardar');
  await app.waitFor(() => rowWith(description), { message: `the entry "${description}"` });
}

const dayLabel = (key) => {
  const [y, m, d] = key.split('-').map(Number);
  return new Intl.DateTimeFormat('es-CO', { weekday: 'long', day: 'numeric', month: 'long', timeZone: 'UTC' }).format(
    new Date(Date.UTC(y, m - 1, d, 12)),
  );
};

describe('time entries by day', () => {
  it('records, edits, totals, deletes and sends a day across the first of the month', async () => {
    const tag = Date.now().toString(36);
    const member = await backendAs(MEMBER);

    app = await startApp();
    await signIn(app, MEMBER);
    await waitForSignedIn(app);
    await app.click('.tab-bar [data-tab="tiempo"]');
    await waitForDay('Hoy');
    expect(await isVisible(app, 'tiempo-ir-a-hoy')).toBe(false);

    // Step back day by day (the app takes today from this machine's clock) to the last day of
    // the month before: a day no other suite writes to.
    const today = todayKey();
    const firstOfMonth = `${today.slice(0, 8)}01`;
    let key = today;
    while (key !== firstOfMonth) {
      await app.click('#tiempo-dia-anterior');
      key = shiftDay(key, -1);
      await waitForDay(dayLabel(key));
    }
    await app.click('#tiempo-dia-anterior');
    const day = shiftDay(firstOfMonth, -1);
    expect(day.slice(5, 7)).not.toBe(firstOfMonth.slice(5, 7));
    await waitForDay(dayLabel(day));
    expect(await isVisible(app, 'tiempo-ir-a-hoy')).toBe(true);
    // Every word begins with a capital letter on screen.
    expect(await app.execute(() => getComputedStyle(document.getElementById('tiempo-fecha')).textTransform)).toBe('capitalize');

    // Whatever an earlier run left on that day counts into the totals.
    const { data: before } = await member
      .from('time_entries')
      .select('duration_minutes, is_billable')
      .eq('membership_id', MEMBER_MEMBERSHIP)
      .eq('work_date', day);
    const base = { billable: 0, other: 0 };
    for (const entry of before ?? []) base[entry.is_billable ? 'billable' : 'other'] += entry.duration_minutes;

    const manual = `Llamada con el cliente ${tag}`;
    const extra = `Lectura de expediente ${tag}`;
    await record({ matter: FUSION_MATTER, duration: '1:30', description: manual });
    let row = await rowWith(manual);
    expect(row).toMatchObject({ duration: '1h 30m', matter: 'AND-001 \u00b7 Andinas', badges: [], buttons: ['Editar', 'Borrar'] });
    expect(await textOf(app, 'tiempo-total')).toBe(formatDuration(base.billable + base.other + 90));
    // The form is empty again, with "Facturable" ticked.
    expect(
      await app.execute(() => [
        document.getElementById('tiempo-asunto').value,
        document.getElementById('tiempo-duracion').value,
        document.getElementById('tiempo-facturable').checked,
      ]),
    ).toEqual(['', '', true]);
    // The matter just used is now a recent one.
    expect(
      await app.execute(() => [...document.querySelectorAll('#tiempo-recientes button')].map((b) => b.textContent)),
    ).toContain('AND-001 \u00b7 Andinas');

    // Edit in place: 1:30 becomes 45 minutes on another matter.
    await inRow(row.id, 'editar');
    expect(await app.execute((id) => document.querySelector(`li[data-entry-id="${id}"] [data-role="edit-duracion"]`).value, row.id)).toBe('90');
    await app.execute(
      (id, m) => {
        const root = document.querySelector(`li[data-entry-id="${id}"]`);
        const field = root.querySelector('[data-role="edit-duracion"]');
        field.value = '45';
        field.dispatchEvent(new Event('input'));
        const select = root.querySelector('[data-role="edit-asunto"]');
        select.value = m;
        select.dispatchEvent(new Event('change'));
      },
      row.id,
      TORRE_MATTER,
    );
    await inRow(row.id, 'edit-guardar');
    await app.waitFor(async () => (await rowWith(manual))?.duration === '45m', { message: 'the edited entry' });
    expect((await rowWith(manual)).matter).toBe('NOG-001 \u00b7 Nogal');

    // A non-billable entry: the breakdown gains its part.
    await record({ matter: FUSION_MATTER, duration: '20', description: extra, billable: false });
    expect((await rowWith(extra)).badges).toEqual(['No facturable']);
    expect(await textOf(app, 'tiempo-total')).toBe(formatDuration(base.billable + base.other + 65));
    expect(await textOf(app, 'tiempo-total-detalle')).toBe(
      `${formatDuration(base.billable + 45)} facturable \u00b7 ${formatDuration(base.other + 20)} no facturable`,
    );
    await app.execute(() => document.querySelector('.day-bar').scrollIntoView());
    await screenshot(app, 'tiempo-light.png');

    // Deleting asks twice, then the draft is gone.
    const extraRow = await rowWith(extra);
    await inRow(extraRow.id, 'borrar');
    expect((await rowWith(extra)).buttons).toEqual(['Editar', '¿Seguro?']);
    await inRow(extraRow.id, 'borrar');
    await app.waitFor(async () => !(await rowWith(extra)), { message: 'the deleted entry to go' });
    expect(await textOf(app, 'tiempo-total')).toBe(formatDuration(base.billable + base.other + 45));

    // Send for review: the day's editable entries become "Enviado", no longer editable.
    const editable = (await rows()).filter((r) => r.buttons.length > 0).length;
    expect(await textOf(app, 'tiempo-enviar-button')).toBe(`Enviar a revisión (${editable})`);
    await app.click('#tiempo-enviar-button');
    await app.waitFor(async () => (await rowWith(manual))?.badges.includes('Enviado'), { message: 'the sent entry' });
    row = await rowWith(manual);
    expect(row.buttons).toEqual([]);
    expect(await isVisible(app, 'tiempo-enviar-button')).toBe(false);
    const { data: sent } = await member.from('time_entries').select('status').eq('id', row.id);
    expect(sent).toEqual([{ status: 'submitted' }]);

    // Back to today.
    await app.click('#tiempo-ir-a-hoy');
    await waitForDay('Hoy');
    expect(await isVisible(app, 'tiempo-ir-a-hoy')).toBe(false);
  });
});

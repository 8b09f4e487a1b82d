// UTBMS codes in the real app against the local backend: the member opens a draft entry in
// "Tiempo", finds the task code by its name and the activity code by its code with the
// keyboard, saves, and the row and the stored entry carry both.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { shiftDay, todayKey } from '../../page/src/shared/durations.js';
import { startApp } from './harness.js';
import { MEMBER, backendAs, requireBackend, signIn, textOf, waitForSignedIn } from './page-support.js';

const FUSION_MATTER = '00000000-0000-4000-8000-0000000a77a1';

let app;
let member;
let entryId;

beforeAll(() => requireBackend());

afterEach(async () => {
  await app?.close();
  app = undefined;
  // The draft goes again, so no other suite meets it.
  if (entryId) await member.from('time_entries').delete().eq('id', entryId);
  entryId = undefined;
});

const dayLabel = (key) => {
  const [y, m, d] = key.split('-').map(Number);
  return new Intl.DateTimeFormat('es-CO', { weekday: 'long', day: 'numeric', month: 'long', timeZone: 'UTC' }).format(
    new Date(Date.UTC(y, m - 1, d, 12)),
  );
};

const inEditor = (role) => `#tiempo-list > li[data-entry-id="${entryId}"] [data-role="${role}"]`;

// Typed through WebDriver as keys, then Enter takes the highlighted option.
async function pickByKeyboard(role, text) {
  await app.type(inEditor(role), text);
  await app.waitFor(
    () => app.execute((css) => document.querySelector(css).getAttribute('aria-expanded') === 'true', inEditor(role)),
    { message: `the ${role} options` },
  );
  const id = await app.find(inEditor(role));
  await app.command('POST', `/element/${id}/value`, { text: '\uE007' });
}

describe('UTBMS codes on an entry', () => {
  it('the author picks a task code by name and an activity code by code, and both are stored', async () => {
    const tag = Date.now().toString(36);
    // Two days ahead: no other suite writes to it.
    const day = shiftDay(todayKey(), 2);
    const description = `Estrategia de la fusión ${tag}`;
    member = await backendAs(MEMBER);
    const { data, error } = await member.rpc('save_time_entry', {
      p_entry_id: null, p_matter_id: FUSION_MATTER, p_work_date: day, p_duration_minutes: 42,
      p_description: description, p_is_billable: true, p_started_at: null, p_ended_at: null,
    });
    expect(error).toBeNull();
    entryId = data;

    app = await startApp();
    await signIn(app, MEMBER);
    await waitForSignedIn(app);
    await app.click('.tab-bar [data-tab="tiempo"]');
    await app.waitFor(async () => (await textOf(app, 'tiempo-fecha')) === 'Hoy', { message: 'today' });
    for (const key of [shiftDay(todayKey(), 1), day]) {
      await app.click('#tiempo-dia-siguiente');
      await app.waitFor(async () => (await textOf(app, 'tiempo-fecha')) === dayLabel(key), { message: `the day ${key}` });
    }
    await app.waitFor(() => app.exists(`#tiempo-list > li[data-entry-id="${entryId}"]`), {
      timeout: 30000,
      message: 'the entry',
    });

    await app.click(`#tiempo-list > li[data-entry-id="${entryId}"] [data-role="editar"]`);
    await pickByKeyboard('edit-tarea', 'estrategia');
    await pickByKeyboard('edit-actividad', 'A104');
    expect(
      await app.execute(
        (task, activity) => [document.querySelector(task).value, document.querySelector(activity).value],
        inEditor('edit-tarea'),
        inEditor('edit-actividad'),
      ),
    ).toEqual(['L120 \u00b7 Análisis y estrategia', 'A104 \u00b7 Estudiar y analizar']);
    // Enter took the option; the editor is still open.
    expect(await app.exists(inEditor('edit-guardar'))).toBe(true);

    await app.click(inEditor('edit-guardar'));
    await app.waitFor(
      () =>
        app.execute(
          (id) => document.querySelector(`#tiempo-list > li[data-entry-id="${id}"] [data-role="codigos"]`)?.textContent,
          entryId,
        ).then((text) => text === 'L120 \u00b7 A104'),
      { message: 'the codes on the row' },
    );
    const { data: stored } = await member
      .from('time_entries')
      .select('task_code, activity_code, duration_minutes')
      .eq('id', entryId);
    expect(stored).toEqual([{ task_code: 'L120', activity_code: 'A104', duration_minutes: 42 }]);
  });
});

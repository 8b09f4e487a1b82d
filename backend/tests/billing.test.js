// Billing increments: the firm's step, a matter's own step, and the minutes every entry bills.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { accounts, freshDay, ids, signedInClient, sql, sqlInBackground, unique } from './helpers.js';

let admin;
let adminB;
let member;
// Matters made here belong to a client of their own, so the firm's demo clients keep the
// matters that the matching tests count on.
let ownClient;

beforeAll(async () => {
  ownClient = sql(`insert into clients (firm_id, legal_name) values ('${ids.firmA}', '${unique('Cliente de facturacion')}') returning id`).split('\n')[0];
  admin = await signedInClient(accounts.adminA);
  adminB = await signedInClient(accounts.adminB);
  member = await signedInClient(accounts.memberA);
});

afterAll(() => {
  sql(`update firms set billing_increment_minutes = 6 where id in ('${ids.firmA}', '${ids.firmB}')`);
});

async function setFirmIncrement(client, minutes) {
  const { error } = await client.rpc('save_firm_settings', { p_billing_increment_minutes: minutes });
  expect(error).toBeNull();
}

async function newEntry(minutes, { billable = true, matter = ids.matterFusion } = {}) {
  const { data, error } = await member.rpc('save_time_entry', {
    p_entry_id: null, p_matter_id: matter, p_work_date: freshDay(), p_duration_minutes: minutes,
    p_description: 'Revisión', p_is_billable: billable, p_started_at: null, p_ended_at: null,
  });
  expect(error).toBeNull();
  return data;
}

async function billed(id) {
  const { data, error } = await member.from('time_entries').select('duration_minutes, billed_minutes').eq('id', id).single();
  expect(error).toBeNull();
  return data.billed_minutes;
}

function matterArgs(overrides = {}) {
  return {
    p_matter_id: null, p_client_id: ownClient, p_code: unique('INC'), p_name: 'Asunto con incremento',
    p_description: '', p_practice_area: '', p_responsible: null, p_keywords: [], ...overrides,
  };
}

describe('billed minutes', () => {
  test.each([
    [1, 7, true, 7],
    [6, 1, true, 6],
    [6, 6, true, 6],
    [6, 7, true, 12],
    [6, 45, false, 0],
    [15, 16, true, 30],
    [15, 1440, true, 1440],
    [60, 60, true, 60],
    [60, 61, true, 120],
  ])('a firm step of %i min bills %i min (billable %s) as %i', async (increment, minutes, billable, expected) => {
    await setFirmIncrement(admin, increment);
    const id = await newEntry(minutes, { billable });
    expect(await billed(id)).toBe(expected);
    await setFirmIncrement(admin, 6);
  });

  test("a matter's own step wins over the firm's until it is cleared, and the figure follows edits", async () => {
    const args = matterArgs({ p_billing_increment_minutes: 15 });
    const { data: matterId, error } = await admin.rpc('save_matter', args);
    expect(error).toBeNull();
    const id = await newEntry(7, { matter: matterId });
    expect(await billed(id)).toBe(15);

    await setFirmIncrement(admin, 10);
    expect(await billed(id)).toBe(15);

    // Saved again without the argument: the matter uses the firm's step.
    const { p_billing_increment_minutes: _dropped, ...withoutStep } = args;
    expect((await admin.rpc('save_matter', { ...withoutStep, p_matter_id: matterId })).error).toBeNull();
    expect(await billed(id)).toBe(10);

    const edit = await member.rpc('save_time_entry', {
      p_entry_id: id, p_matter_id: matterId, p_work_date: freshDay(), p_duration_minutes: 21,
      p_description: 'Revisión', p_is_billable: true, p_started_at: null, p_ended_at: null,
    });
    expect(edit.error).toBeNull();
    expect(await billed(id)).toBe(30);
    await setFirmIncrement(admin, 6);
  });

  test('a new step reaches drafts and returned entries, never submitted ones', async () => {
    const submitted = await newEntry(7);
    const returned = await newEntry(7);
    const draft = await newEntry(7);
    expect((await member.rpc('submit_time_entries', { p_ids: [submitted, returned] })).error).toBeNull();
    sql(`update time_entries set status = 'returned' where id = '${returned}'`);

    await setFirmIncrement(admin, 15);
    expect([await billed(submitted), await billed(returned), await billed(draft)]).toEqual([12, 15, 15]);
    await setFirmIncrement(admin, 6);
    expect(await billed(submitted)).toBe(12);
  });
});

describe('who may change the step', () => {
  test.each([
    ['a member', () => member, 15, 'Solo un administrador de la firma puede hacer este cambio.'],
    ['a step of 0', () => admin, 0, 'El incremento de facturación debe estar entre 1 y 60 minutos.'],
    ['a step of 61', () => admin, 61, 'El incremento de facturación debe estar entre 1 y 60 minutos.'],
    ['no step', () => admin, null, 'Elige el incremento de facturación.'],
  ])('refuses %s', async (_name, who, minutes, message) => {
    const { error } = await who().rpc('save_firm_settings', { p_billing_increment_minutes: minutes });
    expect(error.message).toBe(message);
    expect(sql(`select billing_increment_minutes from firms where id = '${ids.firmA}'`)).toBe('6');
  });

  test("another firm's administrator changes only their own firm", async () => {
    await setFirmIncrement(adminB, 30);
    expect(sql(`select billing_increment_minutes from firms where id = '${ids.firmA}'`)).toBe('6');
    expect(sql(`select billing_increment_minutes from firms where id = '${ids.firmB}'`)).toBe('30');
    const { error } = await adminB.rpc('save_matter', matterArgs({ p_matter_id: ids.matterFusion, p_billing_increment_minutes: 60 }));
    expect(error.message).toBe('El cliente no existe o no está activo en tu firma.');
    expect(sql(`select coalesce(billing_increment_minutes, 0) from matters where id = '${ids.matterFusion}'`)).toBe('0');
    await setFirmIncrement(adminB, 6);
  });

  test('a matter step outside 1 to 60 is refused', async () => {
    const { error } = await admin.rpc('save_matter', matterArgs({ p_billing_increment_minutes: 90 }));
    expect(error.message).toBe('El incremento de facturación debe estar entre 1 y 60 minutos.');
  });

  test('members read the firm step', async () => {
    const { data, error } = await member.from('firms').select('billing_increment_minutes').eq('id', ids.firmA).single();
    expect(error).toBeNull();
    expect(data.billing_increment_minutes).toBe(6);
  });
});

describe('a step that changes while entries are written', () => {
  // The administrator's change, held open in a transaction of its own while a member saves.
  const adminUser = '00000000-0000-4000-8000-00000000a001';
  const heldChange = (minutes, holdSeconds) => sqlInBackground(`begin;
    set local role authenticated;
    select set_config('request.jwt.claims', '{"sub":"${adminUser}","role":"authenticated"}', true);
    select save_firm_settings(${minutes});
    select pg_sleep(${holdSeconds});
    commit;`);

  test('an entry saved before the change commits bills at the new step', async () => {
    const held = heldChange(15, 5);
    // The change is made and not yet committed.
    const holding = () => sql(`select count(*) from pg_stat_activity where state = 'active' and wait_event = 'PgSleep'`);
    for (let i = 0; i < 100 && holding() === '0'; i += 1) await new Promise((r) => setTimeout(r, 50));
    expect(holding()).toBe('1');
    const id = await newEntry(7);
    await held;
    expect(await billed(id)).toBe(15);
    await setFirmIncrement(admin, 6);
  });

  test('a step written straight to the tables reaches editable entries', async () => {
    const { data: matterId, error } = await admin.rpc('save_matter', matterArgs());
    expect(error).toBeNull();
    const onMatter = await newEntry(7, { matter: matterId });
    const onFirm = await newEntry(7);
    sql(`update firms set billing_increment_minutes = 15 where id = '${ids.firmA}'`);
    expect([await billed(onMatter), await billed(onFirm)]).toEqual([15, 15]);
    sql(`update matters set billing_increment_minutes = 60 where id = '${matterId}'`);
    expect([await billed(onMatter), await billed(onFirm)]).toEqual([60, 15]);
    sql(`update matters set billing_increment_minutes = null where id = '${matterId}';
         update firms set billing_increment_minutes = 6 where id = '${ids.firmA}'`);
    expect([await billed(onMatter), await billed(onFirm)]).toEqual([12, 12]);
    sql(`delete from time_entries where matter_id = '${matterId}'; delete from matters where id = '${matterId}'`);
  });

  test('only entries whose figure changes are rewritten', async () => {
    const changes = await newEntry(7);
    const same = await newEntry(30);
    const unbillable = await newEntry(7, { billable: false });
    const version = (id) => sql(`select xmin from time_entries where id = '${id}'`);
    const before = [changes, same, unbillable].map(version);
    await setFirmIncrement(admin, 15);
    const after = [changes, same, unbillable].map(version);
    expect(after[0]).not.toBe(before[0]);
    expect(after.slice(1)).toEqual(before.slice(1));
    expect([await billed(changes), await billed(same), await billed(unbillable)]).toEqual([15, 30, 0]);
    await setFirmIncrement(admin, 6);
  });
});

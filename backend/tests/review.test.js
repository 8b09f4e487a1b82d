// Review of the time sent: who reviews an entry (an administrator of its firm, or the
// matter's responsible), what they read, and the approve / return / adjust procedures with
// their records.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { accounts, ids, newClient, signedInClient, sql, sqlJson, unique } from './helpers.js';

// Work dates of their own, after every other file's (freshDay), so that no day read of
// another file meets the entries made here.
function freshDay() {
  return new Date(Date.UTC(2100, 0, 1) + Math.floor(Math.random() * 20000) * 86400000).toISOString().slice(0, 10);
}

const NOT_REVIEWER = 'Solo quien revisa el asunto puede aprobar o devolver sus registros.';
const NOT_SUBMITTED = 'Solo se pueden aprobar o devolver registros enviados a revisión.';
const REASON_TEXT = 'Escribe el motivo de la devolución (hasta 500 caracteres).';

const c = {};
let reviewer; // { id: membership, client }: responsible of matterR, a member (not an administrator)
let matterR;

async function newPerson(nombre, role) {
  const client = newClient();
  const email = `${unique('revision')}@prueba.corvantis.test`;
  const { data, error } = await client.auth.signUp({ email, password: 'clave-segura-1', options: { data: { nombre } } });
  expect(error).toBeNull();
  const id = sql(`insert into firm_memberships (firm_id, user_id) values ('${ids.firmA}', '${data.user.id}') returning id`).split('\n')[0];
  sql(`insert into membership_roles (membership_id, role) values ('${id}', '${role}')`);
  return { id, client };
}

// A submitted entry of the member on a matter, through the member's own procedures.
async function sent(client, matter = matterR, minutes = 45, description = 'Revisión de contrato') {
  const { data: id, error } = await client.rpc('save_time_entry', {
    p_entry_id: null, p_matter_id: matter, p_work_date: freshDay(), p_duration_minutes: minutes,
    p_description: description, p_is_billable: true, p_started_at: null, p_ended_at: null,
  });
  expect(error).toBeNull();
  expect((await client.rpc('submit_time_entries', { p_ids: [id] })).error).toBeNull();
  return id;
}

function entryState(...entryIds) {
  return sql(`select string_agg(status || ':' || billed_minutes || ':' || coalesce(description, '')
                || ':' || coalesce(adjusted_billed_minutes::text, '-') || ':' || coalesce(return_reason, '-'), ',' order by id)
              || '|' || (select count(*) from time_entry_reviews where time_entry_id in (${entryIds.map((i) => `'${i}'`).join(',')}))
              from time_entries where id in (${entryIds.map((i) => `'${i}'`).join(',')})`);
}

const statusOf = (id) => sql(`select status from time_entries where id = '${id}'`);

beforeAll(async () => {
  c.adminA = await signedInClient(accounts.adminA);
  c.memberA = await signedInClient(accounts.memberA);
  c.adminB = await signedInClient(accounts.adminB);
  c.memberB = await signedInClient(accounts.memberB);
  c.double = await signedInClient(accounts.double);
  reviewer = await newPerson('Rebeca Lozano', 'member');
  // A client of its own: another matter of a demo client would make that client's domain
  // name two matters, and the matching tests expect one.
  const clientR = sql(`insert into clients (firm_id, legal_name)
                       values ('${ids.firmA}', '${unique('Revisiones')}') returning id`).split('\n')[0];
  matterR = sql(`insert into matters (firm_id, client_id, code, name, responsible_membership_id)
                 values ('${ids.firmA}', '${clientR}', '${unique('REV')}', 'Asunto con revisora', '${reviewer.id}')
                 returning id`).split('\n')[0];
});

afterAll(() => {
  sql(`update firms set billing_increment_minutes = 6 where id = '${ids.firmA}'`);
});

describe('who reviews', () => {
  test.each([
    ['the administrator of the firm', 'adminA', true],
    ['the responsible of the matter', 'reviewer', true],
    ['another member of the firm', 'double', false],
    ['the administrator of another firm', 'adminB', false],
    ['a member of another firm', 'memberB', false],
  ])('%s: reads the sent entry with its author and may approve it: %s', async (_, who, reviews) => {
    const client = who === 'reviewer' ? reviewer.client : c[who];
    const id = await sent(c.memberA);
    const { data, error } = await client.from('time_entries')
      .select('id, status, billed_minutes, firm_memberships ( profiles ( display_name ) )').eq('id', id);
    expect(error).toBeNull();
    if (reviews) {
      expect(data).toEqual([{ id, status: 'submitted', billed_minutes: 48, firm_memberships: { profiles: { display_name: 'Marela Quintosa' } } }]);
    } else {
      expect(data).toEqual([]);
    }
    const before = entryState(id);
    const approve = await client.rpc('approve_time_entries', { p_ids: [id] });
    if (reviews) {
      expect(approve).toMatchObject({ data: 1, error: null });
      expect(statusOf(id)).toBe('approved');
      const [record] = sqlJson(`select action, reviewer_membership_id, billed_minutes_before, billed_minutes_after
                                from time_entry_reviews where time_entry_id = '${id}'`);
      expect(record).toEqual({
        action: 'approved', reviewer_membership_id: who === 'reviewer' ? reviewer.id : ids.adminA,
        billed_minutes_before: 48, billed_minutes_after: 48,
      });
    } else {
      expect(approve.error.message).toBe(NOT_REVIEWER);
      expect(entryState(id)).toBe(before);
    }
  });

  test('the responsible of one matter reviews nothing of another', async () => {
    const id = await sent(c.memberA, ids.matterFusion);
    expect((await reviewer.client.from('time_entries').select('id').eq('id', id)).data).toEqual([]);
    const before = entryState(id);
    for (const [fn, args] of [
      ['approve_time_entries', { p_ids: [id] }],
      ['return_time_entries', { p_ids: [id], p_reason: 'No' }],
    ]) {
      expect((await reviewer.client.rpc(fn, args)).error.message).toBe(NOT_REVIEWER);
    }
    expect((await reviewer.client.rpc('adjust_time_entry', { p_entry_id: id, p_billed_minutes: 6, p_description: null, p_reason: 'x' })).error.message)
      .toBe('Solo quien revisa el asunto puede ajustar sus registros.');
    expect(entryState(id)).toBe(before);
  });

  test('reviewers never read a draft; members never read the time of others', async () => {
    const { data: draft } = await c.memberA.rpc('save_time_entry', {
      p_entry_id: null, p_matter_id: matterR, p_work_date: freshDay(), p_duration_minutes: 30,
      p_description: 'borrador', p_is_billable: true, p_started_at: null, p_ended_at: null,
    });
    for (const client of [c.adminA, reviewer.client]) {
      expect((await client.from('time_entries').select('id').eq('id', draft)).data).toEqual([]);
    }
    expect((await c.adminA.rpc('approve_time_entries', { p_ids: [draft] })).error.message).toBe(NOT_SUBMITTED);
    expect(statusOf(draft)).toBe('draft');
    // The responsible reads the entries sent on their matter, and none of anyone else's.
    const sentByAdmin = await sent(c.adminA);
    const elsewhere = await sent(c.adminA, ids.matterLaboral);
    const seen = (await reviewer.client.from('time_entries').select('id').in('id', [draft, sentByAdmin, elsewhere])).data;
    expect(seen).toEqual([{ id: sentByAdmin }]);
    // A member who is responsible for another matter (NOG-001) reads nothing of matterR.
    expect((await c.memberA.from('time_entries').select('id').in('id', [sentByAdmin, elsewhere])).data).toEqual([]);
  });

  test('a member does not review their own entry; an administrator may approve theirs', async () => {
    const own = await sent(reviewer.client);
    const before = entryState(own);
    expect((await reviewer.client.rpc('approve_time_entries', { p_ids: [own] })).error.message).toBe(NOT_REVIEWER);
    expect(entryState(own)).toBe(before);

    const adminsOwn = await sent(c.adminA, ids.matterLaboral);
    expect((await c.adminA.rpc('approve_time_entries', { p_ids: [adminsOwn] })).data).toBe(1);
    expect(sql(`select reviewer_membership_id from time_entry_reviews where time_entry_id = '${adminsOwn}'`)).toBe(ids.adminA);
  });

  test('an inactive author or a closed matter does not block review; an inactive reviewer reviews nothing', async () => {
    const leaving = await newPerson('Inés Salgado', 'member');
    const byLeaver = await sent(leaving.client);
    sql(`update firm_memberships set status = 'inactive' where id = '${leaving.id}'`);
    const onClosed = sql(`insert into time_entries (membership_id, matter_id, work_date, duration_minutes, status, submitted_at)
                          values ('${ids.memberA}', '${ids.matterClosed}', '${freshDay()}', 30, 'submitted', now()) returning id`).split('\n')[0];
    const { data } = await c.adminA.from('time_entries').select('id, firm_memberships ( profiles ( display_name ) )').eq('id', byLeaver);
    expect(data[0].firm_memberships.profiles.display_name).toBe('Inés Salgado');
    expect((await c.adminA.rpc('approve_time_entries', { p_ids: [byLeaver, onClosed] })).data).toBe(2);
    expect((await reviewer.client.rpc('return_time_entries', { p_ids: [await sent(c.memberA)], p_reason: 'Falta detalle' })).data).toBe(1);

    const later = await sent(c.memberA);
    sql(`update firm_memberships set status = 'inactive' where id = '${reviewer.id}'`);
    try {
      expect((await reviewer.client.from('time_entries').select('id').eq('id', later)).data).toEqual([]);
      expect((await reviewer.client.rpc('approve_time_entries', { p_ids: [later] })).error.message).toBe(NOT_REVIEWER);
      expect(statusOf(later)).toBe('submitted');
    } finally {
      sql(`update firm_memberships set status = 'active' where id = '${reviewer.id}'`);
    }
  });
});

describe('approving and returning', () => {
  test('a batch with one entry that may not be reviewed changes nothing', async () => {
    const ok = await sent(c.memberA);
    const approved = await sent(c.memberA);
    expect((await c.adminA.rpc('approve_time_entries', { p_ids: [approved] })).data).toBe(1);
    const { data: draft } = await c.memberA.rpc('save_time_entry', {
      p_entry_id: null, p_matter_id: matterR, p_work_date: freshDay(), p_duration_minutes: 5,
      p_description: '', p_is_billable: true, p_started_at: null, p_ended_at: null,
    });
    const otherFirm = await sent(c.memberB, ids.matterBoreal);
    const cases = [
      [[ok, approved], NOT_SUBMITTED],
      [[ok, draft], NOT_SUBMITTED],
      [[ok, otherFirm], NOT_REVIEWER],
      [[ok, '00000000-0000-4000-8000-00000000dead'], NOT_REVIEWER],
    ];
    for (const [batch, message] of cases) {
      const before = entryState(ok, approved, draft, otherFirm);
      expect((await c.adminA.rpc('approve_time_entries', { p_ids: batch })).error.message).toBe(message);
      expect((await c.adminA.rpc('return_time_entries', { p_ids: batch, p_reason: 'Revisar' })).error.message).toBe(message);
      expect(entryState(ok, approved, draft, otherFirm)).toBe(before);
    }
    expect(statusOf(ok)).toBe('submitted');
    expect((await c.adminA.rpc('approve_time_entries', { p_ids: [] })).data).toBe(0);
    // The same id twice is one entry.
    expect((await c.adminA.rpc('approve_time_entries', { p_ids: [ok, ok] })).data).toBe(1);
  });

  test.each([
    ['none', null, false], ['empty', '', false], ['blank', '   ', false], ['of 501 characters', 'x'.repeat(501), false],
    ['of 500 characters', 'x'.repeat(500), true], ['with spaces around', '  Falta el detalle de la llamada  ', true],
  ])('a return with a reason %s is taken: %s', async (_, reason, taken) => {
    const id = await sent(c.memberA);
    const before = entryState(id);
    const { data, error } = await reviewer.client.rpc('return_time_entries', { p_ids: [id], p_reason: reason });
    if (!taken) {
      expect(error.message).toBe(REASON_TEXT);
      expect(entryState(id)).toBe(before);
      return;
    }
    expect(data).toBe(1);
    const [row] = sqlJson(`select t.status, t.return_reason, r.action, r.reason from time_entries t
                           join time_entry_reviews r on r.time_entry_id = t.id where t.id = '${id}'`);
    expect(row).toEqual({ status: 'returned', return_reason: reason.trim(), action: 'returned', reason: reason.trim() });
  });

  test('an entry of a client that requires task codes is approved only with one', async () => {
    const legal = unique('Cliente con códigos');
    const client = sql(`insert into clients (firm_id, legal_name, requires_task_codes)
                        values ('${ids.firmA}', '${legal}', true) returning id`).split('\n')[0];
    const matter = sql(`insert into matters (firm_id, client_id, code, name)
                        values ('${ids.firmA}', '${client}', '${unique('UTB')}', 'Con códigos') returning id`).split('\n')[0];
    const coded = await sent(c.memberA, matter);
    const bare = await sent(c.memberA, matter);
    expect((await c.adminA.rpc('set_time_entry_codes', { p_entry_id: coded, p_task_code: 'L110', p_activity_code: null })).error).toBeNull();
    const before = entryState(coded, bare);
    const refused = await c.adminA.rpc('approve_time_entries', { p_ids: [coded, bare] });
    expect(refused.error.message).toBe(`El cliente ${legal} exige código de tarea UTBMS.`);
    expect(entryState(coded, bare)).toBe(before);
    // Returning is still possible: the author adds what is missing.
    expect((await c.adminA.rpc('approve_time_entries', { p_ids: [coded] })).data).toBe(1);
    expect((await c.adminA.rpc('return_time_entries', { p_ids: [bare], p_reason: 'Falta el código de tarea' })).data).toBe(1);
  });

  test('a returned entry is the author\'s to correct and send again, then approved', async () => {
    const id = await sent(c.memberA);
    await reviewer.client.rpc('return_time_entries', { p_ids: [id], p_reason: 'Detalla la reunión' });
    const { data: seen } = await c.memberA.from('time_entries').select('status, return_reason').eq('id', id).single();
    expect(seen).toEqual({ status: 'returned', return_reason: 'Detalla la reunión' });
    expect((await reviewer.client.rpc('approve_time_entries', { p_ids: [id] })).error.message).toBe(NOT_SUBMITTED);
    const edit = await c.memberA.rpc('save_time_entry', {
      p_entry_id: id, p_matter_id: matterR, p_work_date: freshDay(), p_duration_minutes: 50,
      p_description: 'Reunión con el cliente sobre la cláusula 4', p_is_billable: true, p_started_at: null, p_ended_at: null,
    });
    expect(edit.error).toBeNull();
    expect((await c.memberA.rpc('submit_time_entries', { p_ids: [id] })).data).toBe(1);
    expect((await reviewer.client.rpc('approve_time_entries', { p_ids: [id] })).data).toBe(1);
    // An approved entry is no longer the author's to change.
    const late = await c.memberA.rpc('save_time_entry', {
      p_entry_id: id, p_matter_id: matterR, p_work_date: freshDay(), p_duration_minutes: 5,
      p_description: '', p_is_billable: true, p_started_at: null, p_ended_at: null,
    });
    expect(late.error.message).toBe('Solo se pueden cambiar registros en borrador o devueltos.');
  });
});

describe('adjusting', () => {
  const adjust = (client, id, billed, description, reason = 'Ajuste de revisión') =>
    client.rpc('adjust_time_entry', { p_entry_id: id, p_billed_minutes: billed, p_description: description, p_reason: reason });

  test.each([
    [-1, null, 'x', 'La duración a facturar debe estar entre 0 y 1440 minutos.'],
    [1441, null, 'x', 'La duración a facturar debe estar entre 0 y 1440 minutos.'],
    [30, null, '  ', 'Escribe el motivo del ajuste (hasta 500 caracteres).'],
    [30, null, 'y'.repeat(501), 'Escribe el motivo del ajuste (hasta 500 caracteres).'],
    [48, null, 'x', 'El ajuste no cambia la duración a facturar ni la descripción.'],
    [null, 'Revisión de contrato', 'x', 'El ajuste no cambia la duración a facturar ni la descripción.'],
  ])('billed %j, narrative %j is refused (%#)', async (billed, description, reason, message) => {
    const id = await sent(c.memberA);
    const before = entryState(id);
    expect((await adjust(c.adminA, id, billed, description, reason)).error.message).toBe(message);
    expect(entryState(id)).toBe(before);
  });

  test.each([[0], [1440]])('a write to %i minutes is taken', async (billed) => {
    const id = await sent(c.memberA);
    expect((await adjust(c.adminA, id, billed, null)).data).toBe(billed);
  });

  test('only a submitted entry is adjusted', async () => {
    const id = await sent(c.memberA);
    await c.adminA.rpc('approve_time_entries', { p_ids: [id] });
    expect((await adjust(c.adminA, id, 30, null)).error.message).toBe('Solo se pueden ajustar registros enviados a revisión.');
    expect(sql(`select billed_minutes from time_entries where id = '${id}'`)).toBe('48');
  });

  test('the billed figure and narrative set by a reviewer stand until the author edits the entry', async () => {
    const id = await sent(c.memberA, matterR, 45, 'Llamada');
    expect((await adjust(reviewer.client, id, 30, 'Llamada con el cliente sobre la cláusula 4', 'Llamada breve')).data).toBe(30);
    const [record] = sqlJson(`select reviewer_membership_id, reason, billed_minutes_before, billed_minutes_after,
                              description_before, description_after from time_entry_reviews where time_entry_id = '${id}'`);
    expect(record).toEqual({
      reviewer_membership_id: reviewer.id, reason: 'Llamada breve', billed_minutes_before: 48, billed_minutes_after: 30,
      description_before: 'Llamada', description_after: 'Llamada con el cliente sobre la cláusula 4',
    });
    // The narrative alone: the billed figure stays 30, and the record says no billed change.
    expect((await adjust(c.adminA, id, null, 'Llamada con el cliente', 'Texto')).data).toBe(30);

    // Returned, then a new step for the firm and for the matter: the adjustment stands.
    await c.adminA.rpc('return_time_entries', { p_ids: [id], p_reason: 'Confirma la duración' });
    expect((await c.adminA.rpc('save_firm_settings', { p_billing_increment_minutes: 15 })).error).toBeNull();
    sql(`update matters set billing_increment_minutes = 60 where id = '${matterR}'`);
    sql(`select corvantis_private.rebill_editable('${ids.firmA}', '${matterR}')`);
    const { data: author } = await c.memberA.from('time_entries')
      .select('duration_minutes, billed_minutes, description, adjusted_billed_minutes, adjustment_reason, adjusted_by ( display_name )')
      .eq('id', id).single();
    expect(author).toEqual({
      duration_minutes: 45, billed_minutes: 30, description: 'Llamada con el cliente', adjusted_billed_minutes: 30,
      adjustment_reason: 'Texto', adjusted_by: { display_name: 'Amparo Rivas' },
    });

    // The author edits only the narrative: the adjustment ends, the step bills again.
    const edit = await c.memberA.rpc('save_time_entry', {
      p_entry_id: id, p_matter_id: matterR, p_work_date: freshDay(), p_duration_minutes: 45,
      p_description: 'Llamada con el cliente (45 min)', p_is_billable: true, p_started_at: null, p_ended_at: null,
    });
    expect(edit.error).toBeNull();
    const { data: after } = await c.memberA.from('time_entries')
      .select('billed_minutes, adjusted_billed_minutes, adjustment_reason, adjusted_by ( display_name )').eq('id', id).single();
    expect(after).toEqual({ billed_minutes: 60, adjusted_billed_minutes: null, adjustment_reason: null, adjusted_by: null });
    sql(`update matters set billing_increment_minutes = null where id = '${matterR}'`);
    sql(`update firms set billing_increment_minutes = 6 where id = '${ids.firmA}'`);
  });

  test('an approved adjustment keeps its figure', async () => {
    const id = await sent(c.memberA, matterR, 45);
    await adjust(c.adminA, id, 60, null, 'Incluye preparación');
    expect((await c.adminA.rpc('approve_time_entries', { p_ids: [id] })).data).toBe(1);
    expect(sql(`select status || ' ' || billed_minutes || ' ' || duration_minutes from time_entries where id = '${id}'`)).toBe('approved 60 45');
    expect(sql(`select string_agg(action || ':' || billed_minutes_after, ',' order by created_at) from time_entry_reviews where time_entry_id = '${id}'`))
      .toBe('adjusted:60,approved:60');
  });
});

describe('review records', () => {
  let id;
  beforeAll(async () => {
    id = await sent(c.memberA);
    await reviewer.client.rpc('return_time_entries', { p_ids: [id], p_reason: 'Registro duplicado' });
  });

  test.each([
    ['the author', 'memberA', 1],
    ['the responsible', 'reviewer', 1],
    ['the administrator', 'adminA', 1],
    ['another member', 'double', 0],
    ['another firm', 'adminB', 0],
  ])('%s reads them: %i', async (_, who, count) => {
    const client = who === 'reviewer' ? reviewer.client : c[who];
    const { data, error } = await client.from('time_entry_reviews').select('action, reason').eq('time_entry_id', id);
    expect(error).toBeNull();
    expect(data).toEqual(count ? [{ action: 'returned', reason: 'Registro duplicado' }] : []);
  });

  test('nobody writes them through the API', async () => {
    const before = sql(`select md5(string_agg(r::text, '|' order by r.id)) from time_entry_reviews r`);
    for (const client of [c.adminA, reviewer.client, c.memberA]) {
      expect((await client.from('time_entry_reviews').update({ reason: 'cambiado' }).eq('time_entry_id', id)).error).not.toBeNull();
      expect((await client.from('time_entry_reviews').delete().eq('time_entry_id', id)).error).not.toBeNull();
      expect((await client.from('time_entry_reviews').insert({ time_entry_id: id, reviewer_membership_id: ids.adminA, action: 'approved', billed_minutes_before: 0, billed_minutes_after: 0 })).error).not.toBeNull();
    }
    // Nor the entry's review columns.
    expect((await c.memberA.from('time_entries').update({ adjusted_billed_minutes: 1440 }).eq('id', id)).error).not.toBeNull();
    expect(sql(`select md5(string_agg(r::text, '|' order by r.id)) from time_entry_reviews r`)).toBe(before);
  });
});

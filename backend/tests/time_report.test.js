// The time report: one row per member and matter of a period, with the worked minutes by
// status, what they bill and (for administrators) their amount at current rates; who reads
// which rows, and the periods it refuses.
import { beforeAll, describe, expect, test } from 'vitest';
import { accounts, anonClient, ids, newClient, signedInClient, sql, unique } from './helpers.js';

// A year no other file writes time in: the firm's report of a period holds only these rows.
const PERIOD = { p_from: '2200-03-01', p_to: '2200-03-31' };

const c = {};
let reviewer; // a member (not an administrator) responsible for matterR
let client;
let matterR;
let matterO;
let clientCode;

async function newPerson(nombre) {
  const account = newClient();
  const email = `${unique('informe')}@prueba.corvantis.test`;
  const { data, error } = await account.auth.signUp({ email, password: 'clave-segura-1', options: { data: { nombre } } });
  expect(error).toBeNull();
  const id = sql(`insert into firm_memberships (firm_id, user_id) values ('${ids.firmA}', '${data.user.id}') returning id`).split('\n')[0];
  sql(`insert into membership_roles (membership_id, role) values ('${id}', 'member')`);
  return { id, client: account };
}

function entry(membership, matter, day, minutes, status, billable = true) {
  sql(`insert into time_entries (membership_id, matter_id, work_date, duration_minutes, is_billable, status, description)
       values ('${membership}', '${matter}', '${day}', ${minutes}, ${billable}, '${status}', 'Trabajo del informe')`);
}

beforeAll(async () => {
  c.adminA = await signedInClient(accounts.adminA);
  c.memberA = await signedInClient(accounts.memberA);
  c.adminB = await signedInClient(accounts.adminB);
  c.memberB = await signedInClient(accounts.memberB);
  c.double = await signedInClient(accounts.double);
  reviewer = await newPerson('Teresa Quiroga');
  c.reviewer = reviewer.client;
  // A client of its own: a matter more on a demo client would change what its domain names.
  client = sql(`insert into clients (firm_id, legal_name, short_name, currency)
                values ('${ids.firmA}', '${unique('Informes')}', 'Informes', 'CHF') returning id`).split('\n')[0];
  clientCode = unique('INF');
  // Billing steps of their own, so that the billed figures do not follow the firm's step.
  matterR = sql(`insert into matters (firm_id, client_id, code, name, responsible_membership_id, billing_increment_minutes)
                 values ('${ids.firmA}', '${client}', '${clientCode}-R', 'Asunto revisado', '${reviewer.id}', 15)
                 returning id`).split('\n')[0];
  matterO = sql(`insert into matters (firm_id, client_id, code, name, billing_increment_minutes)
                 values ('${ids.firmA}', '${client}', '${clientCode}-O', 'Otro asunto', 15) returning id`).split('\n')[0];

  // Every status on the member's row of matterR, and entries either side of the period.
  entry(ids.memberA, matterR, '2200-03-05', 30, 'draft');
  entry(ids.memberA, matterR, '2200-03-02', 10, 'draft');
  entry(ids.memberA, matterR, '2200-03-10', 45, 'submitted');
  entry(ids.memberA, matterR, '2200-03-11', 20, 'returned');
  entry(ids.memberA, matterR, '2200-03-12', 50, 'approved', false);
  entry(ids.memberA, matterR, '2200-03-31', 60, 'invoiced');
  entry(ids.memberA, matterR, '2200-02-28', 120, 'draft');
  entry(ids.memberA, matterR, '2200-04-01', 120, 'submitted');
  entry(ids.memberA, matterO, '2200-03-01', 25, 'submitted');
  entry(ids.memberA, matterO, '2200-03-20', 5, 'draft');
  entry(ids.adminA, matterR, '2200-03-15', 90, 'approved');
  entry(ids.adminA, matterR, '2200-03-16', 15, 'draft');
  entry(reviewer.id, matterO, '2200-03-18', 40, 'draft');
  // An entry sent before billing steps existed carries no billed figure: it bills its minutes.
  sql(`update time_entries set billed_minutes = null where membership_id = '${ids.adminA}' and matter_id = '${matterR}'
       and status = 'approved'`);

  // The member's rate in the client's currency, and a rate of the member's own on matterO.
  sql(`insert into member_rates (membership_id, currency, hourly_rate) values ('${ids.memberA}', 'CHF', 123.45)
       on conflict (membership_id, currency) do update set hourly_rate = excluded.hourly_rate`);
  sql(`insert into matter_rates (matter_id, membership_id, hourly_rate) values ('${matterO}', '${ids.memberA}', 150.10)`);
});

function row(membership, memberName, matter, figures) {
  return {
    membership_id: membership,
    member_name: memberName,
    matter_id: matter === 'R' ? matterR : matterO,
    matter_code: `${clientCode}-${matter}`,
    matter_name: matter === 'R' ? 'Asunto revisado' : 'Otro asunto',
    client_id: client,
    client_name: 'Informes',
    currency: 'CHF',
    minutes_draft: 0,
    minutes_submitted: 0,
    minutes_returned: 0,
    minutes_approved: 0,
    minutes_invoiced: 0,
    amount_at_rates: null,
    oldest_draft_date: null,
    ...figures,
  };
}

// The member's row of matterR in full, and as its reviewer reads it (sent time only).
const memberR = (figures) =>
  row(ids.memberA, 'Marela Quintosa', 'R', {
    minutes_draft: 40, minutes_submitted: 45, minutes_returned: 20, minutes_approved: 50, minutes_invoiced: 60,
    billed_minutes: 30 + 15 + 45 + 30 + 0 + 60, oldest_draft_date: '2200-03-02', ...figures,
  });
const memberO = (figures) =>
  row(ids.memberA, 'Marela Quintosa', 'O', {
    minutes_draft: 5, minutes_submitted: 25, billed_minutes: 15 + 30, oldest_draft_date: '2200-03-02', ...figures,
  });
const adminR = (figures) =>
  row(ids.adminA, 'Amparo Rivas', 'R', { minutes_draft: 15, minutes_approved: 90, billed_minutes: 105, oldest_draft_date: '2200-03-16', ...figures });
const reviewerO = () =>
  row(reviewer.id, 'Teresa Quiroga', 'O', { minutes_draft: 40, billed_minutes: 45, oldest_draft_date: '2200-03-18' });

describe('who reads which rows', () => {
  test.each([
    // 3 h at 123.45 and 0.75 h at the matter's 150.10 (112.575, half-up); no rate for the administrator.
    ['the administrator: every member of the firm, with amounts', 'adminA',
      () => [adminR(), memberO({ amount_at_rates: '112.58' }), memberR({ amount_at_rates: '370.35' }), reviewerO()]],
    ['the responsible of matterR: its sent time, and their own', 'reviewer',
      () => [
        adminR({ minutes_draft: 0, billed_minutes: 90, oldest_draft_date: null }),
        memberR({ minutes_draft: 0, billed_minutes: 45 + 30 + 0 + 60, oldest_draft_date: null }),
        reviewerO(),
      ]],
    ['a member: their own time', 'memberA', () => [memberO(), memberR()]],
    ['another member of the firm: nothing of others', 'double', () => []],
    ['the administrator of another firm: nothing', 'adminB', () => []],
    ['a member of another firm: nothing', 'memberB', () => []],
  ])('%s', async (_, who, expected) => {
    const { data, error } = await c[who].rpc('time_report', PERIOD);
    expect(error).toBeNull();
    const rows = data.map((r) => ({ ...r, amount_at_rates: r.amount_at_rates === null ? null : String(r.amount_at_rates) }));
    expect(rows).toEqual(expected());
  });

  test('without signing in the report is refused', async () => {
    const { data, error, status } = await anonClient().rpc('time_report', PERIOD);
    expect(status).toBe(401);
    expect(error.code).toBe('42501');
    expect(data).toBeNull();
  });
});

describe('periods', () => {
  test.each([
    ['no start', { p_from: null, p_to: '2200-03-31' }, 'Elige el periodo del informe.'],
    ['no end', { p_from: '2200-03-01', p_to: null }, 'Elige el periodo del informe.'],
    ['ending before it starts', { p_from: '2200-03-31', p_to: '2200-03-30' }, 'El periodo termina antes de empezar.'],
    ['367 days', { p_from: '2199-06-01', p_to: '2200-06-02' }, 'El periodo no puede pasar de 366 días.'],
    ['a leap year and a day', { p_from: '2204-01-01', p_to: '2205-01-01' }, 'El periodo no puede pasar de 366 días.'],
  ])('refused: %s', async (_, period, message) => {
    const { data, error } = await c.adminA.rpc('time_report', period);
    expect(error.message).toBe(message);
    expect(data).toBeNull();
  });

  test.each([
    ['one day: the first of the period', { p_from: '2200-03-01', p_to: '2200-03-01' }, [['O', 25]]],
    ['one day: the last of the period', { p_from: '2200-03-31', p_to: '2200-03-31' }, [['R', 60]]],
    ['366 days, with the entries either side of March', { p_from: '2199-06-01', p_to: '2200-06-01' }, [['O', 30], ['R', 455]]],
  ])('the member over %s', async (_, period, expected) => {
    const { data, error } = await c.memberA.rpc('time_report', period);
    expect(error).toBeNull();
    const worked = data.map((r) => [
      r.matter_code.slice(-1),
      r.minutes_draft + r.minutes_submitted + r.minutes_returned + r.minutes_approved + r.minutes_invoiced,
    ]);
    expect(worked).toEqual(expected);
  });
});

// Cost of the firm's time report (time_report) for a month, as the page asks for it: a firm of
// 40 members with two years of time (200,000 entries) against the same firm with 2,000
// entries over the same two years, in the same run; and, to show what the stored history alone
// costs, a firm whose reported months hold the reference's 2,000 entries and whose four years
// before them hold 198,000 more. Each member works on 20 matters of their own; the
// administrator reads the whole firm, the responsible of 50 matters their rows.
// Needs a started local backend: its URL and anonymous key, and its database settings
// (PGHOST, PGPORT, PGUSER, PGDATABASE) to build the firms.
//   node bench/backend/report_speed.mjs URL ANON_KEY [ROUNDS]
import { execFileSync } from 'node:child_process';
import { loadavg } from 'node:os';
import { createClient } from '@supabase/supabase-js';

const [url, anonKey, roundsText = '10'] = process.argv.slice(2);
const rounds = Number(roundsText);
const password = process.env.CORVANTIS_DEMO_PASSWORD || 'corvantis-demo';
const psql = (sql) =>
  execFileSync('psql', ['-X', '-At', '-q', '-v', 'ON_ERROR_STOP=1'], { input: sql, encoding: 'utf8' }).trim();
const run = Date.now().toString(36);
const MEMBERS = 40;
const MATTERS = 2000;

// One firm: an administrator (member 0), members, 100 clients with 2,000 matters (member 1
// responsible for every 39th), rates, and the entries spread evenly over 2031 and 2032 (and the
// older ones over 2027 to 2030) in the order they would have been written. Accounts take the
// demo password's hash.
function makeFirm(name, entries, older = 0) {
  const email = (i) => `m${i}-${name}-${run}@bench.corvantis.test`;
  psql(`begin;
    insert into firms (name) values ('${name} ${run}') returning id as firm \\gset
    insert into clients (firm_id, legal_name, currency)
      select :'firm', 'Cliente ' || i, 'COP' from generate_series(0, 99) i;
    create temp table people as
      select gen_random_uuid() as user_id, i from generate_series(0, ${MEMBERS - 1}) i;
    insert into auth.users (id, email, encrypted_password, email_confirmed_at, raw_user_meta_data)
      select p.user_id, 'm' || p.i || '-${name}-${run}@bench.corvantis.test',
             (select encrypted_password from auth.users where email = 'admin@demo.corvantis.test'), now(),
             jsonb_build_object('nombre', 'Persona ' || p.i)
      from people p;
    create temp table members as
      with made as (
        insert into firm_memberships (firm_id, user_id) select :'firm', user_id from people returning id, user_id)
      select made.id, p.i from made join people p using (user_id);
    insert into membership_roles (membership_id, role)
      select id, case when i = 0 then 'firm_admin' else 'member' end from members;
    insert into member_rates (membership_id, currency, hourly_rate) select id, 'COP', 150000 + i * 5000 from members;
    create temp table cs as
      select id, row_number() over (order by legal_name) - 1 as n from clients where firm_id = :'firm';
    create temp table mx as
      with made as (
        insert into matters (firm_id, client_id, code, name, responsible_membership_id)
        select :'firm', (select id from cs where cs.n = i % 100), 'B-' || lpad(i::text, 5, '0'), 'Asunto ' || i,
               (select id from members where members.i = 1 and i % 39 = 0)
        from generate_series(0, ${MATTERS - 1}) i
        returning id, code)
      select id, substr(code, 3)::int as n from made;
    insert into time_entries (membership_id, matter_id, work_date, duration_minutes, status)
      select mb.id, mx.id, date '2027-01-01' + (e * 1461 / ${Math.max(older, 1)}), 15 + e % 120, 'invoiced'
      from generate_series(0, ${older - 1}) e
      join members mb on mb.i = e % ${MEMBERS}
      join mx on mx.n = (mb.i * 50 + (e / ${MEMBERS}) % 20) % ${MATTERS}
      order by e;
    insert into time_entries (membership_id, matter_id, work_date, duration_minutes, status)
      select mb.id, mx.id, date '2031-01-01' + (e * 731 / ${entries}), 15 + e % 120,
             (array['draft', 'submitted', 'returned', 'approved', 'invoiced'])[1 + e % 5]
      from generate_series(0, ${entries - 1}) e
      join members mb on mb.i = e % ${MEMBERS}
      join mx on mx.n = (mb.i * 50 + (e / ${MEMBERS}) % 20) % ${MATTERS}
      order by e;
    commit;
    vacuum analyze time_entries;`);
  return { admin: email(0), responsible: email(1) };
}

async function signedIn(email) {
  const client = createClient(url, anonKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: class {} },
  });
  const { error } = await client.auth.signInWithPassword({ email, password });
  if (error) throw new Error(error.message);
  return client;
}

function monthOf(r) {
  const month = 1 + (r % 12);
  const last = new Date(Date.UTC(2032, month, 0)).getUTCDate();
  const mm = String(month).padStart(2, '0');
  return { p_from: `2032-${mm}-01`, p_to: `2032-${mm}-${last}` };
}

async function timedReport(client, period) {
  const started = performance.now();
  const { data, error } = await client.rpc('time_report', period);
  const ms = performance.now() - started;
  if (error) throw new Error(error.message);
  return { ms, rows: data.length };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const FIRMS = ['reference', 'large', 'history'];
const made = {
  reference: makeFirm('referencia', 2000),
  large: makeFirm('grande', 200000),
  history: makeFirm('historia', 2000, 198000),
};
const callers = {};
for (const name of FIRMS) {
  callers[name] = { admin: await signedIn(made[name].admin), responsible: await signedIn(made[name].responsible) };
}

const times = {};
const rows = {};
for (const who of ['admin', 'responsible']) {
  for (const name of FIRMS) {
    times[`${who} ${name}`] = [];
    // One call first, so that both firms are measured with warm caches.
    await timedReport(callers[name][who], monthOf(0));
  }
  for (let r = 0; r < rounds; r += 1) {
    for (const name of FIRMS) {
      const { ms, rows: n } = await timedReport(callers[name][who], monthOf(r));
      times[`${who} ${name}`].push(ms);
      rows[`${who} ${name}`] = n;
    }
  }
}

const label = { admin: 'a month, administrator', responsible: 'a month, responsible of 50 matters' };
console.log(`load average: ${loadavg().map((v) => v.toFixed(2)).join(' ')}`);
for (const who of ['admin', 'responsible']) {
  for (const name of FIRMS) {
    const key = `${who} ${name}`;
    console.log(`${label[who].padEnd(36)} ${name.padEnd(9)} ${String(rows[key]).padStart(5)} rows ${median(times[key]).toFixed(1).padStart(8)} ms`);
  }
}
for (const who of ['admin', 'responsible']) {
  const ratio = (name) => (median(times[`${who} ${name}`]) / median(times[`${who} reference`])).toFixed(2);
  console.log(`${label[who]}: 200,000 / 2,000 entries = ${ratio('large')}x (goal: within 3x)`);
  console.log(`${label[who]}: the same months after 198,000 older entries = ${ratio('history')}x`);
}

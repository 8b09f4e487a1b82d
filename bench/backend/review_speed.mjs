// Cost of review at firm scale: a reviewer (the firm's administrator) reads a month of the
// entries sent for review, as the "Revisión" tab does (its list and its count), and approves
// 500 entries in one call. A firm of 40 members, 2,000 matters and 20,000 submitted entries
// against a reference firm of 5 members, 2,000 matters and 2,000 entries, in the same run.
// Needs a started local backend: its URL and anonymous key, and its database settings
// (PGHOST, PGPORT, PGUSER, PGDATABASE) to build the firms.
//   node bench/backend/review_speed.mjs URL ANON_KEY [ROUNDS]
import { execFileSync } from 'node:child_process';
import { loadavg } from 'node:os';
import { createClient } from '@supabase/supabase-js';

const [url, anonKey, roundsText = '10'] = process.argv.slice(2);
const rounds = Number(roundsText);
const password = process.env.CORVANTIS_DEMO_PASSWORD || 'corvantis-demo';
const psql = (sql) =>
  execFileSync('psql', ['-X', '-At', '-q', '-v', 'ON_ERROR_STOP=1'], { input: sql, encoding: 'utf8' }).trim();
const run = Date.now().toString(36);

// One firm: an administrator (the reviewer) and members, matters, and entries sent for
// review over the twelve months of 2031. Accounts take the demo password's hash.
function makeFirm(name, members, matters, entries) {
  const admin = `admin-${name}-${run}@bench.corvantis.test`;
  psql(`begin;
    insert into firms (name) values ('${name} ${run}') returning id as firm \\gset
    insert into clients (firm_id, legal_name) values (:'firm', 'Cliente ${name}') returning id as client \\gset
    create temp table people as
      select gen_random_uuid() as user_id, i from generate_series(0, ${members - 1}) i;
    insert into auth.users (id, email, encrypted_password, email_confirmed_at, raw_user_meta_data)
      select p.user_id, case when p.i = 0 then '${admin}' else 'm' || p.i || '-${name}-${run}@bench.corvantis.test' end,
             (select encrypted_password from auth.users where email = 'admin@demo.corvantis.test'), now(),
             jsonb_build_object('nombre', 'Persona ' || p.i)
      from people p;
    create temp table members as
      with made as (
        insert into firm_memberships (firm_id, user_id) select :'firm', user_id from people returning id, user_id)
      select made.id, p.i from made join people p using (user_id);
    insert into membership_roles (membership_id, role)
      select id, case when i = 0 then 'firm_admin' else 'member' end from members;
    insert into matters (firm_id, client_id, code, name, responsible_membership_id)
      select :'firm', :'client', 'B-' || lpad(i::text, 5, '0'), 'Asunto ' || i,
             (select id from members where members.i = 1 + i % ${members - 1})
      from generate_series(1, ${matters}) i;
    insert into time_entries (membership_id, matter_id, work_date, duration_minutes, description, status, submitted_at)
      select (select id from members where members.i = 1 + e % ${members - 1}),
             x.id, date '2031-01-01' + (e % 365), 15 + e % 120, 'Trabajo ' || e, 'submitted', now()
      from generate_series(1, ${entries}) e
      join (select id, row_number() over (order by code) as n from matters where firm_id = :'firm') x
        on x.n = 1 + e % ${matters};
    commit;
    analyze time_entries;`);
  return admin;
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

const COLUMNS =
  'id, membership_id, matter_id, work_date, duration_minutes, billed_minutes, description, is_billable, created_at, adjusted_at, adjustment_reason, matters ( code, name ), firm_memberships ( profiles ( display_name, email ) )';

// The tab's read of one month: the list (at most 500, oldest first) and the count.
async function readMonth(client, month) {
  const [list, count] = await Promise.all([
    client.from('time_entries').select(COLUMNS).eq('status', 'submitted')
      .gte('work_date', `2031-${month}-01`).lte('work_date', `2031-${month}-28`)
      .order('work_date', { ascending: true }).order('created_at', { ascending: true }).limit(500),
    client.from('time_entries').select('id', { count: 'exact', head: true }).eq('status', 'submitted'),
  ]);
  if (list.error || count.error) throw new Error((list.error ?? count.error).message);
  return { rows: list.data.length, count: count.count };
}

async function timed(fn) {
  const started = performance.now();
  const result = await fn();
  return { ms: performance.now() - started, result };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const firms = {
  reference: await signedIn(makeFirm('pequena', 5, 2000, 2000)),
  large: await signedIn(makeFirm('grande', 40, 2000, 20000)),
};

const reads = { reference: [], large: [] };
const shown = {};
for (let r = 0; r < rounds; r += 1) {
  for (const name of ['reference', 'large']) {
    const { ms, result } = await timed(() => readMonth(firms[name], String(1 + (r % 12)).padStart(2, '0')));
    reads[name].push(ms);
    shown[name] = result;
  }
}

// Approving 500: the oldest entries the reviewer reads, in one call, three times over.
const approvals = { reference: [], large: [] };
for (let r = 0; r < 3; r += 1) {
  for (const name of ['reference', 'large']) {
    const { data } = await firms[name].from('time_entries').select('id').eq('status', 'submitted')
      .order('work_date', { ascending: true }).limit(500);
    const ids = data.map((row) => row.id);
    const { ms, result } = await timed(() => firms[name].rpc('approve_time_entries', { p_ids: ids }));
    if (result.error || result.data !== 500) throw new Error(result.error?.message ?? `approved ${result.data}`);
    approvals[name].push(ms);
  }
}

const line = (label, name, ms) => console.log(`${label.padEnd(34)} ${name.padEnd(9)} ${ms.toFixed(1).padStart(8)} ms`);
console.log(`load average: ${loadavg().map((v) => v.toFixed(2)).join(' ')}`);
for (const name of ['reference', 'large']) {
  line(`month read (${shown[name].rows} rows of ${shown[name].count})`, name, median(reads[name]));
}
for (const name of ['reference', 'large']) line('approving 500 entries', name, median(approvals[name]));
console.log(`month read:  large / reference = ${(median(reads.large) / median(reads.reference)).toFixed(2)}x (goal: within 3x)`);
console.log(`approve 500: large / reference = ${(median(approvals.large) / median(approvals.reference)).toFixed(2)}x (goal: within 3x)`);

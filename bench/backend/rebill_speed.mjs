// Cost of changing a firm's billing step with 300,000 editable entries: the rebill that the
// step change runs, against a reference in the same run (the former rebill: every draft and
// returned entry rewritten through a per-row lookup of its step). Needs the database
// settings of a started local backend (PGHOST, PGPORT, PGUSER, PGDATABASE).
//   node bench/backend/rebill_speed.mjs [ENTRIES]
import { execFileSync, spawnSync } from 'node:child_process';
import { loadavg } from 'node:os';

const entries = Number(process.argv[2] ?? 300000);
const psql = (sql) => execFileSync('psql', ['-X', '-At', '-q', '-v', 'ON_ERROR_STOP=1'], { input: sql, encoding: 'utf8', maxBuffer: 1 << 24 }).trim();

const firmId = psql(`
insert into auth.users (id, email) values (gen_random_uuid(), 'rebill-' || gen_random_uuid() || '@bench.test') returning id \\gset user_
insert into firms (name) values ('Firma rebill (bench)') returning id \\gset
insert into firm_memberships (firm_id, user_id) values (:'id', :'user_id') returning id as membership \\gset
insert into clients (firm_id, legal_name) values (:'id', 'Cliente rebill') returning id as client \\gset
insert into matters (firm_id, client_id, code, name)
select :'id', :'client', 'RB-' || m, 'Asunto ' || m from generate_series(1, 300) m;
insert into time_entries (membership_id, matter_id, work_date, duration_minutes, is_billable, status)
select :'membership', x.id, date '2031-01-01' + (i % 365), 1 + (i * 7) % 240, i % 10 <> 0,
       case when i % 20 = 0 then 'returned' else 'draft' end
  from generate_series(1, ${entries}) i
  join (select id, row_number() over () as r from matters where firm_id = :'id') x on x.r = 1 + i % 300;
-- Time the firm has already sent, which a step change must not touch.
insert into time_entries (membership_id, matter_id, work_date, duration_minutes, is_billable, status)
select :'membership', x.id, date '2030-01-01' + (i % 365), 1 + (i * 7) % 240, true, 'approved'
  from generate_series(1, ${entries}) i
  join (select id, row_number() over () as r from matters where firm_id = :'id') x on x.r = 1 + i % 300;
analyze time_entries;
select :'id';`).split('\n').pop();

psql(`drop schema if exists bench_reference cascade; create schema bench_reference;
create function bench_reference.rebill_editable(p_firm_id uuid) returns void
language sql as $$
  update public.time_entries t
     set billed_minutes = corvantis_private.billed_minutes(
           t.duration_minutes, t.is_billable, corvantis_private.matter_increment(t.matter_id))
    from public.matters x
   where x.id = t.matter_id and x.firm_id = p_firm_id and t.status in ('draft', 'returned')
$$;`);

// Milliseconds of one step change: the engine's (the firm's row written; its trigger
// rebills) or the reference's (the row written without the trigger, then the former rebill).
function timeOf(kind, step) {
  const body = kind === 'engine'
    ? `update firms set billing_increment_minutes = ${step} where id = '${firmId}';`
    : `alter table firms disable trigger corvantis_firm_step_changed;
       update firms set billing_increment_minutes = ${step} where id = '${firmId}';
       perform bench_reference.rebill_editable('${firmId}');
       alter table firms enable trigger corvantis_firm_step_changed;`;
  const run = spawnSync('psql', ['-X', '-At', '-v', 'ON_ERROR_STOP=1'], {
    input: `do $$ declare t0 timestamptz := clock_timestamp(); begin ${body}
      raise notice 'elapsed %', extract(epoch from clock_timestamp() - t0) * 1000; end $$;`,
    encoding: 'utf8',
  });
  const found = /elapsed ([0-9.]+)/.exec(run.stderr);
  if (run.status !== 0 || !found) throw new Error(run.stderr);
  return Number(found[1]);
}

// Interleaved, each from the firm's usual step of 6 minutes, so both see the same load and
// the same work.
const runs = { engine: [], reference: [] };
const steps = [15, 10, 30, 15, 10, 30];
const reset = () => psql(`update firms set billing_increment_minutes = 6 where id = '${firmId}'`);
for (const step of steps) {
  reset();
  runs.reference.push(timeOf('reference', step));
  reset();
  runs.engine.push(timeOf('engine', step));
}
reset();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const check = psql(`select count(*) from time_entries t join matters x on x.id = t.matter_id
  where x.firm_id = '${firmId}' and t.status in ('draft', 'returned')
    and t.billed_minutes <> corvantis_private.billed_minutes(t.duration_minutes, t.is_billable, 6)`);
console.log(`step change with ${entries} editable entries (and as many approved), median of ${steps.length} (load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}):`);
console.log(`  engine:    ${median(runs.engine).toFixed(0)} ms (${runs.engine.map((x) => x.toFixed(0)).join(', ')})`);
console.log(`  reference: ${median(runs.reference).toFixed(0)} ms (former per-row rebill)`);
console.log(`  ratio engine/reference: ${(median(runs.engine) / median(runs.reference)).toFixed(2)}`);
console.log(`  entries left at a wrong figure: ${check}`);
psql(`drop schema bench_reference cascade;
  delete from time_entries where matter_id in (select id from matters where firm_id = '${firmId}');
  delete from firms where id = '${firmId}';`);

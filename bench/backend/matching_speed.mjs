// Cost of deducing the matter from a window title: the engine against a reference (plain
// substring matching of keywords and domains, the engine's former rules) in the same run,
// over the labelled titles of matching_titles.json. Needs the database settings of a
// started local backend (PGHOST, PGPORT, PGUSER, PGDATABASE).
//   node bench/backend/matching_speed.mjs [ROUNDS]
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';

const rounds = Number(process.argv[2] ?? 20);
const data = JSON.parse(readFileSync(new URL('./matching_titles.json', import.meta.url), 'utf8'));
const psql = (sql) => execFileSync('psql', ['-X', '-At', '-q', '-v', 'ON_ERROR_STOP=1'], { input: sql, encoding: 'utf8' }).trim();
const q = (text) => `'${String(text).replaceAll("'", "''")}'`;

const firm = data.firms[0];
let setup = `begin;
insert into firms (name) values (${q(`${firm.name} (bench)`)}) returning id \\gset
`;
for (const client of firm.clients) {
  setup += `insert into clients (firm_id, legal_name, short_name) values (:'id', ${q(client.legal_name)}, ${q(client.short_name)}) returning id as client \\gset
`;
  for (const d of client.domains) setup += `insert into client_domains (firm_id, client_id, domain) values (:'id', :'client', ${q(d)});\n`;
  for (const m of client.matters) {
    setup += `insert into matters (firm_id, client_id, code, name) values (:'id', :'client', ${q(m.code)}, ${q(m.name)}) returning id as matter \\gset
`;
    for (const k of m.keywords) setup += `insert into matter_keywords (matter_id, keyword) values (:'matter', ${q(k)});\n`;
  }
}
setup += 'commit;\nselect :\'id\';\n';
const firmId = psql(setup).split('\n').pop();

// The reference: the rules the engine had before, kept here only to compare against.
psql(`drop schema if exists bench_reference cascade; create schema bench_reference;
${readFileSync(new URL('./matching_reference.sql', import.meta.url), 'utf8')}`);

const titles = `array[${data.titles.map((t) => q(t.title)).join(', ')}]`;
// Milliseconds the database spends matching every title `rounds` times with `fn`.
function timeOf(fn) {
  const run = spawnSync('psql', ['-X', '-At', '-v', 'ON_ERROR_STOP=1'], {
    input: `do $$
declare t0 timestamptz := clock_timestamp(); v record; title text;
begin
  for i in 1..${rounds} loop
    foreach title in array ${titles} loop
      select * into v from ${fn}('${firmId}', title);
    end loop;
  end loop;
  raise notice 'elapsed %', extract(epoch from clock_timestamp() - t0) * 1000;
end $$;`,
    encoding: 'utf8',
  });
  const found = /elapsed ([0-9.]+)/.exec(run.stderr);
  if (run.status !== 0 || !found) throw new Error(run.stderr);
  return Number(found[1]);
}

// Interleaved, so both see the same load; the median of five of each.
const runs = { engine: [], reference: [] };
for (let i = 0; i < 5; i += 1) {
  runs.reference.push(timeOf('bench_reference.match_title'));
  runs.engine.push(timeOf('corvantis_private.match_title'));
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const perTitle = (name) => (median(runs[name]) * 1000) / (rounds * data.titles.length);
const load = loadavg().map((x) => x.toFixed(2)).join(' ');
console.log(`matching ${data.titles.length} titles x ${rounds} rounds, median of 5 (load average ${load}):`);
console.log(`  engine:    ${perTitle('engine').toFixed(0)} us per title`);
console.log(`  reference: ${perTitle('reference').toFixed(0)} us per title (substring rules)`);
console.log(`  ratio engine/reference: ${(perTitle('engine') / perTitle('reference')).toFixed(2)}`);
psql(`drop schema bench_reference cascade; delete from firms where id = '${firmId}';`);

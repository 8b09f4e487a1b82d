// The migrations applied one file at a time to a new database shaped like a hosted
// project that already has accounts: after every file, no function they made may be
// run by anon or by every role, and accounts made before them can join a firm.
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { env, sql, unique } from './helpers.js';

const repo = new URL('../../', import.meta.url).pathname;
const migrations = readdirSync(`${repo}backend/migrations`).filter((f) => f.endsWith('.sql')).sort();

// It builds its own hosted-shaped database, so it runs in one pass only.
describe.skipIf(process.env.CORVANTIS_HOSTED_SHAPE === '1')('applying the migrations to a project that already has accounts', () => {
  const db = unique('migracion').replaceAll('-', '_');
  const dbEnv = { ...process.env, PGHOST: env.PGHOST, PGPORT: env.PGPORT, PGUSER: env.PGUSER, PGDATABASE: db };
  const run = (text) => execFileSync('psql', ['-X', '-At', '-v', 'ON_ERROR_STOP=1', '-c', text], { env: dbEnv, encoding: 'utf8' }).trim();
  const migrate = (...args) => execFileSync(`${repo}backend/scripts/migrate.sh`, args, { env: dbEnv, encoding: 'utf8' });

  beforeAll(() => {
    sql(`create database ${db}`);
    migrate('--label', 'local/', `${repo}backend/local`);
    migrate('--label', 'project/', `${repo}backend/tests/hosted/project_shape.sql`);
    run(`insert into auth.users (id, email, raw_user_meta_data)
         values ('00000000-0000-4000-8000-00000000a0a0', 'previa@firma.test', '{"nombre":"Cuenta Previa"}')`);
  }, 60000);
  afterAll(() => {
    sql(`drop database if exists ${db} with (force)`);
  });

  test('after every file, only signed-in users may run its procedures, and no one its helpers', () => {
    const open = [];
    for (const file of migrations) {
      migrate(`${repo}backend/migrations/${file}`);
      // A function without rights of its own (proacl null) may be run by every role.
      const rows = run(`select p.oid::regprocedure::text
        from pg_proc p join pg_namespace n on n.oid = p.pronamespace
        where (n.nspname = 'corvantis_private' or (n.nspname = 'public' and p.proname not in ('legacy_total', 'handle_new_user')))
          and (has_function_privilege('anon', p.oid, 'execute') or p.proacl is null
               or exists (select 1 from aclexplode(p.proacl) a where a.grantee = 0 and a.privilege_type = 'EXECUTE'))`);
      if (rows) open.push(`${file}: ${rows.split('\n').join(', ')}`);
    }
    expect(open).toEqual([]);
  }, 60000);

  test('an account made before the migrations has its profile and can be added to a firm', () => {
    expect(run(`select display_name || ' ' || email from public.member_profiles where id = '00000000-0000-4000-8000-00000000a0a0'`))
      .toBe('Cuenta Previa previa@firma.test');
    const firm = run(`insert into firms (name) values ('Firma previa') returning id`).split('\n')[0];
    expect(run(`insert into firm_memberships (firm_id, user_id) values ('${firm}', '00000000-0000-4000-8000-00000000a0a0') returning status`).split('\n')[0])
      .toBe('active');
  });
});

// A firm's project with records and time already in it when the later files arrive.
describe.skipIf(process.env.CORVANTIS_HOSTED_SHAPE === '1')('applying the later files to a project with records', () => {
  const db = unique('registros').replaceAll('-', '_');
  const dbEnv = { ...process.env, PGHOST: env.PGHOST, PGPORT: env.PGPORT, PGUSER: env.PGUSER, PGDATABASE: db };
  const run = (text) => execFileSync('psql', ['-X', '-At', '-q', '-v', 'ON_ERROR_STOP=1', '-c', text], { env: dbEnv, encoding: 'utf8' }).trim();
  const migrate = (...args) => execFileSync(`${repo}backend/scripts/migrate.sh`, args, { env: dbEnv, encoding: 'utf8', stdio: 'pipe' });
  const upTo = (last) => migrations.filter((f) => f.slice(0, 4) <= last);
  const statuses = ['draft', 'returned', 'submitted', 'approved', 'invoiced'];

  beforeAll(() => {
    sql(`create database ${db}`);
    migrate('--label', 'local/', `${repo}backend/local`);
    for (const f of upTo('0003')) migrate(`${repo}backend/migrations/${f}`);
    run(`insert into auth.users (id, email) values ('00000000-0000-4000-8000-00000000b0b0', 'antes@firma.test');
      insert into firms (id, name) values ('00000000-0000-4000-8000-0000000fb0b0', 'Firma con historia');
      insert into firm_memberships (id, firm_id, user_id) values
        ('00000000-0000-4000-8000-0000000eb0b0', '00000000-0000-4000-8000-0000000fb0b0', '00000000-0000-4000-8000-00000000b0b0');
      insert into clients (id, firm_id, legal_name) values
        ('00000000-0000-4000-8000-0000000cb0b0', '00000000-0000-4000-8000-0000000fb0b0', 'Cliente antiguo');
      insert into matters (id, firm_id, client_id, code, name) values
        ('00000000-0000-4000-8000-0000000ab0b0', '00000000-0000-4000-8000-0000000fb0b0', '00000000-0000-4000-8000-0000000cb0b0',
         'ANT-1', 'Palabra ' || repeat('larguisima', 320));
      insert into time_entries (membership_id, matter_id, work_date, duration_minutes, is_billable, status, description)
      select '00000000-0000-4000-8000-0000000eb0b0', '00000000-0000-4000-8000-0000000ab0b0', date '2026-01-05', 7, b, s, s || ' ' || b
      from unnest(array['${statuses.join("','")}']) s, unnest(array[true, false]) b;`);
  }, 60000);
  afterAll(() => {
    sql(`drop database if exists ${db} with (force)`);
  });

  test('a name with a very long word is no obstacle, and only editable entries get a billed figure', () => {
    for (const f of upTo('0004')) migrate(`${repo}backend/migrations/${f}`);
    const versions = () => Object.fromEntries(run(`select description, xmin from time_entries`).split('\n').map((l) => l.split('|')));
    const before = versions();
    for (const f of migrations.filter((m) => m.slice(0, 4) > '0004')) migrate(`${repo}backend/migrations/${f}`);
    const billed = Object.fromEntries(run(`select description, coalesce(billed_minutes::text, 'null') from time_entries`).split('\n').map((l) => l.split('|')));
    expect(billed).toEqual({
      'draft true': '12', 'draft false': '0', 'returned true': '12', 'returned false': '0',
      'submitted true': 'null', 'submitted false': 'null', 'approved true': 'null', 'approved false': 'null',
      'invoiced true': 'null', 'invoiced false': 'null',
    });
    // Entries already sent were not rewritten by the migrations.
    const after = versions();
    for (const s of ['submitted', 'approved', 'invoiced']) for (const b of ['true', 'false']) expect(after[`${s} ${b}`]).toBe(before[`${s} ${b}`]);
    expect(run(`select count(*) from corvantis_private.match_terms where matter_id = '00000000-0000-4000-8000-0000000ab0b0'`)).toBe('2');
  }, 60000);
});

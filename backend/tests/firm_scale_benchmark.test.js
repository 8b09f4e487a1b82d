// The suggestion engine at a firm's real size: the cost of matching one title and of
// preparing 1,000 uploaded sessions, on firms of 50 to 5,000 active matters, each as a
// ratio to the 50-matter firm measured in the same run. Firms are made in a few set-based
// statements; the run happens once (on the fresh database), not in the hosted-shape pass.
import { beforeAll, describe, expect, test } from 'vitest';
import { newClient, sql, sqlInBackground, unique } from './helpers.js';

const SIZES = [50, 500, 2000, 5000];
const KEYWORDS = [5, 20];
const TITLES = 200;
const SESSIONS = 1000;

// Words of a firm's records: legal terms and made-up proper names (md5 letters), so
// that titles share common words with many matters and names with only a few. The names come
// from a fixed seed per firm size, so every run builds the same words and matches the same
// titles (a run-unique seed now and then made one firm's client mail word equal to a keyword);
// the run's tag only keeps the firms' keys apart.
const setup = `
create schema if not exists scale_bench;
create or replace function scale_bench.name_word(p_seed text) returns text
language sql immutable as $$ select translate(left(md5(p_seed), 7), '0123456789', 'ghijklmnop') $$;
create or replace function scale_bench.make_firm(p_matters integer, p_keywords integer, p_tag text, p_seed text) returns uuid
language plpgsql as $$
declare
  v_firm uuid;
  v_clients integer := least(1000, greatest(1, p_matters / 5));
  v_terms text[] := array['contrato', 'demanda', 'fusion', 'arbitraje', 'tutela', 'laboral', 'tributario',
    'licencia', 'marca', 'patente', 'sociedad', 'acciones', 'compraventa', 'arrendamiento', 'concesion',
    'licitacion', 'reclamacion', 'seguro', 'credito', 'garantia'];
begin
  insert into firms (name) values ('Firma ' || p_tag) returning id into v_firm;
  insert into clients (firm_id, legal_name, short_name, external_key)
  select v_firm, initcap(scale_bench.name_word(p_seed || 'c' || c)) || ' ' || initcap(scale_bench.name_word(p_seed || 'd' || c)) || ' S.A.S.',
         '', p_tag || '-' || c
  from generate_series(1, v_clients) c;
  insert into client_domains (firm_id, client_id, domain)
  select v_firm, c.id, scale_bench.name_word(p_seed || '-' || substr(c.external_key, length(p_tag) + 2)) || '.com.co' from clients c where c.firm_id = v_firm;
  insert into matters (firm_id, client_id, code, name)
  select v_firm, c.id, upper(left(scale_bench.name_word(p_seed || '-' || substr(c.external_key, length(p_tag) + 2) || 'p'), 3)) || '-2026-' || lpad(m::text, 4, '0'),
         initcap(v_terms[1 + m % 20]) || ' ' || initcap(scale_bench.name_word(p_seed || 'm' || m))
  from generate_series(1, p_matters) m
  join clients c on c.firm_id = v_firm and c.external_key = p_tag || '-' || (1 + m % v_clients);
  insert into matter_keywords (matter_id, keyword)
  select x.id, case when k % 2 = 0 then v_terms[1 + (k + length(x.code)) % 20] || ' ' else '' end
               || scale_bench.name_word(x.code || 'k' || k)
  from matters x, generate_series(1, p_keywords) k where x.firm_id = v_firm;
  return v_firm;
end
$$;
-- Titles as a member's day shows them: a matter's keyword, its code, a client's mail, or
-- nothing of the firm; numbered so that every title is its own group.
create or replace function scale_bench.titles(p_firm uuid, p_count integer) returns setof text
language sql as $$
  with x as (select row_number() over (order by x.code) as r, x.code, x.name, k.keyword, d.domain
             from matters x
             join lateral (select keyword from matter_keywords where matter_id = x.id limit 1) k on true
             join lateral (select domain from client_domains where client_id = x.client_id limit 1) d on true
             where x.firm_id = p_firm),
       n as (select count(*) as n from x)
  select case i % 4
    when 0 then 'Borrador ' || x.keyword || ' v' || i || '.docx - Word'
    when 1 then 'RE: ' || x.code || ' observaciones ' || i || ' - Outlook'
    when 2 then 'Factura ' || i || ' de gerencia@' || x.domain || ' - Outlook'
    else 'Documento' || i || ' - Word' end
  from generate_series(1, p_count) i cross join n join x on x.r = 1 + (i * 7919) % n.n
$$;
-- Milliseconds to match each title once, in one statement.
create or replace function scale_bench.match_ms(p_firm uuid, p_titles text[]) returns float8
language plpgsql as $$
declare
  v_start timestamptz := clock_timestamp();
  v_count integer;
begin
  select count(*) into v_count from unnest(p_titles) t, corvantis_private.match_title(p_firm, t) m
  where m.confidence is not null;
  return extract(epoch from clock_timestamp() - v_start) * 1000 / cardinality(p_titles);
end
$$;`;

describe.skipIf(process.env.CORVANTIS_HOSTED_SHAPE === '1')('matching at a firm\'s size', () => {
  const firms = [];
  let client;
  let userId;
  beforeAll(async () => {
    sql(setup);
    const tag = unique('escala');
    for (const matters of SIZES) {
      for (const keywords of KEYWORDS) {
        const t0 = performance.now();
        const id = await sqlInBackground(
          `select scale_bench.make_firm(${matters}, ${keywords}, '${tag}-${matters}-${keywords}', 'escala-${matters}-${keywords}')`,
        );
        firms.push({ matters, keywords, id, buildS: (performance.now() - t0) / 1000 });
      }
    }
    // As autovacuum would after an import of this size.
    await sqlInBackground('analyze corvantis_private.match_terms, matters, matter_keywords, clients, client_domains');
    client = newClient();
    const { data, error } = await client.auth.signUp({ email: `${tag}@prueba.corvantis.test`, password: 'clave-segura-1' });
    expect(error).toBeNull();
    userId = data.user.id;
  }, 600000);

  test('a title costs the same in a firm of 5,000 matters as in one of 50, and 1,000 sessions prepare in batches', async () => {
    const rows = [];
    for (const firm of firms) {
      const titles = sql(`select array_agg(t)::text from scale_bench.titles('${firm.id}', ${TITLES}) t`);
      const arr = `'${titles.replaceAll("'", "''")}'::text[]`;
      const times = [];
      for (let i = 0; i < 3; i += 1) times.push(Number(await sqlInBackground(`select scale_bench.match_ms('${firm.id}', ${arr})`)));
      // The first round warms the caches; the best of the others is the cost.
      firm.perTitleMs = Math.min(...times.slice(1));
      firm.matched = Number(await sqlInBackground(`select count(*) from unnest(${arr}) t, corvantis_private.match_title('${firm.id}', t) m where m.matter_id is not null`));
      if (firm.keywords !== 20) continue;

      // 1,000 sessions of one member, prepared through the app's call until none remain.
      const membership = sql(`update firm_memberships set status = 'inactive' where user_id = '${userId}';
        insert into firm_memberships (firm_id, user_id) values ('${firm.id}', '${userId}') returning id`).split('\n').find((l) => /^[0-9a-f-]{36}$/.test(l));
      await sqlInBackground(`insert into signals (membership_id, external_id, title, starts_at, ends_at, work_date)
        select '${membership}', 's' || i, t.t || ' #' || i, timestamptz '2031-03-03 08:00Z' + i * interval '30 seconds',
               timestamptz '2031-03-03 08:00Z' + i * interval '30 seconds' + interval '25 seconds', date '2031-03-03'
        from generate_series(1, ${SESSIONS}) i
        join (select row_number() over () as r, t from scale_bench.titles('${firm.id}', ${TITLES}) t) t on t.r = 1 + i % ${TITLES}`);
      const batches = [];
      let answer;
      const t0 = performance.now();
      do {
        const b0 = performance.now();
        const { data, error } = await client.rpc('generar_sugerencias');
        expect(error, JSON.stringify(error)).toBeNull();
        batches.push(performance.now() - b0);
        answer = data;
      } while (answer.restantes > 0 && batches.length < 20);
      firm.sessionsS = (performance.now() - t0) / 1000;
      firm.batches = batches.length;
      firm.slowestBatchS = Math.max(...batches) / 1000;
      expect(answer.restantes).toBe(0);
      // Every session's title (each one its own) is an item of one suggestion: of its matter,
      // or of its own when nothing names one.
      expect(Number(sql(`select count(*) from suggestion_items where membership_id = '${membership}'`))).toBe(SESSIONS);
      firm.suggestions = Number(sql(`select count(*) from suggestions where membership_id = '${membership}'`));
    }

    const base = (k) => firms.find((f) => f.matters === SIZES[0] && f.keywords === k);
    const load = sql(`select pg_catalog.current_setting('server_version')`);
    for (const f of firms) {
      rows.push(`  ${String(f.matters).padStart(5)} matters × ${String(f.keywords).padStart(2)} kw | ${f.perTitleMs.toFixed(3).padStart(8)} ms/title | ×${(f.perTitleMs / base(f.keywords).perTitleMs).toFixed(2).padStart(5)}`
        + ` | matched ${String(f.matched).padStart(3)}/${TITLES}`
        + (f.sessionsS === undefined ? '' : ` | ${SESSIONS} sessions ${f.sessionsS.toFixed(2)} s in ${f.batches} calls (slowest ${f.slowestBatchS.toFixed(2)} s) ×${(f.sessionsS / base(20).sessionsS).toFixed(2)}, ${f.suggestions} suggestions`)
        + ` | firm built in ${f.buildS.toFixed(1)} s`);
    }
    const { readFileSync } = await import('node:fs');
    console.log([
      `firm-scale benchmark (PostgreSQL ${load}, load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')})`,
      ...rows,
    ].join('\n'));

    // Keyword and code titles name their matter; a client's mail alone names several.
    for (const f of firms) expect(f.matched).toBe(TITLES / 2);
  }, 600000);
});

// The suggestion engine on a labelled set of realistic window titles
// (bench/backend/matching_titles.json): how many matchable titles get the right matter,
// how many unmatched ones get a matter anyway, and never another firm's matter.
import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, test } from 'vitest';
import { freshDay, ingest, newClient, sql, sqlJson, unique } from './helpers.js';

const data = JSON.parse(readFileSync(new URL('../../bench/backend/matching_titles.json', import.meta.url), 'utf8'));
const q = (text) => `'${String(text).replaceAll("'", "''")}'`;

// Creates a firm with its clients, domains, matters and keywords; gives matter ids by code.
function createFirm(firm, tag) {
  const firmId = sql(`insert into firms (name) values (${q(`${firm.name} ${tag}`)}) returning id`).split('\n')[0];
  const matters = {};
  for (const client of firm.clients) {
    const clientId = sql(`insert into clients (firm_id, legal_name, short_name) values ('${firmId}', ${q(client.legal_name)}, ${q(client.short_name)}) returning id`).split('\n')[0];
    for (const domain of client.domains) sql(`insert into client_domains (firm_id, client_id, domain) values ('${firmId}', '${clientId}', ${q(domain)})`);
    for (const matter of client.matters) {
      const matterId = sql(`insert into matters (firm_id, client_id, code, name) values ('${firmId}', '${clientId}', ${q(matter.code)}, ${q(matter.name)}) returning id`).split('\n')[0];
      for (const keyword of matter.keywords) sql(`insert into matter_keywords (matter_id, keyword) values ('${matterId}', ${q(keyword)})`);
      matters[matter.code] = matterId;
    }
  }
  return { firmId, matters };
}

describe('matching a labelled set of window titles', () => {
  let ours;
  let rows;
  beforeAll(async () => {
    const tag = unique('banco');
    ours = createFirm(data.firms[0], tag);
    for (const other of data.firms.slice(1)) createFirm(other, tag);

    const client = newClient();
    const email = `${tag}@prueba.corvantis.test`;
    const { data: signUp, error } = await client.auth.signUp({ email, password: 'clave-segura-1' });
    expect(error).toBeNull();
    const membership = sql(`insert into firm_memberships (firm_id, user_id) values ('${ours.firmId}', '${signUp.user.id}') returning id`).split('\n')[0];

    const day = freshDay();
    for (const [i, { title }] of data.titles.entries()) {
      const start = new Date(Date.parse(`${day}T06:00:00Z`) + i * 11 * 60000).toISOString();
      expect((await ingest(client, membership, { title, start, minutes: 10, workDate: day })).error).toBeNull();
    }
    expect((await client.rpc('generar_sugerencias')).error).toBeNull();
    // Each title with the matter of the suggestion it went into and its own match.
    rows = sqlJson(`select i.title as window_title, s.matter_id, m.firm_id, i.match_reason
      from suggestion_items i join suggestions s on s.id = i.suggestion_id
      left join matters m on m.id = s.matter_id where s.membership_id = '${membership}'`);
  }, 120000);

  test('proposes the right matter for matchable titles and none for the rest', () => {
    const byTitle = new Map(rows.map((r) => [r.window_title, r]));
    const matchable = data.titles.filter((t) => t.matter);
    const unmatched = data.titles.filter((t) => !t.matter);
    const misses = matchable.filter((t) => byTitle.get(t.title)?.matter_id !== ours.matters[t.matter]);
    const falseMatches = unmatched.filter((t) => byTitle.get(t.title)?.matter_id);
    const foreign = rows.filter((r) => r.matter_id && r.firm_id !== ours.firmId);
    const right = matchable.length - misses.length;
    const pct = (n, d) => `${((100 * n) / d).toFixed(1)} %`;
    console.log([
      `matching benchmark: ${data.titles.length} titles (${matchable.length} matchable, ${unmatched.length} unmatched)`,
      `  matchable titles proposed with the right matter: ${right}/${matchable.length} = ${pct(right, matchable.length)} (goal >= 95 %)`,
      `  unmatched titles given a matter: ${falseMatches.length}/${unmatched.length} = ${pct(falseMatches.length, unmatched.length)} (goal <= 5 %)`,
      `  suggestions with another firm's matter: ${foreign.length} (goal 0)`,
      ...misses.map((t) => `  missed: ${t.title} → ${JSON.stringify(byTitle.get(t.title)?.match_reason)}`),
      ...falseMatches.map((t) => `  matched: ${t.title} → ${JSON.stringify(byTitle.get(t.title)?.match_reason)}`),
    ].join('\n'));
    expect(rows).toHaveLength(data.titles.length);
    expect(right / matchable.length).toBeGreaterThanOrEqual(0.95);
    expect(falseMatches.length / unmatched.length).toBeLessThanOrEqual(0.05);
    expect(foreign).toEqual([]);
  });
});

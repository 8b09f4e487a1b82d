// A lawyer's real day through the suggestion engine: the titles of day_fixture.json become
// about 220 focus sessions over 9 hours (some overlapping, as with two screens, and one sent
// twice), uploaded through the real client as the app does and prepared. Prints how many
// pending suggestions the day gives (the engine made one per window title before), their
// minutes against the union of every session, and the clicks that confirm the day in the
// inbox. Needs a started local backend: its URL and anonymous key as arguments, its database
// settings (PGHOST, PGPORT, PGUSER, PGDATABASE) in the environment.
//   node bench/backend/day_suggestions.mjs URL ANON_KEY [SESSIONS]
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { createClient } from '@supabase/supabase-js';

const [url, anonKey, count = '220'] = process.argv.slice(2);
const SESSIONS = Number(count);
const HIGH = 0.7;
const data = JSON.parse(readFileSync(new URL('./day_fixture.json', import.meta.url), 'utf8'));
const psql = (sql) => execFileSync('psql', ['-X', '-At', '-q', '-v', 'ON_ERROR_STOP=1'], { input: sql, encoding: 'utf8' }).trim();
const q = (text) => `'${String(text).replaceAll("'", "''")}'`;
const tag = Date.now().toString(36);

// The firm and a member of it.
let setup = `begin;
insert into firms (name) values (${q(`${data.firm.name} ${tag}`)}) returning id \\gset
`;
for (const client of data.firm.clients) {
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
const matterIds = Object.fromEntries(
  psql(`select code || '|' || id from matters where firm_id = '${firmId}'`).split('\n').map((l) => l.split('|')),
);

const client = createClient(url, anonKey, {
  auth: { persistSession: false, autoRefreshToken: false },
  realtime: { transport: class {} },
});
const { data: signUp, error: signUpError } = await client.auth.signUp({ email: `dia-${tag}@prueba.corvantis.test`, password: 'clave-segura-1' });
if (signUpError) throw new Error(signUpError.message);
const membership = psql(`insert into firm_memberships (firm_id, user_id) values ('${firmId}', '${signUp.user.id}') returning id`).split('\n')[0];

// The day: a seeded generator, so every run uploads the same sessions.
let seed = 20260317;
const random = () => {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const totalWeight = data.titles.reduce((s, t) => s + t.weight, 0);
const pick = () => {
  let r = random() * totalWeight;
  for (const t of data.titles) {
    r -= t.weight;
    if (r < 0) return t;
  }
  return data.titles.at(-1);
};
const workDate = '2031-03-17';
let clock = Date.parse(`${workDate}T13:00:00Z`); // 08:00 in Bogotá
const sessions = [];
for (let i = 0; i < SESSIONS; i += 1) {
  const t = i < data.titles.length ? data.titles[i] : pick(); // every title at least once
  const seconds = Math.round(15 + random() ** 1.6 * 300);
  // Now and then a window on the second screen overlaps the previous one.
  const start = i % 23 === 22 ? clock - 40000 : clock + Math.round(random() * 25000);
  sessions.push({ ...t, id: `dia-${tag}-${i}`, start, end: start + seconds * 1000 });
  clock = Math.max(clock, start + seconds * 1000);
}
// One session uploaded twice (a retried pass) counts once.
sessions.push({ ...sessions[5] });

const uploadStart = performance.now();
for (const s of sessions) {
  const { error } = await client.rpc('ingest_document_signal_for_membership', {
    p_membership_id: membership,
    p_external_id: s.id,
    p_title: s.title,
    p_starts_at: new Date(s.start).toISOString(),
    p_ends_at: new Date(s.end).toISOString(),
    p_work_date: workDate,
    p_app_name: s.app,
  });
  if (error) throw new Error(error.message);
}
const uploadS = (performance.now() - uploadStart) / 1000;
const prepareStart = performance.now();
let calls = 0;
for (;;) {
  const { data: answer, error } = await client.rpc('generar_sugerencias');
  if (error) throw new Error(error.message);
  calls += 1;
  if (answer.restantes === 0) break;
}
const prepareS = (performance.now() - prepareStart) / 1000;

const { data: cards, error } = await client
  .from('suggestions')
  .select('id, matter_id, suggested_minutes, suggested_description, confidence, signals ( title ), suggestion_items ( title, minutes )')
  .eq('membership_id', membership)
  .eq('status', 'pending')
  .order('created_at', { ascending: true });
if (error) throw new Error(error.message);

// The union of every session of the day, and the engine's former totals (one suggestion per
// title, its sessions' seconds summed).
const unique = [...new Map(sessions.map((s) => [s.id, s])).values()].sort((a, b) => a.start - b.start);
let unionMs = 0;
let islandStart = null;
let islandEnd = null;
for (const s of unique) {
  if (islandEnd === null || s.start > islandEnd) {
    if (islandEnd !== null) unionMs += islandEnd - islandStart;
    islandStart = s.start;
    islandEnd = s.end;
  } else islandEnd = Math.max(islandEnd, s.end);
}
unionMs += islandEnd - islandStart;
const unionMinutes = Math.ceil(unionMs / 60000);
const perTitle = new Map();
for (const s of unique) perTitle.set(s.title, (perTitle.get(s.title) ?? 0) + (s.end - s.start));
const formerMinutes = [...perTitle.values()].reduce((sum, ms) => sum + Math.max(1, Math.ceil(ms / 60000)), 0);
const minutes = cards.reduce((sum, c) => sum + c.suggested_minutes, 0);

// Clicks in the inbox: "Confirmar las de coincidencia alta" and its second click take the
// high-confidence cards; a card on the right matter is confirmed with one click, one
// without it needs the matter chosen first; what belongs to no matter goes with "Descartar
// todas" and its second click.
const truth = new Map(data.titles.map((t) => [t.title, t.matter ? matterIds[t.matter] : null]));
const belongs = (card) => {
  const byMatter = new Map();
  for (const item of card.suggestion_items) {
    const m = truth.get(item.title);
    byMatter.set(m, (byMatter.get(m) ?? 0) + item.minutes);
  }
  return [...byMatter.entries()].sort((a, b) => b[1] - a[1])[0][0];
};
const high = cards.filter((c) => c.confidence >= HIGH && c.matter_id);
const rest = cards.filter((c) => !high.includes(c));
let clicks = high.length ? 2 : 0;
let rightMatter = high.filter((c) => c.matter_id === belongs(c)).length;
for (const c of rest) {
  const m = belongs(c);
  if (m === null) continue;
  clicks += c.matter_id === m ? 1 : 2;
  if (c.matter_id === m) rightMatter += 1;
}
if (rest.some((c) => belongs(c) === null)) clicks += 2;

const [l1, l5, l15] = loadavg().map((l) => l.toFixed(2));
console.log([
  `a day in suggestions (load average ${l1} ${l5} ${l15})`,
  `  ${unique.length} sessions (${sessions.length} uploaded) over ${((unique.at(-1).end - unique[0].start) / 3600000).toFixed(1)} h, ${perTitle.size} window titles, ${new Set(sessions.map((s) => s.app)).size} applications`,
  `  upload ${uploadS.toFixed(2)} s, prepared in ${calls} call(s) ${prepareS.toFixed(2)} s`,
  `  pending suggestions: ${cards.length} (goal <= 10; one per window title before: ${perTitle.size}); ${high.length} of high confidence; ${rightMatter} of ${cards.filter((c) => belongs(c) !== null).length} with work on the right matter`,
  `  minutes of all suggestions: ${minutes}; union of all sessions: ${unionMinutes} (goal: equal, each suggestion rounded up adds less than 1); before: ${formerMinutes}`,
  `  clicks to confirm the day: ${clicks} (goal <= 10; one per card before: ${perTitle.size})`,
  ...cards.map((c) => `    ${String(c.suggested_minutes).padStart(4)} min ${Number(c.confidence).toFixed(2)} ${c.suggested_description ?? '(sin descripción)'}`),
].join('\n'));

// Personal matching rules: saving and deleting them, who sees them, and the suggestion
// engine trying the member's own rules before the firm's records.
import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, test } from 'vitest';
import {
  accounts,
  freshDay,
  ids,
  ingest,
  newClient,
  signedInClient,
  sql,
  sqlJson,
  unique,
} from './helpers.js';

const q = (text) => `'${String(text).replaceAll("'", "''")}'`;

let member;
let admin;
let otherFirm;
beforeAll(async () => {
  member = await signedInClient(accounts.memberA);
  admin = await signedInClient(accounts.adminA);
  otherFirm = await signedInClient(accounts.memberB);
});

const save = (client, phrase, matterId) =>
  client.rpc('save_member_rule', { p_phrase: phrase, p_matter_id: matterId });

async function suggestFor(client, membershipId, title) {
  const day = freshDay();
  expect((await ingest(client, membershipId, { title, start: `${day}T09:00:00Z`, workDate: day })).error).toBeNull();
  expect((await client.rpc('generar_sugerencias')).error).toBeNull();
  return sqlJson(`select matter_id, confidence::float8 as confidence, match_reason from suggestions
    where membership_id = '${membershipId}' and work_date = '${day}' and window_title = ${q(title)}`)[0];
}

describe('saving and deleting rules', () => {
  test.each([
    ['ab', ids.matterFusion, 'La frase de la regla debe tener entre 3 y 200 caracteres.'],
    ['   ab   ', ids.matterFusion, 'La frase de la regla debe tener entre 3 y 200 caracteres.'],
    ['x'.repeat(201), ids.matterFusion, 'La frase de la regla debe tener entre 3 y 200 caracteres.'],
    ['---', ids.matterFusion, 'La frase de la regla debe contener letras o números.'],
    ['caso cerrado', ids.matterClosed, 'El asunto no existe o no está activo en tu firma.'],
    ['caso ajeno', ids.matterBoreal, 'El asunto no existe o no está activo en tu firma.'],
    ['caso inventado', '00000000-0000-4000-8000-00000000dead', 'El asunto no existe o no está activo en tu firma.'],
    ['sin asunto', null, 'Elige un asunto.'],
  ])('refuses %j → %s', async (phrase, matterId, message) => {
    const { error } = await save(member, phrase, matterId);
    expect(error?.message).toBe(message);
  });

  test('anonymous callers cannot save or read rules', async () => {
    const anon = newClient();
    expect((await save(anon, 'caso anónimo', ids.matterFusion)).error).not.toBeNull();
    const { data } = await anon.from('member_rules').select('id');
    expect(data ?? []).toEqual([]);
  });

  test('a member sees and deletes only their own rules; one phrase is one rule', async () => {
    const phrase = unique('Caso Ñandú');
    const first = await save(member, phrase, ids.matterFusion);
    expect(first.error).toBeNull();
    // The same phrase, folded alike, re-points the rule instead of adding another.
    const again = await save(member, phrase.toUpperCase().replace('Ñ', 'N').replace('Ú', 'U'), ids.matterLaboral);
    expect(again.error).toBeNull();
    expect(again.data.id).toBe(first.data.id);
    expect(again.data.matter_id).toBe(ids.matterLaboral);

    const own = await member.from('member_rules').select('id, phrase, matters ( code )').eq('id', first.data.id);
    expect(own.error).toBeNull();
    expect(own.data).toHaveLength(1);
    for (const stranger of [admin, otherFirm]) {
      const seen = await stranger.from('member_rules').select('id').eq('id', first.data.id);
      expect(seen.data).toEqual([]);
      const removed = await stranger.rpc('delete_member_rule', { p_rule_id: first.data.id });
      expect(removed.error?.message).toBe('La regla no existe.');
      const deleted = await stranger.from('member_rules').delete().eq('id', first.data.id).select();
      expect(deleted.data ?? []).toEqual([]);
    }
    expect(sql(`select count(*) from member_rules where id = '${first.data.id}'`)).toBe('1');

    expect((await member.rpc('delete_member_rule', { p_rule_id: first.data.id })).error).toBeNull();
    expect(sql(`select count(*) from member_rules where id = '${first.data.id}'`)).toBe('0');
  });
});

describe('how many rules and which phrases are one', () => {
  test('spacing and punctuation do not make a second rule', async () => {
    const base = unique('Contrato Garza').replaceAll('-', ' ');
    const first = await save(member, base, ids.matterFusion);
    expect(first.error).toBeNull();
    for (const variant of [base.replace(' ', '  '), `  ${base.replaceAll(' ', ' - ')}.`]) {
      const again = await save(member, variant, ids.matterLaboral);
      expect(again.error).toBeNull();
      expect(again.data.id).toBe(first.data.id);
    }
    expect((await member.rpc('delete_member_rule', { p_rule_id: first.data.id })).error).toBeNull();
  });

  test('a member holds at most 500 rules; an existing phrase can still be re-pointed', async () => {
    const tag = unique('tope').replaceAll('-', ' ');
    const existing = await save(member, `${tag} primera`, ids.matterFusion);
    expect(existing.error).toBeNull();
    const have = Number(sql(`select count(*) from member_rules where membership_id = '${ids.memberA}'`));
    sql(`insert into member_rules (membership_id, phrase, matter_id, phrase_key)
      select '${ids.memberA}', '${tag} ' || i, '${ids.matterFusion}', '${tag} ' || i from generate_series(1, ${500 - have}) i`);
    try {
      const refused = await save(member, `${tag} otra mas`, ids.matterFusion);
      expect(refused.error?.message).toBe('Ya tienes 500 reglas, el máximo. Borra alguna para guardar otra.');
      expect((await save(member, `${tag}  primera`, ids.matterLaboral)).error).toBeNull();
      expect(sql(`select count(*) from member_rules where membership_id = '${ids.memberA}'`)).toBe('500');
    } finally {
      sql(`delete from member_rules where membership_id = '${ids.memberA}' and phrase like '${tag} %'`);
    }
  });
});

describe('suggestions with rules', () => {
  test('the member’s rule comes first, as whole words, and reaches no one else', async () => {
    const word = unique('tigre').replaceAll('-', ' ');
    expect((await save(member, `Expediente ${word}`, ids.matterTorre)).error).toBeNull();

    const hit = await suggestFor(member, ids.memberA, `Notas EXPEDIENTE ${word.toUpperCase()}.docx - Word`);
    expect(hit.matter_id).toBe(ids.matterTorre);
    expect(hit.confidence).toBe(0.9);
    expect(hit.match_reason).toMatchObject({
      via: 'regla',
      detalle: `Coincide con tu regla «Expediente ${word}».`,
    });
    // Inside a longer word the phrase is not there.
    const partial = await suggestFor(member, ids.memberA, `Expediente ${word}s anexos`);
    expect(partial.match_reason.via).not.toBe('regla');
    // Another member of the same firm, same title: the firm's records only.
    const other = await suggestFor(admin, ids.adminA, `Notas expediente ${word}.docx - Word`);
    expect(other.match_reason.via).toBe('ninguno');
  });
});

// The labelled benchmark: titles that name a matter in no way the firm's records know,
// before and after the lawyer teaches a handful of rules.
describe('labelled titles before and after teaching rules', () => {
  const firmData = JSON.parse(readFileSync(new URL('../../bench/backend/matching_titles.json', import.meta.url), 'utf8')).firms[0];
  const data = JSON.parse(readFileSync(new URL('../../bench/backend/rule_titles.json', import.meta.url), 'utf8'));

  test('rules fix the titles they name and claim no others', async () => {
    const tag = unique('reglas');
    // The firm in one statement: one psql run instead of one per row.
    const rows = firmData.clients.flatMap((c) =>
      c.matters.map((m) => `(${q(c.legal_name)}, ${q(c.short_name)}, ${q(m.code)}, ${q(m.name)}, ${q(JSON.stringify(m.keywords))}::jsonb, ${q(JSON.stringify(c.domains))}::jsonb)`),
    );
    const created = JSON.parse(
      sql(`with f as (insert into firms (name) values (${q(`${firmData.name} ${tag}`)}) returning id),
      src (legal_name, short_name, code, name, keywords, domains) as (values ${rows.join(',')}),
      c as (insert into clients (firm_id, legal_name, short_name)
            select distinct f.id, s.legal_name, s.short_name from f, src s returning id, firm_id, legal_name),
      d as (insert into client_domains (firm_id, client_id, domain)
            select distinct c.firm_id, c.id, jsonb_array_elements_text(s.domains) from c join src s using (legal_name) returning 1),
      x as (insert into matters (firm_id, client_id, code, name)
            select c.firm_id, c.id, s.code, s.name from c join src s using (legal_name) returning id, code),
      k as (insert into matter_keywords (matter_id, keyword)
            select x.id, jsonb_array_elements_text(s.keywords) from x join src s using (code) returning 1)
      select json_agg(json_build_object('firm_id', f.id, 'matter_id', x.id, 'code', x.code)) from f, x`),
    );
    const firmId = created[0].firm_id;
    const matters = Object.fromEntries(created.map((r) => [r.code, r.matter_id]));
    const client = newClient();
    const { data: signUp, error } = await client.auth.signUp({ email: `${tag}@prueba.corvantis.test`, password: 'clave-segura-1' });
    expect(error).toBeNull();
    const membership = sql(`insert into firm_memberships (firm_id, user_id) values ('${firmId}', '${signUp.user.id}') returning id`).split('\n')[0];

    const run = async () => {
      const day = freshDay();
      for (const [i, { title }] of data.titles.entries()) {
        const start = new Date(Date.parse(`${day}T06:00:00Z`) + i * 11 * 60000).toISOString();
        expect((await ingest(client, membership, { title, start, workDate: day })).error).toBeNull();
      }
      expect((await client.rpc('generar_sugerencias')).error).toBeNull();
      const rows = sqlJson(`select i.title as window_title, s.matter_id from suggestion_items i join suggestions s on s.id = i.suggestion_id
        where s.membership_id = '${membership}' and s.work_date = '${day}'`);
      const byTitle = new Map(rows.map((r) => [r.window_title, r.matter_id]));
      const labelled = data.titles.filter((t) => t.matter);
      const right = labelled.filter((t) => byTitle.get(t.title) === matters[t.matter]).length;
      const wrong = data.titles.filter((t) => !t.matter && byTitle.get(t.title)).length;
      return { right, wrong, labelled: labelled.length, unlabelled: data.titles.length - labelled.length };
    };

    const before = await run();
    for (const rule of data.rules) expect((await save(client, rule.phrase, matters[rule.matter])).error).toBeNull();
    const after = await run();
    const pct = (n, d) => `${((100 * n) / d).toFixed(1)} %`;
    console.log([
      `rule benchmark: ${data.titles.length} titles, ${data.rules.length} rules taught`,
      `  labelled titles with the right matter: before ${before.right}/${before.labelled} = ${pct(before.right, before.labelled)}, after ${after.right}/${after.labelled} = ${pct(after.right, after.labelled)}`,
      `  unlabelled titles given a matter: before ${before.wrong}/${before.unlabelled}, after ${after.wrong}/${after.unlabelled}`,
    ].join('\n'));
    expect(after.right).toBe(after.labelled);
    expect(after.wrong).toBe(before.wrong);
    expect(before.right).toBeLessThan(before.labelled / 2);
  }, 120000);
});

// The suggestion engine: which matter it proposes from a window title, how sure it is,
// and how signals are grouped into suggestions.
import { beforeAll, describe, expect, test } from 'vitest';
import { accounts, freshDay, ids, ingest, signedInClient, sql, sqlJson, unique } from './helpers.js';

let member;
beforeAll(async () => {
  member = await signedInClient(accounts.memberA);
});

function suggestionsFor(title) {
  return sqlJson(`select matter_id, suggested_minutes, confidence::float8 as confidence, match_reason, status
    from suggestions where window_title = '${title.replaceAll("'", "''")}' order by created_at`);
}

// title, expected matter, via, confidence
const matching = [
  ['RE: Fusion PACIFICO — juan@ANDINAS.com.co', ids.matterFusion, 'keyword_dominio', 0.9],
  ['Planos TORRE NOGAL rev3.dwg', ids.matterTorre, 'keyword', 0.75],
  ['Torre Nogal — correo de andinas.com.co', ids.matterTorre, 'keyword', 0.75],
  ['Demanda laboral y due diligence', ids.matterLaboral, 'keyword', 0.5],
  ['Factura de proveedor@nogal.co', ids.matterTorre, 'dominio', 0.55],
  ['Correo de gerencia@andinas.com.co', null, 'dominio', 0.3],
  ['Pedido pedidos@textilescauca.com', null, 'dominio', 0.3],
  ['Acta de constitución', null, 'ninguno', 0.1],
  ['Laudo arbitraje boreal', null, 'ninguno', 0.1],
  ['Notas sueltas', null, 'ninguno', 0.1],
  ['', null, 'ninguno', 0.1],
  // Matter codes, however they are typed.
  ['AND-002 contestación demanda.docx - Word', ids.matterLaboral, 'keyword', 0.95],
  ['RE: and 002 observaciones - Outlook', ids.matterLaboral, 'keyword', 0.95],
  ['Borrador_AND002_v3.docx', ids.matterLaboral, 'keyword', 0.95],
  ['AND-0021 otro expediente', null, 'ninguno', 0.1],
  // Keywords on word boundaries; domains on label boundaries.
  ['Overdue diligences report.xlsx', null, 'ninguno', 0.1],
  ['Contrato_Fusion_Pacifico_v2.docx', ids.matterFusion, 'keyword', 0.75],
  ['Pedido 553 - ventas@elnogal.com.mx', null, 'ninguno', 0.1],
  ['Boletín info@nogal.co.uk', null, 'ninguno', 0.1],
  ['RE: avance - ana@mail.nogal.co - Outlook', ids.matterTorre, 'dominio', 0.55],
  // Client names when nothing names the matter.
  ['Informe anual Textiles del Cauca.pdf', null, 'cliente', 0.3],
  ['Llamada con Andinas - Teams', null, 'cliente', 0.3],
];

describe('matching a window title', () => {
  const titles = matching.map(([t]) => (t ? `${t} [${unique('k').slice(-6)}]` : ''));
  let day;
  beforeAll(async () => {
    day = freshDay();
    for (const [i, title] of titles.entries()) {
      const r = await ingest(member, ids.memberA, { title, start: new Date(Date.parse(`${day}T00:00:00Z`) + i * 30 * 60000).toISOString(), minutes: 12, workDate: day });
      expect(r.error).toBeNull();
    }
    const { error } = await member.rpc('generar_sugerencias');
    expect(error).toBeNull();
  });

  test.each(matching.map((row, i) => [row[0] || '(sin título)', i, ...row.slice(1)]))(
    '%s', (_label, i, matter, via, confidence) => {
      // Each title's own match, kept with it in the suggestion of its matter (or of its own).
      const rows = sqlJson(`select s.matter_id, i.confidence::float8 as confidence, i.match_reason
        from suggestion_items i join suggestions s on s.id = i.suggestion_id
        where i.title = '${titles[i].replaceAll("'", "''")}' and s.work_date = '${day}'`);
      expect(rows).toHaveLength(1);
      expect(rows[0].matter_id).toBe(matter);
      expect(rows[0].match_reason.via).toBe(via);
      expect(rows[0].confidence).toBe(confidence);
      // The reason says in Spanish what was found.
      if (via !== 'ninguno') expect(rows[0].match_reason.detalle).toMatch(/^El título (cita|contiene|nombra)/);
    },
  );

  test('confidence falls in the inbox bands: both and a single keyword high, domain with matter medium, none low', () => {
    const band = (c) => (c >= 0.7 ? 'alta' : c >= 0.4 ? 'revisar' : 'elige');
    expect(matching.map(([, matter, via, c]) => `${via}:${matter ? 'm' : '-'}:${band(c)}`)).toEqual([
      'keyword_dominio:m:alta', 'keyword:m:alta', 'keyword:m:alta', 'keyword:m:revisar', 'dominio:m:revisar',
      'dominio:-:elige', 'dominio:-:elige', 'ninguno:-:elige', 'ninguno:-:elige', 'ninguno:-:elige', 'ninguno:-:elige',
      'keyword:m:alta', 'keyword:m:alta', 'keyword:m:alta', 'ninguno:-:elige', 'ninguno:-:elige', 'keyword:m:alta',
      'ninguno:-:elige', 'ninguno:-:elige', 'dominio:m:revisar', 'cliente:-:elige', 'cliente:-:elige',
    ]);
  });
});

describe('grouping signals', () => {
  // The synchronous psql calls above held the event loop past the server's keep-alive wait:
  // let the client's timers retire the connections it would otherwise reuse.
  beforeAll(() => new Promise((resolve) => setTimeout(resolve, 50)));

  test('one suggestion per day and title, minutes summed and rounded up, nothing twice', async () => {
    const title = unique('Contrato marco.docx');
    const day = freshDay();
    const other = freshDay();
    const sends = [
      { start: `${day}T09:00:00Z`, minutes: 10.5, workDate: day },
      { start: `${day}T11:00:00Z`, minutes: 5, workDate: day },
      { start: `${other}T09:00:00Z`, minutes: 1 / 60, workDate: other },
    ];
    for (const s of sends) expect((await ingest(member, ids.memberA, { title, ...s })).error).toBeNull();
    expect((await member.rpc('generar_sugerencias')).error).toBeNull();
    expect((await member.rpc('generar_sugerencias')).data.creadas).toBe(0);
    expect(suggestionsFor(title).map((s) => s.suggested_minutes).sort((a, b) => a - b)).toEqual([1, 16]);

    // Later activity in the same window that day adds to the pending suggestion.
    expect((await ingest(member, ids.memberA, { title, start: `${day}T15:00:00Z`, minutes: 4, workDate: day })).error).toBeNull();
    expect((await member.rpc('generar_sugerencias')).data.creadas).toBe(0);
    expect(suggestionsFor(title).map((s) => s.suggested_minutes).sort((a, b) => a - b)).toEqual([1, 20]);
  });

  test('a confirmed entry spans every session of its suggestion, later ones included', async () => {
    const title = unique('Alegatos.docx');
    const day = freshDay();
    for (const [start, minutes] of [[`${day}T09:00:00Z`, 10], [`${day}T11:00:00Z`, 5]]) {
      expect((await ingest(member, ids.memberA, { title, start, minutes, workDate: day })).error).toBeNull();
    }
    await member.rpc('generar_sugerencias');
    expect((await ingest(member, ids.memberA, { title, start: `${day}T15:00:00Z`, minutes: 4, workDate: day })).error).toBeNull();
    await member.rpc('generar_sugerencias');
    const [{ id }] = sqlJson(`select id from suggestions where window_title = '${title}'`);
    const { data: entryId, error } = await member.rpc('confirm_suggestion', {
      p_suggestion_id: id, p_matter_id: ids.matterFusion, p_minutes: 19, p_description: title, p_is_billable: true,
    });
    expect(error).toBeNull();
    expect(sqlJson(`select to_char(started_at at time zone 'UTC', 'HH24:MI') as s, to_char(ended_at at time zone 'UTC', 'HH24:MI') as e
      from time_entries where id = '${entryId}'`)).toEqual([{ s: '09:00', e: '15:04' }]);
  });

  test('after a suggestion is dismissed, new activity in that window makes a new one', async () => {
    const title = unique('Borrador demanda');
    const day = freshDay();
    await ingest(member, ids.memberA, { title, start: `${day}T09:00:00Z`, minutes: 3, workDate: day });
    await member.rpc('generar_sugerencias');
    const [{ id }] = sqlJson(`select id from suggestions where window_title = '${title}'`);
    expect((await member.rpc('dismiss_suggestion', { p_suggestion_id: id })).error).toBeNull();
    await ingest(member, ids.memberA, { title, start: `${day}T10:00:00Z`, minutes: 7, workDate: day });
    expect((await member.rpc('generar_sugerencias')).data.creadas).toBe(1);
    expect(suggestionsFor(title).map((s) => [s.status, s.suggested_minutes])).toEqual([['dismissed', 3], ['pending', 7]]);
  });

  test('a whole day in one window is capped at 1440 minutes', async () => {
    const title = unique('Todo el día');
    const day = freshDay();
    for (const h of [0, 12]) {
      const r = await ingest(member, ids.memberA, { title, start: `${day}T${String(h).padStart(2, '0')}:00:00Z`, minutes: 12 * 60 + 30, workDate: day });
      expect(r.error).toBeNull();
    }
    await member.rpc('generar_sugerencias');
    expect(suggestionsFor(title).map((s) => s.suggested_minutes)).toEqual([1440]);
  });

  test('only the caller\'s own signals become the caller\'s suggestions', async () => {
    const admin = await signedInClient(accounts.adminA);
    const title = unique('Solo mío');
    const day = freshDay();
    await ingest(member, ids.memberA, { title, start: `${day}T09:00:00Z`, workDate: day });
    expect((await admin.rpc('generar_sugerencias')).error).toBeNull();
    expect(suggestionsFor(title)).toEqual([]);
    await member.rpc('generar_sugerencias');
    expect(sqlJson(`select membership_id from suggestions where window_title = '${title}'`)).toEqual([{ membership_id: ids.memberA }]);
  });
});

describe('terms of the firm kept for matching', () => {
  const match = (firm, title) => sqlJson(`select matter_id, match_reason ->> 'via' as via
    from corvantis_private.match_title('${firm}', '${title.replaceAll("'", "''")}')`)[0];
  let firm;
  let client;
  beforeAll(() => {
    firm = sql(`insert into firms (name) values ('${unique('Términos')}') returning id`).split('\n')[0];
    client = sql(`insert into clients (firm_id, legal_name) values ('${firm}', 'Cauca Textil S.A.S.') returning id`).split('\n')[0];
  });

  test('records written straight to the tables are matched, changed and forgotten', () => {
    const matter = sql(`insert into matters (firm_id, client_id, code, name) values ('${firm}', '${client}', 'CTX-77', 'Reclamo aduanero') returning id`).split('\n')[0];
    const keyword = sql(`insert into matter_keywords (matter_id, keyword) values ('${matter}', 'partida arancelaria') returning id`).split('\n')[0];
    expect(match(firm, 'Memorial partida arancelaria.docx')).toEqual({ matter_id: matter, via: 'keyword' });
    expect(match(firm, 'Reclamo aduanero - notas')).toEqual({ matter_id: matter, via: 'keyword' });
    expect(match(firm, 'RE: ctx 77')).toEqual({ matter_id: matter, via: 'keyword' });

    sql(`update matter_keywords set keyword = 'valoración aduanera' where id = '${keyword}';
         update matters set code = 'CTX-78', name = 'Recurso de reposición' where id = '${matter}'`);
    expect(match(firm, 'Memorial partida arancelaria.docx').matter_id).toBeNull();
    expect(match(firm, 'RE: ctx 77').matter_id).toBeNull();
    expect(match(firm, 'Valoracion aduanera v2').matter_id).toBe(matter);
    expect(match(firm, 'CTX-78 recurso').matter_id).toBe(matter);

    sql(`update clients set legal_name = 'Hilanderías del Sur S.A.' where id = '${client}'`);
    expect(match(firm, 'Informe Hilanderias del Sur.pdf').matter_id).toBe(matter);
    sql(`delete from matter_keywords where id = '${keyword}'`);
    expect(match(firm, 'Valoracion aduanera v2').matter_id).toBeNull();
    sql(`update matters set status = 'closed' where id = '${matter}'`);
    expect(match(firm, 'CTX-78 recurso').matter_id).toBeNull();
  });

  // A title in decomposed Unicode reads as the composed one; a code of digits is not
  // found inside a date or a longer number.
  const cases = [
    ['Fusio\u0301n de Ri\u0301o Claro', 'nombre'],
    ['Acta 03-2026.docx', '03-2026'],
    ['Acta 03 2026.docx', '03-2026'],
    ['Audiencia 15-03-2026', null],
    ['Plazo 03-2026-1', null],
    ['Radicado 10234, juzgado 4', '10234'],
    ['Factura 10234-5', null],
    ['Cuenta 1.10234', null],
    ['Expediente 110234', null],
    // Every dash and the backslash join numbers as the hyphen does.
    ['Audiencia 15\u201303\u20132026', null],
    ['Audiencia 15\u201103\u20112026', null],
    ['Audiencia 15\u201403\u20142026', null],
    ['Audiencia 15\\03\\2026', null],
    ['Factura 10234\u20135', null],
    ['Factura 10234\u22125', null],
    ['Radicado 10234 \u2013 juzgado 4', '10234'],
    // Compatibility characters read as their plain letters (the ligature of PDF titles).
    ['O\ufb01cio \ufb01scal.pdf', 'ligadura'],
  ];
  test('decomposed accents and numeric codes', () => {
    const matters = {};
    const keys = { 'NOM-1': 'nombre', 'NOM-2': 'ligadura' };
    for (const [code, name] of [['NOM-1', 'Fusión de Río Claro'], ['NOM-2', 'Oficio fiscal'], ['03-2026', 'Asunto trimestral'], ['10234', 'Asunto numerado']]) {
      matters[keys[code] ?? code] = sql(`insert into matters (firm_id, client_id, code, name)
        values ('${firm}', '${client}', '${code}', '${name}') returning id`).split('\n')[0];
    }
    expect(cases.map(([title]) => [title, match(firm, title).matter_id]))
      .toEqual(cases.map(([title, key]) => [title, key ? matters[key] : null]));
  });

  test('a domain that breaks the label rule is refused by the table, and matching goes on', () => {
    for (const bad of ['cauca(.co', `${'a'.repeat(64)}.co`, `${'abcdefghi.'.repeat(26)}co`, '-x.co', 'nodot']) {
      expect(() => sql(`insert into client_domains (firm_id, client_id, domain) values ('${firm}', '${client}', '${bad}')`))
        .toThrow(/client_domains_domain_syntax/);
    }
    sql(`insert into client_domains (firm_id, client_id, domain) values ('${firm}', '${client}', 'cauca-textil.co')`);
    expect(match(firm, 'RE: pedido - ana@cauca-textil.co').via).toBe('dominio');
  });
});

describe('bounds on a matter\'s keywords', () => {
  let admin;
  beforeAll(async () => {
    admin = await signedInClient(accounts.adminA);
    // The synchronous psql calls above held the event loop past the server's keep-alive
    // wait: let the client's timers retire the connections it would otherwise reuse.
    await new Promise((resolve) => setTimeout(resolve, 50));
  });
  const save = (keywords) => admin.rpc('save_matter', {
    p_matter_id: null, p_client_id: ids.clientTextiles, p_code: unique('KW'), p_name: 'Límites',
    p_description: '', p_practice_area: '', p_responsible: null, p_keywords: keywords,
  });

  test('duplicates go in one pass, at most 50 remain, each at most 100 characters', async () => {
    const many = Array.from({ length: 5000 }, (_, i) => (i % 2 ? `Clave ${i % 50}` : ` clave ${i % 50} `));
    const { data: id, error } = await save(many);
    expect(error).toBeNull();
    expect(sqlJson(`select keyword from matter_keywords where matter_id = '${id}' order by keyword`).length).toBe(50);
    expect((await save(Array.from({ length: 51 }, (_, i) => `k${i}`))).error.message).toBe('Un asunto admite como máximo 50 palabras clave.');
    expect((await save(['x'.repeat(101)])).error.message).toBe('Cada palabra clave admite como máximo 100 caracteres.');
    // The table holds the same bounds against writes that skip the procedure.
    expect(() => sql(`insert into matter_keywords (matter_id, keyword) values ('${id}', 'la 51')`)).toThrow(/50 palabras clave/);
    expect(() => sql(`update matter_keywords set keyword = repeat('y', 101) where matter_id = '${id}' and keyword = 'Clave 1'`))
      .toThrow(/matter_keywords_keyword_length/);
  });
});

describe('names with very long words', () => {
  test('a matter and a client named with a 3,200-character word are saved and found', async () => {
    const admin = await signedInClient(accounts.adminA);
    const word = `Ley${'e'.repeat(3200)}`;
    const client = await admin.rpc('save_client', {
      p_client_id: null, p_legal_name: `Cliente ${word}`, p_short_name: '', p_currency: 'COP', p_external_key: null, p_domains: [],
    });
    expect(client.error).toBeNull();
    const matter = await admin.rpc('save_matter', {
      p_matter_id: null, p_client_id: ids.clientTextiles, p_code: unique('LARGO'), p_name: `Proceso ${word} final`,
      p_description: '', p_practice_area: '', p_responsible: null, p_keywords: [],
    });
    expect(matter.error).toBeNull();
    const found = sqlJson(`select matter_id from corvantis_private.match_title('${ids.firmA}', 'Notas proceso ${word} final.docx')`)[0];
    expect(found.matter_id).toBe(matter.data);
    sql(`delete from matters where id = '${matter.data}'; delete from clients where id = '${client.data}'`);
  });
});

describe('preparing in batches', () => {
  test('each call takes at most 200 groups and says how many signals remain', async () => {
    while ((await member.rpc('generar_sugerencias')).data.restantes > 0);
    const day = freshDay();
    const tag = unique('Lote');
    sql(`insert into signals (membership_id, external_id, title, starts_at, ends_at, work_date)
      select '${ids.memberA}', '${tag}-' || i, '${tag} ' || (i % 450), timestamptz '${day} 08:00Z' + i * interval '1 minute',
             timestamptz '${day} 08:00Z' + i * interval '1 minute' + interval '30 seconds', '${day}'
      from generate_series(1, 900) i`);
    const answers = [];
    let answer;
    do {
      const { data, error } = await member.rpc('generar_sugerencias');
      expect(error).toBeNull();
      answers.push(data);
      answer = data;
    } while (answer.restantes > 0 && answers.length < 10);
    expect(answers.map((a) => [a.creadas, a.procesadas, a.restantes])).toEqual([[200, 400, 500], [200, 400, 100], [50, 100, 0]]);
    expect(Number(sql(`select count(*) from suggestions where window_title like '${tag} %' and work_date = '${day}'`))).toBe(450);
  });
});

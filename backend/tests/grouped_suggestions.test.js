// A day in a few suggestions: signals grouped per matter (unmatched ones per application,
// or per title without one), minutes as the union of their intervals, the items a
// suggestion is made of, the narrative drafted from them, and confirming several at once.
import { beforeAll, describe, expect, test } from 'vitest';
import { accounts, anonClient, freshDay, ids, ingest, signedInClient, sql, sqlJson, unique } from './helpers.js';

let member;
beforeAll(async () => {
  member = await signedInClient(accounts.memberA);
});

const q = (text) => `'${String(text).replaceAll("'", "''")}'`;
const at = (day, hm) => `${day}T${hm}:00Z`;

async function send(signals) {
  for (const s of signals) {
    const { error } = await ingest(member, ids.memberA, s);
    expect(error).toBeNull();
  }
}

async function prepare() {
  const { data, error } = await member.rpc('generar_sugerencias');
  expect(error).toBeNull();
  return data;
}

const suggestionsOf = (day) => sqlJson(`select id, matter_id, group_key, status, suggested_minutes, suggested_description,
    window_title, confidence::float8 as confidence, match_reason,
    to_char(started_at at time zone 'UTC', 'HH24:MI:SS') as started, to_char(ended_at at time zone 'UTC', 'HH24:MI:SS') as ended,
    (select title from signals g where g.id = s.signal_id) as signal_title,
    (select coalesce(json_agg(json_build_object('title', i.title, 'app', i.app_name, 'minutes', i.minutes) order by i.seconds desc, i.title), '[]')
       from suggestion_items i where i.suggestion_id = s.id) as items
  from suggestions s where membership_id = '${ids.memberA}' and work_date = '${day}' order by created_at`);

describe('grouping a day', () => {
  let day;
  let rows;
  const tag = unique('g').slice(-6);
  beforeAll(async () => {
    day = freshDay();
    await send([
      { title: `Contrato_Fusion_Pacifico_v2 ${tag}.docx - Word`, appName: 'Microsoft Word', start: at(day, '08:00'), minutes: 30, workDate: day },
      { title: `RE: Fusion PACIFICO ${tag} — juan@andinas.com.co`, appName: 'Microsoft Outlook', start: at(day, '08:40'), minutes: 10, workDate: day },
      { title: `AND-001 cronograma ${tag}.xlsx - Excel`, appName: 'Microsoft Excel', start: at(day, '09:00'), minutes: 5, workDate: day },
      { title: `Planos TORRE NOGAL ${tag}.pdf`, appName: 'Adobe Acrobat Reader DC', start: at(day, '09:10'), minutes: 20, workDate: day },
      { title: `Noticias ${tag} — Mozilla Firefox`, appName: 'Firefox', start: at(day, '10:00'), minutes: 4, workDate: day },
      { title: `Clima ${tag} — Mozilla Firefox`, appName: 'Firefox', start: at(day, '10:05'), minutes: 3, workDate: day },
      { title: `Notas sueltas ${tag}.docx - Word`, appName: 'Microsoft Word', start: at(day, '10:10'), minutes: 6, workDate: day },
      // Uploaded without the application (older versions): one suggestion per title.
      { title: `Lista de pendientes ${tag}`, start: at(day, '11:00'), minutes: 2, workDate: day },
      { title: `Lista de pendientes ${tag}`, start: at(day, '11:30'), minutes: 2, workDate: day },
      { title: `Acta de reunión ${tag}`, appName: '', start: at(day, '12:00'), minutes: 2, workDate: day },
    ]);
    expect(await prepare()).toMatchObject({ creadas: 6, procesadas: 10, restantes: 0 });
    rows = suggestionsOf(day);
  });

  test('matched signals form one suggestion per matter, unmatched ones one per application or title', () => {
    const shape = rows.map((r) => [r.matter_id, r.group_key.replace(/:.*/, ''), r.items.length]);
    expect(shape).toEqual([
      [ids.matterFusion, 'asunto', 3],
      [ids.matterTorre, 'asunto', 1],
      [null, 'aplicacion', 2],
      [null, 'aplicacion', 1],
      [null, 'titulo', 1],
      [null, 'titulo', 1],
    ]);
    expect(rows[2].items.map((i) => i.app)).toEqual(['Firefox', 'Firefox']);
    expect(sqlJson(`select app_name from signals where title = ${q(`Acta de reunión ${tag}`)}`)).toEqual([{ app_name: null }]);
  });

  test('a suggestion takes its signal, confidence and reason from its title with the most time', () => {
    const fusion = rows[0];
    expect(fusion.suggested_minutes).toBe(45);
    expect([fusion.started, fusion.ended]).toEqual(['08:00:00', '09:05:00']);
    expect(fusion.signal_title).toBe(`Contrato_Fusion_Pacifico_v2 ${tag}.docx - Word`);
    expect(fusion.window_title).toBe(fusion.signal_title);
    // The keyword alone (0.75), not the code of the spreadsheet (0.95) nor the domain of the mail.
    expect(fusion.confidence).toBe(0.75);
    expect(fusion.match_reason.via).toBe('keyword');
    expect(fusion.suggested_description).toBe(
      `Redacción y revisión de «Contrato_Fusion_Pacifico_v2 ${tag}»; Correspondencia sobre «Fusion PACIFICO ${tag}»; Análisis de «AND-001 cronograma ${tag}».`,
    );
    expect(rows[2].suggested_description).toBe(`Consulta de «Noticias ${tag}» y «Clima ${tag}».`);
    expect(rows[4].suggested_minutes).toBe(4);
  });

  test('the inbox reads a suggestion with its items in one query', async () => {
    const { data, error } = await member
      .from('suggestions')
      .select('id, suggested_minutes, signals ( title ), suggestion_items ( title, app_name, minutes, started_at, ended_at )')
      .eq('id', rows[0].id)
      .single();
    expect(error).toBeNull();
    expect(data.suggestion_items.map((i) => [i.minutes, i.app_name]).sort()).toEqual([
      [10, 'Microsoft Outlook'], [30, 'Microsoft Word'], [5, 'Microsoft Excel'],
    ].sort());
  });
});

describe('minutes of a suggestion', () => {
  test('overlapping and repeated signals count once, in the suggestion and in each item', async () => {
    const day = freshDay();
    const a = `Memorial ${unique('u')}.docx - Word`;
    const b = `Anexos ${unique('u')}.docx - Word`;
    const start = (hm, s = 0) => new Date(Date.parse(at(day, hm)) + s * 1000).toISOString();
    await send([
      { title: a, appName: 'Word', start: at(day, '09:00'), minutes: 10, workDate: day },
      { title: a, appName: 'Word', start: at(day, '09:05'), minutes: 15, workDate: day },
      { title: a, appName: 'Word', start: at(day, '09:00'), minutes: 10, workDate: day }, // the same session again
      { title: b, appName: 'Word', start: at(day, '09:15'), minutes: 10, workDate: day }, // inside a's time
      { title: b, appName: 'Word', start: start('10:00', 0), minutes: 0.5, workDate: day },
    ]);
    await prepare();
    const [s] = suggestionsOf(day);
    // 09:00–09:25 and 10:00:00–10:00:30: 25.5 minutes, rounded up.
    expect(s.suggested_minutes).toBe(26);
    expect([s.started, s.ended]).toEqual(['09:00:00', '10:00:30']);
    expect(s.items.map((i) => [i.title, i.minutes])).toEqual([[a, 20], [b, 11]]);
  });
});

describe('a pending suggestion grows; a resolved one never changes', () => {
  test('later signals of its group join it until it is confirmed, then make a new one', async () => {
    const day = freshDay();
    const first = `Torre Nogal licencia ${unique('c')}.docx - Word`;
    const second = `RE: Torre Nogal observaciones ${unique('c')} - Outlook`;
    await send([{ title: first, appName: 'Word', start: at(day, '09:00'), minutes: 10, workDate: day }]);
    expect(await prepare()).toMatchObject({ creadas: 1, procesadas: 1 });
    await send([{ title: second, appName: 'Outlook', start: at(day, '15:00'), minutes: 20, workDate: day }]);
    expect(await prepare()).toMatchObject({ creadas: 0, procesadas: 1 });
    let rows = suggestionsOf(day);
    expect(rows.map((r) => [r.status, r.suggested_minutes, r.items.length, r.started, r.ended])).toEqual([
      ['pending', 30, 2, '09:00:00', '15:20:00'],
    ]);
    expect(rows[0].signal_title).toBe(second);
    expect(rows[0].suggested_description).toMatch(/^Correspondencia sobre «Torre Nogal observaciones .*»; Redacción y revisión de «Torre Nogal licencia .*»\.$/);

    const { error } = await member.rpc('confirm_suggestion', {
      p_suggestion_id: rows[0].id, p_matter_id: ids.matterTorre, p_minutes: 30, p_description: 'x', p_is_billable: true,
    });
    expect(error).toBeNull();
    await send([{ title: first, appName: 'Word', start: at(day, '17:00'), minutes: 5, workDate: day }]);
    expect(await prepare()).toMatchObject({ creadas: 1, procesadas: 1 });
    rows = suggestionsOf(day);
    expect(rows.map((r) => [r.status, r.suggested_minutes, r.items.length])).toEqual([
      ['confirmed', 30, 2],
      ['pending', 5, 1],
    ]);
  });

  test('a pending suggestion made before grouping stays as it was', async () => {
    const day = freshDay();
    const title = `Borrador antiguo ${unique('o')}`;
    await send([{ title, start: at(day, '08:00'), minutes: 3, workDate: day }]);
    // As the engine left it before: one suggestion per title, no group, no items.
    sql(`with g as (update signals set suggested_at = now() where title = ${q(title)} returning id)
      insert into suggestions (membership_id, signal_id, work_date, window_title, suggested_minutes, confidence, suggested_description)
      select '${ids.memberA}', g.id, '${day}', ${q(title)}, 3, 0.10, ${q(title)} from g`);
    await send([{ title, start: at(day, '09:00'), minutes: 4, workDate: day }]);
    await prepare();
    expect(suggestionsOf(day).map((r) => [r.group_key, r.suggested_minutes, r.suggested_description, r.items.length])).toEqual([
      [null, 3, title, 0],
      [`titulo:${title}`, 4, `«${title[0].toUpperCase()}${title.slice(1)}».`, 1],
    ]);
  });
});

describe('the application of a signal', () => {
  test('is optional, blank means unknown, and longer than 200 characters is refused', async () => {
    const day = freshDay();
    const title = unique('Aplicación');
    const r = await ingest(member, ids.memberA, { title, start: at(day, '08:00'), workDate: day, appName: 'x'.repeat(201) });
    expect(r.error.message).toBe('El nombre de la aplicación admite como máximo 200 caracteres.');
    await send([
      { title, start: at(day, '08:00'), workDate: day, appName: '   ' },
      { title, start: at(day, '09:00'), workDate: day, appName: 'y'.repeat(200) },
    ]);
    expect(sqlJson(`select app_name is null as unknown, length(app_name) as n from signals where title = ${q(title)} order by starts_at`))
      .toEqual([{ unknown: true, n: null }, { unknown: false, n: 200 }]);
  });
});

describe('who reads the items', () => {
  test('only the owner of the suggestion', async () => {
    const day = freshDay();
    const title = `Privado ${unique('p')}`;
    await send([{ title, appName: 'Notas', start: at(day, '08:00'), workDate: day }]);
    await prepare();
    const [{ id }] = suggestionsOf(day);
    const read = async (client) => {
      const { data, error } = await client.from('suggestion_items').select('title').eq('suggestion_id', id);
      return error ? 'error' : data.map((i) => i.title);
    };
    expect(await read(member)).toEqual([title]);
    expect(await read(await signedInClient(accounts.adminA))).toEqual([]);
    expect(await read(await signedInClient(accounts.memberB))).toEqual([]);
    expect(await read(anonClient())).toBe('error');
  });
});

// titles (with their applications), the drafted description
const narratives = [
  ['suffixes and extensions', [['Contrato marco.docx - Word', 'Microsoft Word'], ['Sentencia T-123.pdf — Mozilla Firefox', 'Firefox'], ['Presupuesto.xlsx - Excel', null]],
    'Redacción y revisión de «Contrato marco»; Lectura de «Sentencia T-123»; Análisis de «Presupuesto».'],
  ['mail prefixes in any case and the address at the end', [['RE: planos de la torre 6CF2 - obras@nogal.co - Outlook', 'Outlook'], ['fw: Rv: ENC: Avance de obra', null], ['Res: acta <ana@x.co>', null]],
    'Correspondencia sobre «planos de la torre 6CF2», «Avance de obra» y «acta».'],
  ['kinds by application', [['Comité semanal | Microsoft Teams', 'Microsoft Teams'], ['Superintendencia de Sociedades - Google Chrome', 'Google-chrome'], ['Bandeja de entrada', 'Thunderbird'], ['Borrador poder', 'libreoffice-writer']],
    'Reunión: «Comité semanal»; Consulta de «Superintendencia de Sociedades»; Correspondencia sobre «Bandeja de entrada»; Redacción y revisión de «Borrador poder».'],
  ['anything else, starting with a capital', [['notas de la llamada', 'Notas'], ['Radicado 2026-118', null]],
    '«Notas de la llamada» y «Radicado 2026-118».'],
  ['one kind joined under one phrase, phrases in order of time', [['A.docx', null], ['RE: B', null], ['C.docx', null], ['D.docx', null]],
    'Redacción y revisión de «A», «C» y «D»; Correspondencia sobre «B».'],
  ['the same reduced title once, empty ones left out', [['Poder.docx - Word', 'Word'], ['Poder - Word', 'Word'], ['- Word', 'Word'], ['Microsoft Teams', 'Microsoft Teams'], ['RE:', null]],
    'Redacción y revisión de «Poder».'],
  ['nothing left', [['Word', 'Word'], ['', null]], null],
];

describe('the narrative', () => {
  const draft = (items) => sql(`select coalesce(corvantis_private.draft_narrative(
      array[${items.map(([t]) => q(t)).join(', ')}]::text[], array[${items.map(([, a]) => (a === null ? 'null' : q(a))).join(', ')}]::text[]), '(null)')`);

  test.each(narratives)('%s', (_name, items, expected) => {
    expect(draft(items)).toBe(expected ?? '(null)');
  });

  test('at most 300 characters, cut at an item boundary and closed with the count left out', () => {
    const items = Array.from({ length: 40 }, (_, i) => [`Documento número ${i + 1}.docx - Word`, 'Word']);
    const text = draft(items);
    expect(text.length).toBeLessThanOrEqual(300);
    const shown = text.match(/«[^»]+»/g);
    expect(shown[0]).toBe('«Documento número 1»');
    expect(text.endsWith(`«Documento número ${shown.length}» y ${40 - shown.length} más.`)).toBe(true);
    // One more item would not have fitted.
    expect(`${text.slice(0, -`y ${40 - shown.length} más.`.length)}, «Documento número ${shown.length + 1}» y ${39 - shown.length} más.`.length)
      .toBeGreaterThan(300);
    // A single title longer than the limit is shortened.
    const long = draft([[`${'Larguísimo '.repeat(40)}.pdf`, null]]);
    expect(long.length).toBeLessThanOrEqual(300);
    expect(long).toMatch(/^Lectura de «Larguísimo .*…»\.$/);
  });
});

describe('confirming several suggestions as one entry', () => {
  async function pendingOf(day, titles) {
    await send(titles.map(([title, hm, minutes]) => ({ title, appName: unique('App'), start: at(day, hm), minutes, workDate: day })));
    await prepare();
    return suggestionsOf(day).map((r) => r.id);
  }
  const confirm = (idsList, extra = {}) => member.rpc('confirm_suggestions_as_one', {
    p_suggestion_ids: idsList, p_matter_id: ids.matterLaboral, p_minutes: 50, p_description: 'Jornada de trabajo', p_is_billable: false, ...extra,
  });
  const entriesOf = (day) => sqlJson(`select matter_id, duration_minutes, description, is_billable, status,
      to_char(started_at at time zone 'UTC', 'HH24:MI') as s, to_char(ended_at at time zone 'UTC', 'HH24:MI') as e
    from time_entries where membership_id = '${ids.memberA}' and work_date = '${day}'`);

  test('makes one draft entry from the first start to the last end, and confirms every one', async () => {
    const day = freshDay();
    const list = await pendingOf(day, [[unique('Uno'), '09:00', 10], [unique('Dos'), '13:00', 20], [unique('Tres'), '16:00', 5]]);
    expect(list).toHaveLength(3);
    const { data: entryId, error } = await confirm([list[2], list[0], list[2]]);
    expect(error).toBeNull();
    expect(typeof entryId).toBe('string');
    expect(entriesOf(day)).toEqual([{ matter_id: ids.matterLaboral, duration_minutes: 50, description: 'Jornada de trabajo',
      is_billable: false, status: 'draft', s: '09:00', e: '16:05' }]);
    expect(suggestionsOf(day).map((r) => [r.status, r.matter_id])).toEqual([
      ['confirmed', ids.matterLaboral], ['pending', null], ['confirmed', ids.matterLaboral],
    ]);
  });

  test('each refusal changes nothing', async () => {
    const day = freshDay();
    const other = freshDay();
    const [a, b] = await pendingOf(day, [[unique('A'), '09:00', 10], [unique('B'), '10:00', 10]]);
    const [c] = await pendingOf(other, [[unique('C'), '09:00', 10]]);
    const theirs = sql(`insert into suggestions (membership_id, signal_id, work_date, suggested_minutes, confidence)
      select '${ids.adminA}', signal_id, work_date, 5, 0.1 from suggestions where id = '${a}' returning id`).split('\n')[0];
    const [dismissed] = await pendingOf(day, [[unique('D'), '11:00', 10]]).then((l) => l.slice(2));
    expect((await member.rpc('dismiss_suggestion', { p_suggestion_id: dismissed })).error).toBeNull();

    const refusals = [
      [[], {}, 'Elige al menos una sugerencia.'],
      [null, {}, 'Elige al menos una sugerencia.'],
      [[a, c], {}, 'Las sugerencias deben ser del mismo día.'],
      [[a, theirs], {}, 'Alguna sugerencia no existe, no es tuya o ya no está pendiente.'],
      [[a, dismissed], {}, 'Alguna sugerencia no existe, no es tuya o ya no está pendiente.'],
      [[a, '00000000-0000-4000-8000-00000000dead'], {}, 'Alguna sugerencia no existe, no es tuya o ya no está pendiente.'],
      [[a, b], { p_matter_id: null }, 'Elige un asunto.'],
      [[a, b], { p_matter_id: ids.matterClosed }, 'El asunto no existe o no está activo en tu firma.'],
      [[a, b], { p_matter_id: ids.matterBoreal }, 'El asunto no existe o no está activo en tu firma.'],
      [[a, b], { p_minutes: 0 }, 'La duración debe estar entre 1 y 1440 minutos.'],
      [[a, b], { p_minutes: 1441 }, 'La duración debe estar entre 1 y 1440 minutos.'],
    ];
    const got = [];
    for (const [list, extra] of refusals) got.push((await confirm(list, extra)).error?.message ?? 'accepted');
    expect(got).toEqual(refusals.map((r) => r[2]));
    expect(entriesOf(day)).toEqual([]);
    expect(sqlJson(`select status from suggestions where id in ('${a}', '${b}', '${c}', '${theirs}') order by status`).map((r) => r.status))
      .toEqual(['pending', 'pending', 'pending', 'pending']);
    // Nobody else may confirm the caller's suggestions.
    const other2 = await signedInClient(accounts.memberB);
    expect((await other2.rpc('confirm_suggestions_as_one', { p_suggestion_ids: [a], p_matter_id: ids.matterBoreal, p_minutes: 5, p_description: '', p_is_billable: true })).error.message)
      .toBe('Alguna sugerencia no existe, no es tuya o ya no está pendiente.');
  });
});

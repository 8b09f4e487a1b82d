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
      const rows = sqlJson(`select matter_id, confidence::float8 as confidence, match_reason from suggestions
        where window_title = '${titles[i].replaceAll("'", "''")}' and work_date = '${day}'`);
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

// The day on a timeline: blocks from the local store and the day's entries, what they fill in,
// the keyboard, the text alternative, and drawing a day of thousands of sessions.
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  $,
  OWNER,
  createBackend,
  createBridge,
  isHidden,
  loadPage,
  sessionOf,
  settle,
} from '../test-fixture.js';
import { STRIP_WIDTH, layoutLane, timelineRange } from './timeline.js';

vi.mock('../shared/backend.js', async () => (await import('../test-fixture.js')).backendModule());

afterEach(() => {
  vi.useRealTimers();
});

const DAY = '2026-03-02';
const local = (hh, mm = 0) => new Date(2026, 2, 2, hh, mm).toISOString();
const MATTERS = [
  {
    id: 'm-1',
    code: '2026-001',
    name: 'Fusión Aurora',
    clients: { legal_name: 'Aurora S.A.S.', short_name: 'Aurora' },
  },
];

function session(id, app, title, from, to) {
  return {
    id,
    owner_id: OWNER,
    app_name: app,
    window_title: title,
    started_at: from,
    ended_at: to,
    work_date: DAY,
    synced: false,
  };
}
const SESSIONS = [
  session('s-2', 'Excel', 'Honorarios.xlsx', local(11), local(11, 30)),
  session('s-1', 'Word', 'Contrato.docx', local(9), local(9, 45)),
];
const AWAY = [
  { id: 'p-1', owner_id: OWNER, started_at: local(10), ended_at: local(10, 42), work_date: DAY },
];
const ENTRIES = [
  {
    id: 'e-1',
    matter_id: 'm-1',
    duration_minutes: 45,
    billed_minutes: 48,
    description: 'Contrato',
    is_billable: true,
    status: 'draft',
    started_at: local(9),
    ended_at: local(9, 45),
    matters: MATTERS[0],
  },
  {
    id: 'e-2',
    matter_id: 'm-1',
    duration_minutes: 30,
    billed_minutes: 30,
    description: 'Llamada',
    is_billable: true,
    status: 'draft',
    started_at: null,
    ended_at: null,
    matters: MATTERS[0],
  },
];

async function tiempoTab({ sessions = SESSIONS, away = AWAY, entries = ENTRIES } = {}) {
  vi.useFakeTimers({
    now: new Date(2026, 2, 2, 18, 0),
    toFake: ['Date', 'setInterval', 'clearInterval'],
  });
  const bridge = createBridge({
    get_focus_sessions_between: () => sessions,
    get_away_periods: () => away,
  });
  let user = null;
  const backend = createBackend({
    getCurrentUser: () => ({ data: user, error: null }),
    fetchActiveMatters: { data: MATTERS, error: null },
    fetchDayEntries: () => ({ data: entries, error: null }),
  });
  const page = await loadPage({ bridge, backend, screens: true });
  page.shell.startPage();
  await settle();
  user = { id: 'user-a', email: 'a@rivas.co' };
  backend.notify(sessionOf(user));
  await settle(10);
  return page;
}

const blocks = (lane) => [
  ...$('tiempo-linea-dibujo').querySelectorAll(`[data-lane="${lane}"] .timeline-block`),
];
const labels = (lane) => blocks(lane).map((b) => b.getAttribute('aria-label'));
const clock = (iso) =>
  new Date(iso).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });

describe('the timeline', () => {
  it('draws the sessions and away time, the timed entries, a legend and the untimed total', async () => {
    const { bridge } = await tiempoTab();
    expect(bridge.callsOf('get_focus_sessions_between')).toContainEqual({
      fromDate: DAY,
      toDate: DAY,
    });
    expect(isHidden('tiempo-linea')).toBe(false);
    expect(labels('Actividad')).toEqual([
      `Word: Contrato.docx, ${clock(local(9))}\u2013${clock(local(9, 45))}`,
      `Fuera, ${clock(local(10))}\u2013${clock(local(10, 42))}`,
      `Excel: Honorarios.xlsx, ${clock(local(11))}\u2013${clock(local(11, 30))}`,
    ]);
    expect(blocks('Actividad')[1].querySelector('rect').getAttribute('fill')).toBe(
      'url(#tiempo-linea-rayado)',
    );
    expect(labels('Registros')).toEqual([
      `2026-001 \u00b7 Aurora, 45m, ${clock(local(9))}\u2013${clock(local(9, 45))}`,
    ]);
    expect([...$('tiempo-linea-leyenda').children].map((li) => li.textContent)).toEqual([
      'Excel',
      'Word',
      'Fuera',
    ]);
    expect($('tiempo-linea-sin-hora').textContent).toBe('Sin hora: 30m');
    // The text alternative lists every block with its times.
    expect([...$('tiempo-linea-texto').children].map((li) => li.textContent)).toHaveLength(4);
    expect($('tiempo-linea-texto').children[1].textContent).toBe(
      `Actividad: Fuera, ${clock(local(10))}\u2013${clock(local(10, 42))}`,
    );
  });

  it('a session block fills the form by click, an away block by Enter; the entry carries the span', async () => {
    const { backend } = await tiempoTab();
    document.querySelector('[data-tab="tiempo"]').click();
    await settle();
    blocks('Actividad')[0].dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect([$('tiempo-duracion').value, $('tiempo-descripcion').value]).toEqual([
      '45',
      'Contrato.docx',
    ]);
    expect(document.activeElement).toBe($('tiempo-asunto'));

    const away = blocks('Actividad')[1];
    expect(away.getAttribute('tabindex')).toBe('0');
    away.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect([$('tiempo-duracion').value, $('tiempo-descripcion').value]).toEqual(['42', '']);

    $('tiempo-asunto').value = 'm-1';
    $('tiempo-asunto').dispatchEvent(new Event('change'));
    $('tiempo-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await settle();
    const [args] = backend.callsOf('saveTimeEntry').at(-1);
    expect([args.p_duration_minutes, args.p_started_at, args.p_ended_at]).toEqual([
      42,
      local(10),
      local(10, 42),
    ]);

    // The next entry, made by hand, carries no span.
    $('tiempo-asunto').value = 'm-1';
    $('tiempo-duracion').value = '15';
    $('tiempo-duracion').dispatchEvent(new Event('input'));
    $('tiempo-form').dispatchEvent(new Event('submit', { cancelable: true }));
    await settle();
    expect(backend.callsOf('saveTimeEntry').at(-1)[0].p_started_at).toBeNull();
  });

  it('redraws on the 5-second refresh only when something changed', async () => {
    let sessions = SESSIONS;
    vi.useFakeTimers({
      now: new Date(2026, 2, 2, 18, 0),
      toFake: ['Date', 'setInterval', 'clearInterval'],
    });
    const page = await tiempoTab({ sessions: SESSIONS });
    page.bridge.handlers.get_focus_sessions_between = () => sessions;
    document.querySelector('[data-tab="tiempo"]').click();
    await settle();
    const before = $('tiempo-linea-dibujo').firstChild;
    vi.advanceTimersByTime(5000);
    await settle();
    expect($('tiempo-linea-dibujo').firstChild).toBe(before);
    sessions = [session('s-3', 'Word', 'Poder.docx', local(12), local(12, 10)), ...SESSIONS];
    vi.advanceTimersByTime(5000);
    await settle();
    expect($('tiempo-linea-dibujo').firstChild).not.toBe(before);
    expect(blocks('Actividad')).toHaveLength(4);
  });

  it('nothing of one account is left for the next', async () => {
    await tiempoTab();
    $('logout-button').click();
    await settle();
    expect(isHidden('tiempo-linea')).toBe(true);
    expect($('tiempo-linea-dibujo').children).toHaveLength(0);
    expect($('tiempo-linea-texto').children).toHaveLength(0);
  });
});

describe('timeline layout', () => {
  it('spans at least 08:00–18:00 and widens to whole hours around the day', () => {
    const at = (h, m = 0) => new Date(2026, 2, 2, h, m).getTime();
    expect(timelineRange(DAY, [])).toEqual({ start: at(8), end: at(18) });
    expect(timelineRange(DAY, [{ start: at(6, 40), end: at(19, 5) }])).toEqual({
      start: at(6),
      end: at(20),
    });
  });

  it('merges blocks narrower than a pixel, so thousands of sessions draw as few blocks', () => {
    const range = { start: 0, end: 10 * 3600000 };
    const tiny = Array.from({ length: 5000 }, (_, i) => ({
      kind: 'session',
      start: i * 3000,
      end: i * 3000 + 2000,
      text: `s${i}`,
    }));
    const wide = { kind: 'session', start: 36000000 - 3600000, end: 36000000, text: 'largo' };
    const laid = layoutLane([...tiny, wide], range, STRIP_WIDTH);
    expect(laid.length).toBeLessThan(STRIP_WIDTH);
    expect(laid.at(-1)).toMatchObject({ text: 'largo', width: STRIP_WIDTH / 10 });
    const merged = laid.filter((b) => b.kind === 'merged');
    expect(merged.reduce((n, b) => n + b.items.length, 0) + laid.length - merged.length - 1).toBe(
      5000,
    );
  });
});

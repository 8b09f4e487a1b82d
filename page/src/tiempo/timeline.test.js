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
    expect(away.getAttribute('tabindex')).toBe('-1'); // focusable; the strip has one tab stop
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

  it('a picked span shows in the form until the duration changes or it is removed', async () => {
    const { backend } = await tiempoTab();
    document.querySelector('[data-tab="tiempo"]').click();
    await settle();
    const save = async (minutes, description) => {
      $('tiempo-asunto').value = 'm-1';
      $('tiempo-asunto').dispatchEvent(new Event('change'));
      if (minutes !== undefined) {
        $('tiempo-duracion').value = minutes;
        $('tiempo-duracion').dispatchEvent(new Event('input'));
      }
      if (description !== undefined) {
        $('tiempo-descripcion').value = description;
        $('tiempo-descripcion').dispatchEvent(new Event('input'));
      }
      $('tiempo-form').dispatchEvent(new Event('submit', { cancelable: true }));
      await settle();
      const [args] = backend.callsOf('saveTimeEntry').at(-1);
      return [args.p_duration_minutes, args.p_started_at, args.p_ended_at];
    };
    const away = () =>
      blocks('Actividad')[1].dispatchEvent(new MouseEvent('click', { bubbles: true }));

    // A refined description keeps the block's span, which the form shows.
    away();
    expect(isHidden('tiempo-franja')).toBe(false);
    expect($('tiempo-franja').textContent).toContain(
      `${clock(local(10))}\u2013${clock(local(10, 42))}`,
    );
    expect(await save(undefined, 'Reunión con el cliente')).toEqual([42, local(10), local(10, 42)]);
    expect(isHidden('tiempo-franja')).toBe(true);

    // Another duration typed over the block's is an entry by hand.
    away();
    expect(await save('15')).toEqual([15, null, null]);

    // "Quitar" drops the span and keeps what was typed.
    away();
    $('tiempo-franja-quitar').click();
    expect(isHidden('tiempo-franja')).toBe(true);
    expect($('tiempo-duracion').value).toBe('42');
    expect(await save()).toEqual([42, null, null]);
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

describe('the timeline by pointer and keyboard', () => {
  const WIDTH = 90 + STRIP_WIDTH; // the lane labels, then the strip
  // The strip of the default day runs 08:00–18:00: 96 px an hour.
  const xAt = (h, m = 0) => 90 + (h - 8 + m / 60) * 96;

  async function strip() {
    const page = await tiempoTab();
    document.querySelector('[data-tab="tiempo"]').click();
    await settle();
    const root = $('tiempo-linea-dibujo').firstChild;
    root.getBoundingClientRect = () => ({ left: 0, top: 0, width: WIDTH, height: 70 });
    const pointer = (type, [h, m = 0], extra = {}) =>
      root.dispatchEvent(
        new PointerEvent(type, {
          bubbles: true,
          clientX: xAt(h, m),
          pointerId: 1,
          isPrimary: true,
          button: 0,
          ...extra,
        }),
      );
    return { page, root, pointer };
  }

  it('a drag holds the pointer, and a cancelled, lost or secondary drag picks nothing', async () => {
    const { root, pointer } = await strip();
    const selection = root.querySelector('.timeline-selection');

    pointer('pointerdown', [12]);
    expect(root.hasPointerCapture(1)).toBe(true);
    pointer('pointermove', [13]);
    expect(selection.getAttribute('visibility')).toBe('visible');
    pointer('pointercancel', [13]);
    expect(selection.getAttribute('visibility')).toBe('hidden');
    pointer('pointerup', [14]);

    pointer('pointerdown', [12]);
    root.dispatchEvent(new PointerEvent('lostpointercapture', { pointerId: 1 }));
    pointer('pointerup', [15]);

    pointer('pointerdown', [12], { button: 2 });
    pointer('pointerup', [16]);
    expect($('tiempo-duracion').value).toBe('');

    pointer('pointerdown', [12]);
    pointer('pointermove', [13, 30]);
    pointer('pointerup', [13, 30]);
    expect($('tiempo-duracion').value).toBe('90');
    expect(root.hasPointerCapture(1)).toBe(false);
  });

  it('reaches every block through one tab stop; arrows move along a lane and across lanes', async () => {
    const { page } = await strip();
    const all = [...$('tiempo-linea-dibujo').querySelectorAll('.timeline-block')];
    expect(all.map((b) => b.getAttribute('tabindex'))).toEqual(['0', '-1', '-1', '-1']);
    const key = (name) =>
      document.activeElement.dispatchEvent(
        new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }),
      );
    blocks('Actividad')[0].focus();
    key('ArrowRight');
    expect(document.activeElement).toBe(blocks('Actividad')[1]);
    expect(blocks('Actividad').map((b) => b.getAttribute('tabindex'))).toEqual(['-1', '0', '-1']);
    key('End');
    expect(document.activeElement).toBe(blocks('Actividad')[2]);
    key('ArrowDown');
    expect(document.activeElement).toBe(blocks('Registros')[0]);
    expect(document.activeElement.getAttribute('aria-label')).toMatch(/^2026-001 · Aurora, 45m/);
    key('ArrowUp');
    expect(document.activeElement).toBe(blocks('Actividad')[0]); // the nearest in time

    // A redraw keeps the focus on the same block.
    const later = session('s-3', 'Word', 'Poder.docx', local(12), local(12, 10));
    page.bridge.handlers.get_focus_sessions_between = () => [later, ...SESSIONS];
    vi.advanceTimersByTime(5000);
    await settle();
    expect(blocks('Actividad')).toHaveLength(4);
    expect(document.activeElement).toBe(blocks('Actividad')[0]);
    expect(document.activeElement.getAttribute('tabindex')).toBe('0');
  });
});

describe('the timeline in other time zones', () => {
  const machineZone = process.env.TZ;
  afterEach(() => {
    if (machineZone === undefined) delete process.env.TZ;
    else process.env.TZ = machineZone;
  });

  it.each(['Asia/Kolkata', 'Asia/Kathmandu', 'America/Bogota'])(
    'labels whole local hours in %s',
    async (zone) => {
      process.env.TZ = zone;
      const at = (h, m = 0) => new Date(2026, 2, 2, h, m).getTime();
      expect(timelineRange(DAY, [{ start: at(6, 40), end: at(19, 5) }])).toEqual({
        start: at(6),
        end: at(20),
      });
      await tiempoTab({ sessions: [], away: [], entries: [] });
      const hours = [...document.querySelectorAll('.timeline-hour-label')].map(
        (l) => l.textContent,
      );
      expect(hours).toEqual(['08', '09', '10', '11', '12', '13', '14', '15', '16', '17', '18']);
    },
  );

  it('covers the whole work date far east (Australia/Sydney)', async () => {
    process.env.TZ = 'Australia/Sydney';
    // 13:00–15:30 of the next local day is still the work date at UTC−05:00.
    const from = new Date(2026, 2, 3, 13).toISOString();
    const to = new Date(2026, 2, 3, 15, 30).toISOString();
    await tiempoTab({
      sessions: [session('s-9', 'Word', 'Escritura.docx', from, to)],
      away: [],
      entries: [],
    });
    const text = `Word: Escritura.docx, ${clock(from)}\u2013${clock(to)}`;
    expect(labels('Actividad')).toEqual([text]);
    expect($('tiempo-linea-texto').textContent).toBe(`Actividad: ${text}`);
  });
});

describe('timeline layout of crowded days', () => {
  it('merges per pixel column with the dominant application colour', () => {
    const range = { start: 0, end: 10 * 3600000 }; // 37.5 s a pixel
    // 2,000 sessions over 461 minutes: 10 s of Word, then 2 s of Excel, turn about.
    const many = Array.from({ length: 2000 }, (_, i) => {
      const start = Math.round(i * 13830);
      const word = i % 2 === 0;
      return {
        kind: 'session',
        start,
        end: start + (word ? 10000 : 2000),
        text: `s${i}`,
        color: word ? '#word' : '#excel',
      };
    });
    const laid = layoutLane(many, range, STRIP_WIDTH);
    expect(Math.max(...laid.map((b) => b.width))).toBeLessThanOrEqual(2);
    const merged = laid.filter((b) => b.kind === 'merged');
    expect(merged.length).toBeGreaterThan(700);
    expect(new Set(merged.map((b) => b.color))).toEqual(new Set(['#word']));
    expect(laid.reduce((n, b) => n + (b.items?.length ?? 1), 0)).toBe(2000);
  });
});

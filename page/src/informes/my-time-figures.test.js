import { describe, expect, it } from 'vitest';
import {
  dayFigures,
  figuresText,
  matterFigures,
  periodTotals,
  shareText,
  unrecordedText,
} from './my-time-figures.js';

const AND = { code: 'AND-001', name: 'Fusión Andinas' };
const TOR = { code: 'TOR-002', name: 'Arbitraje Torres' };

const entry = (work_date, minutes, billable, billed, matters = AND, matter_id = 'm-and') => ({
  work_date,
  matter_id,
  duration_minutes: minutes,
  is_billable: billable,
  billed_minutes: billed,
  matters,
});

const session = (work_date, from, to) => ({
  work_date,
  started_at: `${work_date}T${from}:00Z`,
  ended_at: `${work_date}T${to}:00Z`,
});

const DAYS = ['2026-03-02', '2026-03-03', '2026-03-04'];
const ENTRIES = [
  entry('2026-03-02', 90, true, 90),
  entry('2026-03-02', 20, false, 0, TOR, 'm-tor'),
  entry('2026-03-03', 45, true, 48, TOR, 'm-tor'),
  entry('2026-03-09', 600, true, 600), // outside the period
];
const SESSIONS = [
  // 2 March: 2 h 29 min 40 s captured in three sessions: 150 minutes.
  session('2026-03-02', '14:00', '15:00'),
  session('2026-03-02', '15:00', '16:00'),
  { work_date: '2026-03-02', started_at: '2026-03-02T16:00:00Z', ended_at: '2026-03-02T16:29:40Z' },
  // 3 March: less captured than recorded (a call recorded by hand).
  session('2026-03-03', '09:00', '09:30'),
  // 4 March: captured, nothing recorded.
  session('2026-03-04', '10:00', '11:15'),
  // Malformed or reversed sessions count nothing.
  { work_date: '2026-03-04', started_at: 'x', ended_at: '2026-03-04T12:00:00Z' },
  session('2026-03-04', '13:00', '12:00'),
];

describe('Mi tiempo figures', () => {
  it('puts captured beside recorded time, day by day', () => {
    expect(dayFigures(DAYS, ENTRIES, SESSIONS)).toEqual([
      {
        day: '2026-03-02',
        billable: 90,
        nonBillable: 20,
        recorded: 110,
        billed: 90,
        captured: 150,
        unrecorded: 40,
      },
      {
        day: '2026-03-03',
        billable: 45,
        nonBillable: 0,
        recorded: 45,
        billed: 48,
        captured: 30,
        unrecorded: 0,
      },
      {
        day: '2026-03-04',
        billable: 0,
        nonBillable: 0,
        recorded: 0,
        billed: 0,
        captured: 75,
        unrecorded: 75,
      },
    ]);
  });

  it('sums the period and names the first day with unrecorded time', () => {
    const totals = periodTotals(dayFigures(DAYS, ENTRIES, SESSIONS));
    expect(totals).toEqual({
      captured: 255,
      recorded: 155,
      billable: 135,
      billed: 138,
      // What a day recorded beyond its capture does not hide another day's unrecorded time.
      unrecorded: 115,
      firstUnrecordedDay: '2026-03-02',
    });
    expect(figuresText(totals)).toBe(
      'Capturado 4,25 h · Registrado 2,58 h · Facturable 2,25 h · A facturar 2,3 h',
    );
    expect(unrecordedText(totals.unrecorded)).toBe('Sin registrar: 1,92 h');
    const none = periodTotals(dayFigures(DAYS, ENTRIES, []));
    expect(none.unrecorded).toBe(0);
    expect(none.firstUnrecordedDay).toBeNull();
  });

  it('lists matters by hours with billed hours and their share', () => {
    const rows = matterFigures([
      entry('2026-03-02', 30, true, 30, TOR, 'm-tor'),
      entry('2026-03-02', 60, true, 60),
      entry('2026-03-03', 30, false, 0, TOR, 'm-tor'),
      entry('2026-03-03', 60, true, 66),
      entry('2026-03-04', 60, true, 60, { code: 'BOS-1', name: 'Bosque' }, 'm-bos'),
    ]);
    expect(rows).toEqual([
      {
        matterId: 'm-and',
        code: 'AND-001',
        name: 'Fusión Andinas',
        minutes: 120,
        billed: 126,
        share: 0.5,
      },
      // Equal hours: by code.
      { matterId: 'm-bos', code: 'BOS-1', name: 'Bosque', minutes: 60, billed: 60, share: 0.25 },
      {
        matterId: 'm-tor',
        code: 'TOR-002',
        name: 'Arbitraje Torres',
        minutes: 60,
        billed: 30,
        share: 0.25,
      },
    ]);
    expect(rows.map((row) => shareText(row.share))).toEqual([
      '50\u00a0%',
      '25\u00a0%',
      '25\u00a0%',
    ]);
    expect(matterFigures([])).toEqual([]);
  });
});

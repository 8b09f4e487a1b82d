import { describe, expect, it } from 'vitest';
import {
  findOverlaps,
  formatDuration,
  parseDuration,
  shiftDay,
  sumDurations,
  todayKey,
} from './durations.js';

describe('parseDuration', () => {
  it.each([
    ['1:30', 90, '1h 30m'],
    ['01:30', 90, '1h 30m'],
    ['1:5', 65, '1h 5m'],
    ['9:59', 599, '9h 59m'],
    ['24:00', 1440, '24h'],
    ['24:01', null],
    ['0:00', null],
    ['1:60', null],
    ['123:00', null],
    ['90', 90, '1h 30m'],
    ['1,5', 2, '2m'],
    ['1.5', 2, '2m'],
    ['0.5', 1, '1m'],
    ['0.4', null],
    ['1,30', 1, '1m'],
    ['1.30h', 78, '1h 18m'],
    ['1,5 h', 90, '1h 30m'],
    ['1.5h', 90, '1h 30m'],
    ['1h30m', 90, '1h 30m'],
    ['0.25h', 15, '15m'],
    ['1.1h', 66, '1h 6m'],
    ['1h90m', 150, '2h 30m'],
    ['45m', 45, '45m'],
    ['1 hora 30 minutos', 90, '1h 30m'],
    ['2 HRS 15 MINS', 135, '2h 15m'],
    ['3 horas', 180, '3h'],
    ['90mins', 90, '1h 30m'],
    ['1h30', null],
    ['1.5m', null],
    ['0.01h', 1, '1m'],
    ['0.008h', null],
    // exactly half a minute rounds up, with no binary floating-point drift
    ['0.025h', 2, '2m'],
    ['1440', 1440, '24h'],
    ['1441', null],
    ['1 : 30', 90, '1h 30m'],
    ['  45\t', 45, '45m'],
    ['', null],
    ['   ', null],
    ['-30', null],
    ['+30', null],
    ['.5h', null],
    ['1.', null],
    ['h', null],
    ['m', null],
    ['1:30h', null],
    ['abc', null],
    ['\u0661\u0662', null], // non-ASCII digits
    ['99999999999999999999999999', null],
    ['00000000000000000000000000030', 30, '30m'],
  ])('%j gives %j', (typed, minutes, shown) => {
    expect(parseDuration(typed)).toBe(minutes);
    if (minutes !== null) expect(formatDuration(minutes)).toBe(shown);
  });

  it('treats absent input as no duration', () => {
    expect(parseDuration(undefined)).toBeNull();
    expect(parseDuration(null)).toBeNull();
  });
});

describe('formatDuration', () => {
  it.each([
    [0, '0m'],
    [-5, '0m'],
    [45, '45m'],
    [60, '1h'],
    [90, '1h 30m'],
    [125, '2h 5m'],
    [1440, '24h'],
    [1500, '25h'],
  ])('%i minutes read %s', (minutes, text) => {
    expect(formatDuration(minutes)).toBe(text);
  });
});

describe('day keys', () => {
  it.each([
    ['2026-03-01', -1, '2026-02-28'],
    ['2026-02-28', 1, '2026-03-01'],
    ['2024-02-28', 1, '2024-02-29'],
    ['2024-02-29', 1, '2024-03-01'],
    ['2024-03-01', -1, '2024-02-29'],
    ['1900-02-28', 1, '1900-03-01'],
    ['2000-02-28', 1, '2000-02-29'],
    ['2026-04-30', 1, '2026-05-01'],
    ['2026-05-01', -1, '2026-04-30'],
    ['2025-12-31', 1, '2026-01-01'],
    ['2026-01-01', -1, '2025-12-31'],
    ['2026-07-13', 0, '2026-07-13'],
    ['0099-12-31', 1, '0100-01-01'],
  ])('%s shifted by %i is %s', (key, days, expected) => {
    expect(shiftDay(key, days)).toBe(expected);
  });

  it('refuses a malformed key', () => {
    expect(() => shiftDay('2026-3-1', 1)).toThrow();
  });

  it('writes today from the local date with zero padding', () => {
    expect(todayKey(new Date(2026, 0, 5, 23, 59))).toBe('2026-01-05');
    expect(todayKey()).toMatch(/^\d{4}-\d{2}-\d{2}$/);
  });
});

describe('findOverlaps', () => {
  const at = (hhmm) => `2026-07-13T${hhmm}:00-05:00`;

  it('marks overlapping spans but not spans that only touch', () => {
    const entries = [
      { id: 'C', startedAt: at('10:00'), endedAt: at('11:00') },
      { id: 'A', startedAt: at('09:00'), endedAt: at('10:00') },
      { id: 'B', startedAt: at('09:30'), endedAt: at('09:45') },
    ];
    expect([...findOverlaps(entries)].sort()).toEqual(['A', 'B']);
  });

  it('finds an overlap past a short entry nested in a long one', () => {
    const entries = [
      { id: 'long', startedAt: at('08:00'), endedAt: at('12:00') },
      { id: 'short', startedAt: at('08:10'), endedAt: at('08:20') },
      { id: 'late', startedAt: at('11:00'), endedAt: at('13:00') },
    ];
    expect(findOverlaps(entries)).toEqual(new Set(['long', 'short', 'late']));
  });

  it('never marks entries missing a start or an end', () => {
    const entries = [
      { id: 'A', startedAt: at('09:00'), endedAt: at('10:00') },
      { id: 'open', startedAt: at('09:15'), endedAt: null },
      { id: 'manual', startedAt: null, endedAt: null },
    ];
    expect(findOverlaps(entries).size).toBe(0);
  });

  it('compares instants, not texts with different offsets', () => {
    const entries = [
      { id: 'A', startedAt: '2026-07-13T14:00:00Z', endedAt: '2026-07-13T15:00:00Z' },
      { id: 'B', startedAt: at('09:30'), endedAt: at('09:40') },
    ];
    expect(findOverlaps(entries)).toEqual(new Set(['A', 'B']));
  });
});

describe('sumDurations', () => {
  it('splits billable and non-billable minutes', () => {
    expect(
      sumDurations([
        { durationMinutes: 90, isBillable: true },
        { durationMinutes: 45, isBillable: false },
        { durationMinutes: 1440, isBillable: true },
      ]),
    ).toEqual({ totalMinutos: 1575, facturablesMinutos: 1530, noFacturablesMinutos: 45 });
  });

  it('gives zeros for an empty day', () => {
    expect(sumDurations([])).toEqual({
      totalMinutos: 0,
      facturablesMinutos: 0,
      noFacturablesMinutos: 0,
    });
  });
});

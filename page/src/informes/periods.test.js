import { afterEach, describe, expect, it, vi } from 'vitest';
import { daysBetween, daysOf, periodRange } from './periods.js';

const machineZone = process.env.TZ;

afterEach(() => {
  vi.useRealTimers();
  if (machineZone === undefined) delete process.env.TZ;
  else process.env.TZ = machineZone;
});

describe('report periods', () => {
  it.each([
    // today, period, from, to
    ['2026-03-04', 'semana', '2026-03-02', '2026-03-08'], // a Wednesday
    ['2026-03-02', 'semana', '2026-03-02', '2026-03-08'], // Monday starts its own week
    ['2026-03-08', 'semana', '2026-03-02', '2026-03-08'], // Sunday ends it
    ['2026-03-01', 'semana', '2026-02-23', '2026-03-01'], // a week across a month end
    ['2026-01-01', 'semana-anterior', '2025-12-22', '2025-12-28'], // across a year end
    ['2026-03-02', 'semana-anterior', '2026-02-23', '2026-03-01'],
    ['2026-02-14', 'mes', '2026-02-01', '2026-02-28'],
    ['2028-02-29', 'mes', '2028-02-01', '2028-02-29'], // leap year
    ['2026-01-31', 'mes', '2026-01-01', '2026-01-31'],
    ['2026-03-31', 'mes-anterior', '2026-02-01', '2026-02-28'],
    ['2026-01-15', 'mes-anterior', '2025-12-01', '2025-12-31'],
    ['2026-05-01', 'mes-anterior', '2026-04-01', '2026-04-30'],
  ])('on %s, %s runs from %s to %s', (today, period, from, to) => {
    expect(periodRange(period, today)).toEqual({ from, to });
  });

  it('takes today from the local date, not the UTC one', () => {
    process.env.TZ = 'America/Bogota';
    vi.useFakeTimers({ toFake: ['Date'] });
    // Monday 2 March 03:00 UTC is still Sunday 1 March in Bogotá.
    vi.setSystemTime(new Date('2026-03-02T03:00:00Z'));
    expect(periodRange('semana')).toEqual({ from: '2026-02-23', to: '2026-03-01' });
    // 1 April 02:00 UTC is still 31 March.
    vi.setSystemTime(new Date('2026-04-01T02:00:00Z'));
    expect(periodRange('mes')).toEqual({ from: '2026-03-01', to: '2026-03-31' });
  });

  it('lists every day of a period, through a change of clocks', () => {
    process.env.TZ = 'Europe/Madrid';
    const days = daysOf({ from: '2026-03-23', to: '2026-04-05' });
    expect(days).toHaveLength(14);
    expect(days.slice(5, 9)).toEqual(['2026-03-28', '2026-03-29', '2026-03-30', '2026-03-31']);
    expect(daysBetween('2026-03-28', '2026-03-30')).toBe(2);
  });

  it('refuses a period it does not know', () => {
    expect(() => periodRange('trimestre', '2026-03-04')).toThrow('Periodo no válido');
  });
});

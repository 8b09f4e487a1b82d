import { describe, expect, it } from 'vitest';
import { billedMinutes, billedTotalText, formatHours, matterIncrement } from './billing.js';

describe('billing increments', () => {
  it.each([
    [7, 1, true, 7],
    [1, 6, true, 6],
    [6, 6, true, 6],
    [7, 6, true, 12],
    [16, 15, true, 30],
    [61, 60, true, 120],
    [45, 6, false, 0],
    [0, 6, true, 0],
    [7, 0, true, 12], // an invalid step falls back to the usual 6 minutes
  ])('%i min at a step of %i (billable %s) bills %i', (minutes, step, billable, expected) => {
    expect(billedMinutes(minutes, step, billable)).toBe(expected);
  });

  it.each([
    [{ billing_increment_minutes: 15, firms: { billing_increment_minutes: 10 } }, 15],
    [{ billing_increment_minutes: null, firms: { billing_increment_minutes: 10 } }, 10],
    [{ billing_increment_minutes: null, firms: null }, 6],
    [undefined, 6],
  ])("a matter's step is its own, else its firm's (%o)", (matter, step) => {
    expect(matterIncrement(matter)).toBe(step);
  });

  it('writes decimal hours with a comma', () => {
    expect([90, 6, 60, 15, 10, 0].map(formatHours)).toEqual([
      '1,5',
      '0,1',
      '1',
      '0,25',
      '0,17',
      '0',
    ]);
    expect(billedTotalText(1530)).toBe('A facturar: 25,5 h');
  });
});

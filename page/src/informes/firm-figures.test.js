import { describe, expect, it } from 'vitest';
import { csvHours, csvNumber, csvText } from './csv.js';
import {
  amountCents,
  draftAgeText,
  formatAmount,
  matterFigures,
  memberFigures,
} from './firm-figures.js';

const row = (overrides) => ({
  membership_id: 'mem-marela',
  member_name: 'Marela Quintosa',
  matter_id: 'm-and',
  matter_code: 'AND-001',
  matter_name: 'Fusión Andinas',
  client_id: 'c-and',
  client_name: 'Andinas S.A.S.',
  currency: 'COP',
  minutes_draft: 0,
  minutes_submitted: 0,
  minutes_returned: 0,
  minutes_approved: 0,
  minutes_invoiced: 0,
  billed_minutes: 0,
  amount_at_rates: null,
  oldest_draft_date: null,
  ...overrides,
});

const ROWS = [
  row({
    minutes_draft: 60,
    minutes_submitted: 30,
    billed_minutes: 90,
    amount_at_rates: '375000.00',
    oldest_draft_date: '2026-03-02',
  }),
  row({
    matter_id: 'm-tor',
    matter_code: 'TOR-002',
    matter_name: 'Arbitraje Torres',
    client_id: 'c-tor',
    client_name: 'Torres Ltda.',
    currency: 'USD',
    minutes_approved: 45,
    billed_minutes: 48,
    amount_at_rates: 200.5,
    oldest_draft_date: null,
  }),
  row({
    membership_id: 'mem-tomas',
    member_name: 'Tomás Vélez',
    minutes_returned: 20,
    minutes_invoiced: 300,
    billed_minutes: 324,
    amount_at_rates: '1350000.10',
    oldest_draft_date: null,
  }),
  row({
    membership_id: 'mem-ines',
    member_name: 'Inés Roa',
    matter_id: 'm-bos',
    matter_code: 'BOS-1',
    matter_name: 'Bosque',
    client_id: 'c-and',
    minutes_draft: 15,
    billed_minutes: 18,
    oldest_draft_date: '2026-03-05',
  }),
];

describe('firm report figures', () => {
  it('sums each member by status, most time first, and flags drafts older than 3 days', () => {
    const members = memberFigures(ROWS, '2026-03-06');
    expect(
      members.map((m) => [
        m.name,
        m.recorded,
        m.draft,
        m.returned,
        m.submitted,
        m.approved,
        m.invoiced,
      ]),
    ).toEqual([
      ['Tomás Vélez', 320, 0, 20, 0, 0, 300],
      ['Marela Quintosa', 135, 60, 0, 30, 45, 0],
      ['Inés Roa', 15, 15, 0, 0, 0, 0],
    ]);
    expect(members.map((m) => [draftAgeText(m), m.staleDrafts])).toEqual([
      ['—', false],
      ['hace 4 días', true],
      ['hace 1 día', false],
    ]);
    // Exactly 3 days is not yet "more than 3 days".
    expect(memberFigures(ROWS, '2026-03-05')[1].staleDrafts).toBe(false);
  });

  it('sums each matter over its members, by client, with the amount in exact cents', () => {
    expect(matterFigures(ROWS)).toEqual([
      {
        matterId: 'm-and',
        clientId: 'c-and',
        clientName: 'Andinas S.A.S.',
        code: 'AND-001',
        name: 'Fusión Andinas',
        currency: 'COP',
        minutes: 410,
        billed: 414,
        amount: 172500010n,
      },
      // No rate: no amount, not zero.
      {
        matterId: 'm-bos',
        clientId: 'c-and',
        clientName: 'Andinas S.A.S.',
        code: 'BOS-1',
        name: 'Bosque',
        currency: 'COP',
        minutes: 15,
        billed: 18,
        amount: null,
      },
      {
        matterId: 'm-tor',
        clientId: 'c-tor',
        clientName: 'Torres Ltda.',
        code: 'TOR-002',
        name: 'Arbitraje Torres',
        currency: 'USD',
        minutes: 45,
        billed: 48,
        amount: 20050n,
      },
    ]);
  });

  it.each([
    ['1725000.10', '1.725.000,10', '1725000,10'],
    [200.5, '200,50', '200,50'],
    ['0', '0,00', '0,00'],
    ['999.999', '999,99', '999,99'],
    ['-12.5', '-12,50', '-12,50'],
  ])('writes the amount %s as %s', (value, shown, inFile) => {
    const cents = amountCents(value);
    expect(formatAmount(cents)).toBe(shown);
    expect(formatAmount(cents, { grouping: false })).toBe(inFile);
  });

  it('reads no amount from nothing or from what is not a number', () => {
    expect([null, undefined, '', 'abc', '1e5'].map(amountCents)).toEqual([
      null,
      null,
      null,
      null,
      null,
    ]);
  });
});

describe('report CSV', () => {
  it('writes a BOM, semicolons, decimal commas and quotes where needed', () => {
    const text = csvText(
      ['Persona', 'Horas'],
      [
        ['Marela; socia', csvHours(90)],
        ['Tomás "Tomi" Vélez', csvHours(10)],
        ['=HYPERLINK("x")', csvNumber('-1,50')],
        ['Inés\nRoa', 3],
      ],
    );
    expect(text).toBe(
      '\uFEFFPersona;Horas\r\n' +
        '"Marela; socia";1,5\r\n' +
        '"Tomás ""Tomi"" Vélez";0,1667\r\n' +
        // A text that a spreadsheet would run as a formula stays text.
        '"\'=HYPERLINK(""x"")";-1,50\r\n' +
        '"Inés\nRoa";3\r\n',
    );
  });
});

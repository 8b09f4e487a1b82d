import { describe, expect, it } from 'vitest';
import {
  exportFileName,
  formatAmount,
  formatInvoiceHours,
  formatMoney,
  groupPreview,
  previewWarnings,
  previousMonth,
  sumFigures,
} from './invoice-figures.js';

describe('figures in Spanish notation', () => {
  it.each([
    [formatMoney, 749700, '749.700,00'],
    [formatMoney, 0.03, '0,03'],
    [formatMoney, '1234567.5', '1.234.567,50'],
    [formatMoney, 123456789012.34, '123.456.789.012,34'],
    [formatMoney, -1500, '-1.500,00'],
    [formatMoney, null, '—'],
    [formatMoney, 'abc', '—'],
    [formatInvoiceHours, 1.5, '1,5'],
    [formatInvoiceHours, 0.1667, '0,1667'],
    [formatInvoiceHours, 2, '2'],
    [formatInvoiceHours, '1234.2500', '1.234,25'],
    [formatInvoiceHours, undefined, '—'],
  ])('%o(%o) → %s', (format, value, text) => {
    expect(format(value)).toBe(text);
  });

  it('names the currency only beside a figure', () => {
    expect(formatAmount(119700, 'COP')).toBe('119.700,00 COP');
    expect(formatAmount(null, 'COP')).toBe('—');
  });

  it('adds decimals exactly, and gives no sum when a figure is missing', () => {
    expect(sumFigures([0.1, 0.2], 2)).toBe('0.30');
    expect(sumFigures([0.1667, 0.1667, 0.1666], 4)).toBe('0.5000');
    expect(sumFigures(['999999999999.99', 0.01], 2)).toBe('1000000000000.00');
    expect(sumFigures([], 2)).toBe('0.00');
    expect(sumFigures([10, null], 2)).toBeNull();
  });
});

describe('the preview by matter', () => {
  const line = (matter, hours, amount) => ({
    asunto: matter,
    codigo_asunto: matter.toUpperCase(),
    nombre_asunto: `Asunto ${matter}`,
    horas: hours,
    importe: amount,
  });

  it("keeps the backend's order and sums each matter's hours and amounts", () => {
    const groups = groupPreview([
      line('b', 0.1, 15000.1),
      line('a', 1.5, 600000),
      line('b', 0.2, 30000.2),
    ]);
    expect(groups.map((g) => [g.code, g.lines.length, g.hours, g.amount])).toEqual([
      ['B', 2, '0.3000', '45000.30'],
      ['A', 1, '1.5000', '600000.00'],
    ]);
  });

  it('leaves a matter without a total when one of its lines has no rate', () => {
    expect(groupPreview([line('a', 1, 100), line('a', 1, null)])[0].amount).toBeNull();
  });

  it('warns of what creating the invoice would refuse', () => {
    const preview = {
      moneda: 'USD',
      sin_tarifa: ['Amparo Rivas'],
      sin_categoria: ['Tomás Vélez'],
      sin_codigo_tarea: 2,
    };
    const client = { legal_name: 'Textiles del Cauca S.A.', requires_task_codes: true };
    expect(previewWarnings(preview, client)).toEqual([
      'Amparo Rivas no tiene tarifa en USD.',
      'Tomás Vélez no tiene categoría de cronometrador.',
      'El cliente Textiles del Cauca S.A. exige código de tarea UTBMS.',
    ]);
    expect(
      previewWarnings(
        { ...preview, sin_tarifa: [], sin_categoria: [] },
        { ...client, requires_task_codes: false },
      ),
    ).toEqual([]);
  });
});

describe('file names and periods', () => {
  it.each([
    ['F2031', '1998B', 'Factura-F2031-LEDES1998B.txt'],
    ['F2031', '98BI', 'Factura-F2031-LEDES98BI.txt'],
    ['F2031', 'csv', 'Factura-F2031.csv'],
    ['../F 1', 'csv', 'Factura-F1.csv'],
  ])('invoice %s as %s is proposed as %s', (number, format, name) => {
    expect(exportFileName(number, format)).toBe(name);
  });

  it.each([
    ['2026-12-18', '2026-11-01', '2026-11-30'],
    ['2026-01-05', '2025-12-01', '2025-12-31'],
    ['2024-03-31', '2024-02-01', '2024-02-29'],
  ])('the month before %s runs from %s to %s', (today, from, to) => {
    expect(previousMonth(today)).toEqual({ from, to });
  });
});

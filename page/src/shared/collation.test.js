import { describe, expect, it } from 'vitest';
import { compareSpanish, compareSpanishLoose } from './collation.js';

describe('Spanish ordering', () => {
  it.each([
    // ñ is a letter of its own, after n; accented letters sort with their base letter.
    [
      ['Ñuñez', 'Nuñez', 'Oliva'],
      ['Nuñez', 'Ñuñez', 'Oliva'],
    ],
    [
      ['Beltrán', 'Álvarez', 'Zea', 'árbol'],
      ['Álvarez', 'árbol', 'Beltrán', 'Zea'],
    ],
    [
      ['AND-010', 'AND-002', 'and-001'],
      ['and-001', 'AND-002', 'AND-010'],
    ],
  ])('sorts %j as %j', (input, sorted) => {
    expect([...input].sort(compareSpanish)).toEqual(sorted);
  });

  it('tells case and accents apart only where asked', () => {
    expect(compareSpanish('Pérez', 'perez')).not.toBe(0);
    expect(compareSpanishLoose('Pérez', 'perez')).toBe(0);
    expect(compareSpanishLoose('Peña', 'Pena')).not.toBe(0);
  });
});

// The folding private words and titles are compared through, the same as the
// native half's (src/activity/text_fold.h): canonical decomposition, full case
// folding (ß → ss, ς → σ; toLowerCase is not that), the letters with a stroke
// to their base letter, every combining mark removed.
import { CASE_FOLD_RUNS } from './case-fold-table.js';

let caseFolds = null;

function caseFoldMap() {
  if (caseFolds) return caseFolds;
  caseFolds = new Map();
  for (const [first, count, step, value] of CASE_FOLD_RUNS) {
    for (let i = 0; i < count; i += 1) {
      const c = first + i * step;
      caseFolds.set(c, typeof value === 'number' ? String.fromCodePoint(c + value) : value);
    }
  }
  return caseFolds;
}

export function foldText(text) {
  const folds = caseFoldMap();
  let out = '';
  for (const c of String(text ?? '').normalize('NFD')) {
    out += folds.get(c.codePointAt(0)) ?? c;
  }
  return out.replace(/\p{M}/gu, '');
}

import { describe, expect, it } from 'vitest';
import { errorText, escapeMarkup, matterLabel } from './display-text.js';

describe('errorText', () => {
  it.each([
    ['a raised error', new Error('fallo de red'), 'fallo de red'],
    ['a raised error with an empty message', new Error(''), ''],
    [
      'a backend failure',
      { message: 'violates row-level security', code: '42501' },
      'violates row-level security',
    ],
    ['a native rejection text', 'La cuenta de captura cambió', 'La cuenta de captura cambió'],
    ['an object with an empty message', { message: '' }, '[object Object]'],
    ['an object without a message', { code: 'x' }, '[object Object]'],
    ['a non-text message', { message: 42 }, '[object Object]'],
    ['nothing', undefined, 'undefined'],
    ['a number', 404, '404'],
  ])('of %s', (_name, failure, text) => {
    expect(errorText(failure)).toBe(text);
  });

  it('does not throw on an object without a prototype', () => {
    expect(typeof errorText(Object.create(null))).toBe('string');
  });
});

describe('escapeMarkup', () => {
  it.each([
    ['<img src=x onerror="alert(1)">', '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;'],
    ['Pérez & Cía', 'Pérez &amp; Cía'],
    ["O'Neil", "O'Neil"],
    ['a\u00a0b', 'a&nbsp;b'],
    ['&amp;', '&amp;amp;'],
    [null, ''],
    [undefined, ''],
    [42, '42'],
  ])('%j becomes %j', (text, escaped) => {
    expect(escapeMarkup(text)).toBe(escaped);
  });

  it('survives a round trip through an attribute and a text node', () => {
    const tricky = 'x" onclick="boom <b>&</b>';
    const host = document.createElement('div');
    host.innerHTML = `<span title="${escapeMarkup(tricky)}">${escapeMarkup(tricky)}</span>`;
    const span = host.firstElementChild;
    expect(span.getAttribute('title')).toBe(tricky);
    expect(span.textContent).toBe(tricky);
    expect(span.hasAttribute('onclick')).toBe(false);
  });
});

describe('matterLabel', () => {
  it.each([
    [
      'a client short name',
      { short_name: 'Aurora', legal_name: 'Aurora S.A.S.' },
      '2026-014 \u2014 Fusión (Aurora)',
    ],
    [
      'an empty short name',
      { short_name: '', legal_name: 'Aurora S.A.S.' },
      '2026-014 \u2014 Fusión (Aurora S.A.S.)',
    ],
    ['no client names', { short_name: '', legal_name: '' }, '2026-014 \u2014 Fusión'],
    ['no client', null, '2026-014 \u2014 Fusión'],
    ['a resolved client name', 'Aurora', '2026-014 \u2014 Fusión (Aurora)'],
    ['an empty resolved name', '', '2026-014 \u2014 Fusión'],
  ])('with %s', (_name, client, label) => {
    expect(matterLabel('2026-014', 'Fusión', client)).toBe(label);
  });
});

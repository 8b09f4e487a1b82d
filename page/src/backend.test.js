// The backend module with the real client; the network is a stub per test.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { toError } from './backend.js';
import { errorText } from './display-text.js';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('toError', () => {
  it.each([
    ['a raised error with an empty message', new Error(''), ''],
    ['a raised error', new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['a backend failure', { message: 'new row violates row-level security', code: '42501' }, 'new row violates row-level security'],
    ['a plain text', 'Sin conexión', 'Sin conexión'],
  ])('keeps the text of %s as errorText gives it', (_name, failure, text) => {
    expect(toError(failure).message).toBe(text);
    expect(errorText(toError(failure))).toBe(text);
  });
});

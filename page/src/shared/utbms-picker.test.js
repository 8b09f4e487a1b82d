import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./backend.js', () => ({ fetchUtbmsCodes: vi.fn() }));

const backend = await import('./backend.js');
const { setActiveMembership } = await import('./account.js');
const { codeSets, codesText, createCodePicker, loadUtbmsCodes, matchCodes, resolveCode } =
  await import('./utbms-picker.js');

const ROWS = [
  { code: 'L210', kind: 'task', name_es: 'Demanda y contestación' },
  { code: 'L120', kind: 'task', name_es: 'Análisis y estrategia' },
  { code: 'L100', kind: 'task', name_es: 'Evaluación, desarrollo y administración del caso' },
  { code: 'A102', kind: 'activity', name_es: 'Investigar' },
  { code: 'E101', kind: 'expense', name_es: 'Copias' },
  { code: 'X120', kind: 'task', name_es: 'Estrategia de la firma' },
];
const TASKS = codeSets(ROWS).task;
const codesOf = (list) => list.map((code) => code.code);

describe('the codes a search names', () => {
  it('keeps tasks and activities apart, by code, and leaves expenses out', () => {
    const sets = codeSets(ROWS);
    expect(codesOf(sets.task)).toEqual(['L100', 'L120', 'L210', 'X120']);
    expect(codesOf(sets.activity)).toEqual(['A102']);
    expect(Object.keys(sets)).toEqual(['task', 'activity']);
  });

  it.each([
    ['', ['L100', 'L120', 'L210', 'X120']],
    ['l1', ['L100', 'L120']],
    ['L120', ['L120']],
    ['analisis', ['L120']],
    ['ANÁLISIS', ['L120']],
    // a code by its start first, then names that hold the words
    ['estrategia', ['L120', 'X120']],
    ['desarrollo caso', ['L100']],
    ['contestacion demanda', ['L210']],
    ['120', []],
    ['Z9', []],
  ])('"%s" names %o', (query, codes) => {
    expect(codesOf(matchCodes(TASKS, query))).toEqual(codes);
  });

  it.each([
    ['l120', 'L120'],
    [' L120 ', 'L120'],
    ['L120 \u00b7 Análisis y estrategia', 'L120'],
    ['l120 · analisis y estrategia', 'L120'],
    ['Análisis', null],
    ['', null],
  ])('"%s" names exactly %s', (text, code) => {
    expect(resolveCode(TASKS, text)?.code ?? null).toBe(code);
  });

  it.each([
    ['L120', 'A104', 'L120 \u00b7 A104'],
    ['L120', null, 'L120'],
    [null, 'A104', 'A104'],
    [null, null, ''],
  ])('a row shows %s and %s as "%s"', (task, activity, text) => {
    expect(codesText(task, activity)).toBe(text);
  });
});

describe('the picker by keyboard and mouse', () => {
  const key = (input, name) => {
    const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true });
    input.dispatchEvent(event);
    return event;
  };

  function picker(value = null) {
    const changes = [];
    const made = createCodePicker({
      label: 'Código de tarea',
      role: 'tarea',
      codes: TASKS,
      value,
      onChange: (code) => changes.push(code),
    });
    const outer = document.createElement('div');
    const heard = [];
    outer.addEventListener('keydown', (event) => heard.push(event.key));
    outer.append(made.element);
    document.body.replaceChildren(outer);
    const list = made.element.querySelector('[role="listbox"]');
    return { ...made, changes, heard, list };
  }

  it('moves through the matches with the arrows and takes one with Enter, which goes no further', () => {
    const { input, list, value, changes, heard } = picker();
    input.value = 'l';
    input.dispatchEvent(new Event('input'));
    expect(input.getAttribute('aria-expanded')).toBe('true');
    key(input, 'ArrowDown');
    key(input, 'ArrowDown');
    const active = list.querySelector('[aria-selected="true"]');
    expect(active.dataset.code).toBe('L210');
    expect(input.getAttribute('aria-activedescendant')).toBe(active.id);
    key(input, 'ArrowUp');
    expect(key(input, 'Enter').defaultPrevented).toBe(true);
    expect(value()).toBe('L120');
    expect(changes).toEqual([undefined, 'L120']);
    expect(input.getAttribute('aria-expanded')).toBe('false');
    expect(heard).toEqual(['ArrowDown', 'ArrowDown', 'ArrowUp']);
    // with the list closed, Enter and Escape belong to the form around it
    key(input, 'Enter');
    key(input, 'Escape');
    expect(heard).toEqual(['ArrowDown', 'ArrowDown', 'ArrowUp', 'Enter', 'Escape']);
  });

  it('closes on Escape without choosing, and takes a code by mouse', () => {
    const { input, list, value, heard } = picker('L100');
    expect(input.value).toBe('L100 \u00b7 Evaluación, desarrollo y administración del caso');
    key(input, 'ArrowDown');
    expect(list.classList.contains('hidden')).toBe(false);
    // the chosen code's field offers every code, from the chosen one
    expect([...list.children].map((item) => item.dataset.code)).toEqual(codesOf(TASKS));
    expect(list.querySelector('[aria-selected="true"]').dataset.code).toBe('L100');
    key(input, 'Escape');
    expect(list.classList.contains('hidden')).toBe(true);
    expect(heard).toEqual(['ArrowDown']);
    expect(value()).toBe('L100');
    key(input, 'ArrowDown');
    list
      .querySelector('[data-code="X120"]')
      .dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true }));
    expect(value()).toBe('X120');
    expect(input.value).toBe('X120 \u00b7 Estrategia de la firma');
  });
});

describe('the codes of the account', () => {
  beforeEach(() => {
    vi.clearAllMocks();
    backend.fetchUtbmsCodes.mockResolvedValue({ data: ROWS, error: null });
    setActiveMembership('membership-a');
  });

  it('are read once per account and again for the next account', async () => {
    const first = await loadUtbmsCodes();
    const again = await loadUtbmsCodes();
    expect(again).toBe(first);
    expect(backend.fetchUtbmsCodes).toHaveBeenCalledTimes(1);
    setActiveMembership('membership-b');
    await loadUtbmsCodes();
    expect(backend.fetchUtbmsCodes).toHaveBeenCalledTimes(2);
  });

  it('are read again after a failed read', async () => {
    backend.fetchUtbmsCodes.mockResolvedValueOnce({ data: null, error: { message: 'caído' } });
    await expect(loadUtbmsCodes()).rejects.toEqual({ message: 'caído' });
    expect(codesOf((await loadUtbmsCodes()).activity)).toEqual(['A102']);
    expect(backend.fetchUtbmsCodes).toHaveBeenCalledTimes(2);
  });
});

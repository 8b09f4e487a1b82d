// UTBMS task and activity codes on a time entry: the codes of the account's firm (read
// once per account: the standard sets and the firm's own), the search by code or name, the
// short text a row shows, and a small keyboard-driven combobox to pick one. Used by the
// author's entry editor and by a reviewer's adjustment alike.
import * as backend from './backend.js';
import { isContextCurrent, takeMembershipContext } from './account.js';
import { escapeMarkup } from './display-text.js';

export const TASK_LABEL = 'Código de tarea';
export const ACTIVITY_LABEL = 'Código de actividad';
export const UNKNOWN_CODE_TEXT = 'Elige un código de la lista o deja el campo vacío.';
export const CODES_UNAVAILABLE_TEXT = 'No se pudieron cargar los códigos UTBMS.';
// Options drawn at most while searching; the sets are small, a firm's own may add some.
export const MAX_SHOWN = 60;

// ---------------------------------------------------------------- codes of the account

let cached = null;

/**
 * The codes of the signed-in account's firm: { task: [...], activity: [...] }, each
 * { code, name } by code. Read once per account; a failed read is tried again next time.
 */
export function loadUtbmsCodes() {
  const context = takeMembershipContext();
  if (cached && isContextCurrent(cached.context)) return cached.promise;
  const promise = backend.fetchUtbmsCodes().then(({ data, error }) => {
    if (error) throw error;
    return codeSets(data ?? []);
  });
  cached = { context, promise };
  promise.catch(() => {
    if (cached?.promise === promise) cached = null;
  });
  return promise;
}

export function forgetUtbmsCodes() {
  cached = null;
}

export function codeSets(rows) {
  const sets = { task: [], activity: [] };
  for (const row of rows) {
    if (!Object.hasOwn(sets, row.kind)) continue;
    sets[row.kind].push({ code: String(row.code), name: String(row.name_es ?? '') });
  }
  for (const list of Object.values(sets)) list.sort((a, b) => a.code.localeCompare(b.code));
  return sets;
}

// ---------------------------------------------------------------- searching

function fold(text) {
  return String(text ?? '')
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .toLowerCase()
    .trim();
}

export function codeLabel(code) {
  return code.name ? `${code.code} \u00b7 ${code.name}` : code.code;
}

/**
 * The codes a search names: those whose code starts with it first, then those whose name
 * holds every word of it, each in code order. An empty search names every code.
 */
export function matchCodes(codes, query) {
  const folded = fold(query);
  if (folded === '') return codes.slice();
  const words = folded.split(/\s+/);
  const byCode = [];
  const byName = [];
  for (const code of codes) {
    if (fold(code.code).startsWith(folded) || fold(codeLabel(code)) === folded) {
      byCode.push(code);
    } else if (words.every((word) => fold(code.name).includes(word))) {
      byName.push(code);
    }
  }
  return [...byCode, ...byName];
}

/** The code a typed text names exactly (its code, or its label), else null. */
export function resolveCode(codes, text) {
  const folded = fold(text);
  if (folded === '') return null;
  return (
    codes.find((code) => fold(code.code) === folded || fold(codeLabel(code)) === folded) ?? null
  );
}

/** What an entry row shows of its codes, e.g. "L120 · A104"; empty without codes. */
export function codesText(taskCode, activityCode) {
  return [taskCode, activityCode].filter((code) => code).join(' \u00b7 ');
}

// ---------------------------------------------------------------- the picker

let pickerCount = 0;

/**
 * A combobox to pick one code of a list: a text field that searches by code or name and a
 * list below it, driven by the arrow keys, Enter and Escape (which stop there, so that
 * the editor around it neither saves nor closes while the list is open).
 *
 * `codes` null means the codes could not be read: the field shows the stored code and
 * cannot change. `value()` is the chosen code, null for none, or undefined while the text
 * names no code. `onChange` hears every change of that value.
 */
export function createCodePicker({ label, role, codes, value = null, onChange = () => {} }) {
  pickerCount += 1;
  const listId = `codigo-lista-${pickerCount}`;
  const element = document.createElement('div');
  element.className = 'field code-picker';
  element.innerHTML = `
    <label>${escapeMarkup(label)} <input type="text" data-role="${escapeMarkup(role)}" role="combobox" aria-autocomplete="list" aria-expanded="false" aria-controls="${listId}" autocomplete="off" spellcheck="false" /></label>
    <ul id="${listId}" class="code-picker-list hidden" role="listbox" aria-label="${escapeMarkup(label)}"></ul>
    <p class="field-help" data-role="${escapeMarkup(role)}-ayuda"></p>`;
  const input = element.querySelector('input');
  const list = element.querySelector('ul');
  const help = element.querySelector('p');
  const known = codes ?? [];
  let chosen = value ?? null;
  let shown = [];
  let active = -1;

  const stored = value ? resolveCode(known, value) : null;
  input.value = stored ? codeLabel(stored) : (value ?? '');
  if (codes === null) {
    input.disabled = true;
    help.textContent = CODES_UNAVAILABLE_TEXT;
  }

  const setChosen = (next) => {
    if (next === chosen) return;
    chosen = next;
    help.textContent = chosen === undefined ? UNKNOWN_CODE_TEXT : '';
    onChange(chosen);
  };

  const close = () => {
    list.classList.add('hidden');
    list.replaceChildren();
    input.setAttribute('aria-expanded', 'false');
    input.removeAttribute('aria-activedescendant');
    shown = [];
    active = -1;
  };

  const highlight = (index) => {
    active = index;
    for (const [i, item] of [...list.children].entries()) {
      item.setAttribute('aria-selected', String(i === index));
      item.classList.toggle('active', i === index);
    }
    const item = list.children[index];
    if (item) {
      input.setAttribute('aria-activedescendant', item.id);
      item.scrollIntoView?.({ block: 'nearest' });
    } else {
      input.removeAttribute('aria-activedescendant');
    }
  };

  const open = () => {
    // A field that shows the chosen code offers every code, from the chosen one.
    const current = chosen ? resolveCode(known, chosen) : null;
    const showsChosen = current !== null && input.value === codeLabel(current);
    shown = matchCodes(known, showsChosen ? '' : input.value).slice(0, MAX_SHOWN);
    list.replaceChildren(
      ...shown.map((code, i) => {
        const item = document.createElement('li');
        item.id = `${listId}-${i}`;
        item.setAttribute('role', 'option');
        item.dataset.code = code.code;
        item.textContent = codeLabel(code);
        return item;
      }),
    );
    const empty = shown.length === 0;
    list.classList.toggle('hidden', empty);
    input.setAttribute('aria-expanded', String(!empty));
    highlight(empty ? -1 : Math.max(0, showsChosen ? shown.indexOf(current) : 0));
  };

  const pick = (code) => {
    input.value = codeLabel(code);
    close();
    setChosen(code.code);
  };

  input.addEventListener('input', () => {
    const text = input.value.trim();
    setChosen(text === '' ? null : (resolveCode(known, text)?.code ?? undefined));
    open();
  });
  input.addEventListener('keydown', (event) => {
    const isOpen = !list.classList.contains('hidden');
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (!isOpen) {
        open();
        return;
      }
      const step = event.key === 'ArrowDown' ? 1 : -1;
      highlight((active + step + shown.length) % shown.length);
    } else if (event.key === 'Enter' && isOpen && active >= 0) {
      event.preventDefault();
      event.stopPropagation();
      pick(shown[active]);
    } else if (event.key === 'Escape' && isOpen) {
      event.preventDefault();
      event.stopPropagation();
      close();
    }
  });
  // Picked before the field loses the focus, so a click never lands after the list closed.
  list.addEventListener('mousedown', (event) => {
    const item = event.target.closest('[data-code]');
    if (!item) return;
    event.preventDefault();
    const code = shown.find((c) => c.code === item.dataset.code);
    if (code) pick(code);
  });
  input.addEventListener('blur', () => {
    close();
    const code = chosen ? resolveCode(known, chosen) : null;
    if (code) input.value = codeLabel(code);
  });

  return {
    element,
    input,
    value: () => chosen,
    changed: () => chosen !== undefined && chosen !== (value ?? null),
  };
}

// The task and activity pickers of an entry's editor, with roles `{prefix}-tarea` and
// `{prefix}-actividad`, appended to `container`: [taskPicker, activityPicker].
export function createEntryCodePickers({ prefix, codes, entry, container, onChange }) {
  const pickers = [
    createCodePicker({
      label: TASK_LABEL,
      role: `${prefix}-tarea`,
      codes: codes?.task ?? null,
      value: entry.taskCode,
      onChange,
    }),
    createCodePicker({
      label: ACTIVITY_LABEL,
      role: `${prefix}-actividad`,
      codes: codes?.activity ?? null,
      value: entry.activityCode,
      onChange,
    }),
  ];
  container.append(...pickers.map((picker) => picker.element));
  return pickers;
}

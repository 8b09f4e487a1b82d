// "Ventanas privadas" in the capture tab: the owner's private words. A window
// whose title contains one of them is never recorded, even for an allowed
// application. Adding a word deletes the unsent sessions it matches, so the
// page counts them first and asks for a second click.
import * as native from '../shared/native.js';
import { takeMembershipContext, isContextCurrent } from '../shared/account.js';
import { byId, hideAlert, setHidden, setText, showAlert } from '../shared/dom.js';
import { refreshActivity } from './capture.js';
import { foldText } from './text-fold.js';

export { foldText };

export const ARM_TIMEOUT_MS = 4000;
export const MAX_WORDS = 50;
export const MAX_WORD_LENGTH = 100;
export const LENGTH_ERROR_TEXT = 'Cada palabra privada debe tener entre 1 y 100 caracteres.';
export const COUNT_ERROR_TEXT = 'Como máximo 50 palabras privadas.';
export const ADD_TEXT = 'Añadir';
export const REMOVE_TEXT = 'Quitar';

export const deletionWarningText = (n) => `Se borrarán ${n} registros sin enviar que la contienen.`;

export function countMatchingSessions(sessions, owner, word) {
  const folded = foldText(String(word ?? '').trim());
  if (folded === '') return 0;
  return (Array.isArray(sessions) ? sessions : []).filter(
    (s) => s?.owner_id === owner && s.synced !== true && foldText(s.window_title).includes(folded),
  ).length;
}

const characterCount = (text) => [...text].length;

let words = [];
let armed = null; // { word, timer } while a deleting addition waits for its second click

function disarm() {
  if (armed) clearTimeout(armed.timer);
  armed = null;
  setHidden('ventanas-privadas-aviso', true);
  setText('ventanas-privadas-aviso', '');
}

function renderWords(owner) {
  const list = byId('ventanas-privadas-list');
  if (!list) return;
  list.replaceChildren();
  for (const word of words) {
    const item = document.createElement('li');
    item.className = 'private-word';
    const text = document.createElement('span');
    text.textContent = word;
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'link-button';
    remove.textContent = REMOVE_TEXT;
    remove.setAttribute('aria-label', `${REMOVE_TEXT} «${word}»`);
    remove.addEventListener('click', () => removeWord(word, owner, remove));
    item.append(text, remove);
    list.append(item);
  }
  setHidden('ventanas-privadas-vacio', words.length > 0);
}

// Never rejects: failures show in the section's alert.
export async function refreshPrivateTitles() {
  const context = takeMembershipContext();
  if (context.membership == null) return;
  try {
    const list = await native.getPrivateTitles();
    if (!isContextCurrent(context)) return;
    words = Array.isArray(list) ? list.map(String) : [];
    renderWords(context.membership);
  } catch (failure) {
    if (isContextCurrent(context)) showAlert('ventanas-privadas-error', failure);
  }
}

async function saveWords(next, context) {
  const saved = await native.setPrivateTitles(next, context.membership);
  if (!isContextCurrent(context)) return saved;
  await refreshPrivateTitles();
  refreshActivity();
  return saved;
}

export async function addWord() {
  const input = byId('ventanas-privadas-input');
  const button = byId('ventanas-privadas-add-button');
  const context = takeMembershipContext();
  if (!input || context.membership == null) return;
  hideAlert('ventanas-privadas-error');
  const word = input.value.trim();
  // A word of marks alone (a lone combining accent) folds to nothing, which
  // every title contains: refused, as the native half refuses it.
  if (word === '' || characterCount(word) > MAX_WORD_LENGTH || foldText(word) === '') {
    disarm();
    showAlert('ventanas-privadas-error', LENGTH_ERROR_TEXT);
    return;
  }
  if (words.some((w) => foldText(w) === foldText(word))) {
    disarm();
    input.value = '';
    return;
  }
  if (words.length >= MAX_WORDS) {
    disarm();
    showAlert('ventanas-privadas-error', COUNT_ERROR_TEXT);
    return;
  }

  button.disabled = true;
  try {
    if (armed?.word !== word) {
      disarm();
      const unsent = await native.getUnsentSessions();
      if (!isContextCurrent(context)) return;
      const n = countMatchingSessions(unsent, context.membership, word);
      if (n > 0) {
        armed = { word, timer: setTimeout(disarm, ARM_TIMEOUT_MS) };
        setText('ventanas-privadas-aviso', deletionWarningText(n));
        setHidden('ventanas-privadas-aviso', false);
        return;
      }
    }
    disarm();
    button.textContent = 'Guardando…';
    await saveWords([...words, word], context);
    if (isContextCurrent(context)) input.value = '';
  } catch (failure) {
    if (isContextCurrent(context)) showAlert('ventanas-privadas-error', failure);
  } finally {
    button.disabled = false;
    button.textContent = ADD_TEXT;
  }
}

async function removeWord(word, owner, button) {
  const context = takeMembershipContext();
  if (context.membership !== owner) return;
  hideAlert('ventanas-privadas-error');
  disarm();
  button.disabled = true;
  try {
    await saveWords(
      words.filter((w) => w !== word),
      context,
    );
  } catch (failure) {
    button.disabled = false;
    if (isContextCurrent(context)) showAlert('ventanas-privadas-error', failure);
  }
}

export function resetPrivateTitles() {
  disarm();
  words = [];
  byId('ventanas-privadas-list')?.replaceChildren();
  setHidden('ventanas-privadas-vacio', false);
  const input = byId('ventanas-privadas-input');
  if (input) input.value = '';
  const button = byId('ventanas-privadas-add-button');
  if (button) {
    button.disabled = false;
    button.textContent = ADD_TEXT;
  }
  hideAlert('ventanas-privadas-error');
}

export function wirePrivateTitles() {
  byId('ventanas-privadas-form')?.addEventListener('submit', (event) => {
    event.preventDefault();
    addWord();
  });
}

export const privateTitlesScreen = {
  wire: wirePrivateTitles,
  afterSignIn: refreshPrivateTitles,
  reset: resetPrivateTitles,
};

// Personal matching rules: when the lawyer confirms a suggestion on a matter
// other than the proposed one (or picks one for a card that had none), the card
// offers to remember a phrase of the title for that matter; "Mis reglas" in the
// suggestions tab lists the member's rules with a way to delete each.
import * as backend from '../shared/backend.js';
import { isContextCurrent, takeMembershipContext } from '../shared/account.js';
import { armButton } from '../shared/armed-button.js';
import { byId, hideAlert, setButtonText, setHidden, showAlert } from '../shared/dom.js';

export const REMEMBER_TEXT = 'Recordar para la próxima vez';
export const DELETE_TEXT = 'Borrar';
export const DELETE_ARMED_TEXT = '¿Seguro? Clic de nuevo para confirmar';
export const MIN_PHRASE = 3;
export const MAX_PHRASE = 200;

// Separators between a document's name and the application's name in a title:
// "Contrato.docx - Word", "Acta — Google Chrome", "Bandeja | Outlook".
const APP_SUFFIX = /\s+[-–—|]\s+[^-–—|]{1,60}$/u;
// What applications add around the document's name: "(64-bit)" after their own
// name, "[Modo de compatibilidad]" or "[Solo lectura]" after the document's.
const DECORATION = /\s*(?:\(\s*(?:32|64)[\s-]?bits?\s*\)|\[[^[\]]{1,40}\])$/iu;
// Only the extensions of documents a lawyer opens: ".com" of an address or the
// ".00123" of a file number is part of the name.
const FILE_EXTENSION =
  /\.(?:docx?|docm|dotx?|rtf|odt|ott|txt|pdf|xlsx?|xlsm|xlsb|csv|ods|pptx?|pptm|odp|msg|eml|vsdx?|html?|xml|md|jpe?g|png|tiff?|gif|bmp|heic|zip|rar|7z|mp3|mp4|m4a|wav)$/iu;

const withoutDecorations = (text) => {
  let out = text;
  for (let next = out.replace(DECORATION, ''); next !== out; next = out.replace(DECORATION, '')) {
    out = next;
  }
  return out.trim();
};

// The document or subject part of a title: without the application's suffix,
// its decorations and the file extension, at most MAX_PHRASE characters (cut
// between characters, never inside one).
export function rulePhraseFromTitle(title) {
  let text = withoutDecorations(String(title ?? '').trim());
  const withoutApp = withoutDecorations(text.replace(APP_SUFFIX, ''));
  if (withoutApp !== '') text = withoutApp;
  const withoutExtension = text.replace(FILE_EXTENSION, '').trim();
  if (withoutExtension !== '') text = withoutExtension;
  return [...text].slice(0, MAX_PHRASE).join('');
}

export const ruleLine = (phrase, code) => `«${phrase}» → ${code}`;

// Adds the "remember" box to a suggestion card. It shows while the chosen matter
// is not the proposed one; `save` runs after a successful confirmation.
export function attachRememberRule(card, { title, proposedMatterId, matterSelect, matters }) {
  const block = document.createElement('div');
  block.className = 'remember-rule hidden';
  block.dataset.role = 'recordar';
  const label = document.createElement('label');
  label.className = 'checkbox-label';
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.dataset.role = 'recordar-check';
  label.append(box, ` ${REMEMBER_TEXT}`);
  const phrase = document.createElement('input');
  phrase.type = 'text';
  phrase.dataset.role = 'recordar-frase';
  phrase.value = rulePhraseFromTitle(title);
  phrase.maxLength = MAX_PHRASE;
  phrase.setAttribute('aria-label', 'Frase de la regla');
  const preview = document.createElement('p');
  preview.className = 'field-help';
  preview.dataset.role = 'recordar-vista';
  block.append(label, phrase, preview);
  const footer = card.querySelector('.suggestion-footer');
  card.insertBefore(block, footer);

  const chosenMatter = () => matters.find((m) => m.id === matterSelect.value);
  const update = () => {
    const matter = chosenMatter();
    const offered = matter !== undefined && matter.id !== proposedMatterId;
    block.classList.toggle('hidden', !offered);
    phrase.disabled = !box.checked;
    preview.textContent = matter ? ruleLine(phrase.value.trim(), matter.code) : '';
  };
  matterSelect.addEventListener('change', update);
  box.addEventListener('change', update);
  phrase.addEventListener('input', update);
  update();

  return {
    // The phrase's own fault when the box is ticked and the phrase cannot be
    // saved; checked before the confirmation so nothing is half done.
    problem() {
      if (block.classList.contains('hidden') || !box.checked) return null;
      const length = [...phrase.value.trim()].length;
      if (length < MIN_PHRASE || length > MAX_PHRASE)
        return 'La frase de la regla debe tener entre 3 y 200 caracteres.';
      return null;
    },
    // Resolves to the backend's error, or null.
    async save(context) {
      if (block.classList.contains('hidden') || !box.checked) return null;
      const { error } = await backend.saveMemberRule(phrase.value.trim(), matterSelect.value);
      if (!error && isContextCurrent(context)) refreshMemberRules();
      return error ?? null;
    },
  };
}

// ---------------------------------------------------------------- "Mis reglas"

function ruleItem(rule, context) {
  const item = document.createElement('li');
  item.className = 'member-rule';
  const text = document.createElement('span');
  text.textContent = ruleLine(rule.phrase, rule.matters?.code ?? '');
  const remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'link-button';
  remove.dataset.subject = ruleLine(rule.phrase, rule.matters?.code ?? '');
  setButtonText(remove, DELETE_TEXT);
  armButton(remove, {
    restText: DELETE_TEXT,
    armedText: DELETE_ARMED_TEXT,
    onConfirm: () => deleteRule(rule, context, remove),
  });
  item.append(text, remove);
  return item;
}

async function deleteRule(rule, context, remove) {
  if (!isContextCurrent(context)) return;
  remove.disabled = true;
  setButtonText(remove, 'Borrando…');
  hideAlert('mis-reglas-error');
  const { error } = await backend.deleteMemberRule(rule.id);
  if (!isContextCurrent(context)) return;
  if (error) {
    showAlert('mis-reglas-error', error);
    remove.disabled = false;
    setButtonText(remove, DELETE_TEXT);
    return;
  }
  await refreshMemberRules();
}

// Never rejects: failures show in the list's alert.
export async function refreshMemberRules() {
  const context = takeMembershipContext();
  if (context.membership == null) return;
  const { data, error } = await backend.fetchMemberRules(context.membership);
  if (!isContextCurrent(context)) return;
  if (error) {
    showAlert('mis-reglas-error', error);
    return;
  }
  hideAlert('mis-reglas-error');
  const rules = Array.isArray(data) ? data : [];
  byId('mis-reglas-list')?.replaceChildren(...rules.map((rule) => ruleItem(rule, context)));
  setHidden('mis-reglas-vacio', rules.length > 0);
}

export function resetMemberRules() {
  byId('mis-reglas-list')?.replaceChildren();
  setHidden('mis-reglas-vacio', false);
  hideAlert('mis-reglas-error');
  const details = byId('mis-reglas');
  if (details) details.open = false;
}

export const memberRulesScreen = { afterSignIn: refreshMemberRules, reset: resetMemberRules };

// The few DOM steps every screen repeats. Each takes an element id or the
// element itself and does nothing when there is no such element, so a screen
// that is not part of the markup never breaks another one.
import { errorText } from './display-text.js';

export const byId = (id) => document.getElementById(id);

function elementOf(target) {
  return typeof target === 'string' ? byId(target) : (target ?? null);
}

export function setHidden(target, hidden) {
  elementOf(target)?.classList.toggle('hidden', hidden);
}

export function setText(target, text) {
  const element = elementOf(target);
  if (element) element.textContent = text;
}

// Writes the failure's text (errorText) and unhides the alert; never hides anything.
export function showAlert(target, failure) {
  const element = elementOf(target);
  if (!element) return;
  element.textContent = errorText(failure);
  element.classList.remove('hidden');
}

export function hideAlert(target) {
  const element = elementOf(target);
  if (!element) return;
  element.textContent = '';
  element.classList.add('hidden');
}

// A button's text; a button that names what it acts on (data-subject, for a
// row or card among many alike) carries that name for a screen reader too.
export function setButtonText(target, text) {
  const button = elementOf(target);
  if (!button) return;
  button.textContent = text;
  const subject = button.dataset?.subject;
  if (subject) button.setAttribute('aria-label', `${text}: ${subject}`);
}

// Moves the keyboard focus to an element that is still on the page, else to
// the first of the fallbacks that is.
export function focusFirst(...targets) {
  for (const target of targets) {
    const element = elementOf(target);
    if (element?.isConnected && !element.closest('.hidden') && !element.disabled) {
      element.focus();
      return element;
    }
  }
  return null;
}

// A field's error line (id "<field>-error") shown or hidden; the field is
// marked invalid and described by the line while it shows.
export function setFieldError(id, text) {
  const field = byId(id.replace(/-error$/, ''));
  const isField = field?.matches?.('input, select, textarea');
  if (text) {
    showAlert(id, text);
    if (isField) {
      field.setAttribute('aria-invalid', 'true');
      field.setAttribute('aria-describedby', id);
    }
  } else {
    hideAlert(id);
    if (isField) {
      field.removeAttribute('aria-invalid');
      if (field.getAttribute('aria-describedby') === id) field.removeAttribute('aria-describedby');
    }
  }
}

// Moves the keyboard focus to an alert that is showing (it is announced and
// read from there); the alert takes focus without joining the tab order.
export function focusAlert(target) {
  const element = elementOf(target);
  if (!element || element.classList.contains('hidden')) return;
  if (!element.hasAttribute('tabindex')) element.setAttribute('tabindex', '-1');
  element.focus();
}

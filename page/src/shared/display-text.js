// How values become the texts the page shows: the text of a failure, escaping
// for markup the page builds, and the one-line label of a matter. Pure rules:
// nothing here touches the DOM, the backend or the native half.

/** The text an inline alert shows for a failure of any shape. */
export function errorText(failure) {
  if (failure instanceof Error) return failure.message;
  if (
    failure !== null &&
    typeof failure === 'object' &&
    typeof failure.message === 'string' &&
    failure.message !== ''
  ) {
    return failure.message;
  }
  try {
    return String(failure);
  } catch {
    return Object.prototype.toString.call(failure);
  }
}

const MARKUP_ESCAPES = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '\u00a0': '&nbsp;',
  '"': '&quot;',
};

/** Safe for markup text and for a double-quoted attribute value. */
export function escapeMarkup(text) {
  if (text === null || text === undefined) return '';
  return String(text).replace(/[&<>\u00a0"]/g, (ch) => MARKUP_ESCAPES[ch]);
}

/** A client's display name: short name, else legal name, else empty. */
export function clientDisplayName(client) {
  if (!client || typeof client !== 'object') return '';
  if (typeof client.short_name === 'string' && client.short_name !== '') return client.short_name;
  if (typeof client.legal_name === 'string' && client.legal_name !== '') return client.legal_name;
  return '';
}

/**
 * One-line label of a matter. `client` is either the client's name already
 * resolved, or the related client record ({ short_name, legal_name }).
 */
export function matterLabel(code, name, client) {
  const clientName = typeof client === 'string' ? client : clientDisplayName(client);
  const base = `${code ?? ''} \u2014 ${name ?? ''}`;
  return clientName ? `${base} (${clientName})` : base;
}

/**
 * The <option> markup of matters for a select, the selected one marked.
 * Each matter is { id, code, name } with its client either as `clientName`
 * (already resolved) or as the related record `clients`.
 */
export function matterOptionsMarkup(matters, selectedId = null) {
  return matters
    .map((matter) => {
      const selected = selectedId != null && matter.id === selectedId ? ' selected' : '';
      const label = matterLabel(matter.code, matter.name, matter.clientName ?? matter.clients);
      return `<option value="${escapeMarkup(matter.id)}"${selected}>${escapeMarkup(label)}</option>`;
    })
    .join('');
}

// The live duration field of the new-entry form, the entry editor and the
// suggestion cards: the line under the field shows what the typed text means
// (or why it means nothing), and a screen reader hears that line with the
// field and learns when the text is not a duration.
import { formatDuration, parseDuration } from './durations.js';

let previewIds = 0;

// `invalidText` is shown while the text is not a duration. `onChange(minutes)`
// runs after every update. Returns { minutes(), update() }.
export function wireDurationField(input, preview, { invalidText, onChange = () => {} }) {
  if (!preview.id) {
    previewIds += 1;
    preview.id = `duracion-preview-${previewIds}`;
  }
  input.setAttribute('aria-describedby', preview.id);

  const update = () => {
    const minutes = parseDuration(input.value);
    preview.textContent = minutes === null ? invalidText : formatDuration(minutes);
    const wrong = minutes === null && input.value.trim() !== '';
    if (wrong) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
    onChange(minutes);
    return minutes;
  };
  input.addEventListener('input', update);
  update();
  return { minutes: () => parseDuration(input.value), update };
}

// A button that acts only on a second click within a few seconds ("Borrar",
// "Descartar todas"). The first click arms it and changes its text; the second
// confirms. The second click of the double-click that armed it is not a
// confirmation, and Escape disarms it.
import { setButtonText } from './dom.js';

export const ARM_TIMEOUT_MS = 4000;

// restText and armedText are the button's two texts; onConfirm runs on a
// confirming click. Returns { disarm, isArmed } for the owner's own resets.
export function armButton(button, { restText, armedText, onConfirm, timeoutMs = ARM_TIMEOUT_MS }) {
  let timer = null;

  const disarm = () => {
    if (timer === null) return;
    clearTimeout(timer);
    timer = null;
    setButtonText(button, restText);
  };

  button.addEventListener('click', (event) => {
    // A mouse click numbers its place in a run of quick clicks; a key press is 0.
    const repeatedClick = (event.detail ?? 0) > 1;
    if (timer === null) {
      if (repeatedClick) return;
      setButtonText(button, armedText);
      timer = setTimeout(() => {
        timer = null;
        setButtonText(button, restText);
      }, timeoutMs);
      return;
    }
    if (repeatedClick) return;
    clearTimeout(timer);
    timer = null;
    onConfirm(event);
  });

  button.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && timer !== null) {
      event.preventDefault();
      disarm();
    }
  });

  return { disarm, isArmed: () => timer !== null };
}

// "Iniciar Corvantis al iniciar sesión en este equipo": capture happens only
// while the program runs, so the capture tab offers to start it with the
// user's session. The setting belongs to this machine's user, not to an account.
import * as native from '../shared/native.js';
import { byId, hideAlert, showAlert } from '../shared/dom.js';

let request = 0;

// Never rejects: failures show in the box's alert.
export async function refreshAutostart() {
  const box = byId('autostart-check');
  if (!box) return;
  const mine = ++request;
  try {
    const enabled = await native.getAutostart();
    if (mine === request) box.checked = enabled === true;
  } catch (failure) {
    if (mine === request) showAlert('autostart-error', failure);
  }
}

async function changeAutostart(box) {
  const wanted = box.checked;
  const mine = ++request;
  hideAlert('autostart-error');
  box.disabled = true;
  try {
    await native.setAutostart(wanted);
  } catch (failure) {
    // The switch stays as it was: the box goes back.
    if (mine === request) box.checked = !wanted;
    showAlert('autostart-error', failure);
  } finally {
    box.disabled = false;
  }
}

export function wireAutostart() {
  const box = byId('autostart-check');
  box?.addEventListener('change', () => changeAutostart(box));
}

export const autostartScreen = { wire: wireAutostart, afterSignIn: refreshAutostart };

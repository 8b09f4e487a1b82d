// The sign-in screen: one form for signing in and for creating an account,
// provider sign-in through the default browser, and the sign-in callback that
// comes back through the app's URL scheme. None of these opens the signed-in
// view itself: a successful sign-in makes the auth client notify a session.
import * as backend from '../shared/backend.js';
import * as native from '../shared/native.js';
import { byId, focusAlert, setFieldError, showAlert } from '../shared/dom.js';

export const FORM_TEXTS = {
  login: {
    titulo: 'Iniciar sesión',
    descripcion: 'Entra para revisar tu jornada y confirmar tus registros.',
    enviar: 'Iniciar sesión',
    enviando: 'Entrando…',
    pregunta: '¿Aún no tienes cuenta?',
    toggle: 'Crea una',
  },
  registro: {
    titulo: 'Crear cuenta',
    descripcion: 'Después podrás crear tu firma o unirte a una existente.',
    enviar: 'Crear cuenta',
    enviando: 'Creando cuenta…',
    pregunta: '¿Ya tienes cuenta?',
    toggle: 'Inicia sesión',
  },
};

export const INVALID_CREDENTIALS_TEXT = 'Correo o contraseña incorrectos.';
export const CONFIRM_EMAIL_TEXT =
  'Te enviamos un correo para confirmar tu cuenta. Ábrelo para continuar.';
export const PROVIDER_START_FAILED_TEXT = 'No se pudo iniciar el login.';
export const CALLBACK_WITHOUT_CODE_TEXT =
  'El login no volvió con la respuesta esperada. Intenta de nuevo.';

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const MIN_PASSWORD_LENGTH = 8;

let mode = 'login';
let lastCallbackUrl = null;

export function currentMode() {
  return mode;
}

// ---------------------------------------------------------------- validation

// Returns the messages of every failing check, keyed by the error line's id.
export function validateForm(formMode, { nombre, correo, contrasena }) {
  const errors = {};
  if (formMode === 'registro' && nombre === '') errors['nombre-error'] = 'Escribe tu nombre.';
  if (correo === '') errors['correo-error'] = 'Escribe tu correo.';
  else if (!EMAIL_PATTERN.test(correo)) errors['correo-error'] = 'Ese correo no parece válido.';
  if (contrasena === '') errors['contrasena-error'] = 'Escribe tu contraseña.';
  else if (formMode === 'registro' && Array.from(contrasena).length < MIN_PASSWORD_LENGTH) {
    errors['contrasena-error'] = 'La contraseña debe tener al menos 8 caracteres.';
  }
  return errors;
}

// ---------------------------------------------------------------- messages and modes

export function clearMessages() {
  for (const id of [
    'auth-alert',
    'auth-success',
    'nombre-error',
    'correo-error',
    'contrasena-error',
  ]) {
    byId(id)?.classList.add('hidden');
  }
  for (const id of ['auth-alert', 'auth-success-text']) {
    const element = byId(id);
    if (element) element.textContent = '';
  }
  for (const id of ['nombre-error', 'correo-error', 'contrasena-error']) {
    if (byId(id)) setFieldError(id, null);
  }
  byId('ir-a-login')?.classList.add('hidden');
}

function applyModeTexts(newMode) {
  mode = newMode;
  const texts = FORM_TEXTS[mode];
  byId('auth-title').textContent = texts.titulo;
  byId('auth-description').textContent = texts.descripcion;
  byId('auth-submit').textContent = texts.enviar;
  byId('auth-toggle-question').textContent = texts.pregunta;
  byId('auth-toggle').textContent = texts.toggle;
  byId('campo-nombre').classList.toggle('hidden', mode !== 'registro');
  byId('contrasena-ayuda').classList.toggle('hidden', mode !== 'registro');
  const password = byId('contrasena');
  if (password) password.autocomplete = mode === 'registro' ? 'new-password' : 'current-password';
}

export function applyMode(newMode) {
  applyModeTexts(newMode);
  clearMessages();
}

function setFieldsVisible(visible) {
  byId('auth-campos')?.classList.toggle('hidden', !visible);
}

// Every way back to a mode brings the fields back too: after a sign-up that
// waits for its confirmation they are hidden, and the mode toggle must not
// leave an empty screen.
function switchMode(newMode) {
  byId('auth-form').reset();
  setFieldsVisible(true);
  applyMode(newMode);
}

// A change of signed-in user, and a password sign-in that went through, leave
// no address or password behind for the next person at this window. The
// messages stay: they may report why the change happened.
export function clearCredentials() {
  byId('auth-form')?.reset();
  setFieldsVisible(true);
  applyModeTexts('login');
}

// ---------------------------------------------------------------- submit

export async function submitAuthForm() {
  clearMessages();
  const values = {
    nombre: byId('nombre').value.trim(),
    correo: byId('correo').value.trim(),
    contrasena: byId('contrasena').value,
  };
  const errors = validateForm(mode, values);
  const failing = Object.entries(errors);
  for (const [id, message] of failing) setFieldError(id, message);
  if (failing.length > 0) {
    byId(failing[0][0].replace(/-error$/, ''))?.focus();
    return;
  }

  const submitMode = mode;
  const submit = byId('auth-submit');
  submit.disabled = true;
  submit.textContent = FORM_TEXTS[submitMode].enviando;
  try {
    if (submitMode === 'login') {
      const { error } = await backend.signInWithPassword(values.correo, values.contrasena);
      if (error) {
        const invalid = String(error.message ?? '')
          .toLowerCase()
          .includes('invalid');
        showAlert('auth-alert', invalid ? INVALID_CREDENTIALS_TEXT : error);
        focusAlert('auth-alert');
      } else {
        byId('auth-form').reset();
      }
    } else {
      const { data, error } = await backend.signUp(values.correo, values.contrasena, values.nombre);
      if (error) {
        showAlert('auth-alert', error);
        focusAlert('auth-alert');
      } else if (!data?.session) {
        setFieldsVisible(false);
        byId('auth-success-text').textContent = CONFIRM_EMAIL_TEXT;
        byId('ir-a-login').classList.remove('hidden');
        byId('auth-success').classList.remove('hidden');
      }
    }
  } finally {
    submit.disabled = false;
    submit.textContent = FORM_TEXTS[mode].enviar;
  }
}

// ---------------------------------------------------------------- provider sign-in

function setProviderButtonsEnabled(enabled) {
  for (const id of ['oauth-google', 'oauth-azure']) {
    const button = byId(id);
    if (button) button.disabled = !enabled;
  }
}

export async function startProviderSignIn(provider) {
  clearMessages();
  setProviderButtonsEnabled(false);
  const { data, error } = await backend.startProviderSignIn(provider);
  if (error || !data?.url) {
    showAlert('auth-alert', error?.message ? error.message : PROVIDER_START_FAILED_TEXT);
    setProviderButtonsEnabled(true);
    return;
  }
  try {
    await native.openUrl(data.url);
  } catch (failure) {
    showAlert('auth-alert', failure);
  } finally {
    setProviderButtonsEnabled(true);
  }
}

// ---------------------------------------------------------------- callback

export async function handleAuthCallback(urls) {
  const first = Array.isArray(urls) ? urls[0] : undefined;
  if (!first || first === lastCallbackUrl) return;
  lastCallbackUrl = first;

  let url;
  try {
    url = new URL(first);
  } catch {
    return;
  }
  const code = url.searchParams.get('code');
  if (!code) {
    setProviderButtonsEnabled(true);
    showAlert('auth-alert', CALLBACK_WITHOUT_CODE_TEXT);
    return;
  }
  const flowId = url.searchParams.get('sb_flow_id');
  try {
    const { error } = await backend.exchangeCode(code, flowId || undefined);
    if (error) showAlert('auth-alert', error);
  } catch (failure) {
    showAlert('auth-alert', failure);
  } finally {
    setProviderButtonsEnabled(true);
  }
}

// ---------------------------------------------------------------- wiring

export function wireAuthForm() {
  byId('auth-form').addEventListener('submit', (event) => {
    event.preventDefault();
    submitAuthForm();
  });
  byId('auth-toggle').addEventListener('click', () =>
    switchMode(mode === 'login' ? 'registro' : 'login'),
  );
  byId('ir-a-login').addEventListener('click', () => switchMode('login'));
  byId('oauth-google').addEventListener('click', () => startProviderSignIn('google'));
  byId('oauth-azure').addEventListener('click', () => startProviderSignIn('azure'));
}

// Start-up: the form, the provider buttons, and the sign-in callbacks — later
// links and the link the app was started with, both asked for now and
// independently, so that a failed subscription never loses the start-up link.
export function wireSignIn() {
  wireAuthForm();
  const report = (error) => showAlert('auth-alert', error);
  native.onDeepLink((urls) => handleAuthCallback(urls)).catch(report);
  native.getCurrentDeepLinks().then((urls) => handleAuthCallback(urls), report);
  applyMode('login');
}

// What the sign-in screen still says belongs to an earlier attempt; it must
// not greet the account that opens now when it signs out.
export const signInScreen = {
  wire: wireSignIn,
  openView: clearMessages,
  reset: clearCredentials,
};

// Test support.
export function resetAuthFormForTests() {
  mode = 'login';
  lastCallbackUrl = null;
}

import { describe, expect, it, vi } from 'vitest';
import { validateForm } from './auth-form.js';
import {
  $,
  createBackend,
  createBridge,
  deferred,
  isHidden,
  loadPage,
  settle,
} from '../test-fixture.js';

vi.mock('../shared/backend.js', async () => (await import('../test-fixture.js')).backendModule());

describe('validateForm', () => {
  const ok = { nombre: 'Marela', correo: 'marela@firma.co', contrasena: '12345678' };
  it.each([
    ['valid login', 'login', ok, {}],
    ['one-character password is sent in login', 'login', { ...ok, contrasena: 'x' }, {}],
    ['name is not needed in login', 'login', { ...ok, nombre: '' }, {}],
    [
      '7 characters refused in registro',
      'registro',
      { ...ok, contrasena: '1234567' },
      { 'contrasena-error': 'La contraseña debe tener al menos 8 caracteres.' },
    ],
    ['8 characters accepted in registro', 'registro', { ...ok, contrasena: '12345678' }, {}],
    [
      'no full stop after the at sign',
      'login',
      { ...ok, correo: 'marela@firma' },
      { 'correo-error': 'Ese correo no parece válido.' },
    ],
    [
      'white space inside',
      'login',
      { ...ok, correo: 'mar ela@firma.co' },
      { 'correo-error': 'Ese correo no parece válido.' },
    ],
    [
      'two at signs',
      'login',
      { ...ok, correo: 'a@b@firma.co' },
      { 'correo-error': 'Ese correo no parece válido.' },
    ],
    [
      'full stop only before the at sign',
      'login',
      { ...ok, correo: 'm.q@firma' },
      { 'correo-error': 'Ese correo no parece válido.' },
    ],
    ['subdomains are fine', 'login', { ...ok, correo: 'm.q@mail.firma.com.co' }, {}],
    [
      'empty registro form: all three at once',
      'registro',
      { nombre: '', correo: '', contrasena: '' },
      {
        'nombre-error': 'Escribe tu nombre.',
        'correo-error': 'Escribe tu correo.',
        'contrasena-error': 'Escribe tu contraseña.',
      },
    ],
  ])('%s', (_name, mode, values, expected) => {
    expect(validateForm(mode, values)).toEqual(expected);
  });
});

async function page(options) {
  const loaded = await loadPage(options);
  loaded.authForm.wireAuthForm();
  loaded.authForm.applyMode('login');
  return loaded;
}

function fill({ nombre, correo, contrasena }) {
  if (nombre !== undefined) $('nombre').value = nombre;
  if (correo !== undefined) $('correo').value = correo;
  if (contrasena !== undefined) $('contrasena').value = contrasena;
}

const submit = () => $('auth-form').dispatchEvent(new Event('submit', { cancelable: true }));

describe('sign-in form', () => {
  it('shows every failing message at once and sends nothing', async () => {
    const { backend } = await page();
    $('auth-toggle').click();
    submit();
    await settle();
    expect($('nombre-error').textContent).toBe('Escribe tu nombre.');
    expect($('correo-error').textContent).toBe('Escribe tu correo.');
    expect($('contrasena-error').textContent).toBe('Escribe tu contraseña.');
    expect(['nombre-error', 'correo-error', 'contrasena-error'].map(isHidden)).toEqual([
      false,
      false,
      false,
    ]);
    expect(backend.calls).toEqual([]);
  });

  it('ties each message to its field and takes the focus to the first one', async () => {
    await page();
    fill({ correo: 'marela@firma.co' });
    submit();
    await settle();
    expect($('correo').getAttribute('aria-invalid')).toBe(null);
    expect($('contrasena').getAttribute('aria-invalid')).toBe('true');
    expect($('contrasena').getAttribute('aria-describedby')).toBe('contrasena-error');
    expect(document.activeElement).toBe($('contrasena'));
    fill({ contrasena: 'secreto-1' });
    submit();
    await settle();
    expect($('contrasena').getAttribute('aria-invalid')).toBe(null);
  });

  it('a refused sign-in moves the focus to its message', async () => {
    await page({
      backend: createBackend({
        signInWithPassword: { data: {}, error: { message: 'Invalid login credentials' } },
      }),
    });
    fill({ correo: 'marela@firma.co', contrasena: 'secreto-1' });
    submit();
    await settle();
    expect(document.activeElement).toBe($('auth-alert'));
    expect($('auth-alert').textContent).toBe('Correo o contraseña incorrectos.');
  });

  it('switching the mode empties the fields, clears the messages and applies the texts', async () => {
    await page();
    fill({ correo: 'malo', contrasena: 'x' });
    submit();
    await settle();
    expect(isHidden('correo-error')).toBe(false);
    $('auth-toggle').click();
    expect([$('correo').value, $('contrasena').value]).toEqual(['', '']);
    expect(isHidden('correo-error')).toBe(true);
    expect($('correo-error').textContent).toBe('');
    expect($('auth-title').textContent).toBe('Crear cuenta');
    expect($('auth-submit').textContent).toBe('Crear cuenta');
    expect($('auth-toggle-question').textContent).toBe('¿Ya tienes cuenta?');
    expect($('auth-toggle').textContent).toBe('Inicia sesión');
    expect(isHidden('campo-nombre')).toBe(false);
    expect(isHidden('contrasena-ayuda')).toBe(false);
    $('auth-toggle').click();
    expect($('auth-description').textContent).toBe(
      'Entra para revisar tu jornada y confirmar tus registros.',
    );
    expect(isHidden('campo-nombre')).toBe(true);
  });

  it('trims the address, keeps the password as typed, and shows the working text meanwhile', async () => {
    const answer = deferred();
    const backend = createBackend({ signInWithPassword: () => answer.promise });
    await page({ backend });
    fill({ correo: '  marela@firma.co  ', contrasena: ' secreto ' });
    submit();
    await settle();
    expect(backend.callsOf('signInWithPassword')).toEqual([['marela@firma.co', ' secreto ']]);
    expect($('auth-submit').disabled).toBe(true);
    expect($('auth-submit').textContent).toBe('Entrando…');
    answer.resolve({ data: {}, error: null });
    await settle();
    expect($('auth-submit').disabled).toBe(false);
    expect($('auth-submit').textContent).toBe('Iniciar sesión');
  });

  it.each([
    ['Invalid login credentials', 'Correo o contraseña incorrectos.'],
    ['INVALID grant', 'Correo o contraseña incorrectos.'],
    ['Email not confirmed', 'Email not confirmed'],
  ])('login error "%s" shows "%s"', async (message, shown) => {
    const backend = createBackend({ signInWithPassword: { data: null, error: { message } } });
    await page({ backend });
    fill({ correo: 'marela@firma.co', contrasena: 'x' });
    submit();
    await settle();
    expect($('auth-alert').textContent).toBe(shown);
    expect(isHidden('auth-alert')).toBe(false);
  });

  it('sign-up without a session asks to confirm; the button brings back an empty login form', async () => {
    const backend = createBackend({
      signUp: { data: { user: { id: 'u' }, session: null }, error: null },
    });
    await page({ backend });
    $('auth-toggle').click();
    fill({ nombre: ' Marela ', correo: 'marela@firma.co', contrasena: '12345678' });
    submit();
    await settle();
    expect(backend.callsOf('signUp')).toEqual([['marela@firma.co', '12345678', 'Marela']]);
    expect(isHidden('auth-success')).toBe(false);
    expect($('auth-success').textContent).toContain(
      'Te enviamos un correo para confirmar tu cuenta. Ábrelo para continuar.',
    );
    expect(isHidden('ir-a-login')).toBe(false);
    expect(isHidden('auth-campos')).toBe(true);

    $('ir-a-login').click();
    expect(isHidden('auth-campos')).toBe(false);
    expect(isHidden('auth-success')).toBe(true);
    expect($('auth-title').textContent).toBe('Iniciar sesión');
    expect([$('nombre').value, $('correo').value, $('contrasena').value]).toEqual(['', '', '']);
  });

  it('after a sign-up that waits for its confirmation, the mode toggle brings the fields back too', async () => {
    const backend = createBackend({
      signUp: { data: { user: { id: 'u' }, session: null }, error: null },
    });
    await page({ backend });
    $('auth-toggle').click();
    fill({ nombre: 'Marela', correo: 'marela@firma.co', contrasena: '12345678' });
    submit();
    await settle();
    expect(isHidden('auth-campos')).toBe(true);
    expect($('auth-toggle').textContent).toBe('Inicia sesión');

    $('auth-toggle').click();
    expect(isHidden('auth-campos')).toBe(false);
    expect(isHidden('auth-success')).toBe(true);
    expect($('auth-submit').textContent).toBe('Iniciar sesión');
  });

  it('sign-up errors show the service message', async () => {
    const backend = createBackend({
      signUp: { data: null, error: { message: 'User already registered' } },
    });
    await page({ backend });
    $('auth-toggle').click();
    fill({ nombre: 'M', correo: 'marela@firma.co', contrasena: '12345678' });
    submit();
    await settle();
    expect($('auth-alert').textContent).toBe('User already registered');
    expect($('auth-submit').textContent).toBe('Crear cuenta');
  });
});

describe('provider sign-in', () => {
  it('opens the authorization URL in the browser and re-enables the buttons', async () => {
    const { bridge, backend } = await page();
    $('oauth-azure').click();
    await settle();
    expect(backend.callsOf('startProviderSignIn')).toEqual([['azure']]);
    expect(bridge.callsOf('plugin:opener|open_url')).toEqual([
      { url: 'https://auth.example/authorize' },
    ]);
    expect($('oauth-azure').disabled).toBe(false);
    expect($('oauth-google').disabled).toBe(false);
  });

  it.each([
    [
      'an error',
      { data: null, error: { message: 'Unsupported provider' } },
      'Unsupported provider',
    ],
    ['no URL', { data: { url: null }, error: null }, 'No se pudo iniciar el login.'],
  ])('start with %s shows its message', async (_name, answer, shown) => {
    const backend = createBackend({ startProviderSignIn: answer });
    const { bridge } = await page({ backend });
    $('oauth-google').click();
    await settle();
    expect($('auth-alert').textContent).toBe(shown);
    expect(bridge.callsOf('plugin:opener|open_url')).toEqual([]);
    expect($('oauth-google').disabled).toBe(false);
  });

  it('a refused opener shows its text', async () => {
    const bridge = createBridge({
      'plugin:opener|open_url': () => {
        throw 'Command plugin:opener|open_url not allowed by ACL';
      },
    });
    await page({ bridge });
    $('oauth-google').click();
    await settle();
    expect($('auth-alert').textContent).toBe('Command plugin:opener|open_url not allowed by ACL');
    expect($('oauth-google').disabled).toBe(false);
  });
});

describe('handleAuthCallback', () => {
  const url = 'corvantis-desktop://auth-callback?code=abc&sb_flow_id=flow-9';

  it('the same URL at start-up and as a new link leads to one exchange; another URL is handled', async () => {
    const bridge = createBridge({ 'plugin:deep-link|get_current': () => [url] });
    const { backend } = await loadPage({ bridge });
    vi.useFakeTimers({ toFake: ['setInterval'] });
    (await import('./shell.js')).startPage();
    await settle();
    bridge.emit('deep-link://new-url', [url]);
    await settle();
    expect(backend.callsOf('exchangeCode')).toEqual([['abc', 'flow-9']]);
    bridge.emit('deep-link://new-url', ['corvantis-desktop://auth-callback?code=def']);
    await settle();
    expect(backend.callsOf('exchangeCode')).toEqual([
      ['abc', 'flow-9'],
      ['def', undefined],
    ]);
    vi.useRealTimers();
  });

  it('a URL without code shows its message, re-enables the providers and never reaches the service', async () => {
    const { authForm, backend } = await page();
    $('oauth-google').disabled = true;
    $('oauth-azure').disabled = true;
    await authForm.handleAuthCallback(['corvantis-desktop://auth-callback?error=access_denied']);
    expect($('auth-alert').textContent).toBe(
      'El login no volvió con la respuesta esperada. Intenta de nuevo.',
    );
    expect([$('oauth-google').disabled, $('oauth-azure').disabled]).toEqual([false, false]);
    expect(backend.callsOf('exchangeCode')).toEqual([]);
  });

  it.each([[null], [[]], [['not a url']]])('ignores %j', async (urls) => {
    const { authForm, backend } = await page();
    await authForm.handleAuthCallback(urls);
    expect(backend.calls).toEqual([]);
    expect(isHidden('auth-alert')).toBe(true);
  });

  it('an exchange error shows its message', async () => {
    const backend = createBackend({
      exchangeCode: {
        data: null,
        error: { message: 'invalid flow state, no valid flow state found' },
      },
    });
    const { authForm } = await page({ backend });
    await authForm.handleAuthCallback([url]);
    expect($('auth-alert').textContent).toBe('invalid flow state, no valid flow state found');
  });
});

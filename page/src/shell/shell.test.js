import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  $,
  OWNER,
  USER,
  createBackend,
  createBridge,
  defaultStatus,
  deferred,
  isHidden,
  loadPage,
  sessionOf,
  settle,
} from '../test-fixture.js';

vi.mock('../shared/backend.js', async () => (await import('../test-fixture.js')).backendModule());

afterEach(() => {
  vi.useRealTimers();
});

async function startedPage(options) {
  const page = await loadPage(options);
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  page.shell.startPage();
  await settle();
  return page;
}

const visibleTabs = () =>
  [...document.querySelectorAll('.tab-bar [data-tab]')]
    .filter((tab) => !tab.classList.contains('hidden'))
    .map((tab) => tab.dataset.tab);

const selectedTab = () => document.querySelector('.tab-bar [aria-selected="true"]').dataset.tab;

describe('owner hand-over on start-up', () => {
  it('without a stored session hands over no owner once, generation 1, and stays on sign-in', async () => {
    const { bridge, backend } = await startedPage();
    backend.notify(null);
    await settle();
    expect(bridge.callsOf('set_capture_owner')).toEqual([
      { ownerId: null, generation: 1, contextToken: 'ctx-token' },
    ]);
    expect(isHidden('login-wrapper')).toBe(false);
    expect(isHidden('app-section')).toBe(true);
  });

  it('with a stored session hands over null then the membership, both generation 1, and opens the view', async () => {
    const { bridge, backend } = await startedPage();
    backend.notify(sessionOf());
    await settle();
    expect(bridge.callsOf('set_capture_owner')).toEqual([
      { ownerId: null, generation: 1, contextToken: 'ctx-token' },
      { ownerId: OWNER, generation: 1, contextToken: 'ctx-token' },
    ]);
    expect(isHidden('app-section')).toBe(false);
    expect(isHidden('login-wrapper')).toBe(true);
    expect($('session-info').textContent).toBe(USER.email);
    expect(backend.callsOf('fetchActiveMembership')).toEqual([[USER.id]]);
  });

  it('handles the notification only after the auth callback has returned', async () => {
    const { bridge, backend } = await startedPage();
    backend.notify(sessionOf());
    expect(bridge.callsOf('set_capture_owner')).toEqual([]);
    await settle();
    expect(bridge.callsOf('set_capture_owner')).toHaveLength(2);
  });

  it('ignores a token refresh for the same user', async () => {
    const { bridge, backend } = await startedPage();
    backend.notify(sessionOf());
    await settle();
    const before = bridge.calls.length;
    backend.notify({ ...sessionOf(), access_token: 'refreshed' });
    await settle();
    expect(bridge.calls.slice(before).map((c) => c.name)).not.toContain('set_capture_owner');
    expect(backend.callsOf('fetchActiveMembership')).toHaveLength(1);
  });

  it('waits for the context token before any hand-over', async () => {
    const token = deferred();
    const bridge = createBridge({ begin_capture_context: () => token.promise });
    const { backend } = await startedPage({ bridge });
    backend.notify(null);
    await settle();
    expect(bridge.callsOf('set_capture_owner')).toEqual([]);
    token.resolve('late-token');
    await settle();
    expect(bridge.callsOf('set_capture_owner')).toEqual([
      { ownerId: null, generation: 1, contextToken: 'late-token' },
    ]);
  });

  it('a failed context token fails every sign-in with its text', async () => {
    const bridge = createBridge({
      begin_capture_context: () => {
        throw 'No se pudo preparar la captura';
      },
    });
    const { backend } = await startedPage({ bridge });
    expect($('auth-alert').textContent).toBe('No se pudo preparar la captura');
    $('auth-alert').textContent = '';
    backend.notify(sessionOf());
    await settle();
    expect($('auth-alert').textContent).toBe('No se pudo preparar la captura');
    expect(isHidden('app-section')).toBe(true);
    expect(bridge.callsOf('set_capture_owner')).toEqual([]);
  });
});

describe('membership resolution', () => {
  const noMembership =
    'Tu cuenta necesita una firma activa. Completa la configuración en Corvantis web y vuelve a iniciar sesión.';

  it.each([
    ['no row', { data: null, error: null }],
    [
      'two active memberships',
      { data: null, error: { message: 'Cannot coerce the result to a single JSON object' } },
    ],
  ])(
    '%s: message, sign-in screen, and the same account resolves again later',
    async (_name, answer) => {
      const backend = createBackend({ fetchActiveMembership: answer });
      const { bridge } = await startedPage({ backend });
      backend.notify(sessionOf());
      await settle();
      expect($('auth-alert').textContent).toBe(noMembership);
      expect(isHidden('app-section')).toBe(true);
      expect(bridge.callsOf('set_capture_owner').map((a) => a.ownerId)).toEqual([null]);

      backend.answers.fetchActiveMembership = {
        data: { id: OWNER, membership_roles: [] },
        error: null,
      };
      backend.notify(sessionOf());
      await settle();
      expect(isHidden('app-section')).toBe(false);
      expect(bridge.callsOf('set_capture_owner').map((a) => [a.ownerId, a.generation])).toEqual([
        [null, 1],
        [null, 2],
        [OWNER, 2],
      ]);
    },
  );

  it.each([
    ['member', [{ role: 'member' }], ['sugerencias', 'actividad', 'tiempo', 'informes']],
    [
      'firm_admin',
      [{ role: 'member' }, { role: 'firm_admin' }],
      ['sugerencias', 'admin', 'actividad', 'tiempo', 'informes'],
    ],
  ])('%s sees its tabs', async (_name, roles, tabs) => {
    const backend = createBackend({
      fetchActiveMembership: { data: { id: OWNER, membership_roles: roles }, error: null },
    });
    await startedPage({ backend });
    backend.notify(sessionOf());
    await settle();
    expect(visibleTabs()).toEqual(tabs);
  });

  it.each([
    [true, 'sugerencias'],
    [false, 'actividad'],
  ])('onboarding completed %s opens on %s', async (completed, tab) => {
    const bridge = createBridge({
      get_capture_status: () => defaultStatus({ onboarding_completed: completed }),
      get_onboarding_completed: () => completed,
    });
    const { backend } = await startedPage({ bridge });
    backend.notify(sessionOf());
    await settle();
    expect(selectedTab()).toBe(tab);
    expect(isHidden(`${tab}-section`)).toBe(false);
  });

  it.each([
    [false, 'Pausar captura', true],
    [true, 'Reanudar captura', false],
  ])('native paused %s: button "%s", gate open %s', async (paused, text, open) => {
    const bridge = createBridge({ get_capture_status: () => defaultStatus({ paused }) });
    const { backend, account } = await startedPage({ bridge });
    backend.notify(sessionOf());
    await settle();
    expect($('pausa-sync-button').textContent).toBe(text);
    expect(account.state.syncPaused).toBe(paused);
    expect(account.syncController.isCurrent(OWNER)).toBe(open);
  });

  it('a failed refresh at the end of sign-in reports it and lets the next notification retry', async () => {
    let fail = true;
    const bridge = createBridge({
      get_onboarding_completed: () => {
        if (fail) throw 'Falló la lectura';
        return true;
      },
    });
    const { backend, account } = await startedPage({ bridge });
    backend.notify(sessionOf());
    await settle();
    expect($('auth-alert').textContent).toBe('Falló la lectura');
    expect(account.state.currentUserId).toBe(null);
    fail = false;
    backend.notify(sessionOf());
    await settle();
    expect(backend.callsOf('fetchActiveMembership')).toHaveLength(2);
  });

  it('a late resolution of an earlier user does not bind after another change', async () => {
    const membership = deferred();
    const backend = createBackend({ fetchActiveMembership: () => membership.promise });
    const { bridge, account } = await startedPage({ backend });
    backend.notify(sessionOf());
    await settle();
    backend.notify(null);
    await settle();
    membership.resolve({ data: { id: OWNER, membership_roles: [] }, error: null });
    await settle();
    expect(bridge.callsOf('set_capture_owner').map((a) => [a.ownerId, a.generation])).toEqual([
      [null, 1],
      [null, 2],
    ]);
    expect(account.state.currentOwner).toBe(null);
    expect(isHidden('app-section')).toBe(true);
  });
});

describe('a refused hand-over of the membership', () => {
  it('leaves nothing bound, so the timers ask the native half nothing for that owner', async () => {
    const bridge = createBridge({
      set_capture_owner: ({ ownerId }) => {
        if (ownerId !== null) throw 'El propietario de la captura no coincide';
      },
    });
    const { backend, account } = await startedPage({ bridge });
    backend.notify(sessionOf());
    await settle();
    expect($('auth-alert').textContent).toBe('El propietario de la captura no coincide');
    expect(account.state.currentOwner).toBe(null);
    const before = bridge.calls.length;
    vi.advanceTimersByTime(35000);
    await settle();
    expect(bridge.calls.slice(before).map((call) => call.name)).toEqual([]);
  });
});

describe('sign-out', () => {
  it('waits for the hand-over of no owner before ending the session, then resets the view', async () => {
    const { bridge, backend, account } = await startedPage();
    backend.notify(sessionOf());
    await settle();
    $('sessions-list').append(document.createElement('li'));

    const handOver = deferred();
    bridge.handlers.set_capture_owner = () => handOver.promise;
    $('logout-button').click();
    await settle();
    expect($('logout-button').disabled).toBe(true);
    expect(backend.callsOf('signOut')).toEqual([]);
    expect(account.state.currentOwner).toBe(null);
    expect(account.syncController.isCurrent(OWNER)).toBe(false);
    expect(isHidden('app-section')).toBe(true);
    expect($('sessions-list').children).toHaveLength(0);

    handOver.resolve(null);
    await settle();
    expect(backend.callsOf('signOut')).toHaveLength(1);
    expect(bridge.callsOf('set_capture_owner').at(-1)).toEqual({
      ownerId: null,
      generation: 2,
      contextToken: 'ctx-token',
    });
    expect($('logout-button').disabled).toBe(false);
  });

  it('a refused hand-over keeps the session and shows the native text', async () => {
    const { bridge, backend } = await startedPage();
    backend.notify(sessionOf());
    await settle();
    bridge.handlers.set_capture_owner = () => {
      throw 'La cuenta de captura cambió';
    };
    $('logout-button').click();
    await settle();
    expect(backend.callsOf('signOut')).toEqual([]);
    expect($('auth-alert').textContent).toBe('La cuenta de captura cambió');
  });

  it('a sign-out the server did not take ends the session on this machine and says so', async () => {
    const backend = createBackend({
      signOut: (scope) =>
        scope === 'local'
          ? { data: null, error: null }
          : { data: null, error: { message: 'Sin conexión con el servidor. Intenta de nuevo.' } },
    });
    const { bridge } = await startedPage({ backend });
    backend.notify(sessionOf());
    await settle();
    $('logout-button').click();
    await settle();
    expect(backend.callsOf('signOut')).toEqual([[], ['local']]);
    expect($('auth-alert').textContent).toBe(
      'Cerraste sesión en este equipo, pero no se pudo avisar al servidor: Sin conexión con el servidor. Intenta de nuevo.',
    );
    expect(isHidden('login-wrapper')).toBe(false);
    // The same session notified again (the client's own refresh) opens the view afresh only
    // because it is a real sign-in; nothing stays bound meanwhile.
    expect(bridge.callsOf('set_capture_owner').at(-1).ownerId).toBe(null);
  });
});

describe('tabs', () => {
  it('switches panels and selection, also from the saved notice', async () => {
    await startedPage();
    document.querySelector('.tab-bar [data-tab="actividad"]').click();
    expect(selectedTab()).toBe('actividad');
    expect(isHidden('actividad-section')).toBe(false);
    expect(isHidden('sugerencias-section')).toBe(true);
    document.querySelector('#saved-notice [data-tab]').click();
    expect(selectedTab()).toBe('tiempo');
    expect(
      [...document.querySelectorAll('.tab-bar [data-tab]')].map((t) =>
        t.getAttribute('aria-selected'),
      ),
    ).toEqual(['false', 'false', 'false', 'true', 'false', 'false', 'false']);
  });

  it('follow the tab pattern: one tab stop, arrow keys skip hidden tabs, panels named by their tab', async () => {
    await startedPage();
    const tab = (name) => document.querySelector(`.tab-bar [data-tab="${name}"]`);
    const key = (name, keyName) =>
      tab(name).dispatchEvent(new KeyboardEvent('keydown', { key: keyName, bubbles: true }));
    expect([...document.querySelectorAll('[role="tab"]')].map((t) => t.tabIndex)).toEqual([
      0, -1, -1, -1, -1, -1, -1,
    ]);
    key('sugerencias', 'ArrowRight');
    expect(selectedTab()).toBe('actividad');
    expect(document.activeElement).toBe(tab('actividad'));
    key('actividad', 'ArrowLeft');
    expect(selectedTab()).toBe('sugerencias');
    key('sugerencias', 'ArrowLeft');
    expect(selectedTab()).toBe('informes');
    key('informes', 'Home');
    expect(selectedTab()).toBe('sugerencias');
    for (const panel of document.querySelectorAll('[role="tabpanel"]')) {
      expect($(panel.getAttribute('aria-labelledby')).getAttribute('aria-controls')).toBe(panel.id);
    }
  });

  it('the focus follows the view: to the open tab at sign-in, to the e-mail field at sign-out', async () => {
    const { backend } = await startedPage();
    $('auth-submit').focus();
    backend.notify(sessionOf());
    await settle();
    expect(document.activeElement).toBe(document.querySelector('.tab-bar [aria-selected="true"]'));
    $('logout-button').focus();
    $('logout-button').click();
    await settle();
    expect(document.activeElement).toBe($('correo'));
  });

  it('feature hooks run on sign-in, tab change and reset', async () => {
    const page = await loadPage();
    const hooks = {
      afterSignIn: vi.fn(async () => {}),
      onShowTab: vi.fn(),
      reset: vi.fn(),
      wire: vi.fn(),
    };
    page.account.registerFeature(hooks);
    page.shell.startPage();
    expect(hooks.wire).toHaveBeenCalledTimes(1);
    page.backend.notify(sessionOf());
    await settle();
    expect(hooks.afterSignIn).toHaveBeenCalledTimes(1);
    expect(hooks.onShowTab).toHaveBeenLastCalledWith('sugerencias');
    const resets = hooks.reset.mock.calls.length;
    page.backend.notify(null);
    await settle();
    expect(hooks.reset.mock.calls.length).toBe(resets + 1);
  });
});

describe('sign-in callbacks at start-up', () => {
  const url = 'corvantis-desktop://auth-callback?code=abc';

  it('asks for the start-up link at once, before the subscription to later links has answered', async () => {
    const subscribed = deferred();
    const bridge = createBridge({ 'plugin:deep-link|get_current': () => [url] });
    bridge.listen = (event) =>
      event === 'deep-link://new-url' ? subscribed.promise : Promise.resolve(() => {});
    const page = await loadPage({ bridge });
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    page.shell.startPage();
    expect(bridge.callsOf('plugin:deep-link|get_current')).toHaveLength(1);
    await settle();
    expect(page.backend.callsOf('exchangeCode')).toEqual([['abc', undefined]]);
  });

  it('a failed subscription to later links still handles the start-up link and reports the failure', async () => {
    const bridge = createBridge({ 'plugin:deep-link|get_current': () => [url] });
    bridge.listen = (event) =>
      event === 'deep-link://new-url'
        ? Promise.reject('Permiso denegado')
        : Promise.resolve(() => {});
    const page = await startedPage({ bridge });
    expect(page.backend.callsOf('exchangeCode')).toEqual([['abc', undefined]]);
    expect($('auth-alert').textContent).toBe('Permiso denegado');
  });
});

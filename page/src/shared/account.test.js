// One window, two accounts: nothing of the first may show in, or act for, the second.
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  $,
  OTHER_OWNER,
  OWNER,
  createBackend,
  createBridge,
  deferred,
  isHidden,
  loadPage,
  sessionOf,
  settle,
} from '../test-fixture.js';

vi.mock('./backend.js', async () => (await import('../test-fixture.js')).backendModule());

afterEach(() => {
  vi.useRealTimers();
});

const A = { id: 'user-a', email: 'a@rivas.co' };
const B = { id: 'user-b', email: 'b@rivas.co' };
const ownerOf = (userId) => (userId === A.id ? OWNER : OTHER_OWNER);

const MATTER = {
  id: 'm-1',
  code: '2026-001',
  name: 'Fusión Aurora',
  clients: { legal_name: 'Aurora S.A.S.', short_name: 'Aurora' },
};
const entryOf = (id) => ({
  id,
  matter_id: 'm-1',
  duration_minutes: 30,
  description: `Entrada ${id}`,
  is_billable: true,
  status: 'draft',
  started_at: null,
  ended_at: null,
  matters: MATTER,
});

// A backend that answers for whichever of A and B is signed in.
function twoAccountBackend(answers = {}) {
  let user = null;
  const backend = createBackend({
    getCurrentUser: () => ({ data: user, error: null }),
    fetchActiveMembership: (userId) => ({
      data: { id: ownerOf(userId), membership_roles: [{ role: 'firm_admin' }] },
      error: null,
    }),
    fetchActiveMembershipId: (userId) => ({ data: { id: ownerOf(userId) }, error: null }),
    fetchActiveMatters: { data: [MATTER], error: null },
    ...answers,
  });
  backend.signIn = async (who) => {
    user = who;
    backend.notify(sessionOf(who));
    await settle();
  };
  return backend;
}

async function startedPage({ bridge = createBridge(), backend = twoAccountBackend() } = {}) {
  const page = await loadPage({ bridge, backend, screens: true });
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  page.shell.startPage();
  await settle();
  backend.notify(null);
  await settle();
  return page;
}

async function signOut() {
  $('logout-button').click();
  await settle();
}

const submitForm = (id) => $(id).dispatchEvent(new Event('submit', { cancelable: true }));

describe('credentials', () => {
  it('the sign-in form keeps neither address nor password after a sign-in or a sign-out', async () => {
    const { backend } = await startedPage();
    $('correo').value = A.email;
    $('contrasena').value = 'secreto-de-a';
    submitForm('auth-form');
    await settle();
    expect(backend.callsOf('signInWithPassword')).toEqual([[A.email, 'secreto-de-a']]);
    await backend.signIn(A);
    expect(isHidden('app-section')).toBe(false);
    expect([$('correo').value, $('contrasena').value]).toEqual(['', '']);

    // Typed meanwhile into the hidden form (autofill), or left from an earlier attempt.
    $('correo').value = A.email;
    $('contrasena').value = 'secreto-de-a';
    await signOut();
    expect(isHidden('login-wrapper')).toBe(false);
    expect([$('correo').value, $('contrasena').value]).toEqual(['', '']);
  });
});

describe('what the next account sees', () => {
  it('after sign-out every part of the view is back as at load', async () => {
    const bridge = createBridge({
      get_capture_status: () => ({
        paused: false,
        idle: false,
        pending: 2,
        onboarding_completed: true,
        error: null,
      }),
      get_focus_sessions: () => [
        {
          id: 's1',
          owner_id: OWNER,
          app_name: 'Word',
          window_title: 'Contrato A.docx',
          started_at: '2026-03-01T14:00:00Z',
          ended_at: '2026-03-01T14:10:00Z',
          work_date: '2026-03-01',
          synced: true,
        },
      ],
      get_detected_apps: () => ['Word'],
    });
    const backend = twoAccountBackend({
      fetchPendingSuggestions: { data: [], error: null },
      fetchDayEntries: { data: [], error: null },
    });
    await startedPage({ bridge, backend });
    await backend.signIn(A);
    $('tiempo-dia-anterior').click();
    await settle();
    // What A's session put on screen.
    expect(isHidden('pausa-sync-button')).toBe(false);
    expect(isHidden('apps-config-section')).toBe(false);
    expect($('capture-status').textContent).toBe('Captura activa');
    expect(isHidden('sugerencias-vacio')).toBe(false);
    expect(isHidden('tiempo-ir-a-hoy')).toBe(false);
    expect($('tiempo-fecha').textContent).not.toBe('Hoy');
    expect(isHidden('tiempo-sin-registros')).toBe(false);
    $('last-sync').textContent = 'Último envío 09:15';

    await signOut();
    expect(isHidden('pausa-sync-button')).toBe(true);
    expect($('pausa-sync-button').textContent).toBe('Pausar captura');
    expect(isHidden('apps-config-section')).toBe(true);
    expect(isHidden('onboarding-section')).toBe(true);
    expect($('capture-status').textContent).toBe('Preparando tu cuenta');
    expect($('last-sync').textContent).toBe('Tus registros requieren confirmación');
    expect(isHidden('sugerencias-vacio')).toBe(true);
    expect(isHidden('descartar-todas-button')).toBe(true);
    expect($('tiempo-fecha').textContent).toBe('Hoy');
    expect(isHidden('tiempo-ir-a-hoy')).toBe(true);
    expect(isHidden('tiempo-sin-registros')).toBe(true);
    expect(isHidden('tiempo-sin-asuntos')).toBe(true);
  });

  it('"Descartar todas" comes back hidden and disarmed', async () => {
    const backend = twoAccountBackend({
      fetchPendingSuggestions: {
        data: [{ id: 'sug-a', matter_id: 'm-1', suggested_minutes: 30, confidence: 0.9 }],
        error: null,
      },
    });
    await startedPage({ backend });
    await backend.signIn(A);
    $('descartar-todas-button').click();
    expect($('descartar-todas-button').textContent).toBe('¿Seguro? Clic de nuevo para confirmar');
    await signOut();
    expect(isHidden('descartar-todas-button')).toBe(true);
    expect($('descartar-todas-button').textContent).toBe('Descartar todas');
    $('descartar-todas-button').click();
    await settle();
    expect(backend.callsOf('dismissSuggestion')).toEqual([]);
  });

  it('an old "Tu firma cambió" message does not come back at a later sign-out', async () => {
    const bridge = createBridge({
      get_completed_sessions: () => [
        {
          id: 's1',
          owner_id: OWNER,
          app_name: 'Word',
          window_title: 'x',
          started_at: '2026-03-01T14:00:00Z',
          ended_at: '2026-03-01T14:10:00Z',
          work_date: '2026-03-01',
          synced: false,
        },
      ],
    });
    const backend = twoAccountBackend();
    const page = await startedPage({ bridge, backend });
    await backend.signIn(A);
    backend.answers.fetchActiveMembershipId = { data: { id: OTHER_OWNER }, error: null };
    await page.upload.uploadPendingSessions();
    await settle();
    expect($('auth-alert').textContent).toMatch(/^Tu firma cambió/);

    bridge.handlers.get_completed_sessions = () => [];
    await backend.signIn(B);
    expect(isHidden('app-section')).toBe(false);
    await signOut();
    expect(isHidden('auth-alert')).toBe(true);
  });
});

describe('controls that could act on the previous account', () => {
  it('"Enviar a revisión" sends nothing of A once A signed out, even while B\'s day is loading', async () => {
    const backend = twoAccountBackend({
      fetchDayEntries: { data: [entryOf('e-a1'), entryOf('e-a2')], error: null },
    });
    await startedPage({ backend });
    await backend.signIn(A);
    expect($('tiempo-enviar-button').textContent).toBe('Enviar a revisión (2)');

    await signOut();
    expect(isHidden('tiempo-enviar-button')).toBe(true);
    const dayOfB = deferred();
    backend.answers.fetchDayEntries = () => dayOfB.promise;
    await backend.signIn(B);
    $('tiempo-enviar-button').click();
    await settle();
    expect(backend.callsOf('submitTimeEntries')).toEqual([]);
  });

  it('a sign-out after a failed refresh still unbinds the owner, closes the gate and resets the view', async () => {
    let fail = true;
    const bridge = createBridge({
      get_onboarding_completed: () => {
        if (fail) throw 'Falló la lectura';
        return true;
      },
    });
    const backend = twoAccountBackend();
    const { account } = await startedPage({ bridge, backend });
    await backend.signIn(A);
    // The view is open, yet the sign-in counts as not completed.
    expect(isHidden('app-section')).toBe(false);
    expect(account.state.currentUserId).toBe(null);
    expect(account.state.currentOwner).toBe(OWNER);

    fail = false;
    await signOut();
    expect(account.state.currentOwner).toBe(null);
    expect(account.syncController.isCurrent(OWNER)).toBe(false);
    expect(isHidden('app-section')).toBe(true);
    const handOvers = bridge.callsOf('set_capture_owner');
    expect(handOvers.at(-1).ownerId).toBe(null);
    expect(handOvers.at(-1).generation).toBeGreaterThan(handOvers.at(-2).generation);
    expect(backend.callsOf('signOut')).toHaveLength(1);
  });
});

describe('late results of the previous account', () => {
  // Each case starts one of A's steps, holds its answer, lets B sign in, then
  // lets the answer arrive: B's view must not change.
  const cases = [
    {
      name: 'a failed onboarding check',
      hold: (bridge, held) => {
        bridge.handlers.get_onboarding_completed = () => held.promise;
      },
      start: (bridge) => bridge.emit('focus-changed'),
      settleHeld: (held) => held.reject('Falló la lectura'),
      alert: 'sync-error',
    },
    {
      name: 'a failed application checkbox',
      hold: (bridge, held) => {
        bridge.handlers.set_app_ignored = () => held.promise;
        bridge.handlers.get_ignored_apps = () => [];
      },
      start: () => $('apps-config-list').querySelector('input').click(),
      settleHeld: (held) => held.reject('No se pudo guardar'),
      alert: 'sync-error',
    },
    {
      name: 'a failed onboarding',
      onboarded: false,
      hold: (bridge, held) => {
        bridge.handlers.discard_all_unsynced = () => held.promise;
      },
      start: async () => {
        $('onboarding-ver-button').click();
        await settle();
        $('onboarding-activar-button').click();
      },
      settleHeld: (held) => held.reject('No se pudo guardar'),
      alert: 'onboarding-error',
    },
    {
      name: 'a failed new entry',
      hold: (_bridge, held, backend) => {
        backend.answers.saveTimeEntry = () => held.promise;
      },
      start: () => {
        $('tiempo-asunto').value = 'm-1';
        $('tiempo-duracion').value = '30';
        submitForm('tiempo-form');
      },
      settleHeld: (held) => held.resolve({ data: null, error: { message: 'Fallo al guardar' } }),
      alert: 'tiempo-error',
    },
    {
      name: 'a failed submission',
      hold: (_bridge, held, backend) => {
        backend.answers.submitTimeEntries = () => held.promise;
      },
      start: () => $('tiempo-enviar-button').click(),
      settleHeld: (held) => held.resolve({ data: null, error: { message: 'Fallo al enviar' } }),
      alert: 'tiempo-error',
    },
    {
      name: 'a failed "Preparar sugerencias"',
      hold: (_bridge, held, backend) => {
        backend.answers.generateSuggestions = () => held.promise;
      },
      start: () => $('generar-button').click(),
      settleHeld: (held) => held.resolve({ data: null, error: { message: 'Fallo al preparar' } }),
      alert: 'sugerencias-error',
    },
  ];

  it.each(cases)(
    '$name stays out of the next account',
    async ({ onboarded = true, hold, start, settleHeld, alert }) => {
      const bridge = createBridge({
        get_onboarding_completed: () => onboarded,
        get_capture_status: () => ({
          paused: false,
          idle: false,
          pending: 0,
          onboarding_completed: onboarded,
          error: null,
        }),
        get_detected_apps: () => ['Word'],
      });
      const backend = twoAccountBackend({
        fetchDayEntries: { data: [entryOf('e-a1')], error: null },
      });
      await startedPage({ bridge, backend });
      await backend.signIn(A);
      const held = deferred();
      hold(bridge, held, backend);
      await start(bridge);
      await settle();

      await signOut();
      bridge.handlers.get_onboarding_completed = () => onboarded;
      bridge.handlers.discard_all_unsynced = () => null;
      await backend.signIn(B);
      settleHeld(held);
      await settle();
      expect($(alert).textContent).toBe('');
      expect(isHidden(alert)).toBe(true);
      if (!onboarded) expect($('onboarding-activar-button').disabled).toBe(true);
    },
  );

  it("a late new-entry success leaves the next account's form as it is typed", async () => {
    const backend = twoAccountBackend();
    await startedPage({ backend });
    await backend.signIn(A);
    const held = deferred();
    backend.answers.saveTimeEntry = () => held.promise;
    $('tiempo-asunto').value = 'm-1';
    $('tiempo-duracion').value = '30';
    submitForm('tiempo-form');
    await settle();

    await signOut();
    await backend.signIn(B);
    $('tiempo-asunto').value = 'm-1';
    $('tiempo-duracion').value = '1:15';
    $('tiempo-descripcion').value = 'Llamada con el cliente';
    held.resolve({ data: null, error: null });
    await settle();
    expect([
      $('tiempo-asunto').value,
      $('tiempo-duracion').value,
      $('tiempo-descripcion').value,
    ]).toEqual(['m-1', '1:15', 'Llamada con el cliente']);
  });

  it('an upload that ends after the change writes no "Último envío" into the next view', async () => {
    const session = {
      id: 's1',
      owner_id: OWNER,
      app_name: 'Word',
      window_title: 'Contrato',
      started_at: '2026-03-01T14:00:00Z',
      ended_at: '2026-03-01T14:10:00Z',
      work_date: '2026-03-01',
      synced: false,
    };
    const bridge = createBridge({ get_completed_sessions: () => [] });
    const backend = twoAccountBackend();
    const page = await startedPage({ bridge, backend });
    await backend.signIn(A);
    const held = deferred();
    bridge.handlers.get_completed_sessions = () => [session];
    backend.answers.ingestDocumentSignal = () => held.promise;
    const pass = page.upload.uploadPendingSessions();
    await settle();

    await signOut();
    bridge.handlers.get_completed_sessions = () => [];
    await backend.signIn(B);
    held.resolve({ data: null, error: null });
    await pass;
    expect(bridge.callsOf('mark_session_synced')).toEqual([{ id: 's1', ownerId: OWNER }]);
    await page.capture.refreshActivity();
    expect($('last-sync').textContent).toBe('Tus registros requieren confirmación');
  });
});

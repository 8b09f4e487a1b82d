import { afterEach, describe, expect, it, vi } from 'vitest';
import { uploadTitle } from './upload.js';
import {
  $,
  OTHER_OWNER,
  OWNER,
  createBackend,
  createBridge,
  defaultStatus,
  deferred,
  isHidden,
  loadPage,
  sessionOf,
  settle,
} from '../test-fixture.js';

vi.mock('./backend.js', async () => (await import('../test-fixture.js')).backendModule());

afterEach(() => {
  vi.restoreAllMocks();
});

function focusSession(n, overrides = {}) {
  return {
    id: `s${n}`,
    owner_id: OWNER,
    app_name: 'Word',
    window_title: `Contrato ${n}.docx`,
    started_at: `2026-03-0${n}T14:00:00.000000000Z`,
    ended_at: `2026-03-0${n}T14:10:00Z`,
    work_date: `2026-03-0${n}`,
    synced: false,
    ...overrides,
  };
}

// A native half whose completed sessions follow mark_session_synced.
function nativeWith(sessions, overrides = {}) {
  const store = sessions.map((s) => ({ ...s }));
  const bridge = createBridge({
    get_completed_sessions: () => store.map((s) => ({ ...s })),
    mark_session_synced: ({ id }) => {
      store.find((s) => s.id === id).synced = true;
      return null;
    },
    ...overrides,
  });
  return { bridge, store };
}

async function signedIn({ bridge = createBridge(), backend = createBackend() } = {}) {
  const page = await loadPage({ bridge, backend });
  page.upload.wirePauseButton({ afterChange: page.capture.refreshActivity });
  // Sign in with nothing to send yet, then give the native half its sessions.
  const completed = bridge.handlers.get_completed_sessions;
  bridge.handlers.get_completed_sessions = () => [];
  await page.shell.handleAuthSession(sessionOf());
  bridge.handlers.get_completed_sessions = completed;
  bridge.calls.length = 0;
  backend.calls.length = 0;
  return page;
}

const ingested = (backend) =>
  backend.callsOf('ingestDocumentSignal').map(([record]) => record.p_external_id);

describe('upload pass', () => {
  it('sends each session with its record, in order: user, membership, check, ingest, mark', async () => {
    const { bridge } = nativeWith([focusSession(1)]);
    const { backend, upload, account } = await signedIn({ bridge });
    await upload.uploadPendingSessions();
    expect(backend.callsOf('ingestDocumentSignal')).toEqual([
      [
        {
          p_membership_id: OWNER,
          p_external_id: 's1',
          p_title: 'Contrato 1.docx',
          p_starts_at: '2026-03-01T14:00:00.000000000Z',
          p_ends_at: '2026-03-01T14:10:00Z',
          p_work_date: '2026-03-01',
        },
      ],
    ]);
    expect(backend.calls.map((c) => c.name)).toEqual([
      'getCurrentUser',
      'fetchActiveMembershipId',
      'ingestDocumentSignal',
    ]);
    expect(bridge.names()).toEqual([
      'get_unsent_sessions',
      'can_sync_session',
      'mark_session_synced',
    ]);
    expect(bridge.callsOf('mark_session_synced')).toEqual([{ id: 's1', ownerId: OWNER }]);
    expect(account.state.lastUploadAt).toBeInstanceOf(Date);
  });

  it('five pending with an error on the third: two marked, message, next pass starts at the third', async () => {
    const { bridge, store } = nativeWith([1, 2, 3, 4, 5].map((n) => focusSession(n)));
    let failS3 = true;
    const backend = createBackend({
      ingestDocumentSignal: (record) =>
        record.p_external_id === 's3' && failS3
          ? { data: null, error: { message: 'duplicate key value' } }
          : { data: null, error: null },
    });
    const { upload } = await signedIn({ bridge, backend });
    await upload.uploadPendingSessions();
    expect(ingested(backend)).toEqual(['s1', 's2', 's3']);
    expect(store.filter((s) => s.synced).map((s) => s.id)).toEqual(['s1', 's2']);
    expect($('sync-error').textContent).toBe(
      'Actividad guardada localmente. No se pudo enviar: duplicate key value',
    );
    expect(isHidden('sync-error')).toBe(false);

    failS3 = false;
    backend.calls.length = 0;
    await upload.uploadPendingSessions();
    expect(ingested(backend)).toEqual(['s3', 's4', 's5']);
    expect(store.every((s) => s.synced)).toBe(true);
    expect(isHidden('sync-error')).toBe(true);
  });

  it('skips sessions refused by can_sync_session and goes on', async () => {
    const { bridge, store } = nativeWith(
      [1, 2, 3].map((n) => focusSession(n)),
      {
        can_sync_session: ({ id }) => id !== 's2',
      },
    );
    const { backend, upload } = await signedIn({ bridge });
    await upload.uploadPendingSessions();
    expect(ingested(backend)).toEqual(['s1', 's3']);
    expect(store.find((s) => s.id === 's2').synced).toBe(false);
    expect(isHidden('sync-error')).toBe(true);
  });

  it('never sends sessions of another owner or sessions already sent', async () => {
    const { bridge } = nativeWith([
      focusSession(1, { owner_id: OTHER_OWNER }),
      focusSession(2, { synced: true }),
      focusSession(3),
    ]);
    const { backend, upload } = await signedIn({ bridge });
    await upload.uploadPendingSessions();
    expect(ingested(backend)).toEqual(['s3']);
    expect(bridge.callsOf('can_sync_session').map((a) => a.id)).toEqual(['s3']);
  });

  it('a failed mark after the backend took the session sends it again with the same id', async () => {
    let failMark = true;
    const { bridge } = nativeWith([focusSession(1)]);
    const mark = bridge.handlers.mark_session_synced;
    bridge.handlers.mark_session_synced = (args) => {
      if (failMark) throw 'No se pudo guardar el registro local';
      return mark(args);
    };
    const { backend, upload } = await signedIn({ bridge });
    await upload.uploadPendingSessions();
    expect($('sync-error').textContent).toBe(
      'Actividad guardada localmente. No se pudo enviar: No se pudo guardar el registro local',
    );
    failMark = false;
    await upload.uploadPendingSessions();
    expect(ingested(backend)).toEqual(['s1', 's1']);
  });

  it('two triggers at the same moment make one pass', async () => {
    const { bridge } = nativeWith([1, 2].map((n) => focusSession(n)));
    const { backend, upload } = await signedIn({ bridge });
    await Promise.all([upload.uploadPendingSessions(), upload.uploadPendingSessions()]);
    expect(ingested(backend)).toEqual(['s1', 's2']);
  });

  it.each([
    ['offline', () => vi.spyOn(window.navigator, 'onLine', 'get').mockReturnValue(false)],
    [
      'paused',
      (page) => {
        page.account.state.syncPaused = true;
      },
    ],
    [
      'no owner',
      (page) => {
        page.account.setActiveMembership(null);
      },
    ],
  ])('%s: no native or backend call', async (_name, arrange) => {
    const { bridge } = nativeWith([focusSession(1)]);
    const page = await signedIn({ bridge });
    arrange(page);
    await page.upload.uploadPendingSessions();
    expect(bridge.calls).toEqual([]);
    expect(page.backend.calls).toEqual([]);
  });

  it.each([
    ['no current user', { getCurrentUser: { data: null, error: null } }],
    ['another user', { getCurrentUser: { data: { id: 'someone-else' }, error: null } }],
  ])('%s: the session is skipped without a message', async (_name, answers) => {
    const { bridge } = nativeWith([focusSession(1)]);
    const { backend, upload } = await signedIn({ bridge, backend: createBackend(answers) });
    await upload.uploadPendingSessions();
    expect(ingested(backend)).toEqual([]);
    expect(bridge.callsOf('can_sync_session')).toEqual([]);
    expect(isHidden('sync-error')).toBe(true);
  });

  it('a failed membership read ends the pass with its message', async () => {
    const { bridge } = nativeWith([focusSession(1)]);
    const backend = createBackend();
    const { upload } = await signedIn({ bridge, backend });
    backend.answers.fetchActiveMembershipId = { data: null, error: { message: 'JWT expired' } };
    await upload.uploadPendingSessions();
    expect($('sync-error').textContent).toBe(
      'Actividad guardada localmente. No se pudo enviar: JWT expired',
    );
    expect(bridge.callsOf('can_sync_session')).toEqual([]);
  });

  it.each([
    ['another membership', { data: { id: OTHER_OWNER }, error: null }],
    ['no membership', { data: null, error: null }],
  ])(
    '%s found by the re-check: capture stops and the sign-in screen explains',
    async (_name, answer) => {
      const { bridge } = nativeWith([1, 2].map((n) => focusSession(n)));
      const backend = createBackend();
      const { upload, account } = await signedIn({ bridge, backend });
      const generation = account.state.authRevision;
      backend.answers.fetchActiveMembershipId = answer;
      await upload.uploadPendingSessions();
      expect(ingested(backend)).toEqual([]);
      expect(bridge.callsOf('set_capture_owner')).toEqual([
        { ownerId: null, generation: generation + 1, contextToken: 'ctx-token' },
      ]);
      expect($('auth-alert').textContent).toBe(
        'Tu firma cambió. Vuelve a iniciar sesión; tus pendientes permanecen en su cuenta original.',
      );
      expect(isHidden('app-section')).toBe(true);
      expect(account.state.currentOwner).toBe(null);
      expect(account.state.currentUserId).toBe(null);
      expect(backend.callsOf('fetchActiveMembershipId')).toHaveLength(1);
    },
  );

  it('a pause during a step stops the pass before the next session', async () => {
    const check = deferred();
    const { bridge } = nativeWith(
      [1, 2].map((n) => focusSession(n)),
      {
        can_sync_session: () => check.promise,
      },
    );
    const { backend, upload, account } = await signedIn({ bridge });
    const pass = upload.uploadPendingSessions();
    await settle();
    account.syncController.pause();
    check.resolve(true);
    await pass;
    expect(ingested(backend)).toEqual([]);
    expect(bridge.callsOf('can_sync_session')).toHaveLength(1);
  });
});

describe('uploadTitle', () => {
  const long = 'x'.repeat(600);
  it.each([
    ['trimmed title', { window_title: '  Demanda.docx ', app_name: 'Word' }, 'Demanda.docx'],
    ['blank title gives the app name', { window_title: '   ', app_name: ' Word ' }, ' Word '],
    ['missing title gives the app name', { window_title: null, app_name: 'Word' }, 'Word'],
    [
      '600 characters give the first 500',
      { window_title: long, app_name: 'Word' },
      'x'.repeat(500),
    ],
    [
      'a surrogate pair is not split at the cut',
      { window_title: `${'x'.repeat(499)}😀yy`, app_name: 'W' },
      'x'.repeat(499),
    ],
  ])('%s', (_name, session, expected) => {
    expect(uploadTitle(session)).toBe(expected);
  });
});

describe('pause button', () => {
  it('pauses, then resumes, with the button texts and the gate following', async () => {
    const { bridge, account } = await signedIn();
    $('pausa-sync-button').click();
    await settle();
    expect(bridge.callsOf('pause_sync')).toEqual([{ ownerId: OWNER }]);
    expect($('pausa-sync-button').textContent).toBe('Reanudar captura');
    expect(account.state.syncPaused).toBe(true);
    expect(account.syncController.isCurrent(OWNER)).toBe(false);
    expect(bridge.names()).toContain('get_focus_sessions_between');

    $('pausa-sync-button').click();
    await settle();
    expect(bridge.callsOf('resume_sync')).toEqual([{ ownerId: OWNER }]);
    expect($('pausa-sync-button').textContent).toBe('Pausar captura');
    expect(account.state.syncPaused).toBe(false);
    expect(account.syncController.isCurrent(OWNER)).toBe(true);
    expect($('pausa-sync-button').disabled).toBe(false);
  });

  it.each([
    ['status still running', () => defaultStatus({ paused: false }), 'Pausar captura', false],
    ['status paused', () => defaultStatus({ paused: true }), 'Reanudar captura', true],
    [
      'status unreadable',
      () => {
        throw 'sin estado';
      },
      'Reanudar captura',
      true,
    ],
  ])('a refused pause with %s follows the native status', async (_name, status, text, paused) => {
    const bridge = createBridge();
    const { account } = await signedIn({ bridge });
    bridge.handlers.pause_sync = () => {
      throw 'No se pudo guardar';
    };
    bridge.handlers.get_capture_status = status;
    $('pausa-sync-button').click();
    await settle();
    expect($('pausa-error').textContent).toBe('No se pudo guardar');
    expect($('pausa-sync-button').textContent).toBe(text);
    expect(account.state.syncPaused).toBe(paused);
    expect(account.syncController.isCurrent(OWNER)).toBe(!paused);
    expect($('pausa-sync-button').disabled).toBe(false);
  });

  it('a late answer after sign-out touches nothing', async () => {
    const answer = deferred();
    const bridge = createBridge();
    const { account, shell } = await signedIn({ bridge });
    bridge.handlers.pause_sync = () => answer.promise;
    $('pausa-sync-button').click();
    await settle();
    await shell.handleAuthSession(null);
    answer.resolve(null);
    await settle();
    expect(account.state.syncPaused).toBe(true);
    expect($('pausa-sync-button').textContent).toBe('Pausar captura');
    expect($('pausa-sync-button').disabled).toBe(false);
  });
});

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { countMatchingSessions, deletionWarningText, foldText } from './private-titles.js';
import {
  $,
  OTHER_OWNER,
  OWNER,
  createBridge,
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

const unsent = (title, overrides = {}) => ({
  id: title,
  owner_id: OWNER,
  app_name: 'Chrome',
  window_title: title,
  synced: false,
  ...overrides,
});

// The cases the engine's tests read too: both halves fold and match alike.
const shared = JSON.parse(
  readFileSync(
    join(import.meta.dirname, '../../../tests/fixtures/private-word-folding.json'),
    'utf8',
  ),
);

describe('folding and counting', () => {
  it.each(shared.folding)('$why', ({ text, folded }) => {
    expect(foldText(text)).toBe(folded);
  });

  it.each(shared.matching)('$word in $title: $matches', ({ word, title, matches }) => {
    expect(countMatchingSessions([unsent(title)], OWNER, word)).toBe(matches ? 1 : 0);
  });

  it('counts the owner’s unsent sessions whose title contains the word', () => {
    const sessions = [
      unsent('Mi BANCÓ'),
      unsent('banco.com'),
      unsent('Contrato'),
      unsent('Banco', { synced: true }),
      unsent('Banco', { owner_id: OTHER_OWNER }),
    ];
    expect(countMatchingSessions(sessions, OWNER, ' banco ')).toBe(2);
    expect(countMatchingSessions(sessions, OWNER, '   ')).toBe(0);
  });
});

async function signedIn(handlers = {}) {
  let words = ['salud'];
  const bridge = createBridge({
    get_private_titles: () => words,
    set_private_titles: ({ titles }) => {
      words = [...titles].sort();
      return 0;
    },
    get_unsent_sessions: () => [],
    ...handlers,
  });
  const page = await loadPage({ bridge });
  const privateTitles = await import('./private-titles.js');
  page.account.registerFeature(privateTitles.privateTitlesScreen);
  privateTitles.wirePrivateTitles();
  await page.shell.handleAuthSession(sessionOf());
  await settle();
  return { ...page, privateTitles };
}

const shownWords = () =>
  [...$('ventanas-privadas-list').querySelectorAll('li span')].map((s) => s.textContent);

async function submit(word) {
  $('ventanas-privadas-input').value = word;
  $('ventanas-privadas-form').dispatchEvent(new Event('submit', { cancelable: true }));
  await settle();
}

describe('Ventanas privadas', () => {
  it('lists the words and adds one that deletes nothing at once', async () => {
    const { bridge } = await signedIn();
    expect(shownWords()).toEqual(['salud']);
    expect(isHidden('ventanas-privadas-vacio')).toBe(true);
    await submit('  Banco ');
    expect(bridge.callsOf('set_private_titles')).toEqual([
      { titles: ['salud', 'Banco'], ownerId: OWNER },
    ]);
    expect(shownWords()).toEqual(['Banco', 'salud']);
    expect($('ventanas-privadas-input').value).toBe('');
  });

  it('asks before a word that deletes unsent sessions, and the warning lapses', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { bridge } = await signedIn({
      get_unsent_sessions: () => [unsent('Banco 1'), unsent('mi banco'), unsent('Acta')],
    });
    await submit('banco');
    expect($('ventanas-privadas-aviso').textContent).toBe(deletionWarningText(2));
    expect($('ventanas-privadas-aviso').textContent).toBe(
      'Se borrarán 2 registros sin enviar que la contienen.',
    );
    expect(isHidden('ventanas-privadas-aviso')).toBe(false);
    expect(bridge.callsOf('set_private_titles')).toEqual([]);

    vi.advanceTimersByTime(4000);
    expect(isHidden('ventanas-privadas-aviso')).toBe(true);
    await submit('banco');
    expect(bridge.callsOf('set_private_titles')).toEqual([]);
    await submit('banco');
    expect(bridge.callsOf('set_private_titles')).toEqual([
      { titles: ['salud', 'banco'], ownerId: OWNER },
    ]);
    expect(isHidden('ventanas-privadas-aviso')).toBe(true);
  });

  it.each([
    ['', 'Cada palabra privada debe tener entre 1 y 100 caracteres.'],
    ['x'.repeat(101), 'Cada palabra privada debe tener entre 1 y 100 caracteres.'],
    ...shared.refused.map((word) => [
      word,
      'Cada palabra privada debe tener entre 1 y 100 caracteres.',
    ]),
  ])('refuses %j on the page', async (word, text) => {
    const { bridge } = await signedIn();
    await submit(word);
    expect($('ventanas-privadas-error').textContent).toBe(text);
    expect(bridge.callsOf('set_private_titles')).toEqual([]);
  });

  it('refuses a 51st word and ignores one already there', async () => {
    const fifty = Array.from({ length: 50 }, (_, i) => `p${i}`);
    const { bridge } = await signedIn({ get_private_titles: () => fifty });
    await submit('P0');
    expect(bridge.callsOf('set_private_titles')).toEqual([]);
    expect(isHidden('ventanas-privadas-error')).toBe(true);
    await submit('nueva');
    expect($('ventanas-privadas-error').textContent).toBe('Como máximo 50 palabras privadas.');
  });

  it('removes a word and shows the native rejection unchanged', async () => {
    const { bridge } = await signedIn();
    $('ventanas-privadas-list').querySelector('button').click();
    await settle();
    expect(bridge.callsOf('set_private_titles')).toEqual([{ titles: [], ownerId: OWNER }]);
    expect(shownWords()).toEqual([]);
    expect(isHidden('ventanas-privadas-vacio')).toBe(false);

    bridge.handlers.set_private_titles = () => {
      throw 'No se pudo guardar la actividad local: disco lleno';
    };
    await submit('banco');
    expect($('ventanas-privadas-error').textContent).toBe(
      'No se pudo guardar la actividad local: disco lleno',
    );
    expect($('ventanas-privadas-add-button').disabled).toBe(false);
  });

  it('drops a late answer after a change of account', async () => {
    const late = deferred();
    // The sign-in's own upload pass reads the unsent sessions too; only the count waits.
    let counting = false;
    const { bridge, shell } = await signedIn({
      get_unsent_sessions: () => (counting ? late.promise : []),
    });
    counting = true;
    await submit('banco');
    await shell.handleAuthSession(null);
    await settle();
    late.resolve([]);
    await settle();
    expect(bridge.callsOf('set_private_titles')).toEqual([]);
    expect(shownWords()).toEqual([]);
  });
});

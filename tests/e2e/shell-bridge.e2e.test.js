// The command bridge through the real web view: rejection texts, permissions, the call key,
// concurrent calls, and the external opener with its link-click rule.
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeTempDir, startApp, waitFor } from './harness.js';

const OWNER = '3f2b8c1e-7d4a-4e6b-9a51-2c8d0e6f4b17';

describe('command bridge', () => {
  let app;
  let token;
  let generation = 1_000_000;

  beforeAll(async () => {
    app = await startApp();
    // Let the page finish its own start-up hand-over before taking the context over.
    await app.waitForPage(() => !document.getElementById('login-wrapper')?.classList.contains('hidden'));
    token = await app.invokeOk('begin_capture_context');
  });
  afterAll(() => app?.close());

  it('accepts a null or missing owner', async () => {
    expect(await app.invoke('set_capture_owner', { ownerId: null, generation, contextToken: token })).toEqual({
      ok: true,
      value: null,
    });
    expect(await app.invoke('set_capture_owner', { generation, contextToken: token })).toEqual({ ok: true, value: null });
  });

  it.each([
    ['a negative generation', 'set_capture_owner', { ownerId: null, generation: -1 }, /^invalid args `generation` for command `set_capture_owner`: .+/],
    ['a fractional generation', 'set_capture_owner', { ownerId: null, generation: 1.5 }, /^invalid args `generation` for command `set_capture_owner`: .+/],
    ['pause_sync without ownerId', 'pause_sync', {}, /^invalid args `ownerId` for command `pause_sync`: command pause_sync missing required key ownerId$/],
    ['snake_case owner_id', 'set_app_ignored', { appName: 'Word', ignored: true, owner_id: OWNER }, /^invalid args `ownerId` for command `set_app_ignored`: command set_app_ignored missing required key ownerId$/],
    ['ignored as the text "true"', 'set_app_ignored', { appName: 'Word', ignored: 'true', ownerId: OWNER }, /^invalid args `ignored` for command `set_app_ignored`: .+/],
    ['a name differing only in case', 'Get_Capture_Status', {}, /^Command Get_Capture_Status not found$/],
    ['the deep-link register operation', 'plugin:deep-link|register', { protocol: 'corvantis-desktop' }, /^Command plugin:deep-link\|register not allowed by ACL$/],
    ['the opener open-path operation', 'plugin:opener|open_path', { path: '/etc' }, /^Command plugin:opener\|open_path not allowed by ACL$/],
  ])('rejects %s with its exact text', async (_name, cmd, args, text) => {
    const full = cmd === 'set_capture_owner' ? { ...args, contextToken: token } : args;
    const result = await app.invoke(cmd, full);
    expect(result.ok).toBe(false);
    expect(typeof result.error).toBe('string');
    expect(result.error).toMatch(text);
  });

  it('a refused generation leaves the tracker as it was', async () => {
    await app.invokeOk('set_capture_owner', { ownerId: OWNER, generation, contextToken: token });
    const bad = await app.invoke('set_capture_owner', { ownerId: null, generation: -1, contextToken: token });
    expect(bad.ok).toBe(false);
    // Still bound, and the accepted generation did not move.
    expect(await app.invoke('pause_sync', { ownerId: OWNER })).toEqual({ ok: true, value: null });
    await app.invokeOk('set_capture_owner', { ownerId: null, generation, contextToken: token });
  });

  it('ignores extra arguments and keeps the record key order', async () => {
    const status = await app.execute(() =>
      window.__CORVANTIS_BRIDGE__.invoke('get_capture_status', { extra: true, ownerId: 'x' }).then((v) => Object.keys(v)),
    );
    expect(status).toEqual(['paused', 'idle', 'pending', 'onboarding_completed', 'error']);
  });

  it('answers two calls in flight, each with its own result', async () => {
    const [sessions, status, apps] = await app.execute(() =>
      Promise.all([
        window.__CORVANTIS_BRIDGE__.invoke('get_focus_sessions'),
        window.__CORVANTIS_BRIDGE__.invoke('get_capture_status'),
        window.__CORVANTIS_BRIDGE__.invoke('get_detected_apps'),
      ]),
    );
    expect(Array.isArray(sessions)).toBe(true);
    expect(status).toHaveProperty('paused');
    expect(Array.isArray(apps)).toBe(true);
  });

  it('refuses a message posted with a forged key, and the bridge object cannot be replaced', async () => {
    const forged = await app.execute(() =>
      window.webkit.messageHandlers.corvantis
        .postMessage({ key: 'f'.repeat(64), cmd: 'begin_capture_context', args: {} })
        .then((text) => JSON.parse(text)),
    );
    expect(forged).toEqual({ ok: false, error: 'Call refused: invalid call key' });
    const noKey = await app.execute(() =>
      window.webkit.messageHandlers.corvantis.postMessage({ cmd: 'get_capture_status' }).then((t) => JSON.parse(t)),
    );
    expect(noKey).toEqual({ ok: false, error: 'Call refused: invalid call key' });
    // The forged begin_capture_context did not run: the token taken above is still current.
    expect(await app.invoke('set_capture_owner', { ownerId: null, generation, contextToken: token })).toEqual({
      ok: true,
      value: null,
    });

    const replaced = await app.execute(() => {
      try {
        window.__CORVANTIS_BRIDGE__ = { invoke: () => 'fake' };
      } catch {
        // non-writable
      }
      return window.__CORVANTIS_BRIDGE__.invoke !== undefined && Object.isFrozen(window.__CORVANTIS_BRIDGE__);
    });
    expect(replaced).toBe(true);
  });

  it('subscribes and unsubscribes to events', async () => {
    const result = await app.execute(async () => {
      const off = await window.__CORVANTIS_BRIDGE__.listen('focus-changed', () => {});
      await off();
      return typeof off;
    });
    expect(result).toBe('function');
    const bad = await app.invoke('plugin:event|listen', { event: 'bad name"' });
    expect(bad.ok).toBe(false);
  });
});

describe('external opener', () => {
  let app;
  let temp;
  let opened;

  beforeAll(async () => {
    // A desktop entry of our own is the default handler for web, mail and phone addresses: it
    // records what the desktop was asked to open.
    temp = makeTempDir();
    opened = path.join(temp, 'opened.txt');
    const recorder = path.join(temp, 'record-open.sh');
    fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
    const apps = path.join(temp, 'data', 'applications');
    fs.mkdirSync(apps, { recursive: true });
    const schemes = ['http', 'https', 'mailto', 'tel', 'file'];
    fs.writeFileSync(
      path.join(apps, 'corvantis-test-opener.desktop'),
      `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nNoDisplay=true\n` +
        `MimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join('')}\n`,
    );
    fs.mkdirSync(path.join(temp, 'config'), { recursive: true });
    fs.writeFileSync(
      path.join(temp, 'config', 'mimeapps.list'),
      `[Default Applications]\n${schemes.map((s) => `x-scheme-handler/${s}=corvantis-test-opener.desktop`).join('\n')}\n`,
    );
    app = await startApp({ dataHome: path.join(temp, 'data') });
  });
  afterAll(async () => {
    await app?.close();
    if (temp) fs.rmSync(temp, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  const openedUrls = () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);

  const addLink = (href, target) =>
    app.execute(
      (h, t) => {
        const a = document.createElement('a');
        a.id = 'e2e-link';
        a.href = h;
        if (t) a.target = t;
        a.textContent = 'enlace';
        a.style.cssText = 'position:fixed;top:0;left:0;z-index:99999;padding:8px;background:#fff';
        document.getElementById('e2e-link')?.remove();
        document.body.appendChild(a);
      },
      href,
      target,
    );

  it('opens allowed addresses through the desktop and refuses others', async () => {
    expect(await app.invoke('plugin:opener|open_url', { url: 'mailto:socia@firma.example' })).toEqual({ ok: true, value: null });
    const refused = await app.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' });
    expect(refused).toEqual({ ok: false, error: 'Not allowed to open url file:///etc/passwd' });
    await waitFor(() => openedUrls().includes('mailto:socia@firma.example'), { message: 'the mailto handler' });
    expect(openedUrls()).not.toContain('file:///etc/passwd');
  });

  it('a target=_blank click on an https link opens the browser and leaves the page in place', async () => {
    const before = await app.execute(() => location.href);
    await addLink('https://example.com/ayuda?x=1', '_blank');
    await app.click('#e2e-link');
    await waitFor(() => openedUrls().includes('https://example.com/ayuda?x=1'), { message: 'the https handler' });
    expect(await app.execute(() => location.href)).toBe(before);
  });

  it('the same click on a file: link is left to the web view', async () => {
    await addLink('file:///tmp/corvantis-e2e-none.txt', '_blank');
    await app.click('#e2e-link');
    await new Promise((r) => setTimeout(r, 1500));
    expect(openedUrls().some((u) => u.startsWith('file:'))).toBe(false);
    expect(await app.execute(() => location.origin + location.pathname)).toBe('corvantis://localhost/index.html');
  });
});

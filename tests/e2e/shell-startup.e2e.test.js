// Start-up of the real app: data folder, a bad store, the deep-link argument, the window.
import fs from 'node:fs';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { afterEach, describe, expect, it } from 'vitest';
import { appBinary, descendants, findAppWindow, makeTempDir, openTestWindow, runApp, startApp, waitFor, xdotool } from './harness.js';

const run = promisify(execFile);
const CALLBACK = 'corvantis-desktop://auth-callback?code=0f3a9c&sb_flow_id=flow-1';

let app;
let temp;
afterEach(async () => {
  await app?.close();
  app = undefined;
  if (temp) fs.rmSync(temp, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  temp = undefined;
});

describe('start-up', () => {
  it('first start: no data folder until the first save, then an empty store', async () => {
    temp = makeTempDir();
    const dataHome = path.join(temp, 'data');
    app = await startApp({ dataHome });
    // The page's begin_capture_context is the first save; the folder appears with it.
    const store = await waitFor(() => fs.existsSync(app.storePath) && app.readStore(), {
      message: 'the first save',
    });
    expect(store).toEqual({ accounts: {} });
    // A later save may be between its temporary file and the rename; none may stay behind.
    await waitFor(() => fs.readdirSync(app.storeDir).join() === 'activity-v2.json', {
      message: 'only the store in its folder',
    });
    expect(await app.invokeOk('get_focus_sessions')).toEqual([]);
  });

  it('an invalid store stops start-up with status 101 and leaves the file as it was', async () => {
    temp = makeTempDir();
    const dataHome = path.join(temp, 'data');
    const storeDir = path.join(dataHome, 'com.arvelmont.corvantis-desktop');
    fs.mkdirSync(storeDir, { recursive: true });
    const bad = '{"accounts": {"a": {"sessions": [}}';
    fs.writeFileSync(path.join(storeDir, 'activity-v2.json'), bad);
    const result = await runApp({ dataHome });
    expect(result.code).toBe(101);
    expect(result.stderr).toMatch(/^No se pudo iniciar Corvantis: .+/m);
    expect(fs.readFileSync(path.join(storeDir, 'activity-v2.json'), 'utf8')).toBe(bad);
    expect(fs.readdirSync(storeDir)).toEqual(['activity-v2.json']);
  });

  it.each([
    ['no argument', [], null],
    ['one sign-in callback URL', [CALLBACK], [CALLBACK]],
    ['the URL followed by another argument', [CALLBACK, '--otro'], null],
    ['an https URL', ['https://example.com/auth-callback?code=1'], null],
  ])('deep link with %s', async (_name, args, expected) => {
    app = await startApp({ args });
    expect(await app.invokeOk('plugin:deep-link|get_current')).toEqual(expected);
  });

  it('a second start on the same data folder hands its link to the running app and ends', async () => {
    temp = makeTempDir();
    const dataHome = path.join(temp, 'data');
    app = await startApp({ dataHome });
    await app.execute(() => {
      window.__e2eLinks = [];
      return window.__CORVANTIS_BRIDGE__.listen('deep-link://new-url', (e) => window.__e2eLinks.push(e.payload));
    });
    const second = await runApp({ args: [CALLBACK], dataHome, timeoutMs: 15000 });
    expect(second.code).toBe(0);
    expect(await app.waitForPage(() => window.__e2eLinks.length > 0 && window.__e2eLinks)).toEqual([[CALLBACK]]);
    // The running app's own start-up link does not change.
    expect(await app.invokeOk('plugin:deep-link|get_current')).toBeNull();

    // Another data folder is another app: it starts normally (and fails here on its bad store).
    const otherHome = path.join(temp, 'other');
    fs.mkdirSync(path.join(otherHome, 'com.arvelmont.corvantis-desktop'), { recursive: true });
    fs.writeFileSync(path.join(otherHome, 'com.arvelmont.corvantis-desktop', 'activity-v2.json'), 'x');
    expect((await runApp({ dataHome: otherHome })).code).toBe(101);
  });

  it("GL stays out of the program's own process; the web process gets the session's environment", async () => {
    app = await startApp();
    const web = descendants(app.pid).find((pid) => fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces'));
    expect(web).toBeDefined();
    const maps = (pid) => fs.readFileSync(`/proc/${pid}/maps`, 'utf8');
    const environment = (pid) =>
      new Map(
        fs
          .readFileSync(`/proc/${pid}/environ`, 'utf8')
          .split('\0')
          .filter(Boolean)
          .map((entry) => [entry.slice(0, entry.indexOf('=')), entry.slice(entry.indexOf('=') + 1)]),
      );
    // Mesa's drivers bring libLLVM with them; the program itself paints nothing with GL.
    expect(maps(app.pid)).not.toMatch(/\/dri\/|libLLVM|libEGL_mesa|libGLX_mesa/);
    // The web process opens its EGL display (without one it stops) and sees the session's own
    // settings, not the program's switches.
    expect(maps(web)).toMatch(/libEGL/);
    const env = environment(web);
    for (const name of ['GDK_GL', '__EGL_VENDOR_LIBRARY_FILENAMES']) expect(env.get(name)).toBe(process.env[name]);
  });

  it("the web process keeps none of LLVM's start-up code resident", async (context) => {
    app = await startApp();
    const web = descendants(app.pid).find((pid) => fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces'));
    // Resident KiB of libLLVM's executable pages in the web process (null: not loaded).
    const llvmCode = () => {
      let total = null;
      let inLlvmCode = false;
      for (const line of fs.readFileSync(`/proc/${web}/smaps`, 'utf8').split('\n')) {
        const mapping = line.match(/^[0-9a-f]+-[0-9a-f]+ (\S{4}) \S+ \S+ \S+\s*(.*)$/);
        if (mapping) inLlvmCode = mapping[1].includes('x') && /\/libLLVM[^/]*$/.test(mapping[2]);
        else if (inLlvmCode && line.startsWith('Rss:')) total = (total ?? 0) + Number(line.split(/\s+/)[1]);
      }
      return total;
    };
    // Where Mesa's driver is not linked to LLVM there is nothing to release.
    if (llvmCode() === null) context.skip();
    // Mesa's driver runs LLVM's start-up when the EGL display opens (tens of MiB of code pages);
    // the program paints without GL, so the pages go back and do not return.
    let resident = llvmCode();
    await waitFor(() => (resident = llvmCode()) < 2048, { timeout: 10000 }).catch(() => {});
    expect(resident).toBeLessThan(2048);
    await new Promise((r) => setTimeout(r, 3000));
    expect(llvmCode()).toBeLessThan(2048);
  });

  it('window: title, size, minimum size hint, own WM_CLASS; closing it ends the process', async () => {
    temp = makeTempDir();
    const child = (await import('node:child_process')).spawn(appBinary(), [], {
      env: { ...process.env, XDG_DATA_HOME: path.join(temp, 'data'), XDG_CACHE_HOME: path.join(temp, 'cache') },
      stdio: 'ignore',
    });
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    try {
      // The top-level window named "Corvantis" once it is mapped with its final size.
      const id = await waitFor(async () => {
        const found = await findAppWindow(child.pid);
        if (!found) return null;
        const geometry = await xdotool('getwindowgeometry', String(found)).catch(() => '');
        return /Geometry: 1040x780/.test(geometry) ? found : null;
      }, { message: 'the app window' });
      const geometry = await xdotool('getwindowgeometry', String(id));
      expect(geometry).toMatch(/Geometry: 1040x780/);
      const { stdout: props } = await run('xprop', ['-id', String(id), 'WM_NORMAL_HINTS', 'WM_CLASS', 'WM_NAME']);
      expect(props).toMatch(/program specified minimum size: 620 by 560/);
      expect(props).toMatch(/WM_CLASS\(STRING\) = "corvantis-desktop", "Corvantis-desktop"/);
      expect(props).toMatch(/WM_NAME\(\w+\) = "Corvantis"/);

      const closer = await openTestWindow({ cls: 'CorvantisPruebaCierre', activate: false });
      await closer.requestClose(id);
      expect(await Promise.race([exited, new Promise((r) => setTimeout(() => r('still running'), 30000))])).toBe(0);
      await closer.close();
    } finally {
      if (child.exitCode === null) child.kill('SIGKILL');
    }
  });
});

// Shared setup for the backend tests: the running local backend (from the env file that
// backend/scripts/start.sh wrote), clients signed in as the demo accounts, and direct
// database access for checking what a refused call left behind.
import { createClient } from '@supabase/supabase-js';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { MessageChannel, Worker, receiveMessageOnPort } from 'node:worker_threads';

function loadEnv() {
  const dataDir = process.env.CORVANTIS_DATA_DIR;
  if (!dataDir) throw new Error('CORVANTIS_DATA_DIR must name the data folder of a started local backend');
  const env = {};
  for (const line of readFileSync(join(dataDir, 'env'), 'utf8').split('\n')) {
    const eq = line.indexOf('=');
    // Values with spaces are single-quoted so that shells can source the file too.
    if (eq > 0) env[line.slice(0, eq)] = line.slice(eq + 1).replace(/^'(.*)'$/, '$1');
  }
  return env;
}

export const env = loadEnv();
export const URL = env.CORVANTIS_BACKEND_URL;
export const ANON_KEY = env.CORVANTIS_ANON_KEY;
export const PASSWORD = process.env.CORVANTIS_DEMO_PASSWORD || 'corvantis-demo';

export const ids = {
  firmA: '00000000-0000-4000-8000-0000000f000a',
  firmB: '00000000-0000-4000-8000-0000000f000b',
  adminA: '00000000-0000-4000-8000-0000000ae001',
  memberA: '00000000-0000-4000-8000-0000000ae002',
  adminB: '00000000-0000-4000-8000-0000000be001',
  memberB: '00000000-0000-4000-8000-0000000be002',
  doubleA: '00000000-0000-4000-8000-0000000ce21a',
  clientAndinas: '00000000-0000-4000-8000-00000c11e0a1',
  clientNogal: '00000000-0000-4000-8000-00000c11e0a2',
  clientTextiles: '00000000-0000-4000-8000-00000c11e0a3',
  clientBoreal: '00000000-0000-4000-8000-00000c11e0b1',
  matterFusion: '00000000-0000-4000-8000-0000000a77a1',
  matterLaboral: '00000000-0000-4000-8000-0000000a77a2',
  matterTorre: '00000000-0000-4000-8000-0000000a77a3',
  matterClosed: '00000000-0000-4000-8000-0000000a77a4',
  matterBoreal: '00000000-0000-4000-8000-0000000a77b1',
};

export const accounts = {
  adminA: 'admin@demo.corvantis.test',
  memberA: 'miembro@demo.corvantis.test',
  adminB: 'admin@norte.corvantis.test',
  memberB: 'miembro@norte.corvantis.test',
  noFirm: 'sinfirma@demo.corvantis.test',
  double: 'doble@demo.corvantis.test',
};

// The app runs the client in a web view; here there is no WebSocket and no storage, so
// realtime gets an inert transport and sessions live in memory.
export function newClient(options = {}) {
  const store = new Map();
  return createClient(URL, ANON_KEY, {
    auth: {
      flowType: 'pkce',
      persistSession: true,
      autoRefreshToken: false,
      detectSessionInUrl: false,
      storage: {
        getItem: (k) => (store.has(k) ? store.get(k) : null),
        setItem: (k, v) => store.set(k, v),
        removeItem: (k) => store.delete(k),
      },
      ...options,
    },
    realtime: { transport: class {} },
  });
}

const signedIn = new Map();

export async function signedInClient(email) {
  if (signedIn.has(email)) return signedIn.get(email);
  const client = newClient();
  const { error } = await client.auth.signInWithPassword({ email, password: PASSWORD });
  if (error) throw new Error(`sign-in of ${email} failed: ${error.message}`);
  signedIn.set(email, client);
  return client;
}

export function anonClient() {
  return newClient();
}

let owner = null;
function ownerConnection() {
  if (owner) return owner;
  const { port1, port2 } = new MessageChannel();
  const signal = new Int32Array(new SharedArrayBuffer(4));
  const connection = { host: env.PGHOST, port: Number(env.PGPORT), user: env.PGUSER, database: env.PGDATABASE };
  const worker = new Worker(new globalThis.URL('./sql_worker.js', import.meta.url), {
    workerData: { port: port2, signal, connection },
    transferList: [port2],
  });
  worker.unref();
  owner = { worker, port: port1, signal };
  return owner;
}

// Runs SQL as the database owner (tests only: to look behind the row rules) and answers with
// what `psql -X -At -v ON_ERROR_STOP=1 -c TEXT` prints, trimmed; an error throws with the
// server's message. One connection, kept by a worker thread (sql_worker.js), serves every call.
export function sql(text) {
  const { worker, port, signal } = ownerConnection();
  Atomics.store(signal, 0, 0);
  worker.postMessage(text);
  if (Atomics.wait(signal, 0, 0, 120000) === 'timed-out') throw new Error(`no answer from the database in 2 minutes: ${text}`);
  const { output, error } = receiveMessageOnPort(port).message;
  if (error !== undefined) throw new Error(error);
  return output.trim();
}

export function sqlJson(text) {
  const out = sql(`select coalesce(json_agg(t), '[]') from (${text}) t`);
  return JSON.parse(out);
}

export function unique(prefix) {
  return `${prefix}-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
}

// A work date no other test uses, so day reads see only their own rows.
let dayCounter = 0;
export function freshDay() {
  dayCounter += 1;
  const base = Date.UTC(2030, 0, 1) + (Math.floor(Math.random() * 3000) * 7 + dayCounter) * 86400000;
  return new Date(base).toISOString().slice(0, 10);
}

export async function ingest(client, membershipId, { externalId, title, start, minutes = 10, workDate, appName }) {
  const startsAt = new Date(start);
  const endsAt = new Date(startsAt.getTime() + minutes * 60000);
  return client.rpc('ingest_document_signal_for_membership', {
    p_membership_id: membershipId,
    p_external_id: externalId ?? unique('sess'),
    p_title: title,
    p_starts_at: startsAt.toISOString(),
    p_ends_at: endsAt.toISOString(),
    p_work_date: workDate,
    ...(appName === undefined ? {} : { p_app_name: appName }),
  });
}

async function freePort() {
  const { createServer } = await import('node:net');
  return new Promise((resolve) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// A second server on the same data folder and database, with settings of its own (the
// environment variables the server reads). Tokens of the main server are valid on it.
export async function startServer(settings = {}) {
  const { spawn } = await import('node:child_process');
  const port = await freePort();
  const child = spawn(
    process.env.CORVANTIS_BACKEND_BIN,
    ['--data-dir', env.CORVANTIS_DATA_DIR, '--port', String(port), '--db', env.CORVANTIS_DB_CONNINFO],
    { env: { ...process.env, ...settings }, stdio: 'ignore' },
  );
  const url = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i += 1) {
    try {
      if ((await fetch(`${url}/auth/v1/health`)).ok) return { url, pid: child.pid, stop: () => child.kill() };
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  child.kill();
  throw new Error('the extra server did not start');
}

// Runs SQL as the database owner in the background (for holding locks while requests
// run); resolves when psql ends.
export function sqlInBackground(text) {
  return new Promise((resolve, reject) => {
    import('node:child_process').then(({ execFile }) => {
      execFile('psql', ['-X', '-At', '-v', 'ON_ERROR_STOP=1', '-c', text], {
        env: { ...process.env, PGHOST: env.PGHOST, PGPORT: env.PGPORT, PGUSER: env.PGUSER, PGDATABASE: env.PGDATABASE },
      }, (error, stdout) => (error ? reject(error) : resolve(stdout.trim())));
    });
  });
}

// The DevTools-protocol half of the real-Windows smoke check (real-runtime-smoke.ps1): talks to
// a web view started with --remote-debugging-port and checks the running page. Plain Node (20
// or later), no packages: the WebSocket client below is the small part of RFC 6455 that the
// protocol needs.
//
//   node devtools-check.mjs PORT page ORIGIN      the page is loaded, on ORIGIN, and its own
//                                                 code ran (not only the shell's bridge)
//   node devtools-check.mjs PORT worker-fetch PATH a worker of the page fetches PATH of the
//                                                 page's origin; prints the status
//   node devtools-check.mjs PORT call COMMAND     a bridge call answers; prints its value
//   node devtools-check.mjs PORT watch-link       starts recording links handed to the page
//   node devtools-check.mjs PORT wait-link URL    waits (30 s) until URL reached the page
//
// The page is the target on the app's origin (CORVANTIS_ORIGIN, https://corvantis.localhost
// unless set), else the first page. Exits 0 when the check holds, 1 with the reason on
// standard error when it does not.
import crypto from 'node:crypto';
import http from 'node:http';
import { pathToFileURL } from 'node:url';

const NEW_LINK_EVENT = 'deep-link://new-url';

function getJson(port, path) {
  return new Promise((resolve, reject) => {
    http
      .get({ host: '127.0.0.1', port, path }, (res) => {
        let body = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => {
          body += chunk;
        });
        res.on('end', () => {
          try {
            resolve(JSON.parse(body));
          } catch (err) {
            reject(new Error(`${path}: not JSON (${err.message})`));
          }
        });
      })
      .on('error', reject);
  });
}

// One WebSocket frame from the client: always masked, as the protocol requires.
function frame(opcode, payload) {
  const length = payload.length;
  const header = length < 126 ? Buffer.alloc(2) : length < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
  header[0] = 0x80 | opcode;
  if (length < 126) {
    header[1] = 0x80 | length;
  } else if (length < 65536) {
    header[1] = 0x80 | 126;
    header.writeUInt16BE(length, 2);
  } else {
    header[1] = 0x80 | 127;
    header.writeBigUInt64BE(BigInt(length), 2);
  }
  const mask = crypto.randomBytes(4);
  const masked = Buffer.from(payload);
  for (let i = 0; i < masked.length; i++) masked[i] ^= mask[i % 4];
  return Buffer.concat([header, mask, masked]);
}

// A DevTools session on the page on `origin` (else the first page): send(method, params)
// resolves with the result.
export async function openSession(port, origin) {
  const pages = (await getJson(port, '/json/list')).filter((t) => t.type === 'page');
  const target = pages.find((t) => t.url.startsWith(`${origin}/`)) ?? pages[0];
  if (!target) throw new Error(`no page target on port ${port}`);
  const url = new URL(target.webSocketDebuggerUrl);
  const key = crypto.randomBytes(16).toString('base64');
  const socket = await new Promise((resolve, reject) => {
    const req = http.request({
      host: url.hostname,
      port: url.port,
      path: url.pathname,
      headers: { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Key': key, 'Sec-WebSocket-Version': '13' },
    });
    req.on('upgrade', (res, sock) => {
      const accept = crypto
        .createHash('sha1')
        .update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`)
        .digest('base64');
      if (res.headers['sec-websocket-accept'] !== accept) reject(new Error('bad WebSocket handshake'));
      else resolve(sock);
    });
    req.on('response', (res) => reject(new Error(`WebSocket refused: HTTP ${res.statusCode}`)));
    req.on('error', reject);
    req.end();
  });

  const waiting = new Map();
  let nextId = 1;
  let buffer = Buffer.alloc(0);
  let message = [];
  const fail = (err) => {
    for (const { reject } of waiting.values()) reject(err);
    waiting.clear();
  };
  socket.on('data', (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    for (;;) {
      if (buffer.length < 2) return;
      const fin = (buffer[0] & 0x80) !== 0;
      const opcode = buffer[0] & 0x0f;
      let length = buffer[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (buffer.length < 4) return;
        length = buffer.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (buffer.length < 10) return;
        length = Number(buffer.readBigUInt64BE(2));
        offset = 10;
      }
      if (buffer.length < offset + length) return;
      const payload = buffer.subarray(offset, offset + length);
      buffer = buffer.subarray(offset + length);
      if (opcode === 9) socket.write(frame(10, payload));
      else if (opcode === 8) socket.end();
      else if (opcode === 1 || opcode === 0) {
        message.push(payload);
        if (!fin) continue;
        const text = Buffer.concat(message).toString('utf8');
        message = [];
        const reply = JSON.parse(text);
        const pending = reply.id !== undefined && waiting.get(reply.id);
        if (!pending) continue;
        waiting.delete(reply.id);
        if (reply.error) pending.reject(new Error(`${reply.error.message} (${reply.error.code})`));
        else pending.resolve(reply.result);
      }
    }
  });
  socket.on('error', fail);
  socket.on('close', () => fail(new Error('the DevTools connection closed')));

  return {
    send(method, params = {}) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        socket.write(frame(1, Buffer.from(JSON.stringify({ id, method, params }))));
      });
    },
    // Runs an expression in the page (awaiting a promise) and returns its value.
    async evaluate(expression) {
      const result = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
      if (result.exceptionDetails) {
        const thrown = result.exceptionDetails.exception;
        throw new Error(thrown?.value ?? thrown?.description ?? result.exceptionDetails.text);
      }
      return result.result.value;
    },
    close() {
      socket.end(frame(8, Buffer.alloc(0)));
    },
  };
}

// What only the page's own code does once it has started: it opens the first tab, marking its
// button selected (the markup has no such mark). The shell's injected bridge never does.
const PAGE_RAN = "document.getElementById('tab-sugerencias')?.classList.contains('tab-selected') === true";

export async function checkPage(session, origin) {
  const state = await session.evaluate(
    `({ origin: location.origin, ready: document.readyState, bridge: !!window.__CORVANTIS_BRIDGE__, pageRan: ${PAGE_RAN} })`,
  );
  if (state.origin !== origin) throw new Error(`the page is on ${state.origin}, not ${origin}`);
  if (!state.bridge) throw new Error('the page has no bridge');
  if (!state.pageRan) throw new Error("the page's own code did not run (its first tab was never opened)");
  return state;
}

// A dedicated worker's request: served by the program only through the resource filter that
// covers every request source kind (the web view's newer filter call).
export function workerFetch(session, path) {
  return session.evaluate(`new Promise((resolve, reject) => {
    const code = 'fetch(' + JSON.stringify(new URL(${JSON.stringify(path)}, location.origin).href) +
      ').then((r) => postMessage(r.status), (e) => postMessage(String(e)))';
    const worker = new Worker(URL.createObjectURL(new Blob([code], { type: 'text/javascript' })));
    worker.onmessage = (event) => { worker.terminate(); resolve(event.data); };
    worker.onerror = (event) => reject(new Error(event.message || 'the worker failed'));
    setTimeout(() => reject(new Error('the worker never answered')), 15000);
  })`);
}

export function callBridge(session, command) {
  return session.evaluate(`window.__CORVANTIS_BRIDGE__.invoke(${JSON.stringify(command)}, {})`);
}

export function watchLinks(session) {
  return session.evaluate(
    `window.__smokeLinks = window.__smokeLinks || [];
     window.__CORVANTIS_BRIDGE__.listen(${JSON.stringify(NEW_LINK_EVENT)}, (e) => window.__smokeLinks.push(...[].concat(e.payload))).then(() => true)`,
  );
}

export async function waitForLink(session, url, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const links = await session.evaluate('window.__smokeLinks || []');
    if (links.includes(url)) return links;
    if (Date.now() > deadline) throw new Error(`${url} did not reach the page (it has ${JSON.stringify(links)})`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

async function main([port, step, arg]) {
  const origin = process.env.CORVANTIS_ORIGIN || 'https://corvantis.localhost';
  const session = await openSession(Number(port), origin);
  try {
    if (step === 'page') console.log(JSON.stringify(await checkPage(session, arg)));
    else if (step === 'call') console.log(JSON.stringify(await callBridge(session, arg)));
    else if (step === 'worker-fetch') {
      const status = await workerFetch(session, arg);
      if (status !== 200) throw new Error(`a worker's request for ${arg} got ${JSON.stringify(status)}`);
      console.log(status);
    }
    else if (step === 'watch-link') await watchLinks(session);
    else if (step === 'wait-link') await waitForLink(session, arg);
    else throw new Error(`unknown step ${step}`);
  } finally {
    session.close();
  }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  main(process.argv.slice(2)).then(
    () => process.exit(0),
    (err) => {
      console.error(`devtools-check: ${err.message}`);
      process.exit(1);
    },
  );
}

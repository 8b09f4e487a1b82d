// Connections that hold the server without asking anything: idle keep-alive sockets and
// sockets that send their headers a byte at a time. Others must still get answers, and
// the slow ones are closed when their deadline passes.
import { connect } from 'node:net';
import { describe, expect, test } from 'vitest';
import { startServer } from './helpers.js';

function open(url) {
  const { hostname, port } = new globalThis.URL(url);
  return new Promise((resolve, reject) => {
    const socket = connect(Number(port), hostname, () => resolve(socket));
    socket.on('error', reject);
  });
}

// One health request on a connection of its own, closed after the answer. fetch() would reuse
// its pooled connections, and the server may close a kept-alive connection as the oldest idle one
// (here at most 8 wait) just as the client sends its next request on it: a race every HTTP client
// must live with, and not what these tests are about.
function health(url) {
  return open(url).then(
    (socket) =>
      new Promise((resolve, reject) => {
        let reply = '';
        socket.on('error', reject);
        socket.on('data', (d) => {
          reply += d.toString();
          const status = reply.match(/^HTTP\/1\.1 (\d{3})/);
          if (status) {
            socket.destroy();
            resolve(Number(status[1]));
          }
        });
        socket.on('close', () => resolve(0));
        socket.write('GET /auth/v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
      }),
  );
}

const closedWithin = (socket, ms) =>
  new Promise((resolve) => {
    if (socket.destroyed || socket.readableEnded) return resolve(true);
    const timer = setTimeout(() => resolve(false), ms);
    socket.on('close', () => {
      clearTimeout(timer);
      resolve(true);
    });
  });

describe('connections that ask nothing', () => {
  test('idle and slow sockets neither take the workers nor stay past their deadline', async () => {
    const server = await startServer({
      CORVANTIS_HTTP_WORKERS: '4',
      CORVANTIS_HTTP_MAX_IDLE: '8',
      CORVANTIS_HTTP_HEADER_DEADLINE_MS: '3000',
    });
    const sockets = [];
    const timers = [];
    try {
      const idle = [];
      for (let i = 0; i < 24; i += 1) idle.push(await open(server.url));
      const slow = [];
      for (let i = 0; i < 24; i += 1) {
        const socket = await open(server.url);
        socket.write('GET /auth/v1/health HTTP/1.1\r\nHost: x\r\nX-Lento: ');
        timers.push(setInterval(() => socket.writable && socket.write('a'), 300));
        socket.on('error', () => {});
        slow.push(socket);
      }
      idle.forEach((s) => s.on('error', () => {}));
      sockets.push(...idle, ...slow);

      const started = performance.now();
      const answers = await Promise.all(Array.from({ length: 8 }, () => health(server.url)));
      expect(answers).toEqual(Array(8).fill(200));
      // Well before any deadline: the waiting sockets hold no worker.
      expect(performance.now() - started).toBeLessThan(2500);

      // The oldest idle ones made room (at most 8 wait), and slow headers end at 3 s.
      const idleClosed = await Promise.all(idle.map((s) => closedWithin(s, 1500)));
      expect(idleClosed.filter(Boolean).length).toBeGreaterThanOrEqual(16);
      const slowClosed = await Promise.all(slow.map((s) => closedWithin(s, 5000)));
      expect(slowClosed.every(Boolean)).toBe(true);
      expect(await health(server.url)).toBe(200);
    } finally {
      timers.forEach(clearInterval);
      sockets.forEach((s) => s.destroy());
      server.stop();
    }
  });

  test('a kept-alive connection serves one request after another', async () => {
    const server = await startServer();
    try {
      const socket = await open(server.url);
      const replies = [];
      socket.on('data', (d) => replies.push(d.toString()));
      for (let i = 0; i < 3; i += 1) {
        socket.write('GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n\r\n');
        await new Promise((r) => setTimeout(r, 150));
      }
      expect(replies.join('').match(/HTTP\/1.1 200/g)).toHaveLength(3);
      socket.destroy();
    } finally {
      server.stop();
    }
  });

  test('slow request bodies hold no worker and end at their deadline', async () => {
    const server = await startServer({ CORVANTIS_HTTP_WORKERS: '2', CORVANTIS_HTTP_BODY_DEADLINE_MS: '3000' });
    const sockets = [];
    const timers = [];
    try {
      for (let i = 0; i < 12; i += 1) {
        const socket = await open(server.url);
        socket.on('error', () => {});
        socket.write('POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n{');
        timers.push(setInterval(() => socket.writable && socket.write(' '), 300));
        sockets.push(socket);
      }
      await new Promise((r) => setTimeout(r, 200));
      const started = performance.now();
      const answers = await Promise.all(Array.from({ length: 4 }, () => fetch(`${server.url}/auth/v1/health`).then((r) => r.status)));
      expect(answers).toEqual(Array(4).fill(200));
      expect(performance.now() - started).toBeLessThan(2500);
      const closed = await Promise.all(sockets.map((s) => closedWithin(s, 5000)));
      expect(closed.every(Boolean)).toBe(true);
    } finally {
      timers.forEach(clearInterval);
      sockets.forEach((s) => s.destroy());
      server.stop();
    }
  });

  test('requests sent one after another without waiting are all answered', async () => {
    const server = await startServer();
    try {
      const socket = await open(server.url);
      let replies = '';
      socket.on('data', (d) => {
        replies += d.toString();
      });
      const body = JSON.stringify({ email: 'nadie@prueba.corvantis.test', password: 'mala' });
      socket.write(
        'GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n\r\n'
          + `POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n${body}`
          + 'GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n\r\n',
      );
      for (let i = 0; i < 40 && (replies.match(/HTTP\/1.1 /g) ?? []).length < 3; i += 1) await new Promise((r) => setTimeout(r, 100));
      expect(replies.match(/HTTP\/1.1 \d+/g)).toEqual(['HTTP/1.1 200', 'HTTP/1.1 400', 'HTTP/1.1 200']);
      socket.destroy();
    } finally {
      server.stop();
    }
  });
});

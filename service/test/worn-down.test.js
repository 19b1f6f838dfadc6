'use strict';
// The service and the store cannot be worn down: requests are refused on their headers before
// their bodies are read, bodies are capped, slow clients are cut off, logins are rate limited and
// take the same time for any wrong login, tokens end, and nothing piles up in memory.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const tls = require('node:tls');
const {
  openService, startService, login, authQuery, newUser, createPresentation, answerBeforeBody, sha256Hex, md5Base64, DEMO,
} = require('./support/harness');
const { signSimple, simpleHeaders, formBody } = require('./support/app-client');

let svc;
let demo;
let stream;
before(async () => { ({ svc, demo, stream } = await openService({ stream: true })); });
after(async () => { await svc.stop(); });

const MB = 1000 * 1000;
const spooled = () => fs.readdirSync(path.join(svc.stateDir, 'tmp'));

// The opening of a form body as a browser sends it, up to and into the file part.
function formOpening(fields, fileName, fileBytes) {
  const { body, contentType } = formBody(fields, fileName, Buffer.alloc(fileBytes, 0x61), 'image/jpeg');
  // Without the closing boundary: the rest of the file never comes.
  return { first: body.subarray(0, body.length - 40), contentType };
}

test('requests refused on their headers are answered before their bodies are read', async (t) => {
  const noPolicy = formOpening({ key: `upload/${stream.presentation_id}/\${filename}` }, 'x.jpg', 64 * 1024);
  const overLimit = formOpening(stream.presigned_upload_fields, 'big.jpg', 21 * 1024 * 1024);
  const signed = await signSimple(svc, demo, stream.presentation_id, 'short.bin', Buffer.from('ten bytes!'));
  const cases = [
    {
      name: 'store: PUT with a garbage Authorization',
      to: 'store', method: 'PUT', path: `/upload/${stream.presentation_id}/big.bin`,
      headers: { Authorization: 'garbage', 'x-amz-content-sha256': 'UNSIGNED-PAYLOAD', 'Content-Length': String(50 * MB) },
      status: 400, code: 'AuthorizationHeaderMalformed',
    },
    {
      name: 'store: PUT signed for ten bytes that announces 50 MB',
      to: 'store', method: 'PUT', path: signed.uri,
      headers: {
        'Content-Length': String(50 * MB), 'Content-MD5': md5Base64('ten bytes!'), 'Content-Type': 'application/octet-stream',
        'x-amz-date': signed.date, 'x-amz-content-sha256': sha256Hex('ten bytes!'), 'x-amz-meta-vc-sha256': sha256Hex('ten bytes!'),
        Authorization: `AWS4-HMAC-SHA256 Credential=${signed.credential},SignedHeaders=${signed.signed_headers},Signature=${signed.signature}`,
      },
      status: 403, code: 'SignatureDoesNotMatch',
    },
    {
      name: 'store: form without a policy',
      to: 'store', method: 'POST', path: '/vellumcast-local',
      headers: { 'Content-Type': noPolicy.contentType, 'Content-Length': String(50 * MB) },
      first: noPolicy.first, status: 400, code: 'InvalidArgument',
    },
    {
      name: 'store: form whose file outgrows its policy\'s limit',
      to: 'store', method: 'POST', path: '/vellumcast-local',
      headers: { 'Content-Type': overLimit.contentType, 'Content-Length': String(100 * MB) },
      first: overLimit.first, status: 403, code: 'AccessDenied',
    },
    {
      name: 'service: 15 MB to a path that does not exist',
      to: 'service', method: 'POST', path: '/api/v1/nothing',
      headers: { 'Content-Type': 'application/json', 'Content-Length': String(15 * MB) }, status: 404,
    },
    {
      name: 'service: 15 MB to a signing endpoint without valid credentials',
      to: 'service', method: 'POST', path: '/api/v1/s3_sign_v4/simple_upload?user_email=demo%40vellumcast.test&user_token=wrong',
      headers: { 'Content-Type': 'application/json', 'Content-Length': String(15 * MB) }, status: 401,
    },
    {
      name: 'service: 50 MB of JSON to the log endpoint',
      to: 'service', method: 'POST', path: '/api/v1/log',
      headers: { 'Content-Type': 'application/json', 'Content-Length': String(50 * MB) }, status: 413,
    },
    {
      name: 'service: 50 MB of JSON to the login',
      to: 'service', method: 'POST', path: '/api/v1/login',
      headers: { 'Content-Type': 'application/json', 'Content-Length': String(50 * MB) }, status: 413,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const authority = c.to === 'store' ? svc.storeHost : svc.serviceHost;
      const res = await answerBeforeBody(authority, c.method, c.path, c.headers, c.first || Buffer.alloc(64 * 1024, 0x20));
      assert.equal(res.status, c.status, res.text);
      if (c.code) assert.match(res.text, new RegExp(`<Code>${c.code}</Code>`));
      if (c.to === 'service') assert.equal(res.json.success, false);
      assert.equal(res.headers.connection, 'close', 'the rest of the body is not read');
      assert.deepEqual(spooled(), [], 'nothing was written to disk');
    });
  }
});

test('a body that grows past its endpoint\'s limit is answered 413, a malformed URI 400', async () => {
  // Chunked, so that only the bytes that arrive tell the size.
  const big = await svc.request('POST', '/api/v1/presentations?' + authQuery(demo), {
    body: Buffer.alloc(2 * MB, 0x20), headers: { 'Content-Length': undefined, 'Transfer-Encoding': 'chunked' },
  }).catch((err) => ({ status: `failed: ${err.code}` }));
  assert.equal(big.status, 413);
  assert.match(big.json.message, /too large/);
  const malformed = await svc.request('DELETE', `/api/v1/presentations/%E0%A4%A?${authQuery(demo)}`);
  assert.equal(malformed.status, 400);
  assert.match(malformed.json.message, /malformed/);
});

test('only a few large bodies are read at once', async () => {
  // Two log uploads that announce 10 MB and send slowly take the places for large bodies.
  const held = [];
  for (let i = 0; i < 2; i++) {
    const [host, port] = svc.serviceHost.split(':');
    const socket = net.connect(Number(port), host);
    await new Promise((resolve) => socket.once('connect', resolve));
    socket.write(`POST /api/v1/log HTTP/1.1\r\nHost: ${svc.serviceHost}\r\nContent-Type: application/json\r\n`
      + `Content-Length: ${10 * MB}\r\n\r\n{"events": [`);
    socket.on('error', () => {});
    held.push(socket);
  }
  try {
    let third;
    for (let i = 0; i < 50; i++) {
      third = await answerBeforeBody(svc.serviceHost, 'POST', '/api/v1/log',
        { 'Content-Type': 'application/json', 'Content-Length': String(10 * MB) }, Buffer.from('{"events": ['));
      if (third.status === 503) break;
      // The held bodies may not have reached the service yet.
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.equal(third.status, 503);
    assert.equal(third.headers['retry-after'], '1');
    // Small requests are served all the while.
    assert.equal((await svc.request('GET', '/api/v1/app_updates')).status, 200);
  } finally {
    for (const socket of held) socket.destroy();
  }
});

test('logins are rate limited, and any wrong login takes as long', async (t) => {
  await svc.control('POST', 'reset');
  const attempt = (email, password) => svc.request('POST', '/api/v1/login', { body: { user_email: email, user_password: password } });
  const cases = [
    {
      name: 'a wrong e-mail takes as long as a wrong password',
      run: async () => {
        const median = async (email) => {
          const times = [];
          for (let i = 0; i < 5; i++) {
            const start = process.hrtime.bigint();
            assert.equal((await attempt(email, 'wrong')).status, 401);
            times.push(Number(process.hrtime.bigint() - start) / 1e6);
          }
          return times.sort((a, b) => a - b)[2];
        };
        const known = await median((await newUser(svc)).email);
        const unknown = await median('nobody@vellumcast.test');
        // Checking a password costs tens of milliseconds; skipping it for unknown accounts is
        // what made them answer about thirty times faster.
        assert.ok(unknown > known / 3, `unknown account ${unknown.toFixed(1)} ms, known account ${known.toFixed(1)} ms`);
      },
    },
    {
      name: 'ten wrong passwords lock the account for a while, right password included',
      run: async () => {
        const user = await newUser(svc);
        for (let i = 0; i < 10; i++) assert.equal((await attempt(user.email, 'wrong')).status, 401);
        const locked = await attempt(user.email, user.password);
        assert.equal(locked.status, 429);
        assert.match(locked.json.message, /Too many failed logins/);
        assert.ok(Number(locked.headers['retry-after']) > 0);
        // Other accounts are not affected, and the lock ends.
        assert.equal((await attempt(DEMO.email, DEMO.password)).status, 200);
        await svc.control('PUT', 'clock', { offset_seconds: 16 * 60 });
        assert.equal((await attempt(user.email, user.password)).status, 200);
        await svc.control('PUT', 'clock', { offset_seconds: 0 });
      },
    },
    {
      name: 'fifty failures from one address lock that address',
      run: async () => {
        await svc.control('POST', 'reset');
        for (let i = 0; i < 50; i++) assert.equal((await attempt(`guess-${i}@vellumcast.test`, 'wrong')).status, 401);
        assert.equal((await attempt(DEMO.email, DEMO.password)).status, 429);
        await svc.control('POST', 'reset');
        assert.equal((await attempt(DEMO.email, DEMO.password)).status, 200);
      },
    },
  ];
  for (const c of cases) await t.test(c.name, c.run);
});

test('tokens end: after their lifetime, and web sessions at logout', async (t) => {
  await svc.control('POST', 'reset');
  const webLogin = () => svc.request('POST', '/', {
    body: new URLSearchParams({ email: DEMO.email, password: DEMO.password }).toString(),
    raw: true,
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
  });
  const webPage = (cookie) => svc.request('GET', '/', { headers: { Cookie: cookie } });
  const cases = [
    {
      name: 'an API token stops working after its lifetime',
      run: async () => {
        const user = await login(svc);
        const create = () => svc.request('POST', `/api/v1/presentations?${authQuery(user)}`, { body: { title: 'x' } });
        assert.equal((await create()).status, 200);
        await svc.control('PUT', 'clock', { offset_seconds: 31 * 24 * 3600 });
        try {
          assert.equal((await create()).status, 401);
        } finally {
          await svc.control('PUT', 'clock', { offset_seconds: 0 });
        }
      },
    },
    {
      name: 'the web session cookie is Secure and HttpOnly, with a lifetime',
      run: async () => {
        const cookie = (await webLogin()).headers['set-cookie'][0];
        assert.match(cookie, /; HttpOnly/);
        assert.match(cookie, /; Secure/);
        assert.match(cookie, /; Max-Age=\d+/);
      },
    },
    {
      name: 'logging out of the web page revokes its session',
      run: async () => {
        const cookie = (await webLogin()).headers['set-cookie'][0].split(';')[0];
        assert.match((await webPage(cookie)).text, /Logged in as/);
        await svc.request('POST', '/', {
          body: 'action=logout', raw: true, headers: { 'Content-Type': 'application/x-www-form-urlencoded', Cookie: cookie },
        });
        const after = await webPage(cookie);
        assert.doesNotMatch(after.text, /Logged in as/);
        assert.match(after.text, /name="password"/);
      },
    },
    {
      name: 'a web session cookie is no API token',
      run: async () => {
        const token = (await webLogin()).headers['set-cookie'][0].split(';')[0].split('=')[1];
        const res = await svc.request('POST', `/api/v1/presentations?${authQuery({ email: DEMO.email, token })}`, { body: { title: 'x' } });
        assert.equal(res.status, 401);
      },
    },
  ];
  for (const c of cases) await t.test(c.name, c.run);
});

test('slow clients are cut off on both ports, by plain HTTP and by TLS', { concurrency: true }, async (t) => {
  // The bound is the idle time-out: a connection closed before it was closed by the headers
  // time-out.
  const IDLE_MS = 60000;
  const quick = await startService({ env: { VC_HEADERS_TIMEOUT_MS: '1000', VC_IDLE_TIMEOUT_MS: String(IDLE_MS) } });
  const hostPort = (authority) => ({ host: authority.split(':')[0], port: Number(authority.split(':')[1]) });
  const connect = (authority, secure) => (secure ? tls.connect({ ...hostPort(authority), ca: quick.ca }) : net.connect(hostPort(authority)));
  const closedBeforeIdle = (socket) => new Promise((resolve, reject) => {
    const started = Date.now();
    const guard = setTimeout(() => { socket.destroy(); reject(new Error('the connection was still open')); }, IDLE_MS + 5000);
    socket.on('error', () => {});
    // Whatever the server says before it closes (a 408) is read and dropped.
    socket.resume();
    socket.on('close', () => {
      clearTimeout(guard);
      const took = Date.now() - started;
      if (took < IDLE_MS) resolve(); else reject(new Error(`closed only by the idle time-out, after ${took} ms`));
    });
  });
  // What a client sends once connected (and its TLS handshake done), and then nothing more.
  const behaviours = {
    'nothing': () => {},
    'part of its headers': (socket, head) => socket.write(head),
    // Slow but never done: a byte now and then, so the connection is never idle.
    'its headers a byte at a time': (socket, head) => {
      const bytes = Buffer.from(head + 'X-Slow: 1\r\n'.repeat(1000));
      let next = 0;
      const timer = setInterval(() => socket.write(bytes.subarray(next, ++next)), 200);
      socket.on('close', () => clearInterval(timer));
    },
  };
  const ports = {
    service: { authority: quick.serviceHost, head: `GET /api/v1/app_updates HTTP/1.1\r\nHost: ${quick.serviceHost}\r\n` },
    store: { authority: quick.storeHost, head: `HEAD /upload/x/y HTTP/1.1\r\nHost: ${quick.storeHost}\r\n` },
  };
  const cutOff = [];
  for (const [portName, port] of Object.entries(ports)) {
    for (const secure of [false, true]) {
      for (const [sends, behave] of Object.entries(behaviours)) {
        cutOff.push({
          name: `${portName}, ${secure ? 'TLS' : 'plain HTTP'}: a client that sends ${sends}`,
          run: () => {
            const socket = connect(port.authority, secure);
            socket.once(secure ? 'secureConnect' : 'connect', () => behave(socket, port.head));
            return closedBeforeIdle(socket);
          },
        });
      }
    }
  }

  // A request whose headers are complete is not cut by the headers time-out, however slowly its
  // body follows (here over three headers time-outs).
  const sendSlowly = (authority, secure, method, pathAndQuery, headers, body) => new Promise((resolve, reject) => {
    const req = (secure ? https : http).request({
      ...hostPort(authority), method, path: pathAndQuery, agent: false, ca: quick.ca, headers: { ...headers, 'Content-Length': body.length },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    const pieces = 12;
    let sent = 0;
    const timer = setInterval(() => {
      req.write(body.subarray(Math.floor((body.length * sent) / pieces), Math.floor((body.length * (sent + 1)) / pieces)));
      if (++sent === pieces) { clearInterval(timer); req.end(); }
    }, 250);
  });
  const user = await login(quick);
  const pid = await createPresentation(quick, user);
  const slowBodies = {
    service: (secure) => sendSlowly(quick.serviceHost, secure, 'POST', '/api/v1/log', { 'Content-Type': 'application/json' },
      Buffer.from(JSON.stringify({ events: Array.from({ length: 50 }, (_, i) => `event ${i}`) }))),
    store: async (secure) => {
      const data = Buffer.alloc(4096, secure ? 's' : 'p');
      const s = await signSimple(quick, user, pid, `slow-${secure}.bin`, data);
      return sendSlowly(quick.storeHost, secure, 'PUT', s.uri, simpleHeaders(s, data, 'application/octet-stream'), data);
    },
  };
  const steady = [];
  for (const [portName, send] of Object.entries(slowBodies)) {
    for (const secure of [false, true]) {
      steady.push({
        name: `${portName}, ${secure ? 'TLS' : 'plain HTTP'}: a body that comes slowly but steadily is answered`,
        run: async () => {
          const res = await send(secure);
          assert.equal(res.status, 200, res.text);
        },
      });
    }
  }
  try {
    await Promise.all([...cutOff, ...steady].map((c) => t.test(c.name, c.run)));
    // A stalled reply of the test control is still left alone: the application's own time-outs
    // are what is tested with it.
    await quick.control('PUT', 'faults/app_updates', { mode: 'stall' });
    const stalled = quick.request('GET', '/api/v1/app_updates').then(() => 'answered', (err) => err.code);
    const outcome = await Promise.race([stalled, new Promise((resolve) => setTimeout(() => resolve('still waiting'), 4000))]);
    assert.equal(outcome, 'still waiting');
    await quick.control('DELETE', 'faults');
    await stalled;
  } finally {
    await quick.stop();
  }
});

test('the store keeps request records only under the test control', async () => {
  const { start } = require('../src/main');
  const { loadConfig } = require('../src/config');
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vc-service-test-'));
  const running = await start(loadConfig([stateDir, '--service-port', '0', '--store-port', '0', '--quiet']));
  try {
    const { storeRequest } = require('./support/harness');
    for (let i = 0; i < 5; i++) assert.equal((await storeRequest(running.storeHost, 'HEAD', `/upload/x/${i}`)).status, 404);
    assert.deepEqual(running.storeLayer.requests, []);
  } finally {
    await running.stop();
    fs.rmSync(stateDir, { recursive: true, force: true });
  }
});

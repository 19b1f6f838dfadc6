'use strict';
// Starts a real service and store (node src/main.js) on free ports in a fresh state directory and
// offers small clients for the HTTPS service, the store and the test control.

const { spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const https = require('https');
const os = require('os');
const path = require('path');
const readline = require('readline');

const MAIN = path.join(__dirname, '..', '..', 'src', 'main.js');
const DEMO = { email: 'demo@vellumcast.test', password: 'demo-password' };

async function startService({ testControl = true, env = {} } = {}) {
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vc-service-test-'));
  const args = [MAIN, stateDir, '--service-port', '0', '--store-port', '0', '--quiet'];
  if (testControl) args.push('--test-control');
  const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const ready = await new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', (line) => resolve(JSON.parse(line)));
    child.once('exit', (code) => reject(new Error(`service exited (${code}): ${stderr}`)));
  });
  // A service given its certificate by configuration names no CA of its own.
  const ca = ready.ca ? fs.readFileSync(ready.ca) : undefined;
  const agent = new https.Agent({ ca, keepAlive: false });
  const svc = {
    stateDir,
    child,
    stderr: () => stderr,
    serviceHost: ready.service,
    storeHost: ready.store,
    ca,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await exited;
      }
      fs.rmSync(stateDir, { recursive: true, force: true });
    },
    // Request to the service (HTTPS, or plain HTTP on the same port). Returns {status, headers, text, json}.
    request(method, pathAndQuery, { body, headers = {}, raw = false, plain = false } = {}) {
      const payload = body === undefined ? undefined
        : (raw || Buffer.isBuffer(body) || typeof body === 'string' ? Buffer.from(body) : Buffer.from(JSON.stringify(body)));
      return send(plain ? http : https, {
        host: ready.service.split(':')[0],
        port: Number(ready.service.split(':')[1]),
        method,
        path: pathAndQuery,
        agent: plain ? false : agent,
        // A header given as undefined is left out.
        headers: Object.fromEntries(Object.entries({
          'Content-Type': 'application/json',
          Accept: 'application/json',
          ...(payload ? { 'Content-Length': payload.length } : {}),
          ...headers,
        }).filter(([, value]) => value !== undefined)),
      }, payload);
    },
    control(method, what, body) {
      return svc.request(method, `/__test/${what}`, { body });
    },
  };
  return svc;
}

function send(mod, options, payload) {
  return new Promise((resolve, reject) => {
    const req = mod.request(options, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const buffer = Buffer.concat(chunks);
        const text = buffer.toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, text, json, buffer });
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(payload);
  });
}

// Request to the store, sending exactly the given headers (plus Host, added by Node): by plain
// HTTP, or by HTTPS trusting `ca` when one is given (the store answers both on its port).
function storeRequest(storeHost, method, pathAndQuery, headers = {}, body, { ca } = {}) {
  const [host, port] = storeHost.split(':');
  const payload = body === undefined ? undefined : Buffer.from(body);
  return send(ca ? https : http, { host, port: Number(port), method, path: pathAndQuery, headers, agent: false, ca }, payload);
}

// A request to the store signed with the store's own key (as an S3 client holding the key would
// sign it): for reading back what was stored, now that objects are not readable anonymously.
async function signedStoreRequest(storeHost, method, pathAndQuery, headers = {}, body) {
  const { Signer } = require('../../src/sigv4');
  const signer = new Signer({ accessKeyId: 'VELLUMCASTLOCALKEY', secretAccessKey: 'vellumcast-local-secret-key', region: 'us-east-1' });
  const payload = body === undefined ? Buffer.alloc(0) : Buffer.from(body);
  const q = pathAndQuery.indexOf('?');
  const query = {};
  if (q >= 0) {
    for (const part of pathAndQuery.slice(q + 1).split('&').filter(Boolean)) {
      const eq = part.indexOf('=');
      query[decodeURIComponent(eq < 0 ? part : part.slice(0, eq))] = eq < 0 ? '' : decodeURIComponent(part.slice(eq + 1));
    }
  }
  const lower = Object.fromEntries(Object.entries(headers).map(([k, v]) => [k.toLowerCase(), v]));
  const all = { host: storeHost, 'x-amz-content-sha256': sha256Hex(payload), ...lower };
  const s = await signer.sign({ method, path: q < 0 ? pathAndQuery : pathAndQuery.slice(0, q), query, headers: all });
  const sent = { ...all, 'x-amz-date': s.date, Authorization: s.authorization };
  delete sent.host;
  return storeRequest(storeHost, method, pathAndQuery, sent, body);
}

// Sends the headers and only the first bytes of a body announced much larger, then waits for the
// answer. A server that checks the headers first answers at once; one that reads the body first
// never does, and this gives up after `guardMs` with an error. Plain HTTP (the service answers it
// on its port as well).
function answerBeforeBody(authority, method, pathAndQuery, headers, firstBytes, { guardMs = 15000 } = {}) {
  const [host, port] = authority.split(':');
  return new Promise((resolve, reject) => {
    const req = http.request({ host, port: Number(port), method, path: pathAndQuery, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        clearTimeout(guard);
        req.destroy();
        const text = Buffer.concat(chunks).toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
      res.on('error', () => {});
    });
    const guard = setTimeout(() => {
      req.destroy();
      reject(new Error(`no answer to ${method} ${pathAndQuery} while its body was still being sent`));
    }, guardMs);
    req.on('error', (err) => { clearTimeout(guard); reject(err); });
    req.write(firstBytes);
  });
}

// Peak resident memory (kB) of a process of this machine.
function peakMemoryKb(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+)/.exec(status)[1]);
}

async function login(svc, who = DEMO) {
  const res = await svc.request('POST', '/api/v1/login', { body: { user_email: who.email, user_password: who.password } });
  if (res.status !== 200) throw new Error(`login failed: ${res.status} ${res.text}`);
  return { email: res.json.user_email, token: res.json.user_token };
}

function authQuery(user) {
  return `user_email=${encodeURIComponent(user.email)}&user_token=${encodeURIComponent(user.token)}`;
}

async function createPresentation(svc, user, fields = {}) {
  const res = await svc.request('POST', `/api/v1/presentations?${authQuery(user)}`, {
    body: { title: 'Test talk', recorded_at: '2026-03-01T10:00:00', streaming_enabled: 'false', ...fields },
  });
  if (res.status !== 200) throw new Error(`create failed: ${res.status} ${res.text}`);
  return res.json.presentation_id;
}

// A streaming presentation of the user: the creation reply, with its presigned form.
async function createStream(svc, user) {
  const res = await svc.request('POST', `/api/v1/presentations?${authQuery(user)}`, {
    body: { title: 'Stream', recorded_at: '2026-03-01T10:00:00', streaming_enabled: 'true', streaming_video: '', resume_stream: false },
  });
  if (res.status !== 200) throw new Error(`create failed: ${res.status} ${res.text}`);
  return res.json;
}

// What most test files start with: a service of their own, the demo account logged in, and as
// asked one ordinary presentation (pid) and one streaming presentation (stream).
async function openService({ presentation = false, stream = false } = {}) {
  const svc = await startService();
  const demo = await login(svc);
  const pid = presentation ? await createPresentation(svc, demo) : undefined;
  const streamed = stream ? await createStream(svc, demo) : undefined;
  return { svc, demo, pid, stream: streamed };
}

async function newUser(svc, email = `user-${crypto.randomBytes(4).toString('hex')}@vellumcast.test`) {
  const password = 'secret-' + crypto.randomBytes(4).toString('hex');
  const res = await svc.control('POST', 'users', { email, password });
  if (res.status !== 200) throw new Error(`user creation failed: ${res.text}`);
  return { ...(await login(svc, { email, password })), password };
}

const sha256Hex = (data) => crypto.createHash('sha256').update(data).digest('hex');
const md5Base64 = (data) => crypto.createHash('md5').update(data).digest('base64');
const EMPTY_SHA256 = sha256Hex('');

// The Authorization header the application builds from a signing reply.
function authorization(sign) {
  return `AWS4-HMAC-SHA256 Credential=${sign.credential},SignedHeaders=${sign.signed_headers},Signature=${sign.signature}`;
}

function target(sign) {
  return sign.uri + (sign.query_string ? `?${sign.query_string}` : '');
}

module.exports = {
  DEMO,
  startService,
  openService,
  createStream,
  storeRequest,
  signedStoreRequest,
  answerBeforeBody,
  peakMemoryKb,
  login,
  authQuery,
  createPresentation,
  newUser,
  sha256Hex,
  md5Base64,
  EMPTY_SHA256,
  authorization,
  target,
};

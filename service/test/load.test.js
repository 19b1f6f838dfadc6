'use strict';
// A small, bounded load on loopback: 200 requests in rounds of 10 at once, most of them announcing
// bodies of 15 to 30 MB that are refused on their headers, mixed with ordinary uploads. The peak
// memory of the service and of the store's backend must stay under the bounds below, and both
// must answer normally afterwards. The run stops by itself: every request has a deadline.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { openService, storeRequest, peakMemoryKb, authQuery } = require('./support/harness');
const { uploadSimple, formBody } = require('./support/app-client');

// Peak resident memory allowed over the whole run (both start near 90 and 70 MB).
const SERVICE_BOUND_MB = 200;
const BACKEND_BOUND_MB = 160;
const ROUNDS = 20;
const PARALLEL = 10;
const DEADLINE_MS = 30000;

let svc;
let demo;
let pid;
before(async () => { ({ svc, demo, pid } = await openService({ presentation: true })); });
after(async () => { await svc.stop(); });

const MB = 1000 * 1000;
const CHUNK = Buffer.alloc(1024 * 1024, 0x20);

// Sends `total` bytes in 1 MiB chunks after `first`, stopping as soon as an answer (or an error)
// arrives. Resolves {status, sent}; an error (the connection closed early) counts as an answer.
function flood(authority, method, path, headers, total, first = Buffer.alloc(0)) {
  const [host, port] = authority.split(':');
  return new Promise((resolve, reject) => {
    let sent = 0;
    let done = false;
    const finish = (result) => {
      if (done) return;
      done = true;
      clearTimeout(deadline);
      req.destroy();
      resolve({ ...result, sent });
    };
    const deadline = setTimeout(() => { done = true; req.destroy(); reject(new Error(`${method} ${path} had no answer in time`)); }, DEADLINE_MS);
    const req = http.request({ host, port: Number(port), method, path, headers, agent: false }, (res) => {
      res.resume();
      res.on('end', () => finish({ status: res.statusCode }));
      res.on('error', () => finish({ status: res.statusCode }));
    });
    req.on('error', (err) => finish({ status: null, error: err.code }));
    const pump = () => {
      while (!done && sent < total) {
        const chunk = sent === 0 && first.length ? first : CHUNK.subarray(0, Math.min(CHUNK.length, total - sent));
        sent += chunk.length;
        if (!req.write(chunk)) { req.once('drain', pump); return; }
      }
      if (!done) req.end();
    };
    pump();
  });
}

test('bounded load: memory stays bounded and both answer afterwards', async (t) => {
  const { body: formStart, contentType } = formBody({ key: `upload/${pid}/\${filename}` }, 'x.jpg', Buffer.alloc(0));
  const kinds = [
    () => flood(svc.serviceHost, 'POST', '/api/v1/nothing', { 'Content-Type': 'application/json', 'Content-Length': String(15 * MB) }, 15 * MB),
    () => flood(svc.serviceHost, 'POST', '/api/v1/log', { 'Content-Type': 'application/json', 'Content-Length': String(20 * MB) }, 20 * MB),
    () => flood(svc.serviceHost, 'POST', `/api/v1/s3_sign_v4/upload_part?user_email=${encodeURIComponent(demo.email)}&user_token=wrong`,
      { 'Content-Type': 'application/json', 'Content-Length': String(15 * MB) }, 15 * MB),
    () => flood(svc.storeHost, 'PUT', `/upload/${pid}/big.bin`,
      { Authorization: 'garbage', 'x-amz-content-sha256': 'UNSIGNED-PAYLOAD', 'Content-Length': String(30 * MB) }, 30 * MB),
    () => flood(svc.storeHost, 'POST', '/vellumcast-local',
      { 'Content-Type': contentType, 'Content-Length': String(30 * MB) }, 30 * MB, formStart.subarray(0, formStart.length - 40)),
  ];
  let uploads = 0;
  const statuses = {};
  let sent = 0;
  for (let round = 0; round < ROUNDS; round++) {
    const batch = [];
    for (let i = 0; i < PARALLEL; i++) {
      if (i === PARALLEL - 1) {
        // Ordinary work goes on meanwhile.
        batch.push(uploadSimple(svc, demo, pid, `ordinary-${round}.txt`, Buffer.from(`round ${round}`), 'text/plain')
          .then((res) => { if (res.status === 200) uploads += 1; return { status: res.status, sent: 0 }; }));
      } else {
        batch.push(kinds[(round + i) % kinds.length]());
      }
    }
    for (const result of await Promise.all(batch)) {
      statuses[result.status ?? result.error] = (statuses[result.status ?? result.error] || 0) + 1;
      sent += result.sent;
    }
  }
  assert.equal(uploads, ROUNDS, `every ordinary upload went through (${JSON.stringify(statuses)})`);

  const backend = (await svc.control('GET', 'store/backend')).json.backend;
  assert.equal(backend.restarts, 0, 'the store backend never died');
  const serviceMb = peakMemoryKb(svc.child.pid) / 1024;
  const backendMb = peakMemoryKb(backend.pid) / 1024;
  // Shown with the test's output, for the record.
  t.diagnostic(`${ROUNDS * PARALLEL} requests, ${(sent / MB).toFixed(0)} MB offered, answers ${JSON.stringify(statuses)}; `
    + `peak memory: service ${serviceMb.toFixed(0)} MB (bound ${SERVICE_BOUND_MB}), store backend ${backendMb.toFixed(0)} MB (bound ${BACKEND_BOUND_MB})`);
  assert.ok(serviceMb < SERVICE_BOUND_MB, `service peak ${serviceMb.toFixed(0)} MB`);
  assert.ok(backendMb < BACKEND_BOUND_MB, `store backend peak ${backendMb.toFixed(0)} MB`);

  // Both answer as before.
  assert.equal((await svc.request('GET', '/api/v1/app_updates')).status, 200);
  assert.equal((await svc.request('POST', `/api/v1/presentations?${authQuery(demo)}`, { body: { title: 'after' } })).status, 200);
  assert.equal((await storeRequest(svc.storeHost, 'HEAD', `/upload/${pid}/ordinary-0.txt`)).status, 200);
  assert.equal((await uploadSimple(svc, demo, pid, 'after.txt', Buffer.from('after'), 'text/plain')).status, 200);
});

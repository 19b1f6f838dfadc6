'use strict';
// The test control: recorded requests, injected faults per endpoint, and the store switched off,
// refusing, and back on.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const http = require('node:http');
const https = require('node:https');
const { startService, login, authQuery, createPresentation, storeRequest, DEMO } = require('./support/harness');
const { uploadSimple } = require('./support/app-client');

let svc;
before(async () => { svc = await startService(); });
after(async () => { await svc.stop(); });

const loginBody = { user_email: DEMO.email, user_password: DEMO.password };

test('requests are recorded with method, path, query, headers and parsed body', async () => {
  await svc.control('DELETE', 'requests');
  const user = await login(svc);
  await svc.request('POST', `/api/v1/presentations?${authQuery(user)}&extra=1`, {
    body: { title: 'Recorded', recorded_at: '2026-01-01T00:00:00', streaming_enabled: 'false' },
    headers: { 'User-Agent': 'Vellumcast (version: 1.0)' },
  });
  const all = (await svc.control('GET', 'requests')).json.requests;
  assert.deepEqual(all.map((r) => r.endpoint), ['login', 'presentations']);
  const created = (await svc.control('GET', 'requests?endpoint=presentations')).json.requests;
  assert.equal(created.length, 1);
  const r = created[0];
  assert.equal(r.method, 'POST');
  assert.equal(r.path, '/api/v1/presentations');
  assert.deepEqual(r.query, { user_email: DEMO.email, user_token: user.token, extra: '1' });
  assert.equal(r.headers['user-agent'], 'Vellumcast (version: 1.0)');
  assert.deepEqual(r.body, { title: 'Recorded', recorded_at: '2026-01-01T00:00:00', streaming_enabled: 'false' });
});

test('an endpoint fails with a status, answers garbage, then works again', async () => {
  const cases = [
    { fault: { mode: 'status', status: 503, count: 2 }, check: (res) => { assert.equal(res.status, 503); assert.equal(res.json.success, false); }, times: 2 },
    { fault: { mode: 'status', status: 401, body: { success: false, message: 'Token expired.' }, count: 1 }, check: (res) => { assert.equal(res.status, 401); assert.equal(res.json.message, 'Token expired.'); }, times: 1 },
    { fault: { mode: 'garbage', count: 1 }, check: (res) => { assert.equal(res.status, 200); assert.equal(res.json, undefined); assert.ok(res.text.length > 0); }, times: 1 },
    { fault: { mode: 'garbage', status: 500, body: '{"success":', count: 1 }, check: (res) => { assert.equal(res.status, 500); assert.equal(res.text, '{"success":'); }, times: 1 },
  ];
  for (const c of cases) {
    assert.equal((await svc.control('PUT', 'faults/login', c.fault)).status, 200);
    for (let i = 0; i < c.times; i++) c.check(await svc.request('POST', '/api/v1/login', { body: loginBody }));
    const ok = await svc.request('POST', '/api/v1/login', { body: loginBody });
    assert.equal(ok.status, 200, JSON.stringify(c.fault));
    assert.equal(ok.json.success, true);
  }
});

test('a fault stays until cleared and touches only its endpoint', async () => {
  await svc.control('PUT', 'faults/app_updates', { mode: 'status', status: 500 });
  for (let i = 0; i < 3; i++) assert.equal((await svc.request('GET', '/api/v1/app_updates')).status, 500);
  assert.equal((await svc.request('POST', '/api/v1/login', { body: loginBody })).status, 200);
  assert.deepEqual(Object.keys((await svc.control('GET', 'faults')).json.faults), ['app_updates']);
  await svc.control('DELETE', 'faults/app_updates');
  assert.equal((await svc.request('GET', '/api/v1/app_updates')).status, 200);
});

test('bad fault requests are refused', async () => {
  const cases = [
    ['faults/nothing', { mode: 'status', status: 500 }, 404],
    ['faults/login', { mode: 'explode' }, 400],
    ['faults/login', { mode: 'status', status: 200 }, 400],
    ['faults/login', { mode: 'stall', count: 0 }, 400],
    ['faults/presentations', { mode: 'drop', count: -1 }, 400],
  ];
  for (const [what, body, status] of cases) assert.equal((await svc.control('PUT', what, body)).status, status, JSON.stringify(body));
});

test('a drop fault serves the request but closes the connection instead of answering, once', async (t) => {
  const user = await login(svc);
  const cases = [
    { kind: 'upload', body: { title: 'Dropped', recorded_at: '2026-01-01T00:00:00', streaming_enabled: 'false' } },
    { kind: 'stream', body: { title: 'Dropped', recorded_at: '2026-01-01T00:00:00', streaming_enabled: 'true', streaming_video: '', resume_stream: false } },
  ];
  for (const c of cases) {
    await t.test(c.kind, async () => {
      await svc.control('DELETE', 'requests');
      const body = { ...c.body, creation_key: `{${crypto.randomUUID()}}` };
      const create = () => svc.request('POST', `/api/v1/presentations?${authQuery(user)}`, { body });
      const made = async () => (await svc.control('GET', 'state')).json.presentations.filter((p) => p.creation_key === body.creation_key);
      assert.equal((await svc.control('PUT', 'faults/presentations', { mode: 'drop', count: 1 })).status, 200);
      await assert.rejects(create(), (err) => err.code === 'ECONNRESET');
      const kept = await made();
      assert.equal(kept.length, 1, 'the presentation was made though its answer was lost');
      assert.deepEqual((await svc.control('GET', 'faults')).json.faults, {}, 'the fault was used up');
      // The retry is answered, with the presentation the dropped request made.
      const retry = await create();
      assert.equal(retry.status, 200, retry.text);
      assert.equal(retry.json.presentation_id, kept[0].id);
      if (c.kind === 'stream') assert.equal(retry.json.presigned_upload_fields.key, `upload/${kept[0].id}/\${filename}`);
      assert.equal((await made()).length, 1);
      const recorded = (await svc.control('GET', 'requests?endpoint=presentations')).json.requests;
      assert.deepEqual(recorded.map((r) => r.body.creation_key), [body.creation_key, body.creation_key], 'both requests are recorded');
    });
  }
});

test('a stalled endpoint never answers until the fault is cleared', async () => {
  await svc.control('DELETE', 'requests');
  await svc.control('PUT', 'faults/log', { mode: 'stall' });
  let settled = false;
  const pending = svc.request('POST', '/api/v1/log', { body: { stalled: true } })
    .then((res) => ({ res }), (err) => ({ err }))
    .finally(() => { settled = true; });
  // Wait until the service has the request, then let other requests pass meanwhile.
  while ((await svc.control('GET', 'requests?endpoint=log')).json.requests.length === 0) { /* poll */ }
  assert.equal((await svc.request('GET', '/api/v1/app_updates')).status, 200);
  assert.equal(settled, false);
  assert.equal((await svc.control('GET', 'faults')).json.stalled, 1);
  await svc.control('DELETE', 'faults');
  const outcome = await pending;
  assert.ok(outcome.err, 'the stalled request ends without an answer');
  assert.equal(outcome.err.code, 'ECONNRESET');
  assert.equal((await svc.control('GET', 'faults')).json.stalled, 0);
});

test('a stalled reply is no longer counted once its client gives up', { timeout: 20000 }, async () => {
  await svc.control('DELETE', 'requests');
  await svc.control('PUT', 'faults/log', { mode: 'stall' });
  const [host, port] = svc.serviceHost.split(':');
  const req = http.request({ host, port: Number(port), method: 'POST', path: '/api/v1/log', agent: false,
    headers: { 'Content-Type': 'application/json', 'Content-Length': 2 } });
  req.on('error', () => {});
  req.end('{}');
  while ((await svc.control('GET', 'requests?endpoint=log')).json.requests.length === 0) { /* poll */ }
  assert.equal((await svc.control('GET', 'faults')).json.stalled, 1);
  req.destroy();
  while ((await svc.control('GET', 'faults')).json.stalled !== 0) { /* poll until the service sees the close */ }
  assert.equal((await svc.control('GET', 'faults')).json.faults.log.mode, 'stall', 'the fault itself stays');
  await svc.control('DELETE', 'faults');
});

test('the store can be stopped, started, and told to refuse', async () => {
  const user = await login(svc);
  const pid = await createPresentation(svc, user);
  const data = Buffer.from('retry me');
  const objectPath = `/upload/${pid}/r.bin`;

  await svc.control('POST', 'store/stop');
  await assert.rejects(storeRequest(svc.storeHost, 'HEAD', objectPath), (err) => err.code === 'ECONNREFUSED');
  await svc.control('POST', 'store/start');
  assert.equal((await storeRequest(svc.storeHost, 'HEAD', objectPath)).status, 404);

  await svc.control('PUT', 'store/fault', { status: 503, count: 1, methods: ['PUT'] });
  assert.equal((await storeRequest(svc.storeHost, 'HEAD', objectPath)).status, 404, 'other methods pass');
  const refused = await uploadSimple(svc, user, pid, 'r.bin', data, 'application/octet-stream');
  assert.equal(refused.status, 503);
  assert.match(refused.text, /<Code>ServiceUnavailable<\/Code>/);
  const stored = await uploadSimple(svc, user, pid, 'r.bin', data, 'application/octet-stream');
  assert.equal(stored.status, 200);

  const log = (await svc.control('GET', 'store/requests')).json.requests.filter((r) => r.path === objectPath);
  assert.deepEqual(log.map((r) => [r.method, r.status]), [['HEAD', 404], ['HEAD', 404], ['PUT', 503], ['PUT', 200]]);
  assert.equal(log[3].headers['x-amz-meta-vc-sha256'].length, 64);
});

test('a store fault with status 200 answers an empty success and stores nothing', async () => {
  const user = await login(svc);
  const pid = await createPresentation(svc, user);
  const objectPath = `/upload/${pid}/empty.bin`;
  await svc.control('PUT', 'store/fault', { status: 200, count: 1, methods: ['PUT'] });
  const answered = await uploadSimple(svc, user, pid, 'empty.bin', Buffer.from('lost'), 'application/octet-stream');
  assert.equal(answered.status, 200);
  assert.equal(answered.headers.etag, undefined);
  assert.equal(answered.text, '');
  assert.equal((await storeRequest(svc.storeHost, 'HEAD', objectPath)).status, 404, 'nothing was stored');
  const stored = await uploadSimple(svc, user, pid, 'empty.bin', Buffer.from('kept'), 'application/octet-stream');
  assert.equal(stored.status, 200);
  assert.ok(stored.headers.etag);
});

test('the store answers its HEAD check by HTTPS too, with the service certificate', async () => {
  const user = await login(svc);
  const pid = await createPresentation(svc, user);
  assert.equal((await uploadSimple(svc, user, pid, 'tls.bin', Buffer.from('over tls'), 'application/octet-stream')).status, 200);
  const [host, port] = svc.storeHost.split(':');
  const answer = await new Promise((resolve, reject) => {
    const req = https.request({ host, port: Number(port), method: 'HEAD', path: `/upload/${pid}/tls.bin`, ca: svc.ca,
      servername: 'localhost', agent: false }, (res) => { res.resume(); resolve(res); });
    req.on('error', reject);
    req.end();
  });
  assert.equal(answer.statusCode, 200);
  assert.equal(answer.headers['x-amz-meta-vc-sha256'].length, 64);
  const log = (await svc.control('GET', 'store/requests')).json.requests.filter((r) => r.path === `/upload/${pid}/tls.bin`);
  assert.deepEqual(log.map((r) => [r.method, r.secure]), [['PUT', false], ['HEAD', true]]);
});

test('a stall fault holds matching requests without an answer until it is cleared', async () => {
  const user = await login(svc);
  const pid = await createPresentation(svc, user);
  await svc.control('PUT', 'store/fault', { mode: 'stall', methods: ['PUT'] });
  const started = Date.now();
  const held = uploadSimple(svc, user, pid, 'held.bin', Buffer.from('held'), 'application/octet-stream')
    .then(() => 'answered', (err) => err.code);
  assert.equal((await storeRequest(svc.storeHost, 'HEAD', `/upload/${pid}/held.bin`)).status, 404, 'other methods pass');
  const early = await Promise.race([held, new Promise((resolve) => setTimeout(() => resolve('still held'), 1500))]);
  assert.equal(early, 'still held');
  assert.equal((await svc.control('GET', 'store/fault')).json.stalled, 1);
  await svc.control('DELETE', 'store/fault');
  assert.equal(await held, 'ECONNRESET');
  assert.equal((await svc.control('GET', 'store/fault')).json.stalled, 0);
  assert.ok(Date.now() - started >= 1500);
  const log = (await svc.control('GET', 'store/requests')).json.requests.filter((r) => r.path === `/upload/${pid}/held.bin`);
  assert.deepEqual(log.map((r) => r.method).sort(), ['HEAD', 'PUT']);
  assert.equal((await storeRequest(svc.storeHost, 'HEAD', `/upload/${pid}/held.bin`)).status, 404, 'nothing was stored');
});

test('a drop fault stores what the request sends and closes the connection instead of answering, once', async () => {
  const user = await login(svc);
  const pid = await createPresentation(svc, user);
  await svc.control('PUT', 'store/fault', { mode: 'drop', count: 1, methods: ['PUT'] });
  const lost = await uploadSimple(svc, user, pid, 'lost.bin', Buffer.from('kept though'), 'application/octet-stream')
    .then((res) => `answered ${res.status}`, (err) => err.code);
  assert.match(lost, /^(ECONNRESET|socket hang up)$/);
  const stored = await svc.control('GET', `store/object?key=${encodeURIComponent(`upload/${pid}/lost.bin`)}`);
  assert.equal(Buffer.from(stored.json.content_base64, 'base64').toString(), 'kept though');
  const again = await uploadSimple(svc, user, pid, 'lost.bin', Buffer.from('kept though'), 'application/octet-stream');
  assert.equal(again.status, 200, 'the fault was used up');
});

test('an error-document fault answers 200 with an S3 <Error>, only for requests with the named query', async () => {
  const user = await login(svc);
  const pid = await createPresentation(svc, user);
  await svc.control('PUT', 'store/fault', { mode: 'error-document', code: 'InvalidPart', count: 1, methods: ['PUT'], query: 'uploadId' });
  const plain = await uploadSimple(svc, user, pid, 'plain.bin', Buffer.from('plain'), 'application/octet-stream');
  assert.equal(plain.status, 200, 'a PUT without uploadId passes');
  const faulted = await storeRequest(svc.storeHost, 'PUT', `/upload/${pid}/part.bin?partNumber=1&uploadId=x`, {}, 'x');
  assert.equal(faulted.status, 200);
  assert.match(faulted.text, /^<\?xml[^>]*>\n<Error><Code>InvalidPart<\/Code>/);
  const after = await storeRequest(svc.storeHost, 'PUT', `/upload/${pid}/part.bin?partNumber=1&uploadId=x`, {}, 'x');
  assert.equal(after.status, 403, 'the fault was used up');
});

test('reset clears records, faults and store faults', async () => {
  await svc.control('PUT', 'faults/login', { mode: 'status', status: 500 });
  await svc.control('PUT', 'store/fault', { status: 500 });
  await svc.control('POST', 'store/stop');
  await svc.control('POST', 'reset');
  assert.equal((await svc.request('POST', '/api/v1/login', { body: loginBody })).status, 200);
  assert.equal((await storeRequest(svc.storeHost, 'HEAD', '/upload/none/x')).status, 404);
  const records = (await svc.control('GET', 'requests')).json.requests;
  assert.deepEqual(records.map((r) => r.endpoint), ['login']);
});

test('without --test-control the control endpoints do not exist', async () => {
  const plain = await startService({ testControl: false });
  try {
    const res = await plain.control('GET', 'requests');
    assert.equal(res.status, 404);
    assert.equal(res.json.success, false);
    assert.equal((await plain.request('POST', '/api/v1/login', { body: loginBody })).status, 200);
  } finally {
    await plain.stop();
  }
});

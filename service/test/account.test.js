'use strict';
// Login, credentials in the query, the update check and log upload.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startService, login, authQuery, newUser, DEMO } = require('./support/harness');

let svc;
before(async () => { svc = await startService(); });
after(async () => { await svc.stop(); });

test('login answers by credentials', async (t) => {
  const cases = [
    { name: 'seeded account', body: { user_email: DEMO.email, user_password: DEMO.password }, status: 200, success: true },
    { name: 'e-mail in other case', body: { user_email: DEMO.email.toUpperCase(), user_password: DEMO.password }, status: 200, success: true },
    { name: 'wrong password', body: { user_email: DEMO.email, user_password: 'demo-passwort' }, status: 401, success: false },
    { name: 'unknown user', body: { user_email: 'nobody@vellumcast.test', user_password: DEMO.password }, status: 401, success: false },
    { name: 'empty password', body: { user_email: DEMO.email, user_password: '' }, status: 401, success: false },
    { name: 'password missing', body: { user_email: DEMO.email }, status: 401, success: false },
    { name: 'password not a string', body: { user_email: DEMO.email, user_password: 12 }, status: 401, success: false },
    { name: 'body not JSON', body: 'user_email=demo', raw: true, status: 401, success: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const res = await svc.request('POST', '/api/v1/login', { body: c.body, raw: c.raw });
      assert.equal(res.status, c.status);
      assert.equal(res.json.success, c.success);
      if (c.success) {
        assert.equal(res.json.user_email, DEMO.email);
        assert.match(res.json.user_token, /^[0-9a-f]{48}$/);
      } else {
        assert.equal(res.json.message, 'Bad username or password.');
        assert.equal(res.json.user_token, undefined);
      }
    });
  }
});

test('each login issues a token that authorises requests of that user only', async () => {
  const first = await login(svc);
  const second = await login(svc);
  assert.notEqual(first.token, second.token);
  const other = await newUser(svc);
  // One hex digit of the token changed: whichever digit it ends with.
  const lastDigit = first.token.slice(-1);
  const altered = first.token.slice(0, -1) + (lastDigit === '0' ? '1' : '0');
  const cases = [
    { query: authQuery(first), status: 200 },
    { query: authQuery(second), status: 200 },
    { query: `user_email=${encodeURIComponent(other.email)}&user_token=${first.token}`, status: 401 },
    { query: `user_email=${encodeURIComponent(DEMO.email)}&user_token=${altered}`, status: 401 },
    { query: 'user_email=&user_token=', status: 401 },
    { query: '', status: 401 },
  ];
  for (const c of cases) {
    const res = await svc.request('POST', `/api/v1/presentations?${c.query}`, {
      body: { title: 'x', recorded_at: '2026-01-01T00:00:00', streaming_enabled: 'false' },
    });
    assert.equal(res.status, c.status, c.query);
    if (c.status === 401) assert.equal(res.json.message, 'Login required.');
  }
});

test('update check reports the latest build, which the test control can change', async () => {
  const first = await svc.request('GET', '/api/v1/app_updates');
  assert.equal(first.status, 200);
  assert.equal(first.json.success, true);
  assert.equal(typeof first.json.build_number, 'number');
  assert.equal(typeof first.json.version, 'string');
  assert.equal((await svc.control('PUT', 'app_update', { build_number: 121, version: '2.1.0' })).status, 200);
  const second = await svc.request('GET', '/api/v1/app_updates');
  assert.deepEqual([second.json.build_number, second.json.version], [121, '2.1.0']);
});

test('log documents are stored as sent; bodies that are not JSON are refused', async () => {
  const doc = { version: 1, events: [{ key: 'recording_start', time: 1234 }], machine: 'm\u00e9' };
  const ok = await svc.request('POST', '/api/v1/log', { body: doc });
  assert.equal(ok.status, 200);
  assert.equal(ok.json.success, true);
  const bad = await svc.request('POST', '/api/v1/log', { body: '{not json', raw: true });
  assert.equal(bad.status, 400);
  const state = await svc.control('GET', 'state');
  assert.deepEqual(state.json.logs.at(-1).body, doc);
});

test('unknown paths and methods answer JSON errors', async () => {
  const cases = [
    { method: 'GET', path: '/api/v1/nothing', status: 404 },
    { method: 'GET', path: '/api/v1/login', status: 405 },
    { method: 'PUT', path: '/api/v1/presentations', status: 405 },
  ];
  for (const c of cases) {
    const res = await svc.request(c.method, c.path);
    assert.equal(res.status, c.status, `${c.method} ${c.path}`);
    assert.equal(res.json.success, false);
  }
});

test('the same port answers plain HTTP, for the fallback after a TLS failure', async () => {
  const res = await svc.request('POST', '/api/v1/login', { body: { user_email: DEMO.email, user_password: DEMO.password }, plain: true });
  assert.equal(res.status, 200);
  assert.equal(res.json.success, true);
  const untrusted = await new Promise((resolve) => {
    const [host, port] = svc.serviceHost.split(':');
    require('node:https').get({ host, port, path: '/api/v1/app_updates' }, () => resolve('trusted'))
      .on('error', (err) => resolve(err.code));
  });
  assert.equal(untrusted, 'UNABLE_TO_VERIFY_LEAF_SIGNATURE');
});

'use strict';
// The external login page: a form for an unknown browser, JSON at once for a known one, and the
// JSON result always with status 200.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startService, authQuery, createPresentation, DEMO } = require('./support/harness');

let svc;
before(async () => { svc = await startService(); });
after(async () => { await svc.stop(); });

const page = (headers = {}) => svc.request('GET', '/login/facebook?source=application', { headers: { Accept: 'text/html', ...headers } });
const submit = (fields, headers = {}) => svc.request('POST', '/login/facebook', {
  body: new URLSearchParams(fields).toString(),
  raw: true,
  headers: { 'Content-Type': 'application/x-www-form-urlencoded', Accept: 'text/html', ...headers },
});

test('a new browser gets the login form', async () => {
  const res = await page();
  assert.equal(res.status, 200);
  assert.match(res.headers['content-type'], /^text\/html/);
  assert.match(res.text, /<form method="post" action="\/login\/facebook"/);
  assert.match(res.text, /name="email"/);
  assert.match(res.text, /name="password"/);
  assert.match(res.text, /name="source" value="application"/);
});

test('submitting the form ends in JSON with status 200', async (t) => {
  const cases = [
    { name: 'right password', fields: { email: DEMO.email, password: DEMO.password, action: 'login' }, json: true, success: true },
    { name: 'wrong password shows the form again', fields: { email: DEMO.email, password: 'nope', action: 'login' }, json: false },
    { name: 'cancel', fields: { action: 'cancel' }, json: true, success: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const res = await submit(c.fields);
      assert.equal(res.status, 200);
      if (!c.json) {
        assert.match(res.headers['content-type'], /^text\/html/);
        assert.match(res.text, /id="error"/);
        assert.match(res.text, /value="demo@vellumcast.test"/);
        return;
      }
      assert.match(res.headers['content-type'], /^application\/json/);
      assert.equal(res.json.success, c.success);
      if (c.success) {
        assert.equal(res.json.user_email, DEMO.email);
        // The token from this flow works like one from the password login.
        const id = await createPresentation(svc, { email: res.json.user_email, token: res.json.user_token });
        assert.match(id, /^[0-9a-f]{24}$/);
        assert.match(res.headers['set-cookie'][0], /^vc_session=[0-9a-f]+; Path=\/login; Max-Age=\d+; HttpOnly; Secure/);
      }
    });
  }
});

test('a browser that logged in before gets the JSON result at once', async () => {
  const first = await submit({ email: DEMO.email, password: DEMO.password, action: 'login' });
  const cookie = first.headers['set-cookie'][0].split(';')[0];
  const again = await page({ Cookie: cookie });
  assert.equal(again.status, 200);
  assert.equal(again.json.success, true);
  assert.equal(again.json.user_email, DEMO.email);
  assert.notEqual(again.json.user_token, first.json.user_token);
  const bogus = await page({ Cookie: 'vc_session=0123' });
  assert.match(bogus.text, /<form/);
});

test('valid credentials in the query get the JSON result at once', async () => {
  const login = await svc.request('POST', '/api/v1/login', { body: { user_email: DEMO.email, user_password: DEMO.password } });
  const cases = [
    { query: authQuery({ email: DEMO.email, token: login.json.user_token }), json: true },
    { query: authQuery({ email: 'other@vellumcast.test', token: login.json.user_token }), json: false },
    { query: authQuery({ email: DEMO.email, token: 'f00' }), json: false },
  ];
  for (const c of cases) {
    const res = await svc.request('GET', `/login/facebook?source=application&${c.query}`, { headers: { Accept: 'text/html' } });
    assert.equal(res.status, 200);
    if (c.json) {
      assert.equal(res.json.success, true);
      assert.equal(res.json.user_email, DEMO.email);
    } else {
      assert.match(res.text, /<form/, c.query);
    }
  }
});

test('the test control can make the page answer JSON at once for a known user', async () => {
  await svc.control('PUT', 'facebook', { email: DEMO.email });
  const res = await page();
  assert.equal(res.json.success, true);
  const sign = await svc.request('POST', `/api/v1/presentations?${authQuery({ email: res.json.user_email, token: res.json.user_token })}`, {
    body: { title: 't', recorded_at: '2026-01-01T00:00:00', streaming_enabled: 'false' },
  });
  assert.equal(sign.status, 200);
  await svc.control('PUT', 'facebook', { email: null });
  assert.match((await page()).text, /<form/);
});

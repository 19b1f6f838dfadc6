'use strict';
// The external login page: a form for an unknown browser, JSON at once for a known one, and the
// JSON result always with status 200. The browser's session is a web session of its own, never
// an API token, and the page takes no credentials from its URL.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const Database = require('better-sqlite3');
const { startService, login, authQuery, createPresentation, DEMO } = require('./support/harness');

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

// The tokens and sessions the service holds, by kind, read from its database (the embedded one
// these tests start).
function tokenCounts() {
  const db = new Database(path.join(svc.stateDir, 'service.sqlite3'), { readonly: true });
  try {
    return Object.fromEntries(db.prepare('SELECT kind, count(*) AS n FROM tokens GROUP BY kind').all().map((r) => [r.kind, r.n]));
  } finally {
    db.close();
  }
}

const cookieOf = (res) => res.headers['set-cookie'][0].split(';')[0];
const apiCall = (token) => svc.request('POST', `/api/v1/presentations?${authQuery({ email: DEMO.email, token })}`, {
  body: { title: 't', recorded_at: '2026-01-01T00:00:00', streaming_enabled: 'false' },
});

test('the cookie of a form login is a web session, not an API token, and logs the browser in again', async () => {
  const first = await submit({ email: DEMO.email, password: DEMO.password, action: 'login' });
  const cookie = cookieOf(first);
  const sessionId = cookie.split('=')[1];
  assert.notEqual(sessionId, first.json.user_token);
  assert.equal((await apiCall(sessionId)).status, 401, 'the session id is no API token');
  assert.equal((await apiCall(first.json.user_token)).status, 200, 'the token of the JSON is one');
  const again = await page({ Cookie: cookie });
  assert.equal(again.status, 200);
  assert.equal(again.json.success, true);
  assert.equal(again.json.user_email, DEMO.email);
  assert.notEqual(again.json.user_token, first.json.user_token);
  assert.notEqual(again.json.user_token, sessionId);
  assert.equal((await apiCall(again.json.user_token)).status, 200);
  assert.equal(again.headers['set-cookie'], undefined, 'the session is not renewed by its use');
});

test('a cookie that is no login session of this page is refused: the form, and no token', async (t) => {
  const apiToken = (await login(svc)).token;
  const webSession = cookieOf(await svc.request('POST', '/', {
    body: new URLSearchParams({ email: DEMO.email, password: DEMO.password }).toString(),
    raw: true,
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
  })).split('=')[1];
  const expiring = cookieOf(await submit({ email: DEMO.email, password: DEMO.password, action: 'login' })).split('=')[1];
  const cases = [
    { name: 'an API token', value: apiToken },
    { name: 'a session of the web page', value: webSession },
    { name: 'an unknown id', value: '0123' },
    { name: 'a session past its lifetime', value: expiring, clock: 31 * 24 * 3600 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      if (c.clock) await svc.control('PUT', 'clock', { offset_seconds: c.clock });
      try {
        const before = tokenCounts();
        const res = await page({ Cookie: `vc_session=${c.value}` });
        assert.equal(res.status, 200);
        assert.match(res.headers['content-type'], /^text\/html/);
        assert.match(res.text, /<form method="post" action="\/login\/facebook"/);
        assert.deepEqual(tokenCounts(), before, 'no token was issued');
      } finally {
        if (c.clock) await svc.control('PUT', 'clock', { offset_seconds: 0 });
      }
    });
  }
});

test('a token in the login URL is refused: the form, no token issued, and the token not kept', async (t) => {
  const token = (await login(svc)).token;
  const cases = [
    { name: 'a valid token with its e-mail', query: authQuery({ email: DEMO.email, token }) },
    { name: 'a valid token alone', query: `user_token=${token}` },
    { name: 'another e-mail', query: authQuery({ email: 'other@vellumcast.test', token }) },
    { name: 'an unknown token', query: authQuery({ email: DEMO.email, token: 'f00' }) },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await svc.control('DELETE', 'requests');
      const before = tokenCounts();
      const url = `/login/facebook?source=application&${c.query}`;
      const res = await svc.request('GET', url, { headers: { Accept: 'text/html' } });
      assert.equal(res.status, 200);
      assert.match(res.headers['content-type'], /^text\/html/);
      assert.match(res.text, /<form method="post" action="\/login\/facebook"/);
      assert.equal(res.headers['set-cookie'], undefined);
      // The form sent from that page names it as its Referer.
      const wrong = await submit({ email: DEMO.email, password: 'wrong', action: 'login' }, { Referer: `https://${svc.serviceHost}${url}` });
      assert.match(wrong.text, /id="error"/);
      assert.deepEqual(tokenCounts(), before, 'no token was issued');
      const records = (await svc.control('GET', 'requests')).json.requests;
      assert.deepEqual(records.map((r) => r.endpoint), ['facebook', 'facebook_submit']);
      assert.equal(records[0].query.user_token, '(not kept)', 'the record shows a token came');
      const recorded = JSON.stringify(records);
      if (c.query.includes(token)) assert.ok(!recorded.includes(token), 'the token is not kept in the records');
      assert.ok(!recorded.includes('f00'), 'nor an unknown one');
    });
  }
  // The API's own records still keep the credentials they were called with.
  await svc.control('DELETE', 'requests');
  assert.equal((await apiCall(token)).status, 200);
  assert.equal((await svc.control('GET', 'requests?endpoint=presentations')).json.requests[0].query.user_token, token);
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

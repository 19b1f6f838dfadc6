'use strict';
// The browser page lists the user's own presentations with links to their stored files, which the
// service hands out to that user only.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startService, login, newUser, createPresentation, DEMO } = require('./support/harness');
const { uploadSimple } = require('./support/app-client');

let svc;
before(async () => { svc = await startService(); });
after(async () => { await svc.stop(); });

const form = (fields, cookie) => svc.request('POST', '/', {
  body: new URLSearchParams(fields).toString(),
  raw: true,
  headers: { 'Content-Type': 'application/x-www-form-urlencoded', ...(cookie ? { Cookie: cookie } : {}) },
});

test('after a browser login the page lists own presentations and their files only', async () => {
  const demo = await login(svc);
  const other = await newUser(svc);
  const mine = await createPresentation(svc, demo, { title: 'My & talk' });
  const theirs = await createPresentation(svc, other, { title: 'Their talk' });
  assert.equal((await uploadSimple(svc, demo, mine, 'audio 1.wav', Buffer.from('RIFF....'), 'audio/x-wav')).status, 200);

  const anonymous = await svc.request('GET', '/');
  assert.match(anonymous.text, /<form method="post" action="\/"/);
  const wrong = await form({ email: DEMO.email, password: 'wrong' });
  assert.match(wrong.text, /Wrong e-mail or password/);
  const ok = await form({ email: DEMO.email, password: DEMO.password });
  assert.equal(ok.status, 303);
  const cookie = ok.headers['set-cookie'][0].split(';')[0];

  const page = await svc.request('GET', '/', { headers: { Cookie: cookie } });
  assert.equal(page.status, 200);
  assert.match(page.text, /My &amp; talk/);
  assert.ok(page.text.includes(`href="/files/${mine}/audio%201.wav"`));
  assert.match(page.text, /audio 1\.wav<\/a> \(8 bytes\)/);
  assert.ok(!page.text.includes(theirs));

  const file = await svc.request('GET', `/files/${mine}/audio%201.wav`, { headers: { Cookie: cookie } });
  assert.equal(file.status, 200);
  assert.equal(file.text, 'RIFF....');
  assert.equal(file.headers['content-type'], 'audio/x-wav');
  const otherCookie = (await form({ email: other.email, password: other.password })).headers['set-cookie'][0].split(';')[0];
  const refused = [
    { name: 'no session', cookie: undefined },
    { name: 'another user', cookie: otherCookie },
  ];
  for (const c of refused) {
    const res = await svc.request('GET', `/files/${mine}/audio%201.wav`, { headers: c.cookie ? { Cookie: c.cookie } : {} });
    assert.equal(res.status, 404, c.name);
    assert.ok(!res.text.includes('RIFF'), c.name);
  }

  const out = await form({ action: 'logout' }, cookie);
  assert.equal(out.status, 303);
  assert.match(out.headers['set-cookie'][0], /Max-Age=0/);
});

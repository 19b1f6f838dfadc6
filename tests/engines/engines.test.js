'use strict';
// Two service instances on one PostgreSQL database and one Ceph RADOS Gateway, behind one nginx
// address, as tests/engines/run.sh starts them (STACK_* variables): logins and tokens made by one
// instance work on the other, the lock-out counts across both, e-mails are one account whatever
// their case, logs go to the bucket, the move from an embedded state directory, and the watch page
// of the program's upload (VC_ENGINE_RESULT, left by tst_engineupload) in Chromium, its pictures
// read from the gateway by presigned GETs.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('child_process');
const { createRequire } = require('module');
const crypto = require('crypto');
const fs = require('fs');
const https = require('https');
const path = require('path');

const SERVICE = path.join(__dirname, '..', '..', 'service');
const serviceRequire = createRequire(path.join(SERVICE, 'package.json'));
const { chromium } = serviceRequire('playwright-core');
const { startService, login, createPresentation, authQuery } = require(path.join(SERVICE, 'test', 'support', 'harness'));
const { uploadSimple } = require(path.join(SERVICE, 'test', 'support', 'app-client'));

const env = process.env;
const ADDRESS = env.STACK_ADDRESS;
const INSTANCES = (env.STACK_INSTANCES || '').split(',').filter(Boolean);
const CA = env.STACK_CA ? fs.readFileSync(env.STACK_CA) : null;
const CHROMIUM = env.VC_CHROMIUM || '/usr/bin/chromium';
const MAX_FAILURES_PER_ACCOUNT = 10;

if (!ADDRESS || INSTANCES.length < 2) {
  test('engines stack', { skip: 'STACK_* unset: run by tests/engines/run.sh' }, () => {});
  return;
}

const agent = new https.Agent({ ca: CA, keepAlive: false });

function request(authority, method, pathAndQuery, { body, headers = {}, form = false } = {}) {
  const payload = body === undefined ? undefined : Buffer.from(form ? new URLSearchParams(body).toString() : JSON.stringify(body));
  const [host, port] = authority.split(':');
  return new Promise((resolve, reject) => {
    const req = https.request({
      host, port: Number(port), method, path: pathAndQuery, agent,
      headers: {
        'Content-Type': form ? 'application/x-www-form-urlencoded' : 'application/json',
        ...(payload ? { 'Content-Length': payload.length } : {}),
        ...headers,
      },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('error', reject);
    req.end(payload);
  });
}

const [first, second] = INSTANCES;
const loginAt = (authority, email, password) => request(authority, 'POST', '/api/v1/login', { body: { user_email: email, user_password: password } });

async function newUser(email = `engine-${crypto.randomBytes(4).toString('hex')}@vellumcast.test`) {
  const password = `pw-${crypto.randomBytes(6).toString('hex')}`;
  const res = await request(first, 'POST', '/__test/users', { body: { email, password } });
  assert.equal(res.status, 200, res.text);
  return { email, password };
}

let browser;
before(async () => {
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [],
  });
});
after(async () => { if (browser) await browser.close(); });

test('a login on one instance holds on the other: API token and web session', async () => {
  const user = await newUser();
  const made = await loginAt(first, user.email, user.password);
  assert.equal(made.status, 200, made.text);
  const auth = authQuery({ email: user.email, token: made.json.user_token });
  const created = await request(second, 'POST', `/api/v1/presentations?${auth}`, {
    body: { title: 'Across', recorded_at: '2026-03-01T10:00:00', streaming_enabled: 'false' },
  });
  assert.equal(created.status, 200, created.text);
  // Cancelled on the first: the second refuses to sign for it.
  assert.equal((await request(first, 'DELETE', `/api/v1/presentations/${created.json.presentation_id}?${auth}`)).status, 200);
  const signed = await request(second, 'POST', `/api/v1/s3_sign_v4/simple_upload?${auth}`, {
    body: {
      presentation_id: created.json.presentation_id, file_name: 'a.txt', content_type: 'text/plain', content_length: 1,
      content_md5: crypto.createHash('md5').update('a').digest('base64'), payload_hash: crypto.createHash('sha256').update('a').digest('hex'),
    },
  });
  assert.equal(signed.status, 409, signed.text);

  const web = await request(second, 'POST', '/', { form: true, body: { email: user.email, password: user.password } });
  assert.equal(web.status, 303);
  const cookie = web.headers['set-cookie'][0].split(';')[0];
  const page = await request(first, 'GET', '/', { headers: { Cookie: cookie } });
  assert.match(page.text, new RegExp(`Logged in as ${user.email.replace(/[.]/g, '\\.')}`));
  // Logged out on the first, the session ends on the second too.
  assert.equal((await request(first, 'POST', '/', { form: true, body: { action: 'logout' }, headers: { Cookie: cookie } })).status, 303);
  assert.doesNotMatch((await request(second, 'GET', '/', { headers: { Cookie: cookie } })).text, /Logged in as/);
});

test('the lock-out counts failures on both instances', async () => {
  const user = await newUser();
  for (let i = 0; i < MAX_FAILURES_PER_ACCOUNT; i++) {
    const res = await loginAt(INSTANCES[i % 2], user.email, 'wrong');
    assert.equal(res.status, 401, `failure ${i + 1}: ${res.text}`);
  }
  for (const authority of [first, second, ADDRESS]) {
    const res = await loginAt(authority, user.email, user.password);
    assert.equal(res.status, 429, `${authority}: ${res.text}`);
    assert.ok(Number(res.headers['retry-after']) > 0);
  }
});

test('an e-mail is one account whatever its case, on every instance', async () => {
  const user = await newUser(`Case-${crypto.randomBytes(3).toString('hex')}@Vellumcast.TEST`);
  const again = await request(second, 'POST', '/__test/users', { body: { email: user.email.toLowerCase(), password: 'other' } });
  assert.equal(again.status, 409);
  const res = await loginAt(second, user.email.toUpperCase(), user.password);
  assert.equal(res.status, 200, res.text);
  assert.equal(res.json.user_email, user.email);
});

test('a log sent through the one address lands in the bucket, listed in the database', async () => {
  const doc = { event: 'engines-log', marker: crypto.randomBytes(8).toString('hex') };
  assert.equal((await request(ADDRESS, 'POST', '/api/v1/log', { body: doc })).status, 200);
  // Either instance lists it, reading the body from the bucket.
  for (const authority of INSTANCES) {
    const state = await request(authority, 'GET', '/__test/state');
    assert.ok(state.json.logs.some((l) => l.body && l.body.marker === doc.marker), authority);
  }
  const rows = execFileSync('psql', [env.STACK_DATABASE_URL, '-At', '-c', 'SELECT object_key FROM logs WHERE body IS NULL ORDER BY id DESC LIMIT 1'], { encoding: 'utf8' });
  assert.match(rows.trim(), /^logs\/\d{4}-\d{2}-\d{2}\/\d+-[0-9a-f]{12}\.json$/);
});

test('an embedded state directory moves to the engines, and a second run copies nothing twice', async () => {
  // An embedded service with an account, a presentation and a stored file.
  const svc = await startService();
  let pid;
  let user;
  const content = Buffer.from(`moved ${crypto.randomBytes(8).toString('hex')}`);
  const creationKey = crypto.randomUUID();
  try {
    user = { email: `moved-${crypto.randomBytes(3).toString('hex')}@vellumcast.test`, password: 'moved-password' };
    assert.equal((await svc.control('POST', 'users', user)).status, 200);
    const who = await login(svc, user);
    pid = await createPresentation(svc, who, { title: 'Moved talk', creation_key: creationKey });
    assert.equal((await uploadSimple(svc, who, pid, 'notes.txt', content, 'text/plain')).status, 200);
    assert.equal((await svc.request('POST', '/api/v1/log', { body: { moved: true } })).status, 200);
  } finally {
    // The state directory outlives the service for the move.
    svc.child.kill('SIGTERM');
    await new Promise((resolve) => svc.child.once('exit', resolve));
  }
  const migrate = () => spawnSync(process.execPath, [path.join(SERVICE, 'scripts', 'migrate-embedded.js'), svc.stateDir], {
    encoding: 'utf8',
    env: {
      ...env,
      VC_DATABASE_URL: env.STACK_DATABASE_URL,
      VC_S3_ENDPOINT: env.STACK_S3_ENDPOINT,
      VC_S3_PATH_STYLE: '1',
      VC_S3_BUCKET: env.STACK_S3_BUCKET,
      VC_S3_ACCESS_KEY_ID: env.STACK_S3_ACCESS_KEY_ID,
      VC_S3_SECRET_ACCESS_KEY: env.STACK_S3_SECRET_ACCESS_KEY,
    },
  });
  try {
    const run1 = migrate();
    assert.equal(run1.status, 0, run1.stderr);
    const counts = JSON.parse(run1.stdout.trim().split('\n').pop());
    assert.equal(counts.presentations, 1);
    assert.ok(counts.objects >= 1 && counts.logs >= 1, run1.stdout);
    // The demo account exists on both sides: the target's is kept.
    assert.ok(counts.accountsSkipped >= 1, run1.stdout);

    // The moved account logs in through the one address with its old password; its file is there.
    const moved = await loginAt(ADDRESS, user.email, user.password);
    assert.equal(moved.status, 200, moved.text);
    const stored = await request(ADDRESS, 'GET', `/__test/store/object?key=${encodeURIComponent(`upload/${pid}/notes.txt`)}`);
    assert.equal(stored.status, 200, stored.text);
    assert.equal(Buffer.from(stored.json.content_base64, 'base64').toString(), content.toString());
    assert.equal(stored.json.content_type, 'text/plain');
    assert.equal(stored.json.metadata['x-amz-meta-vc-sha256'], crypto.createHash('sha256').update(content).digest('hex'));
    const manifest = await request(ADDRESS, 'GET', `/${pid}/watch.json`);
    assert.equal(manifest.json.title, 'Moved talk');
    // A creation retried after the move finds the presentation its key made.
    const retried = await request(ADDRESS, 'POST', `/api/v1/presentations?${authQuery({ email: moved.json.user_email, token: moved.json.user_token })}`, {
      body: { title: 'Moved talk', recorded_at: '2026-03-01T10:00:00', streaming_enabled: 'false', creation_key: creationKey },
    });
    assert.equal(retried.status, 200, retried.text);
    assert.equal(retried.json.presentation_id, pid);
    // Its owner's file link on the web page sends the browser to the gateway, by a presigned GET.
    const web = await request(ADDRESS, 'POST', '/', { form: true, body: { email: user.email, password: user.password } });
    const cookie = web.headers['set-cookie'][0].split(';')[0];
    const link = await request(ADDRESS, 'GET', `/files/${pid}/notes.txt`, { headers: { Cookie: cookie } });
    assert.equal(link.status, 302);
    assert.ok(link.headers.location.startsWith(`${env.STACK_S3_PUBLIC_ENDPOINT}/${env.STACK_S3_BUCKET}/upload/${pid}/notes.txt?`), link.headers.location);
    // By HTTPS through the bucket's address, whose certificate is the stack's.
    const presigned = new URL(link.headers.location);
    const fetched = await request(presigned.host, 'GET', presigned.pathname + presigned.search);
    assert.equal(fetched.status, 200);
    assert.equal(fetched.text, content.toString());
    // Nobody else gets the link.
    assert.equal((await request(ADDRESS, 'GET', `/files/${pid}/notes.txt`)).status, 404);

    const run2 = migrate();
    assert.equal(run2.status, 0, run2.stderr);
    const again = JSON.parse(run2.stdout.trim().split('\n').pop());
    assert.deepEqual([again.accounts, again.presentations, again.objects, again.logs], [0, 0, 0, 0], run2.stdout);
    assert.equal(again.objectsSkipped, counts.objects + counts.objectsSkipped);
  } finally {
    fs.rmSync(svc.stateDir, { recursive: true, force: true });
  }
});

test('the watch page plays the program\'s upload, its pictures read from the gateway', { skip: !env.VC_ENGINE_RESULT }, async () => {
  const id = fs.readFileSync(env.VC_ENGINE_RESULT, 'utf8').trim();
  assert.match(id, /^[0-9a-f]{24}$/);
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 860 } });
  const page = await context.newPage();
  const problems = [];
  const fromGateway = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('response', (r) => {
    if (r.status() >= 400 && !r.url().endsWith('/favicon.ico')) problems.push(`${r.status()} ${r.url()}`);
    if (r.url().startsWith(`${env.STACK_S3_PUBLIC_ENDPOINT}/`)) fromGateway.push({ url: r.url(), status: r.status(), type: r.headers()['content-type'] });
  });
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) problems.push(m.text());
  });
  await page.goto(`https://${ADDRESS}/${id}`);
  await page.waitForFunction(() => {
    const img = document.getElementById('slide');
    return img && img.complete && img.naturalWidth > 0;
  });
  assert.equal(await page.$eval('#slide', (img) => img.naturalWidth), 320);
  // Redirected to presigned GETs on the gateway: the pictures never passed through the service.
  const pictures = fromGateway.filter((r) => r.url.startsWith(`${env.STACK_S3_PUBLIC_ENDPOINT}/${env.STACK_S3_BUCKET}/upload/${id}/0-000`));
  assert.ok(pictures.length >= 1, JSON.stringify(fromGateway));
  for (const r of pictures) {
    assert.equal(r.status, 200);
    assert.equal(r.type, 'image/png');
    assert.match(r.url, /X-Amz-Signature=[0-9a-f]{64}/);
  }
  assert.equal(await page.$$eval('#thumbnails img', (all) => all.length), 3);
  // The audio plays from the kept part, read from the gateway by ranges.
  const duration = await page.evaluate(() => new Promise((resolve, reject) => {
    const audio = document.getElementById('audio');
    const done = () => resolve(audio.duration);
    if (audio.readyState >= 1 && Number.isFinite(audio.duration)) done();
    else { audio.addEventListener('loadedmetadata', done, { once: true }); audio.addEventListener('error', () => reject(new Error('audio error')), { once: true }); }
  }));
  const manifest = await request(ADDRESS, 'GET', `/${id}/watch.json`);
  assert.ok(Math.abs(duration - manifest.json.duration) < 0.1, `${duration} s played, ${manifest.json.duration} s described`);
  // Played from the middle: those bytes come from the gateway by a ranged read.
  const middle = Math.floor(duration / 2);
  const played = await page.evaluate((from) => new Promise((resolve) => {
    const audio = document.getElementById('audio');
    audio.muted = true;
    audio.currentTime = from;
    audio.addEventListener('timeupdate', function check() {
      if (audio.currentTime > from + 0.2) { audio.removeEventListener('timeupdate', check); audio.pause(); resolve(audio.currentTime); }
    });
    audio.play();
  }), middle);
  assert.ok(played > middle, `played to ${played}`);
  assert.deepEqual(problems, []);
  await context.close();
});

test('without a signature the gateway lets read only objects under upload/, for the HEAD check', async () => {
  const id = env.VC_ENGINE_RESULT ? fs.readFileSync(env.VC_ENGINE_RESULT, 'utf8').trim() : null;
  const logKey = execFileSync('psql', [env.STACK_DATABASE_URL, '-At', '-c', 'SELECT object_key FROM logs WHERE object_key IS NOT NULL LIMIT 1'], { encoding: 'utf8' }).trim();
  const cases = [
    { name: 'listing the bucket', method: 'GET', path: '/', status: 403 },
    { name: 'a received log', method: 'GET', path: `/${logKey}`, status: 403 },
    { name: 'writing an object', method: 'PUT', path: '/upload/forged/file', status: 403 },
    ...(id ? [{ name: 'HEAD of an uploaded file', method: 'HEAD', path: `/upload/${id}/presentation.xml`, status: 200 }] : []),
  ];
  for (const c of cases) {
    const res = await fetch(`${env.STACK_S3_ENDPOINT}/${env.STACK_S3_BUCKET}${c.path}`, { method: c.method, ...(c.method === 'PUT' ? { body: 'x' } : {}) });
    assert.equal(res.status, c.status, c.name);
  }
});

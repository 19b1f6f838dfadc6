'use strict';
// The data-access module on each engine it supports, with the same cases: SQLite in a fresh state
// directory always, and PostgreSQL when VC_TEST_DATABASE_URL names a database this test may empty
// (tests/engines/run.sh gives it one of the throwaway cluster it starts).

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { DataStore, DEMO_EMAIL, DEMO_PASSWORD } = require('../src/data/database');
const { MIGRATIONS } = require('../src/data/migrations');
const { LoginGuard, MAX_FAILURES_PER_ACCOUNT, WINDOW_MS } = require('../src/login-guard');

const ENGINES = [
  {
    name: 'sqlite',
    config: () => ({ stateDir: fs.mkdtempSync(path.join(os.tmpdir(), 'vc-data-test-')), demoAccount: true }),
    empty: async () => {},
  },
];
if (process.env.VC_TEST_DATABASE_URL) {
  ENGINES.push({
    name: 'postgres',
    config: () => ({ databaseUrl: process.env.VC_TEST_DATABASE_URL, demoAccount: true }),
    // Each case starts from an empty database.
    empty: async () => {
      const { Client } = require('pg');
      const client = new Client({ connectionString: process.env.VC_TEST_DATABASE_URL });
      await client.connect();
      await client.query('DROP SCHEMA public CASCADE; CREATE SCHEMA public');
      await client.end();
    },
  });
}

async function withStore(engine, fn, config = engine.config()) {
  await engine.empty();
  const store = await DataStore.open(config);
  try {
    return await fn(store, config);
  } finally {
    await store.close();
    if (config.stateDir) fs.rmSync(config.stateDir, { recursive: true, force: true });
  }
}

for (const engine of ENGINES) {
  test(`${engine.name}: the schema steps run once each, also for instances starting together`, async () => {
    await engine.empty();
    const config = engine.config();
    // Two instances at once on the same database.
    const [a, b] = await Promise.all([DataStore.open(config), DataStore.open(config)]);
    try {
      const versions = (await a.q('SELECT version FROM schema_migrations ORDER BY version')).map((r) => Number(r.version));
      assert.deepEqual(versions, MIGRATIONS.map((m) => m.version));
      // The demo account once, though both would seed it.
      assert.equal((await a.q('SELECT email FROM users')).length, 1);
      assert.ok(await b.checkPassword(DEMO_EMAIL, DEMO_PASSWORD));
    } finally {
      await a.close();
      await b.close();
    }
    // Opened again, nothing is applied twice.
    const again = await DataStore.open(config);
    try {
      assert.deepEqual(await again.engine.migrate(), []);
    } finally {
      await again.close();
      if (config.stateDir) fs.rmSync(config.stateDir, { recursive: true, force: true });
    }
  });

  test(`${engine.name}: e-mails are one account whatever their case`, () => withStore(engine, async (store) => {
    const user = await store.createUser('Mixed.Case@Example.TEST', 'secret');
    assert.equal((await store.findUser('mixed.case@example.test')).id, user.id);
    assert.equal((await store.checkPassword('MIXED.CASE@EXAMPLE.TEST', 'secret')).id, user.id);
    assert.equal(await store.checkPassword('mixed.case@example.test', 'wrong'), null);
    await assert.rejects(store.createUser('mixed.case@example.test', 'other'), /unique|UNIQUE/i);
  }));

  test(`${engine.name}: tokens of each kind, their lifetime and their revocation`, () => withStore(engine, async (store) => {
    const user = await store.createUser('tokens@example.test', 'secret');
    const api = await store.issueToken(user);
    const web = await store.issueToken(user, 'web');
    const loginWindow = await store.issueToken(user, 'login');
    assert.equal((await store.userForToken('TOKENS@example.test', api)).id, user.id);
    assert.equal(await store.userForToken('someone@example.test', api), null);
    // A token is good only for its own kind, and a session is asked for by its kind.
    const kinds = { api, web, login: loginWindow };
    for (const [kind, token] of Object.entries(kinds)) {
      for (const asked of ['web', 'login']) {
        assert.equal((await store.userFromSession(token, asked))?.id ?? null, kind === asked ? user.id : null, `${kind} as ${asked}`);
      }
      assert.equal(await store.userFromSession(token), null, `${kind} without a kind`);
      assert.equal((await store.userForToken(user.email, token))?.id ?? null, kind === 'api' ? user.id : null, `${kind} as API token`);
    }
    await store.revokeToken(web);
    assert.equal(await store.userFromSession(web, 'web'), null);
    // Past its lifetime, and swept away by the next token issued.
    store.clockOffsetMs = store.tokenLifetimeMs + 1000;
    assert.equal(await store.userForToken(user.email, api), null);
    await store.issueToken(user);
    assert.equal((await store.q('SELECT token FROM tokens WHERE token = ?', [api])).length, 0);
  }));

  test(`${engine.name}: a failed write in a transaction leaves nothing behind`, () => withStore(engine, async (store) => {
    const user = await store.createUser('tx@example.test', 'secret');
    await assert.rejects(store.engine.transaction(async (tx) => {
      await tx.query('INSERT INTO tokens (token, user_id, kind, expires_at) VALUES (?, ?, ?, ?)', ['t1', user.id, 'api', store.at(store.now() + 1000)]);
      // No such user: the foreign key refuses it, and the first insert goes too.
      await tx.query('INSERT INTO tokens (token, user_id, kind, expires_at) VALUES (?, ?, ?, ?)', ['t2', 999999, 'api', store.at(store.now() + 1000)]);
    }));
    assert.equal((await store.q('SELECT token FROM tokens')).length, 0);
  }));

  test(`${engine.name}: presentations keep their order, fields and slides`, () => withStore(engine, async (store) => {
    const user = await store.createUser('talks@example.test', 'secret');
    const made = [];
    for (const title of ['one', 'two', 'three']) made.push(await store.createPresentation(user, { title, recordedAt: '2026-03-01T10:00:00' }));
    assert.deepEqual((await store.presentationsOf(user)).map((p) => p.title), ['one', 'two', 'three']);
    const stream = await store.createPresentation(user, { title: 'live', streaming: true, streamingVideo: 'https://v.test' });
    assert.ok(stream.streaming);
    assert.equal((await store.openStreamOf(user)).id, stream.id);
    // Only the fields given change.
    const updated = await store.updatePresentation(made[0].id, { state: 'cancelled' });
    assert.deepEqual([updated.title, updated.state, updated.recorded_at], ['one', 'cancelled', '2026-03-01T10:00:00']);
    await store.updatePresentation(stream.id, { state: 'streamed' });
    assert.equal(await store.openStreamOf(user), undefined);
    await store.addStreamSlide(stream.id, { timestamp: 4200, name: '0-0001.jpg', screen: 0 });
    await store.addStreamSlide(stream.id, { timestamp: 9000, name: '1-0002.jpg', screen: 1 });
    assert.deepEqual((await store.streamSlides(stream.id)).map((s) => [s.slide_timestamp, s.slide_name, s.selected_screen]),
      [[4200, '0-0001.jpg', 0], [9000, '1-0002.jpg', 1]]);
  }));

  test(`${engine.name}: a creation key gives one presentation per user, also to creations at once`, () => withStore(engine, async (store) => {
    const [ann, bob] = [await store.createUser('ann@example.test', 'secret'), await store.createUser('bob@example.test', 'secret')];
    const fields = { title: 'keyed', recordedAt: '2026-03-01T10:00:00' };
    const key = '{1b4e28ba-2fa1-11d2-883f-0016d3cca427}';
    // On PostgreSQL these run on several connections of the pool at once.
    const racing = await Promise.all(Array.from({ length: 6 }, () => store.createPresentation(ann, fields, { creationKey: key })));
    assert.equal(new Set(racing.map((p) => p.id)).size, 1);
    assert.equal(racing.filter((p) => p.created).length, 1);
    assert.equal((await store.presentationByCreationKey(ann, key)).id, racing[0].id);
    const bobs = await store.createPresentation(bob, fields, { creationKey: key });
    assert.ok(bobs.created);
    assert.notEqual(bobs.id, racing[0].id);
    // Without a key every creation is a presentation of its own.
    const unkeyed = await Promise.all([store.createPresentation(ann, fields), store.createPresentation(ann, fields)]);
    assert.ok(unkeyed.every((p) => p.created && p.creation_key === null));
    assert.notEqual(unkeyed[0].id, unkeyed[1].id);
    assert.equal((await store.presentationsOf(ann)).length, 3);
  }));

  test(`${engine.name}: the login lock-out counts failures kept in the database`, () => withStore(engine, async (store) => {
    await store.createUser('locked@example.test', 'right');
    // Two guards on one database, as two instances have.
    const guards = [new LoginGuard({ store }), new LoginGuard({ store })];
    for (let i = 0; i < MAX_FAILURES_PER_ACCOUNT; i++) {
      assert.equal(await guards[i % 2].attempt('Locked@example.test', 'wrong', `10.0.0.${i}`), null);
    }
    await assert.rejects(guards[0].attempt('locked@example.test', 'right', '10.0.1.1'), (err) => err.status === 429);
    // Once the oldest failure is older than the window, the account opens again.
    store.clockOffsetMs = WINDOW_MS + 1000;
    assert.ok(await guards[1].attempt('locked@example.test', 'right', '10.0.1.1'));
    // A right password forgets the account's failures, and old ones were swept away.
    assert.equal((await store.q("SELECT key FROM login_failures WHERE key LIKE 'account:%'")).length, 0);
  }));
}

test('sqlite: a state directory of the first versions is brought up to date and keeps its accounts', async () => {
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vc-data-test-'));
  try {
    // The first versions' tables, without numbered steps, tokens without kind or lifetime.
    const Database = require('better-sqlite3');
    const old = new Database(path.join(stateDir, 'service.sqlite3'));
    old.exec(MIGRATIONS[0].sqlite);
    old.prepare("INSERT INTO users (email, password_hash) VALUES ('old@example.test', 'x')").run();
    old.prepare("INSERT INTO tokens (token, user_id) VALUES ('oldtoken', 1)").run();
    old.close();
    const store = await DataStore.open({ stateDir, demoAccount: true });
    try {
      assert.equal((await store.userForToken('old@example.test', 'oldtoken')).email, 'old@example.test');
      assert.ok(await store.findUser(DEMO_EMAIL));
      await store.addLog({ objectKey: 'logs/x.json' });
      assert.equal((await store.logs()).at(-1).object_key, 'logs/x.json');
    } finally {
      await store.close();
    }
  } finally {
    fs.rmSync(stateDir, { recursive: true, force: true });
  }
});

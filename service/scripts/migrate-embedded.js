'use strict';
// Moves what an embedded service kept in its state directory to the engines an organisation runs:
// accounts (with their password hashes, so nobody has to set a new password), unexpired login
// tokens (the applications stay logged in), presentations (with their creation keys) with their streamed slides and received
// logs into PostgreSQL (VC_DATABASE_URL), and every stored object of s3rver's folder into the
// external bucket (VC_S3_*), with its content type and metadata.
//   node scripts/migrate-embedded.js STATE_DIR
// Stop the embedded service first. Safe to run again: what the target already holds (an account
// with the same e-mail, a presentation with the same id, an object of the same size) is kept and
// counted as skipped. An account whose e-mail already exists there keeps the target's password,
// and the presentations of the source account are given to it.

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { HeadObjectCommand, PutObjectCommand } = require('@aws-sdk/client-s3');
const FilesystemStore = require('s3rver/lib/stores/filesystem');
const { loadConfig } = require('../src/config');
const { DataStore } = require('../src/data/database');
const { SqliteEngine } = require('../src/data/sqlite-engine');
const { ExternalObjects } = require('../src/objects/external');

// S3's largest single PUT.
const MAX_PUT_BYTES = 5 * 1024 ** 3;

process.removeAllListeners('warning');

// SQLite's datetime('now') text is UTC without a zone.
function sqliteTime(text) {
  if (!text) return new Date();
  const d = new Date(/Z$|[+-]\d\d:?\d\d$/.test(text) ? text : `${String(text).replace(' ', 'T')}Z`);
  return Number.isNaN(d.getTime()) ? new Date() : d;
}

async function migrateDatabase(source, target, counts) {
  const users = source.run('SELECT * FROM users ORDER BY id');
  const userIds = new Map();
  const newPresentations = new Set();
  await target.engine.transaction(async (tx) => {
    for (const user of users) {
      const inserted = await tx.query(`INSERT INTO users (email, password_hash, created_at) VALUES (?, ?, ?)
        ON CONFLICT DO NOTHING RETURNING id`, [user.email, user.password_hash, sqliteTime(user.created_at)]);
      const [row] = inserted.length ? inserted : await tx.query('SELECT id FROM users WHERE lower(email) = lower(?)', [user.email]);
      userIds.set(user.id, row.id);
      counts[inserted.length ? 'accounts' : 'accountsSkipped'] += 1;
    }
    const now = Date.now();
    for (const token of source.run('SELECT * FROM tokens WHERE expires_at > ?', [now])) {
      const inserted = await tx.query(`INSERT INTO tokens (token, user_id, kind, expires_at, created_at) VALUES (?, ?, ?, ?, ?)
        ON CONFLICT DO NOTHING RETURNING token`, [token.token, userIds.get(token.user_id), token.kind || 'api',
        new Date(Number(token.expires_at)), sqliteTime(token.created_at)]);
      counts.tokens += inserted.length;
    }
    for (const p of source.run('SELECT * FROM presentations ORDER BY rowid')) {
      // The creation key goes along: an application that retries a creation whose answer it lost
      // must find its presentation on the engines too, not get a second one.
      const inserted = await tx.query(`INSERT INTO presentations
        (id, user_id, title, recorded_at, streaming, streaming_video, state, created_at, creation_key)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING RETURNING id`,
      [p.id, userIds.get(p.user_id), p.title, p.recorded_at, Boolean(p.streaming), p.streaming_video, p.state,
        sqliteTime(p.created_at), p.creation_key ?? null]);
      if (inserted.length) newPresentations.add(p.id);
      counts[inserted.length ? 'presentations' : 'presentationsSkipped'] += 1;
    }
    // Slides only of the presentations this run brought: the others have theirs already.
    for (const s of source.run('SELECT * FROM stream_slides ORDER BY id')) {
      if (!newPresentations.has(s.presentation_id)) continue;
      await tx.query(`INSERT INTO stream_slides (presentation_id, slide_timestamp, slide_name, selected_screen, created_at)
        VALUES (?, ?, ?, ?, ?)`, [s.presentation_id, s.slide_timestamp, s.slide_name, s.selected_screen, sqliteTime(s.created_at)]);
      counts.slides += 1;
    }
  });
}

// Received logs: each body becomes an object under logs/migrated/, named after its content and its
// number in the source, so a second run finds it.
async function migrateLogs(source, target, objects, counts) {
  for (const log of source.run('SELECT id, body, created_at FROM logs ORDER BY id')) {
    const body = Buffer.from(log.body || '', 'utf8');
    const digest = crypto.createHash('sha256').update(body).digest('hex').slice(0, 16);
    const key = `logs/migrated/${digest}-${log.id}.json`;
    if ((await target.q('SELECT id FROM logs WHERE object_key = ?', [key])).length) continue;
    await objects.client.send(new PutObjectCommand({
      Bucket: objects.bucket, Key: key, Body: body, ContentType: 'application/json', ContentLength: body.length,
    }));
    await target.q('INSERT INTO logs (object_key, created_at) VALUES (?, ?)', [key, sqliteTime(log.created_at)]);
    counts.logs += 1;
  }
}

async function targetSize(objects, key) {
  try {
    const head = await objects.client.send(new HeadObjectCommand({ Bucket: objects.bucket, Key: key }));
    return Number(head.ContentLength);
  } catch (err) {
    if (err.$metadata && err.$metadata.httpStatusCode === 404) return null;
    throw err;
  }
}

async function migrateObjects(objectsDir, bucket, objects, counts, problems) {
  const files = new FilesystemStore(objectsDir);
  if (!fs.existsSync(files.getBucketPath(bucket))) return;
  const { objects: list } = await files.listObjects(bucket, {});
  for (const item of list) {
    const size = item.size;
    if (size > MAX_PUT_BYTES) {
      problems.push(`${item.key}: ${size} bytes, above the largest single PUT; copy it with a multipart-capable client`);
      continue;
    }
    if ((await targetSize(objects, item.key)) === size) { counts.objectsSkipped += 1; continue; }
    const object = await files.getObject(bucket, item.key);
    const metadata = Object.fromEntries(Object.entries(object.metadata)
      .filter(([name]) => name.startsWith('x-amz-meta-')).map(([name, value]) => [name.slice('x-amz-meta-'.length), value]));
    await objects.client.send(new PutObjectCommand({
      Bucket: objects.bucket,
      Key: item.key,
      Body: object.content || Buffer.alloc(0),
      ContentLength: size,
      ContentType: object.metadata['content-type'],
      Metadata: metadata,
    }));
    counts.objects += 1;
    counts.bytes += size;
  }
}

async function main(argv) {
  const stateDir = argv[0];
  if (!stateDir || !fs.existsSync(path.join(stateDir, 'service.sqlite3'))) {
    throw new Error('usage: migrate-embedded.js STATE_DIR (the embedded service\'s state directory, with service.sqlite3)');
  }
  const config = loadConfig([stateDir, '--quiet'], process.env);
  if (!config.databaseUrl || !config.externalStore) {
    throw new Error('VC_DATABASE_URL and VC_S3_ENDPOINT (with the other VC_S3_* settings) name where to move to');
  }
  if (fs.existsSync(path.join(stateDir, 'service.pid'))) {
    const pid = Number(fs.readFileSync(path.join(stateDir, 'service.pid'), 'utf8'));
    let running = false;
    try { process.kill(pid, 0); running = true; } catch { /* not running */ }
    if (running) throw new Error(`the embedded service still runs (pid ${pid}); stop it first (service/stop.sh ${stateDir})`);
  }
  const counts = {
    accounts: 0, accountsSkipped: 0, tokens: 0, presentations: 0, presentationsSkipped: 0, slides: 0,
    logs: 0, objects: 0, objectsSkipped: 0, bytes: 0,
  };
  const problems = [];
  const source = SqliteEngine.inStateDir(stateDir);
  const target = await DataStore.open({ ...config, demoAccount: false });
  const objects = await ExternalObjects.start({ store: config.externalStore, log: () => {} });
  try {
    // A state directory of an earlier version is brought to the current schema first, as the
    // embedded service would do at its next start.
    await source.migrate();
    await migrateDatabase(source, target, counts);
    await migrateLogs(source, target, objects, counts);
    await migrateObjects(path.join(stateDir, 'objects'), config.bucket, objects, counts, problems);
  } finally {
    await objects.close();
    await target.close();
    await source.close();
  }
  console.log(JSON.stringify({ ...counts, problems }));
  if (problems.length) {
    for (const p of problems) console.error(`migrate-embedded: not copied: ${p}`);
    process.exitCode = 1;
  }
}

main(process.argv.slice(2)).catch((err) => {
  console.error(`migrate-embedded: ${err.message || err}`);
  process.exit(1);
});

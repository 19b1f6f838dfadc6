'use strict';
// Accounts, tokens, presentations, streamed slides, received logs and failed logins, on either
// engine: SQLite in the state directory (the default) or PostgreSQL (VC_DATABASE_URL), which
// several instances share. Every statement is written once for both; the engines differ only in
// placeholders, how a time is bound, and how the schema got there (migrations.js).

const crypto = require('crypto');
const { hashPassword, verifyPassword } = require('../passwords');
const { SqliteEngine } = require('./sqlite-engine');

// Checked against for unknown accounts, so that a wrong e-mail costs the same time as a wrong
// password.
const UNKNOWN_USER_HASH = hashPassword(crypto.randomBytes(16).toString('hex'));
const DEFAULT_TOKEN_LIFETIME_S = 30 * 24 * 3600;

const DEMO_EMAIL = 'demo@vellumcast.test';
const DEMO_PASSWORD = 'demo-password';

const PRESENTATION_COLUMNS = 'id, user_id, title, recorded_at, streaming, streaming_video, state, created_at, creation_key';

function asMs(value) {
  return value instanceof Date ? value.getTime() : Number(value);
}

class DataStore {
  constructor(engine, { tokenLifetimeSeconds = DEFAULT_TOKEN_LIFETIME_S } = {}) {
    this.engine = engine;
    this.tokenLifetimeMs = tokenLifetimeSeconds * 1000;
    // Moved by the test control to see tokens and lock-outs expire (this instance only).
    this.clockOffsetMs = 0;
    // Presentations in the order they were made: SQLite's row order, PostgreSQL's sequence.
    this.creationOrder = engine.dialect === 'sqlite' ? 'rowid' : 'seq';
  }

  // Opens the database of the configuration and brings its schema up to date. The demo account
  // is made when it is missing, if the configuration asks for it (the embedded default does).
  static async open(config) {
    let engine;
    if (config.databaseUrl) {
      const { PostgresEngine } = require('./postgres-engine');
      engine = new PostgresEngine(config.databaseUrl);
    } else {
      engine = SqliteEngine.inStateDir(config.stateDir);
    }
    const store = new DataStore(engine, config);
    try {
      await store.prepare({ demoAccount: config.demoAccount });
    } catch (err) {
      await engine.close().catch(() => {});
      throw err;
    }
    return store;
  }

  async prepare({ demoAccount = false } = {}) {
    await this.engine.migrate();
    await this.q('UPDATE tokens SET expires_at = ? WHERE expires_at IS NULL', [this.at(this.now() + this.tokenLifetimeMs)]);
    if (demoAccount && !(await this.findUser(DEMO_EMAIL))) {
      // Instances starting together may both get here: the second insert changes nothing.
      await this.q('INSERT INTO users (email, password_hash) VALUES (?, ?) ON CONFLICT DO NOTHING',
        [DEMO_EMAIL, hashPassword(DEMO_PASSWORD)]);
    }
  }

  get dialect() {
    return this.engine.dialect;
  }

  close() {
    return this.engine.close();
  }

  q(sql, params) {
    return this.engine.query(sql, params);
  }

  async one(sql, params) {
    return (await this.q(sql, params))[0];
  }

  now() {
    return Date.now() + this.clockOffsetMs;
  }

  // A time in ms as the engine binds it.
  at(ms) {
    return this.engine.time(ms);
  }

  // -- accounts and tokens

  findUser(email) {
    return this.one('SELECT * FROM users WHERE lower(email) = lower(?)', [String(email)]);
  }

  async createUser(email, password, { passwordHash } = {}) {
    return this.one('INSERT INTO users (email, password_hash) VALUES (?, ?) RETURNING *',
      [String(email), passwordHash || hashPassword(password)]);
  }

  // Returns the user when the password matches, else null. Takes the same time whether or not the
  // account exists.
  async checkPassword(email, password) {
    const user = typeof email === 'string' ? await this.findUser(email) : null;
    const given = typeof password === 'string' ? password : '';
    const matches = verifyPassword(given, user ? user.password_hash : UNKNOWN_USER_HASH);
    return user && matches && typeof password === 'string' ? user : null;
  }

  // A new token of this kind: "api" (the application's user_token), "web" (the web page's session
  // cookie) or "login" (the login window's session cookie). A token is good only for its kind.
  async issueToken(user, kind = 'api') {
    const token = crypto.randomBytes(24).toString('hex');
    const now = this.now();
    await this.engine.transaction(async (tx) => {
      await tx.query('INSERT INTO tokens (token, user_id, kind, expires_at) VALUES (?, ?, ?, ?)',
        [token, user.id, kind, this.at(now + this.tokenLifetimeMs)]);
      await tx.query('DELETE FROM tokens WHERE expires_at <= ?', [this.at(now)]);
    });
    return token;
  }

  async tokenUser(token, kind) {
    if (!token) return null;
    return (await this.one(`SELECT users.* FROM tokens JOIN users ON users.id = tokens.user_id
      WHERE tokens.token = ? AND tokens.kind = ? AND tokens.expires_at > ?`, [String(token), kind, this.at(this.now())])) || null;
  }

  // The user owning the API token, only when the e-mail given with it is the same user's.
  async userForToken(email, token) {
    if (!email || !token) return null;
    const row = await this.tokenUser(token, 'api');
    if (!row || row.email.toLowerCase() !== String(email).toLowerCase()) return null;
    return row;
  }

  // The user of a browser session of this kind ("web" or "login"); no default, so that no caller
  // takes an API token for a session by leaving the kind out.
  userFromSession(token, kind) {
    return this.tokenUser(token, kind);
  }

  async revokeToken(token) {
    await this.q('DELETE FROM tokens WHERE token = ?', [String(token)]);
  }

  // -- failed logins, counted across every instance on the database

  // For each key, the times (ms) of its failures after `since`, newest first, at most `limit`.
  async recentFailures(key, since, limit) {
    const rows = await this.q('SELECT at FROM login_failures WHERE key = ? AND at > ? ORDER BY at DESC LIMIT ?',
      [key, this.at(since), limit]);
    return rows.map((r) => asMs(r.at));
  }

  async recordFailure(keys, at, forgetBefore) {
    await this.engine.transaction(async (tx) => {
      for (const key of keys) await tx.query('INSERT INTO login_failures (key, at) VALUES (?, ?)', [key, this.at(at)]);
      await tx.query('DELETE FROM login_failures WHERE at <= ?', [this.at(forgetBefore)]);
    });
  }

  async forgetFailures(key) {
    await this.q(key === undefined ? 'DELETE FROM login_failures' : 'DELETE FROM login_failures WHERE key = ?',
      key === undefined ? [] : [key]);
  }

  // -- presentations and streamed slides

  // A new presentation. With a creation key, the user's presentation made earlier with the same
  // key is returned instead (also when two requests with it arrive at once: the unique index
  // decides, and the later insert changes nothing); `created` says which it was.
  async createPresentation(user, { title, recordedAt, streaming, streamingVideo }, { id, creationKey = null } = {}) {
    // Ids go into object keys and URLs, so they are plain lower-case hex.
    const row = await this.one(`INSERT INTO presentations
      (id, user_id, title, recorded_at, streaming, streaming_video, state, creation_key)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (user_id, creation_key) DO NOTHING RETURNING ${PRESENTATION_COLUMNS}`,
    [id || crypto.randomBytes(12).toString('hex'), user.id, title, recordedAt || null, Boolean(streaming),
      streamingVideo || null, streaming ? 'streaming' : 'uploading', creationKey]);
    if (row) return { ...row, created: true };
    return { ...(await this.presentationByCreationKey(user, creationKey)), created: false };
  }

  presentationByCreationKey(user, creationKey) {
    return this.one(`SELECT ${PRESENTATION_COLUMNS} FROM presentations WHERE user_id = ? AND creation_key = ?`,
      [user.id, String(creationKey)]);
  }

  getPresentation(id) {
    return this.one(`SELECT ${PRESENTATION_COLUMNS} FROM presentations WHERE id = ?`, [String(id)]);
  }

  presentationsOf(user) {
    return this.q(`SELECT ${PRESENTATION_COLUMNS} FROM presentations WHERE user_id = ? ORDER BY ${this.creationOrder}`, [user.id]);
  }

  allPresentations() {
    return this.q(`SELECT ${PRESENTATION_COLUMNS} FROM presentations ORDER BY ${this.creationOrder}`);
  }

  // The most recent stream of this user that has not been finished, for resuming.
  openStreamOf(user) {
    return this.one(`SELECT ${PRESENTATION_COLUMNS} FROM presentations WHERE user_id = ? AND streaming = ?
      AND state = 'streaming' ORDER BY ${this.creationOrder} DESC LIMIT 1`, [user.id, true]);
  }

  // Only the given fields change; a field not given keeps what the row holds at that moment.
  async updatePresentation(id, fields) {
    const allowed = ['title', 'recorded_at', 'streaming_video', 'state'].filter((name) => name in fields);
    if (allowed.length === 0) return this.getPresentation(id);
    return this.one(`UPDATE presentations SET ${allowed.map((name) => `${name} = ?`).join(', ')}
      WHERE id = ? RETURNING ${PRESENTATION_COLUMNS}`, [...allowed.map((name) => fields[name]), String(id)]);
  }

  async addStreamSlide(presentationId, { timestamp, name, screen }) {
    await this.q(`INSERT INTO stream_slides (presentation_id, slide_timestamp, slide_name, selected_screen)
      VALUES (?, ?, ?, ?)`, [presentationId, timestamp, name, screen]);
  }

  streamSlides(presentationId) {
    return this.q(`SELECT id, presentation_id, slide_timestamp, slide_name, selected_screen, created_at
      FROM stream_slides WHERE presentation_id = ? ORDER BY id`, [presentationId]);
  }

  // -- received logs: the body here (embedded) or in the object store (objectKey)

  async addLog({ body = null, objectKey = null }) {
    // SQLite files of the first versions require a body.
    const kept = body === null && this.dialect === 'sqlite' ? '' : body;
    const row = await this.one('INSERT INTO logs (body, object_key) VALUES (?, ?) RETURNING id', [kept, objectKey]);
    return row.id;
  }

  logs() {
    return this.q('SELECT id, body, object_key, created_at FROM logs ORDER BY id');
  }
}

module.exports = { DataStore, DEMO_EMAIL, DEMO_PASSWORD };

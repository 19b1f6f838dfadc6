'use strict';
// SQLite storage of accounts, tokens, presentations, streamed slides and received logs.

const crypto = require('crypto');
const path = require('path');
const Database = require('better-sqlite3');
const { hashPassword, verifyPassword } = require('./passwords');

// Checked against for unknown accounts, so that a wrong e-mail costs the same time as a wrong
// password.
const UNKNOWN_USER_HASH = hashPassword(crypto.randomBytes(16).toString('hex'));
const DEFAULT_TOKEN_LIFETIME_S = 30 * 24 * 3600;

const DEMO_EMAIL = 'demo@vellumcast.test';
const DEMO_PASSWORD = 'demo-password';

const SCHEMA = `
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS tokens (
  token TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  kind TEXT NOT NULL DEFAULT 'api',
  expires_at INTEGER
);
CREATE TABLE IF NOT EXISTS presentations (
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  title TEXT NOT NULL,
  recorded_at TEXT,
  streaming INTEGER NOT NULL DEFAULT 0,
  streaming_video TEXT,
  state TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS stream_slides (
  id INTEGER PRIMARY KEY,
  presentation_id TEXT NOT NULL REFERENCES presentations(id),
  slide_timestamp INTEGER NOT NULL,
  slide_name TEXT NOT NULL,
  selected_screen INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS logs (
  id INTEGER PRIMARY KEY,
  body TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
`;

class Store {
  constructor(stateDir, { tokenLifetimeSeconds = DEFAULT_TOKEN_LIFETIME_S } = {}) {
    this.db = new Database(path.join(stateDir, 'service.sqlite3'));
    this.db.pragma('journal_mode = WAL');
    this.db.pragma('foreign_keys = ON');
    this.db.exec(SCHEMA);
    this.tokenLifetimeMs = tokenLifetimeSeconds * 1000;
    // Moved by the test control to see tokens and lock-outs expire.
    this.clockOffsetMs = 0;
    this.migrate();
    if (!this.findUser(DEMO_EMAIL)) this.createUser(DEMO_EMAIL, DEMO_PASSWORD);
  }

  close() {
    this.db.close();
  }

  now() {
    return Date.now() + this.clockOffsetMs;
  }

  // State directories of earlier versions have tokens without kind and lifetime: they become API
  // tokens that live one lifetime from now.
  migrate() {
    const columns = this.db.prepare('PRAGMA table_info(tokens)').all().map((c) => c.name);
    if (!columns.includes('kind')) this.db.exec("ALTER TABLE tokens ADD COLUMN kind TEXT NOT NULL DEFAULT 'api'");
    if (!columns.includes('expires_at')) this.db.exec('ALTER TABLE tokens ADD COLUMN expires_at INTEGER');
    this.db.prepare('UPDATE tokens SET expires_at = ? WHERE expires_at IS NULL').run(this.now() + this.tokenLifetimeMs);
  }

  findUser(email) {
    return this.db.prepare('SELECT * FROM users WHERE email = ?').get(String(email));
  }

  createUser(email, password) {
    const info = this.db.prepare('INSERT INTO users (email, password_hash) VALUES (?, ?)')
      .run(String(email), hashPassword(password));
    return this.db.prepare('SELECT * FROM users WHERE id = ?').get(info.lastInsertRowid);
  }

  // Returns the user when the password matches, else null. Takes the same time whether or not the
  // account exists.
  checkPassword(email, password) {
    const user = typeof email === 'string' ? this.findUser(email) : null;
    const given = typeof password === 'string' ? password : '';
    const matches = verifyPassword(given, user ? user.password_hash : UNKNOWN_USER_HASH);
    return user && matches && typeof password === 'string' ? user : null;
  }

  // A new token of this kind: "api" (the application's user_token, also the login window's
  // session) or "web" (the web page's session cookie).
  issueToken(user, kind = 'api') {
    const token = crypto.randomBytes(24).toString('hex');
    this.db.prepare('INSERT INTO tokens (token, user_id, kind, expires_at) VALUES (?, ?, ?, ?)')
      .run(token, user.id, kind, this.now() + this.tokenLifetimeMs);
    this.db.prepare('DELETE FROM tokens WHERE expires_at <= ?').run(this.now());
    return token;
  }

  tokenUser(token, kind) {
    if (!token) return null;
    return this.db.prepare(`SELECT users.* FROM tokens JOIN users ON users.id = tokens.user_id
      WHERE tokens.token = ? AND tokens.kind = ? AND tokens.expires_at > ?`).get(String(token), kind, this.now()) || null;
  }

  // The user owning the API token, only when the e-mail given with it is the same user's.
  userForToken(email, token) {
    if (!email || !token) return null;
    const row = this.tokenUser(token, 'api');
    if (!row || row.email.toLowerCase() !== String(email).toLowerCase()) return null;
    return row;
  }

  userFromSession(token, kind = 'api') {
    return this.tokenUser(token, kind);
  }

  revokeToken(token) {
    this.db.prepare('DELETE FROM tokens WHERE token = ?').run(String(token));
  }

  createPresentation(user, { title, recordedAt, streaming, streamingVideo }) {
    // Ids go into object keys and URLs, so they are plain lower-case hex.
    const id = crypto.randomBytes(12).toString('hex');
    this.db.prepare(`INSERT INTO presentations
      (id, user_id, title, recorded_at, streaming, streaming_video, state)
      VALUES (?, ?, ?, ?, ?, ?, ?)`)
      .run(id, user.id, title, recordedAt || null, streaming ? 1 : 0, streamingVideo || null,
        streaming ? 'streaming' : 'uploading');
    return this.getPresentation(id);
  }

  getPresentation(id) {
    return this.db.prepare('SELECT * FROM presentations WHERE id = ?').get(String(id));
  }

  presentationsOf(user) {
    return this.db.prepare('SELECT * FROM presentations WHERE user_id = ? ORDER BY created_at, rowid')
      .all(user.id);
  }

  // The most recent stream of this user that has not been finished, for resuming.
  openStreamOf(user) {
    return this.db.prepare(`SELECT * FROM presentations WHERE user_id = ? AND streaming = 1
      AND state = 'streaming' ORDER BY rowid DESC LIMIT 1`).get(user.id);
  }

  updatePresentation(id, fields) {
    const p = this.getPresentation(id);
    const next = { ...p, ...fields };
    this.db.prepare(`UPDATE presentations SET title = ?, recorded_at = ?, streaming_video = ?,
      state = ? WHERE id = ?`).run(next.title, next.recorded_at, next.streaming_video, next.state, id);
    return this.getPresentation(id);
  }

  addStreamSlide(presentationId, { timestamp, name, screen }) {
    this.db.prepare(`INSERT INTO stream_slides
      (presentation_id, slide_timestamp, slide_name, selected_screen) VALUES (?, ?, ?, ?)`)
      .run(presentationId, timestamp, name, screen);
  }

  streamSlides(presentationId) {
    return this.db.prepare('SELECT * FROM stream_slides WHERE presentation_id = ? ORDER BY id')
      .all(presentationId);
  }

  addLog(body) {
    return this.db.prepare('INSERT INTO logs (body) VALUES (?)').run(body).lastInsertRowid;
  }

  logs() {
    return this.db.prepare('SELECT * FROM logs ORDER BY id').all();
  }
}

module.exports = { Store, DEMO_EMAIL, DEMO_PASSWORD };

'use strict';
// The database schema as numbered steps, one text per engine. Each step runs once, in a
// transaction of its own, and is recorded in schema_migrations; a database is brought up to date
// at start. Steps are only ever added, never changed: a database made by an earlier version has
// already run the earlier steps.
//
// Times the service sets itself are timestamptz on PostgreSQL and milliseconds since 1970 on
// SQLite (where the first versions kept them that way). recorded_at is the application's own text.

const MIGRATIONS = [
  {
    version: 1,
    name: 'accounts, tokens, presentations, streamed slides, logs',
    // SQLite databases of versions before numbered steps already hold these tables.
    sqlite: `
      CREATE TABLE IF NOT EXISTS users (
        id INTEGER PRIMARY KEY,
        email TEXT NOT NULL UNIQUE COLLATE NOCASE,
        password_hash TEXT NOT NULL,
        created_at TEXT NOT NULL DEFAULT (datetime('now'))
      );
      CREATE TABLE IF NOT EXISTS tokens (
        token TEXT PRIMARY KEY,
        user_id INTEGER NOT NULL REFERENCES users(id),
        created_at TEXT NOT NULL DEFAULT (datetime('now'))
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
      );`,
    postgres: `
      CREATE TABLE users (
        id BIGSERIAL PRIMARY KEY,
        email TEXT NOT NULL,
        password_hash TEXT NOT NULL,
        created_at TIMESTAMPTZ NOT NULL DEFAULT now()
      );
      CREATE UNIQUE INDEX users_email_key ON users (lower(email));
      CREATE TABLE tokens (
        token TEXT PRIMARY KEY,
        user_id BIGINT NOT NULL REFERENCES users(id),
        created_at TIMESTAMPTZ NOT NULL DEFAULT now()
      );
      CREATE TABLE presentations (
        id TEXT PRIMARY KEY,
        seq BIGSERIAL NOT NULL,
        user_id BIGINT NOT NULL REFERENCES users(id),
        title TEXT NOT NULL,
        recorded_at TEXT,
        streaming BOOLEAN NOT NULL DEFAULT false,
        streaming_video TEXT,
        state TEXT NOT NULL,
        created_at TIMESTAMPTZ NOT NULL DEFAULT now()
      );
      CREATE INDEX presentations_user ON presentations (user_id, seq);
      CREATE TABLE stream_slides (
        id BIGSERIAL PRIMARY KEY,
        presentation_id TEXT NOT NULL REFERENCES presentations(id),
        slide_timestamp BIGINT NOT NULL,
        slide_name TEXT NOT NULL,
        selected_screen INTEGER NOT NULL,
        created_at TIMESTAMPTZ NOT NULL DEFAULT now()
      );
      CREATE INDEX stream_slides_presentation ON stream_slides (presentation_id, id);
      CREATE TABLE logs (
        id BIGSERIAL PRIMARY KEY,
        body TEXT,
        created_at TIMESTAMPTZ NOT NULL DEFAULT now()
      );`,
  },
  {
    version: 2,
    name: 'tokens of two kinds with a lifetime',
    // Tokens of the first versions had neither: they become API tokens that live one lifetime from
    // the first start of this version (filled in by the service, which knows the lifetime).
    sqlite: (db) => {
      const columns = db.prepare('PRAGMA table_info(tokens)').all().map((c) => c.name);
      if (!columns.includes('kind')) db.exec("ALTER TABLE tokens ADD COLUMN kind TEXT NOT NULL DEFAULT 'api'");
      if (!columns.includes('expires_at')) db.exec('ALTER TABLE tokens ADD COLUMN expires_at INTEGER');
    },
    postgres: `
      ALTER TABLE tokens ADD COLUMN kind TEXT NOT NULL DEFAULT 'api';
      ALTER TABLE tokens ADD COLUMN expires_at TIMESTAMPTZ;
      CREATE INDEX tokens_expires ON tokens (expires_at);`,
  },
  {
    version: 3,
    name: 'failed logins, logs kept in the object store, e-mail look-up',
    sqlite: `
      CREATE TABLE login_failures (
        key TEXT NOT NULL,
        at INTEGER NOT NULL
      );
      CREATE INDEX login_failures_key ON login_failures (key, at);
      CREATE INDEX login_failures_at ON login_failures (at);
      ALTER TABLE logs ADD COLUMN object_key TEXT;
      CREATE INDEX IF NOT EXISTS users_email_lower ON users (lower(email));`,
    postgres: `
      CREATE TABLE login_failures (
        key TEXT NOT NULL,
        at TIMESTAMPTZ NOT NULL
      );
      CREATE INDEX login_failures_key ON login_failures (key, at);
      CREATE INDEX login_failures_at ON login_failures (at);
      ALTER TABLE logs ADD COLUMN object_key TEXT;`,
  },
  {
    version: 4,
    name: 'creation keys of presentations',
    // The application's own key for one creation request, so that its retry after a lost answer
    // finds the presentation the first request made. One per user; presentations made without a
    // key have none (NULLs never collide in a unique index).
    sqlite: `
      ALTER TABLE presentations ADD COLUMN creation_key TEXT;
      CREATE UNIQUE INDEX presentations_creation_key ON presentations (user_id, creation_key);`,
    postgres: `
      ALTER TABLE presentations ADD COLUMN creation_key TEXT;
      CREATE UNIQUE INDEX presentations_creation_key ON presentations (user_id, creation_key);`,
  },
];

module.exports = { MIGRATIONS };

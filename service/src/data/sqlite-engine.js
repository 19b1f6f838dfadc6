'use strict';
// The embedded engine: one SQLite file in the state directory (better-sqlite3). Statements are
// synchronous; they are offered through the same promise-based calls as PostgreSQL's, and
// transactions run one at a time, since every request shares the one connection and another
// request's statements must not land inside a transaction that waits for an await.

const path = require('path');
const Database = require('better-sqlite3');
const { MIGRATIONS } = require('./migrations');

// better-sqlite3 binds neither booleans nor dates.
function bindable(value) {
  if (typeof value === 'boolean') return value ? 1 : 0;
  if (value instanceof Date) return value.getTime();
  return value === undefined ? null : value;
}

class SqliteEngine {
  constructor(file) {
    this.dialect = 'sqlite';
    this.file = file;
    this.db = new Database(file);
    this.db.pragma('journal_mode = WAL');
    this.db.pragma('foreign_keys = ON');
    // Another process (a migration command) may hold the file for a moment.
    this.db.pragma('busy_timeout = 5000');
    this.statements = new Map();
    this.queue = Promise.resolve();
  }

  static inStateDir(stateDir) {
    return new SqliteEngine(path.join(stateDir, 'service.sqlite3'));
  }

  // Times are kept as milliseconds.
  time(ms) {
    return ms;
  }

  // The rows of a statement (also of INSERT ... RETURNING); [] for one that returns nothing.
  run(sql, params = []) {
    let statement = this.statements.get(sql);
    if (!statement) {
      statement = this.db.prepare(sql);
      this.statements.set(sql, statement);
    }
    const values = params.map(bindable);
    return statement.reader ? statement.all(...values) : (statement.run(...values), []);
  }

  // Outside a transaction. While one is open (waiting inside for an await), the statement waits
  // for its end instead of joining it.
  async query(sql, params) {
    if (this.db.inTransaction) await this.queue;
    return this.run(sql, params);
  }

  // fn(tx) with tx.query; committed when fn resolves, rolled back when it throws.
  transaction(fn) {
    const next = this.queue.then(async () => {
      this.db.exec('BEGIN IMMEDIATE');
      try {
        const result = await fn({ query: async (sql, params) => this.run(sql, params) });
        this.db.exec('COMMIT');
        return result;
      } catch (err) {
        if (this.db.inTransaction) this.db.exec('ROLLBACK');
        throw err;
      }
    });
    this.queue = next.catch(() => {});
    return next;
  }

  // Applies the steps this file has not run yet. Files of versions before numbered steps have
  // the tables of the first steps already; those steps are written to be safe on them.
  async migrate() {
    this.db.exec('CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at INTEGER NOT NULL)');
    const done = new Set(this.db.prepare('SELECT version FROM schema_migrations').all().map((r) => r.version));
    const applied = [];
    for (const step of MIGRATIONS) {
      if (done.has(step.version)) continue;
      this.db.transaction(() => {
        if (typeof step.sqlite === 'function') step.sqlite(this.db);
        else this.db.exec(step.sqlite);
        this.db.prepare('INSERT INTO schema_migrations (version, name, applied_at) VALUES (?, ?, ?)')
          .run(step.version, step.name, Date.now());
      }).immediate();
      applied.push(step.version);
    }
    this.statements.clear();
    return applied;
  }

  async close() {
    await this.queue;
    this.db.close();
  }
}

module.exports = { SqliteEngine };

'use strict';
// PostgreSQL through a pool of the `pg` client, for several service instances on one database.
// Statements are written once for both engines with "?" placeholders; they become $1, $2, ... here.
// Schema steps run at start under an advisory lock, so instances that start together apply each
// step exactly once and the later ones wait until the schema is complete.

const { Pool, types } = require('pg');
const { MIGRATIONS } = require('./migrations');

// Any fixed number; it names the lock that start-ups of this service take.
const MIGRATION_LOCK = 7_046_215_391;

// Ids and time stamps of 64 bits come back as numbers, as from SQLite: every value the service
// keeps is far below 2^53.
const INT8 = 20;
types.setTypeParser(INT8, (text) => Number(text));

function numbered(sql) {
  let n = 0;
  return sql.replace(/\?/g, () => `$${++n}`);
}

class PostgresEngine {
  constructor(url, { max = Number(process.env.VC_DATABASE_POOL || 10) } = {}) {
    this.dialect = 'postgres';
    this.pool = new Pool({
      connectionString: url,
      max,
      // A connection that cannot be had within this time fails the request rather than hanging it.
      connectionTimeoutMillis: 10000,
      idleTimeoutMillis: 30000,
      application_name: 'vellumcast-service',
    });
    // A connection the server drops while idle in the pool is replaced on the next request;
    // without a handler the error would end the process.
    this.pool.on('error', () => {});
    this.texts = new Map();
  }

  time(ms) {
    return new Date(ms);
  }

  text(sql) {
    let out = this.texts.get(sql);
    if (!out) {
      out = numbered(sql);
      this.texts.set(sql, out);
    }
    return out;
  }

  async query(sql, params = []) {
    return (await this.pool.query(this.text(sql), params)).rows;
  }

  async transaction(fn) {
    const client = await this.pool.connect();
    try {
      await client.query('BEGIN');
      const result = await fn({ query: async (sql, params = []) => (await client.query(this.text(sql), params)).rows });
      await client.query('COMMIT');
      return result;
    } catch (err) {
      await client.query('ROLLBACK').catch(() => {});
      throw err;
    } finally {
      client.release();
    }
  }

  async migrate() {
    const client = await this.pool.connect();
    const applied = [];
    try {
      await client.query('SELECT pg_advisory_lock($1)', [MIGRATION_LOCK]);
      await client.query(`CREATE TABLE IF NOT EXISTS schema_migrations (
        version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at TIMESTAMPTZ NOT NULL DEFAULT now())`);
      const done = new Set((await client.query('SELECT version FROM schema_migrations')).rows.map((r) => r.version));
      for (const step of MIGRATIONS) {
        if (done.has(step.version)) continue;
        await client.query('BEGIN');
        try {
          await client.query(step.postgres);
          await client.query('INSERT INTO schema_migrations (version, name) VALUES ($1, $2)', [step.version, step.name]);
          await client.query('COMMIT');
        } catch (err) {
          await client.query('ROLLBACK').catch(() => {});
          throw new Error(`schema step ${step.version} (${step.name}) failed: ${err.message}`);
        }
        applied.push(step.version);
      }
    } finally {
      await client.query('SELECT pg_advisory_unlock($1)', [MIGRATION_LOCK]).catch(() => {});
      client.release();
    }
    return applied;
  }

  close() {
    return this.pool.end();
  }
}

module.exports = { PostgresEngine };

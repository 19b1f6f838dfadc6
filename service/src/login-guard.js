'use strict';
// Password logins of every kind (API, login window, web page) go through here: wrong passwords
// are counted per account and per client address, and after too many within the window further
// attempts are refused for a while, right or wrong, without checking the password.

const { HttpError } = require('./http-util');

const WINDOW_MS = 15 * 60 * 1000;
const MAX_FAILURES_PER_ACCOUNT = 10;
const MAX_FAILURES_PER_ADDRESS = 50;
// Past this many accounts and addresses with failures, those whose failures are all old are dropped.
const MAX_TRACKED = 10000;

class LoginGuard {
  constructor({ store }) {
    this.store = store;
    this.failures = new Map();
  }

  // The user for a right password, null for a wrong one; throws 429 while the account or the
  // address is locked out.
  attempt(email, password, address) {
    const now = this.store.now();
    const keys = [`account:${String(email ?? '').toLowerCase()}`, `address:${address || ''}`];
    const limits = [MAX_FAILURES_PER_ACCOUNT, MAX_FAILURES_PER_ADDRESS];
    let retryAt = 0;
    keys.forEach((key, i) => {
      const recent = this.recent(key, now);
      if (recent.length >= limits[i]) retryAt = Math.max(retryAt, recent[recent.length - limits[i]] + WINDOW_MS);
    });
    if (retryAt > 0) {
      const minutes = Math.max(1, Math.ceil((retryAt - now) / 60000));
      throw Object.assign(
        new HttpError(429, `Too many failed logins. Try again in ${minutes} minute${minutes === 1 ? '' : 's'}.`),
        { headers: { 'Retry-After': String(Math.ceil((retryAt - now) / 1000)) } },
      );
    }
    const user = this.store.checkPassword(email, password);
    if (this.failures.size > MAX_TRACKED) this.prune(now);
    if (user) {
      this.failures.delete(keys[0]);
    } else {
      for (const key of keys) this.failures.set(key, [...this.recent(key, now), now]);
    }
    return user;
  }

  recent(key, now) {
    const times = (this.failures.get(key) || []).filter((t) => t > now - WINDOW_MS);
    if (times.length === 0) this.failures.delete(key);
    return times;
  }

  prune(now) {
    for (const key of [...this.failures.keys()]) this.recent(key, now);
  }

  reset() {
    this.failures.clear();
  }
}

module.exports = { LoginGuard, MAX_FAILURES_PER_ACCOUNT, MAX_FAILURES_PER_ADDRESS };

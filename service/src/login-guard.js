'use strict';
// Password logins of every kind (API, login window, web page) go through here: wrong passwords
// are counted per account and per client address, and after too many within the window further
// attempts are refused for a while, right or wrong, without checking the password.

const { HttpError } = require('./http-util');

const WINDOW_MS = 15 * 60 * 1000;
const MAX_FAILURES_PER_ACCOUNT = 10;
const MAX_FAILURES_PER_ADDRESS = 50;

// The failures are kept in the database, so that every instance on it counts the same ones.
class LoginGuard {
  constructor({ store }) {
    this.store = store;
  }

  // The user for a right password, null for a wrong one; throws 429 while the account or the
  // address is locked out.
  async attempt(email, password, address) {
    const now = this.store.now();
    const keys = [`account:${String(email ?? '').toLowerCase()}`, `address:${address || ''}`];
    const limits = [MAX_FAILURES_PER_ACCOUNT, MAX_FAILURES_PER_ADDRESS];
    let retryAt = 0;
    for (let i = 0; i < keys.length; i++) {
      // Newest first: the limit-th newest failure is the one whose age ends the lock-out.
      const recent = await this.store.recentFailures(keys[i], now - WINDOW_MS, limits[i]);
      if (recent.length >= limits[i]) retryAt = Math.max(retryAt, recent[limits[i] - 1] + WINDOW_MS);
    }
    if (retryAt > 0) {
      const minutes = Math.max(1, Math.ceil((retryAt - now) / 60000));
      throw Object.assign(
        new HttpError(429, `Too many failed logins. Try again in ${minutes} minute${minutes === 1 ? '' : 's'}.`),
        { headers: { 'Retry-After': String(Math.ceil((retryAt - now) / 1000)) } },
      );
    }
    const user = await this.store.checkPassword(email, password);
    if (user) {
      await this.store.forgetFailures(keys[0]);
    } else {
      // Failures older than the window are dropped on the way.
      await this.store.recordFailure(keys, now, now - WINDOW_MS);
    }
    return user;
  }

  reset() {
    return this.store.forgetFailures();
  }
}

module.exports = { LoginGuard, MAX_FAILURES_PER_ACCOUNT, MAX_FAILURES_PER_ADDRESS, WINDOW_MS };

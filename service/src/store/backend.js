'use strict';
// Starts s3rver as a child process on a private Unix socket, notices when it dies, starts it again
// and reports each restart. Requests wait for the running child through ready().

const fs = require('fs');
const os = require('os');
const path = require('path');
const { fork } = require('child_process');

// A child that keeps dying is started again at most this often.
const MIN_RESTART_INTERVAL_MS = 1000;

class Backend {
  constructor({ directory, bucket, pidFile, log = () => {} }) {
    this.directory = directory;
    this.bucket = bucket;
    this.pidFile = pidFile;
    this.log = log;
    // The socket lives in a private directory of its own: short enough for any state directory,
    // and unreachable for other users.
    this.socketDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vc-store-'));
    fs.chmodSync(this.socketDir, 0o700);
    this.socketPath = path.join(this.socketDir, 's3rver.sock');
    this.child = null;
    this.stopping = false;
    this.restarts = 0;
    this.lastExit = null;
    this.lastStart = 0;
    this.readyPromise = null;
  }

  start() {
    this.readyPromise = this.spawn();
    return this.readyPromise;
  }

  // Forks one child; resolves when it listens, rejects when it exits first.
  spawn() {
    fs.mkdirSync(this.directory, { recursive: true });
    this.lastStart = Date.now();
    const child = fork(path.join(__dirname, 's3rver-child.js'), [this.directory, this.bucket, this.socketPath], {
      env: { ...process.env, NODE_OPTIONS: '--openssl-legacy-provider' },
      stdio: ['ignore', 'inherit', 'inherit', 'ipc'],
    });
    this.child = child;
    const ready = new Promise((resolve, reject) => {
      child.once('message', () => {
        if (this.pidFile) fs.writeFileSync(this.pidFile, `${child.pid}\n`);
        resolve();
      });
      child.once('exit', (code, signal) => {
        reject(new Error(`s3rver exited with ${signal || `code ${code}`}`));
        this.exited(child, code, signal);
      });
    });
    // A failed start is reported to whoever waits in ready().
    ready.catch(() => {});
    return ready;
  }

  exited(child, code, signal) {
    if (this.child !== child || this.stopping) return;
    this.child = null;
    this.restarts += 1;
    this.lastExit = { pid: child.pid, code, signal, at: new Date().toISOString() };
    this.log(`store backend (s3rver, pid ${child.pid}) exited with ${signal || `code ${code}`}; starting it again`);
    const wait = Math.max(0, this.lastStart + MIN_RESTART_INTERVAL_MS - Date.now());
    // Requests that arrive meanwhile wait for the new child.
    this.readyPromise = new Promise((resolve) => setTimeout(resolve, wait)).then(() => {
      if (this.stopping) throw new Error('the store is stopping');
      return this.spawn();
    });
    this.readyPromise.then(() => this.log(`store backend running again (pid ${this.child && this.child.pid})`), () => {});
  }

  // Resolves once a child listens; rejects when none could be started.
  async ready() {
    for (let attempt = 0; ; attempt++) {
      const current = this.readyPromise;
      try {
        await current;
        if (this.child) return;
      } catch (err) {
        if (attempt >= 3 || this.stopping) throw err;
      }
      if (attempt > 50) throw new Error('the store backend does not start');
      if (current === this.readyPromise) await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  status() {
    return {
      running: Boolean(this.child),
      pid: this.child ? this.child.pid : null,
      restarts: this.restarts,
      last_exit: this.lastExit,
    };
  }

  stop() {
    this.stopping = true;
    const child = this.child;
    const done = () => fs.rmSync(this.socketDir, { recursive: true, force: true });
    if (!child || child.exitCode !== null || child.signalCode !== null) { done(); return Promise.resolve(); }
    return new Promise((resolve) => {
      child.once('exit', () => { done(); resolve(); });
      child.kill('SIGTERM');
    });
  }
}

async function startBackend(options) {
  const backend = new Backend(options);
  await backend.start();
  return backend;
}

module.exports = { Backend, startBackend };

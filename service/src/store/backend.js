'use strict';
// Starts and stops the s3rver child process.

const path = require('path');
const fs = require('fs');
const { fork } = require('child_process');

function startBackend({ directory, bucket, port = 0, pidFile }) {
  fs.mkdirSync(directory, { recursive: true });
  const child = fork(path.join(__dirname, 's3rver-child.js'), [directory, bucket, String(port)], {
    env: { ...process.env, NODE_OPTIONS: '--openssl-legacy-provider' },
    stdio: ['ignore', 'inherit', 'inherit', 'ipc'],
  });
  return new Promise((resolve, reject) => {
    child.once('message', (msg) => {
      if (pidFile) fs.writeFileSync(pidFile, `${child.pid}\n`);
      resolve({
        port: msg.port,
        pid: child.pid,
        stop: () => new Promise((done) => {
          if (child.exitCode !== null) { done(); return; }
          child.once('exit', () => done());
          child.kill('SIGTERM');
        }),
      });
    });
    child.once('exit', (code) => reject(new Error(`s3rver exited with code ${code}`)));
  });
}

module.exports = { startBackend };

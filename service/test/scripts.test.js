'use strict';
// start.sh and stop.sh as a user runs them: the printed environment works, stop ends both processes.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const { promisify } = require('node:util');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const { storeRequest } = require('./support/harness');

const run = promisify(execFile);
const dir = path.join(__dirname, '..');

function alive(pid) {
  try { process.kill(pid, 0); return true; } catch { return false; }
}

test('start.sh prints the application environment and stop.sh ends service and store', async () => {
  const state = fs.mkdtempSync(path.join(os.tmpdir(), 'vc-scripts-test-'));
  try {
    const { stdout } = await run(path.join(dir, 'start.sh'), [state, '--service-port', '0', '--store-port', '0']);
    const env = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split(/=(.*)/s).slice(0, 2)));
    assert.deepEqual(Object.keys(env), ['VELLUMCAST_SERVICE_HOST', 'VELLUMCAST_S3_HOST', 'VELLUMCAST_CA_CERTS']);
    assert.match(env.VELLUMCAST_SERVICE_HOST, /^127\.0\.0\.1:\d+$/);
    assert.match(env.VELLUMCAST_S3_HOST, /^127\.0\.0\.1:\d+$/);
    assert.equal(env.VELLUMCAST_CA_CERTS, path.join(fs.realpathSync(state), 'ca.pem'));

    const [host, port] = env.VELLUMCAST_SERVICE_HOST.split(':');
    const status = await new Promise((resolve, reject) => {
      https.get({ host, port, path: '/api/v1/app_updates', ca: fs.readFileSync(env.VELLUMCAST_CA_CERTS), servername: 'localhost' },
        (res) => { res.resume(); resolve(res.statusCode); }).on('error', reject);
    });
    assert.equal(status, 200);
    assert.equal((await storeRequest(env.VELLUMCAST_S3_HOST, 'HEAD', '/upload/x/y')).status, 404);

    const pids = ['service.pid', 's3rver.pid'].map((f) => Number(fs.readFileSync(path.join(state, f), 'utf8')));
    assert.ok(pids.every(alive));
    await assert.rejects(run(path.join(dir, 'start.sh'), [state]), /already running/);
    await run(path.join(dir, 'stop.sh'), [state]);
    assert.ok(!pids.some(alive));
    assert.ok(!fs.existsSync(path.join(state, 'service.pid')));
  } finally {
    await run(path.join(dir, 'stop.sh'), [state]).catch(() => {});
    fs.rmSync(state, { recursive: true, force: true });
  }
});

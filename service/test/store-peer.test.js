'use strict';
// A second, independent SigV4 implementation (the AWS command line client, when installed) is
// accepted by the store with the right key and refused with a wrong one.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile, execFileSync } = require('node:child_process');
const { promisify } = require('node:util');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { startService, storeRequest, signedStoreRequest, sha256Hex } = require('./support/harness');

const run = promisify(execFile);
let awsFound = true;
try { execFileSync('aws', ['--version'], { stdio: 'ignore' }); } catch { awsFound = false; }

let svc;
before(async () => { if (awsFound) svc = await startService(); });
after(async () => { if (svc) await svc.stop(); });

function aws(args, secret = 'vellumcast-local-secret-key') {
  return run('aws', ['--endpoint-url', `http://${svc.storeHost}`, '--region', 'us-east-1', ...args], {
    env: {
      ...process.env,
      AWS_ACCESS_KEY_ID: 'VELLUMCASTLOCALKEY',
      AWS_SECRET_ACCESS_KEY: secret,
      AWS_CONFIG_FILE: '/dev/null',
      AWS_SHARED_CREDENTIALS_FILE: '/dev/null',
      AWS_MAX_ATTEMPTS: '1',
    },
  });
}

test('the AWS client stores and lists objects, single and multipart', { skip: !awsFound && 'aws is not installed' }, async () => {
  const cases = [
    { name: 'small.bin', size: 100 * 1024 },
    { name: 'multipart.bin', size: 12 * 1024 * 1024 }, // above the client's 8 MiB multipart threshold
  ];
  for (const c of cases) {
    const file = path.join(svc.stateDir, c.name);
    const data = crypto.randomBytes(c.size);
    fs.writeFileSync(file, data);
    await aws(['s3', 'cp', '--only-show-errors', file, `s3://vellumcast-local/peer/${c.name}`]);
    const got = await signedStoreRequest(svc.storeHost, 'GET', `/peer/${c.name}`);
    assert.equal(got.status, 200, c.name);
    assert.equal(sha256Hex(got.buffer), sha256Hex(data), c.name);
  }
  const { stdout } = await aws(['s3api', 'list-objects-v2', '--bucket', 'vellumcast-local', '--prefix', 'peer/']);
  assert.deepEqual(JSON.parse(stdout).Contents.map((o) => o.Key).sort(), ['peer/multipart.bin', 'peer/small.bin']);
});

test('the AWS client with a wrong secret is refused', { skip: !awsFound && 'aws is not installed' }, async () => {
  const file = path.join(svc.stateDir, 'refused.bin');
  fs.writeFileSync(file, 'x');
  await assert.rejects(aws(['s3', 'cp', '--only-show-errors', file, 's3://vellumcast-local/peer/refused.bin'], 'wrong-secret'),
    (err) => /SignatureDoesNotMatch/.test(err.stderr));
  assert.equal((await storeRequest(svc.storeHost, 'HEAD', '/peer/refused.bin')).status, 404);
});

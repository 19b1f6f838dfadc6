'use strict';
// Settings of a deployment behind a proxy: the client's address from X-Forwarded-For only on
// connections of a trusted proxy (the per-address lock-out depends on it), and a certificate
// from configuration instead of the generated one.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const tls = require('tls');
const { spawnSync } = require('child_process');
const { startService, DEMO } = require('./support/harness');
const { clientAddress } = require('../src/service');
const { ensureCertificates } = require('../src/certs');

test('the client address comes from X-Forwarded-For only on a trusted proxy\'s connection', () => {
  const req = (peer, forwarded) => ({ socket: { remoteAddress: peer }, headers: forwarded ? { 'x-forwarded-for': forwarded } : {} });
  const cases = [
    ['no proxies trusted: the header is ignored', req('127.0.0.1', '198.51.100.7'), [], '127.0.0.1'],
    ['a trusted proxy: the address it added', req('127.0.0.1', '198.51.100.7'), ['127.0.0.1'], '198.51.100.7'],
    ['a forged first hop is passed over', req('127.0.0.1', '10.9.9.9, 198.51.100.7'), ['127.0.0.1'], '198.51.100.7'],
    ['IPv4 seen as IPv6-mapped', req('::ffff:127.0.0.1', '198.51.100.7'), ['127.0.0.1'], '198.51.100.7'],
    ['another peer is not trusted', req('192.0.2.1', '198.51.100.7'), ['127.0.0.1'], '192.0.2.1'],
    ['a trusted proxy without the header', req('127.0.0.1', undefined), ['127.0.0.1'], '127.0.0.1'],
    ['an empty header', req('127.0.0.1', ' , '), ['127.0.0.1'], '127.0.0.1'],
  ];
  for (const [name, r, trusted, expected] of cases) assert.equal(clientAddress(r, trusted), expected, name);
});

test('behind a trusted proxy, fifty failures lock the forwarded address, not the proxy\'s', async () => {
  const svc = await startService({ env: { VC_TRUSTED_PROXIES: '127.0.0.1' } });
  try {
    const attempt = (email, password, from) => svc.request('POST', '/api/v1/login', {
      body: { user_email: email, user_password: password }, headers: { 'X-Forwarded-For': from },
    });
    for (let i = 0; i < 50; i++) assert.equal((await attempt(`guess-${i}@vellumcast.test`, 'wrong', '198.51.100.7')).status, 401);
    assert.equal((await attempt(DEMO.email, DEMO.password, '198.51.100.7')).status, 429);
    assert.equal((await attempt(DEMO.email, DEMO.password, '198.51.100.8')).status, 200);
  } finally {
    await svc.stop();
  }
});

test('the service presents the configured certificate; a certificate without its key stops it', async () => {
  const certDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vc-cert-test-'));
  try {
    const files = ensureCertificates(certDir);
    const svc = await startService({ env: { VC_TLS_CERT: files.cert, VC_TLS_KEY: files.key } });
    try {
      const [host, port] = svc.serviceHost.split(':');
      const presented = await new Promise((resolve, reject) => {
        const socket = tls.connect({ host, port: Number(port), ca: fs.readFileSync(files.ca), servername: 'localhost' }, () => {
          resolve(socket.getPeerCertificate().fingerprint256);
          socket.end();
        });
        socket.on('error', reject);
      });
      assert.equal(presented, new (require('crypto').X509Certificate)(fs.readFileSync(files.cert)).fingerprint256);
      // No CA of its own is made in the state directory.
      assert.equal(fs.existsSync(path.join(svc.stateDir, 'ca.pem')), false);
    } finally {
      await svc.stop();
    }
    const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vc-cert-test-'));
    const refused = spawnSync(process.execPath, [path.join(__dirname, '..', 'src', 'main.js'), stateDir, '--service-port', '0', '--store-port', '0'], {
      env: { ...process.env, VC_TLS_CERT: files.cert }, encoding: 'utf8', timeout: 30000,
    });
    fs.rmSync(stateDir, { recursive: true, force: true });
    assert.equal(refused.status, 1);
    assert.match(refused.stderr, /VC_TLS_CERT and VC_TLS_KEY go together/);
  } finally {
    fs.rmSync(certDir, { recursive: true, force: true });
  }
});

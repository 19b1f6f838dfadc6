'use strict';
// Settings of a deployment behind a proxy: the client's address from X-Forwarded-For only on
// connections of a trusted proxy (the per-address lock-out depends on it), a certificate from
// configuration instead of the generated one, and the store's public address on an external store.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const tls = require('tls');
const { spawnSync } = require('child_process');
const { startService, login, createStream, DEMO } = require('./support/harness');
const { postForm } = require('./support/app-client');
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

test('on an external store the stream\'s form goes to the configured public endpoint, by its scheme', async (t) => {
  // The external store is another instance's embedded one (the only S3 store here), which answers
  // HTTPS and plain HTTP on its port.
  const store = await startService();
  const settings = {
    VC_S3_ENDPOINT: `http://${store.storeHost}`,
    VC_S3_BUCKET: 'vellumcast-local',
    VC_S3_ACCESS_KEY_ID: 'VELLUMCASTLOCALKEY',
    VC_S3_SECRET_ACCESS_KEY: 'vellumcast-local-secret-key',
    VC_S3_PATH_STYLE: '1',
  };
  const cases = [
    { name: 'https public endpoint', public: `https://${store.storeHost}`, url: `https://${store.storeHost}/vellumcast-local`, secure: true },
    { name: 'http public endpoint', public: `http://${store.storeHost}`, url: `http://${store.storeHost}/vellumcast-local`, secure: false },
    { name: 'no public endpoint: the service\'s own', public: undefined, url: `http://${store.storeHost}/vellumcast-local`, secure: false },
  ];
  try {
    for (const c of cases) {
      await t.test(c.name, async () => {
        const svc = await startService({ env: { ...settings, VC_S3_PUBLIC_ENDPOINT: c.public } });
        try {
          const stream = await createStream(svc, await login(svc));
          assert.equal(stream.presigned_upload_url, c.url);
          await store.control('DELETE', 'store/requests');
          const sent = await postForm(stream.presigned_upload_url, stream.presigned_upload_fields, '0_1.jpg', Buffer.from('jpeg'), 'image/jpeg', { ca: store.ca });
          assert.equal(sent.status, 204, sent.text);
          const records = (await store.control('GET', 'store/requests')).json.requests;
          assert.deepEqual(records.map((r) => [r.method, r.secure]), [['POST', c.secure]]);
        } finally {
          await svc.stop();
        }
      });
    }
  } finally {
    await store.stop();
  }
});

test('the deployment example gives the store an https public endpoint that nginx serves', () => {
  const deploy = path.join(__dirname, '..', 'deploy');
  const env = Object.fromEntries(fs.readFileSync(path.join(deploy, 'service.env.example'), 'utf8').split('\n')
    .filter((line) => /^[A-Z0-9_]+=/.test(line)).map((line) => line.split(/=(.*)/s).slice(0, 2)));
  const publicUrl = new URL(env.VC_S3_PUBLIC_ENDPOINT);
  assert.equal(publicUrl.protocol, 'https:');
  assert.equal(env.VC_S3_PATH_STYLE, '1');
  // nginx's server of that name ends TLS and passes every method to the bucket's path (the forms
  // go to the bucket itself, without a slash), with the Host header and the path as sent (both
  // are signed).
  const site = fs.readFileSync(path.join(deploy, 'nginx-site.conf'), 'utf8');
  const server = site.split(/^server \{/m).find((block) => block.includes(`server_name ${publicUrl.hostname};`));
  assert.ok(server, `a server for ${publicUrl.hostname}`);
  assert.match(server, /listen 443 ssl/);
  const location = [...server.replace(/#.*$/gm, '').matchAll(/location \/([^/\s]+) \{([^}]*)\}/g)]
    .find((m) => m[1] === env.VC_S3_BUCKET);
  assert.ok(location, `a location for the bucket ${env.VC_S3_BUCKET}`);
  assert.match(location[2], /proxy_pass http:\/\/[^/;]+;/);
  assert.match(location[2], /proxy_set_header Host \$http_host;/);
  assert.doesNotMatch(location[2], /limit_except/);
});

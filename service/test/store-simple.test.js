'use strict';
// A simple upload signed by the service goes through the store as the application sends it;
// whatever differs from what was signed is refused the way S3 refuses it.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const { promisify } = require('node:util');
const fs = require('node:fs');
const path = require('node:path');
const { openService, storeRequest, signedStoreRequest, sha256Hex, md5Base64, authorization } = require('./support/harness');
const { signSimple, putSimple, simpleHeaders } = require('./support/app-client');

let svc;
let demo;
let pid;
before(async () => { ({ svc, demo, pid } = await openService({ presentation: true })); });
after(async () => { await svc.stop(); });

const head = (name) => storeRequest(svc.storeHost, 'HEAD', `/upload/${pid}/${encodeURIComponent(name)}`);
const get = (name) => signedStoreRequest(svc.storeHost, 'GET', `/upload/${pid}/${encodeURIComponent(name)}`);

test('a signed PUT stores the object with its SHA-256 metadata, readable unsigned', async () => {
  const data = Buffer.from('<?xml version="1.0"?><presentation/>');
  const s = await signSimple(svc, demo, pid, 'presentation 1.xml', data, 'application/xml');
  const put = await putSimple(svc, s, data, 'application/xml');
  assert.equal(put.status, 200, put.text);
  assert.match(put.headers.etag, /^"[0-9a-f]{32}"$/);
  const h = await head('presentation 1.xml');
  assert.equal(h.status, 200);
  assert.equal(h.headers['x-amz-meta-vc-sha256'], sha256Hex(data));
  assert.equal(h.headers['content-type'], 'application/xml');
  const g = await get('presentation 1.xml');
  assert.deepEqual(g.buffer, data);
  // The same object path-style, inside the bucket.
  const p = await signedStoreRequest(svc.storeHost, 'GET', `/vellumcast-local/upload/${pid}/presentation%201.xml`);
  assert.deepEqual(p.buffer, data);
});

test('curl, as a plain client, stores an object with the service signature', async () => {
  const data = Buffer.from('a plain client uploads this');
  const file = path.join(svc.stateDir, 'curl-body');
  fs.writeFileSync(file, data);
  const s = await signSimple(svc, demo, pid, 'curl.txt', data, 'text/plain');
  const headers = simpleHeaders(s, data, 'text/plain');
  const args = ['-s', '-o', '/dev/null', '-w', '%{http_code}', '-X', 'PUT', '--data-binary', `@${file}`];
  for (const [name, value] of Object.entries(headers)) if (name !== 'Content-Length') args.push('-H', `${name}: ${value}`);
  const { stdout } = await promisify(execFile)('curl', [...args, `http://${s.host}${s.uri}`]);
  assert.equal(stdout, '200');
  assert.deepEqual((await get('curl.txt')).buffer, data);
});

test('a request that differs from what was signed is refused and stores nothing', async (t) => {
  const data = Buffer.from('original content!');
  const other = Buffer.from('tampered content!');
  const otherSha = sha256Hex(other);
  const cases = [
    { name: 'content type changed', overrides: { 'Content-Type': 'text/html' }, status: 403, code: 'SignatureDoesNotMatch' },
    { name: 'metadata changed', overrides: { 'x-amz-meta-vc-sha256': otherSha }, status: 403, code: 'SignatureDoesNotMatch' },
    { name: 'payload hash header changed', overrides: { 'x-amz-content-sha256': otherSha }, status: 403, code: 'SignatureDoesNotMatch' },
    { name: 'MD5 header changed', overrides: { 'Content-MD5': md5Base64(other) }, status: 403, code: 'SignatureDoesNotMatch' },
    // Same day, other second: only the signature can tell.
    { name: 'time changed', overrides: (s) => ({ 'x-amz-date': s.date.slice(0, 13) + (s.date.slice(13, 15) === '00' ? '01' : '00') + 'Z' }), status: 403, code: 'SignatureDoesNotMatch' },
    { name: 'day changed', overrides: { 'x-amz-date': '20200101T000000Z' }, status: 400, code: 'AuthorizationHeaderMalformed' },
    { name: 'signature changed', signature: (sig) => sig.replace(/^./, (c) => (c === '0' ? '1' : '0')), status: 403, code: 'SignatureDoesNotMatch' },
    { name: 'signed headers list shortened', signedHeaders: (h) => h.replace(';x-amz-meta-vc-sha256', ''), status: 403, code: 'AccessDenied' },
    { name: 'foreign access key', credential: (c) => c.replace(/^[^/]+/, 'AKIAOTHER'), status: 403, code: 'InvalidAccessKeyId' },
    { name: 'no Authorization', overrides: { Authorization: undefined }, status: 403, code: 'AccessDenied' },
    { name: 'body changed, same length', body: other, status: 400, code: 'XAmzContentSHA256Mismatch' },
    { name: 'other path', path: (p) => p.replace('victim.bin', 'victim2.bin'), status: 403, code: 'SignatureDoesNotMatch' },
    { name: 'query added', path: (p) => `${p}?partNumber=1&uploadId=x`, status: 403, code: 'SignatureDoesNotMatch' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const s = await signSimple(svc, demo, pid, 'victim.bin', data);
      const reply = {
        ...s,
        signature: c.signature ? c.signature(s.signature) : s.signature,
        signed_headers: c.signedHeaders ? c.signedHeaders(s.signed_headers) : s.signed_headers,
        credential: c.credential ? c.credential(s.credential) : s.credential,
      };
      const overrides = typeof c.overrides === 'function' ? c.overrides(s) : c.overrides;
      const headers = simpleHeaders(reply, data, 'application/octet-stream', overrides);
      for (const k of Object.keys(headers)) if (headers[k] === undefined) delete headers[k];
      const target = c.path ? c.path(s.uri) : s.uri;
      const res = await storeRequest(s.host, 'PUT', target, headers, c.body || data);
      assert.equal(res.status, c.status, res.text);
      assert.match(res.text, new RegExp(`<Code>${c.code}</Code>`));
      assert.equal((await head('victim.bin')).status, 404);
      assert.equal((await head('victim2.bin')).status, 404);
    });
  }
});

test('a Content-MD5 that was signed but does not match the body is a bad digest', async () => {
  const data = Buffer.from('the real bytes');
  const s = await svc.request('POST', `/api/v1/s3_sign_v4/simple_upload?user_email=${encodeURIComponent(demo.email)}&user_token=${demo.token}`, {
    body: {
      presentation_id: pid, file_name: 'digest.bin', content_type: 'application/octet-stream', content_length: data.length,
      content_md5: md5Base64('the fake bytes'), payload_hash: sha256Hex(data), add_x_amz_meta_vc_sha256: true,
    },
  });
  const res = await putSimple(svc, s.json, data, 'application/octet-stream', { 'Content-MD5': md5Base64('the fake bytes') });
  assert.equal(res.status, 400);
  assert.match(res.text, /<Code>BadDigest<\/Code>/);
  assert.equal((await head('digest.bin')).status, 404);
});

test('a signature older than fifteen minutes is refused', async () => {
  // Sign with the store's own key through the service's signer, dated in the past.
  const { Signer } = require('../src/sigv4');
  const signer = new Signer({ accessKeyId: 'VELLUMCASTLOCALKEY', secretAccessKey: 'vellumcast-local-secret-key', region: 'us-east-1' });
  const data = Buffer.from('late');
  const uri = `/upload/${pid}/late.bin`;
  const headers = { host: svc.storeHost, 'content-length': String(data.length), 'x-amz-content-sha256': sha256Hex(data) };
  const fresh = await signer.sign({ method: 'PUT', path: uri, headers });
  const stale = await signer.sign({ method: 'PUT', path: uri, headers, date: new Date(Date.now() - 3600 * 1000) });
  const send = (s) => storeRequest(svc.storeHost, 'PUT', uri, {
    'x-amz-content-sha256': sha256Hex(data), 'x-amz-date': s.date, Authorization: authorization(s),
  }, data);
  const staleRes = await send(stale);
  assert.equal(staleRes.status, 403);
  assert.match(staleRes.text, /RequestTimeTooSkewed/);
  assert.equal((await send(fresh)).status, 200);
});

test('unsigned requests are refused, except the HEAD of an object', async () => {
  const cases = [
    { method: 'PUT', status: 403 },
    { method: 'DELETE', status: 403 },
    { method: 'POST', status: 403 },
    { method: 'HEAD', status: 404 },
    { method: 'GET', status: 403 },
  ];
  for (const c of cases) {
    const res = await storeRequest(svc.storeHost, c.method, `/upload/${pid}/missing.bin`, { 'Content-Length': '1' }, c.method === 'GET' || c.method === 'HEAD' ? undefined : 'x');
    assert.equal(res.status, c.status, c.method);
  }
});

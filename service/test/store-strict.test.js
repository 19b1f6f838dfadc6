'use strict';
// Where S3 refuses a request, the store refuses it too: unsigned x-amz-* headers, header-signed
// requests without a payload hash, completion lists that do not match the stored parts, anonymous
// access beyond the HEAD of an object, and any way around the verifying layer.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const {
  openService, storeRequest, signedStoreRequest, sha256Hex, authorization, target, EMPTY_SHA256,
} = require('./support/harness');
const { sign, signSimple, putSimple, uploadSimple, initiate, uploadPart, completeWithBody } = require('./support/app-client');
const { Signer } = require('../src/sigv4');

let svc;
let demo;
let pid;
before(async () => {
  ({ svc, demo, pid } = await openService({ presentation: true }));
  assert.equal((await uploadSimple(svc, demo, pid, 'source.txt', Buffer.from('the source object'), 'text/plain')).status, 200);
});
after(async () => { await svc.stop(); });

const PART = 5 * 1024 * 1024;
const head = (name) => storeRequest(svc.storeHost, 'HEAD', `/upload/${pid}/${encodeURIComponent(name)}`);

// A request signed with the store's key over exactly the headers given (host and x-amz-date
// added), as a client that leaves out x-amz-content-sha256 would sign it.
async function signedWithout(method, pathAndQuery, query) {
  const signer = new Signer({ accessKeyId: 'VELLUMCASTLOCALKEY', secretAccessKey: 'vellumcast-local-secret-key', region: 'us-east-1' });
  const uri = pathAndQuery.split('?')[0];
  const s = await signer.sign({ method, path: uri, query, headers: { host: svc.storeHost } });
  return storeRequest(svc.storeHost, method, pathAndQuery, { 'x-amz-date': s.date, Authorization: s.authorization });
}

// Completes with exactly this list of [part number, ETag] pairs, in this order.
function completeList(name, uploadId, list) {
  return completeWithBody(svc, demo, pid, name, uploadId, '<CompleteMultipartUpload>'
    + list.map(([n, etag]) => `<Part><PartNumber>${n}</PartNumber><ETag>${etag}</ETag></Part>`).join('')
    + '</CompleteMultipartUpload>');
}

test('unsigned x-amz headers are refused and nothing is stored', async (t) => {
  const data = Buffer.from('signed content');
  const cases = [
    { name: 'metadata', header: 'x-amz-meta-extra', value: 'smuggled' },
    { name: 'website redirect', header: 'x-amz-website-redirect-location', value: 'http://elsewhere.invalid/' },
    { name: 'copy source', header: 'x-amz-copy-source', value: `/vellumcast-local/upload/${pid}/source.txt` },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const name = `unsigned-${c.name.replace(/ /g, '-')}.bin`;
      const s = await signSimple(svc, demo, pid, name, data);
      const res = await putSimple(svc, s, data, 'application/octet-stream', { [c.header]: c.value });
      assert.equal(res.status, 403, res.text);
      assert.match(res.text, /<Code>AccessDenied<\/Code>/);
      assert.match(res.text, new RegExp(c.header));
      assert.equal((await head(name)).status, 404);
    });
  }
});

test('a header-signed request without x-amz-content-sha256 is refused', async (t) => {
  const data = crypto.randomBytes(100);
  const { uploadId } = await initiate(svc, demo, pid, 'no-hash.bin', 'application/octet-stream', sha256Hex(data));
  const cases = [
    { name: 'abort of a multipart upload', send: () => signedWithout('DELETE', `/upload/${pid}/no-hash.bin?uploadId=${uploadId}`, { uploadId }) },
    { name: 'read of an object', send: () => signedWithout('GET', `/upload/${pid}/source.txt`, {}) },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const res = await c.send();
      assert.equal(res.status, 400, res.text);
      assert.match(res.text, /<Code>InvalidRequest<\/Code>/);
      assert.match(res.text, /x-amz-content-sha256/);
    });
  }
  // The refused abort withdrew nothing: the upload still completes.
  const part = await uploadPart(svc, demo, pid, 'no-hash.bin', uploadId, 1, data);
  assert.equal(part.status, 200);
  assert.equal((await completeList('no-hash.bin', uploadId, [[1, part.headers.etag]])).status, 200);
});

test('the abort the application sends, with the empty body\'s hash, withdraws the upload', async () => {
  const { uploadId } = await initiate(svc, demo, pid, 'withdrawn.bin', 'application/octet-stream', EMPTY_SHA256);
  const s = await sign(svc, demo, 'abort_upload', {
    presentation_id: pid, file_name: 'withdrawn.bin', upload_id: uploadId, payload_hash: EMPTY_SHA256,
  });
  assert.equal(s.signed_headers, 'host;x-amz-content-sha256;x-amz-date');
  const res = await storeRequest(s.host, 'DELETE', target(s), {
    'x-amz-date': s.date, 'x-amz-content-sha256': EMPTY_SHA256, Authorization: authorization(s),
  });
  assert.equal(res.status, 204, res.text);
});

test('a completion list is checked against the stored parts', async (t) => {
  const name = 'checked.bin';
  const parts = [crypto.randomBytes(PART), crypto.randomBytes(3000), crypto.randomBytes(4000)];
  const { uploadId } = await initiate(svc, demo, pid, name, 'application/octet-stream', sha256Hex(Buffer.concat(parts.slice(0, 2))));
  const etags = [];
  for (const [i, data] of parts.entries()) {
    const res = await uploadPart(svc, demo, pid, name, uploadId, i + 1, data);
    assert.equal(res.status, 200);
    etags.push(res.headers.etag);
  }
  const wrong = `"${crypto.createHash('md5').update('other').digest('hex')}"`;
  const cases = [
    { name: 'parts out of order', list: [[2, etags[1]], [1, etags[0]]], code: 'InvalidPartOrder' },
    { name: 'a part listed twice', list: [[1, etags[0]], [1, etags[0]], [2, etags[1]]], code: 'InvalidPartOrder' },
    { name: 'a wrong ETag', list: [[1, wrong], [2, etags[1]]], code: 'InvalidPart' },
    { name: 'a part that was never uploaded', list: [[1, etags[0]], [4, etags[2]]], code: 'InvalidPart' },
    { name: 'a part under 5 MiB that is not the last', list: [[2, etags[1]], [3, etags[2]]], code: 'EntityTooSmall' },
    { name: 'no parts at all', list: [], code: 'MalformedXML' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const res = await completeList(name, uploadId, c.list);
      assert.equal(res.status, 400, res.text);
      assert.match(res.text, new RegExp(`<Code>${c.code}</Code>`));
      assert.equal((await head(name)).status, 404, 'nothing was stored');
    });
  }
  // The same upload still completes with a right list (part 3 left out), byte for byte.
  const done = await completeList(name, uploadId, [[1, etags[0]], [2, etags[1]]]);
  assert.equal(done.status, 200, done.text);
  const got = await signedStoreRequest(svc.storeHost, 'GET', `/upload/${pid}/${name}`);
  assert.equal(sha256Hex(got.buffer), sha256Hex(Buffer.concat(parts.slice(0, 2))));
  // The reply names the object where clients reach it, not where the store keeps it.
  assert.ok(done.text.includes(`<Location>http://${svc.storeHost}/upload/${pid}/${name}</Location>`), done.text);
  assert.equal(done.headers.location, undefined);
});

test('anonymous clients may only check an object with HEAD', async (t) => {
  const cases = [
    { name: 'GET of an object', method: 'GET', path: `/upload/${pid}/source.txt`, status: 403 },
    { name: 'GET of an object, path-style', method: 'GET', path: `/vellumcast-local/upload/${pid}/source.txt`, status: 403 },
    { name: 'listing the bucket', method: 'GET', path: '/?list-type=2', status: 403 },
    { name: 'listing the bucket, path-style', method: 'GET', path: '/vellumcast-local?list-type=2', status: 403 },
    { name: 'HEAD of the bucket', method: 'HEAD', path: '/', status: 403 },
    { name: 'listing multipart uploads', method: 'GET', path: '/?uploads', status: 403 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const res = await storeRequest(svc.storeHost, c.method, c.path);
      assert.equal(res.status, c.status);
      assert.ok(!res.text.includes('the source object'));
      assert.ok(!res.text.includes('<ListBucketResult'));
    });
  }
  // What the application needs stays open: the HEAD check with the stored hash.
  const check = await head('source.txt');
  assert.equal(check.status, 200);
  assert.equal(check.headers['x-amz-meta-vc-sha256'], sha256Hex('the source object'));
  assert.equal((await head('none.txt')).status, 404);
});

test('the store behind the verifying layer listens on no TCP port', async () => {
  const backend = (await svc.control('GET', 'store/backend')).json.backend;
  const socketInodes = new Set(fs.readdirSync(`/proc/${backend.pid}/fd`).map((fd) => {
    try { return /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${backend.pid}/fd/${fd}`))?.[1]; } catch { return undefined; }
  }).filter(Boolean));
  assert.ok(socketInodes.size > 0, 'the backend has sockets (its Unix socket and the IPC channel)');
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    const listening = fs.readFileSync(table, 'utf8').split('\n').slice(1).map((line) => line.trim().split(/\s+/))
      .filter((cols) => cols[3] === '0A').map((cols) => cols[9]);
    for (const inode of listening) assert.ok(!socketInodes.has(inode), `the backend listens on a TCP port (${table})`);
  }
});

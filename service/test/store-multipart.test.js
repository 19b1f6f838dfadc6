'use strict';
// Multipart uploads through the store with the service's signatures, as the application runs them.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { openService, storeRequest, signedStoreRequest, sha256Hex, md5Base64, authorization, target } = require('./support/harness');
const { sign, initiate, uploadPart, complete, completeWithBody, completionBody, abort } = require('./support/app-client');

let svc;
let demo;
let pid;
before(async () => { ({ svc, demo, pid } = await openService({ presentation: true })); });
after(async () => { await svc.stop(); });

// S3 wants every part but the last to be at least 5 MiB.
const PART = 5 * 1024 * 1024;

test('initiate, parts finishing out of order, and complete store the whole file', async () => {
  const whole = crypto.randomBytes(2 * PART + 1234);
  const name = 'audio 2.wav';
  const { res, uploadId } = await initiate(svc, demo, pid, name, 'audio/x-wav', sha256Hex(whole));
  assert.equal(res.status, 200, res.text);
  assert.ok(uploadId);
  const parts = [whole.subarray(0, PART), whole.subarray(PART, 2 * PART), whole.subarray(2 * PART)];
  const etags = new Map();
  for (const n of [3, 1, 2]) {
    const put = await uploadPart(svc, demo, pid, name, uploadId, n, parts[n - 1]);
    assert.equal(put.status, 200, put.text);
    assert.match(put.headers.etag, /^"[0-9a-f]{32}"$/);
    etags.set(n, put.headers.etag);
  }
  const done = await complete(svc, demo, pid, name, uploadId, etags);
  assert.equal(done.status, 200, done.text);
  assert.match(done.text, /<CompleteMultipartUploadResult/);
  const head = await storeRequest(svc.storeHost, 'HEAD', `/upload/${pid}/audio%202.wav`);
  assert.equal(head.status, 200);
  assert.equal(head.headers['x-amz-meta-vc-sha256'], sha256Hex(whole));
  assert.equal(Number(head.headers['content-length']), whole.length);
  const got = await signedStoreRequest(svc.storeHost, 'GET', `/upload/${pid}/audio%202.wav`);
  assert.equal(sha256Hex(got.buffer), sha256Hex(whole));
});

test('a tampered part is refused and the upload can still finish with a good one', async () => {
  const name = 'retry.bin';
  const data = crypto.randomBytes(1000);
  const { uploadId } = await initiate(svc, demo, pid, name, 'application/octet-stream', sha256Hex(data));
  const bad = Buffer.from(data);
  bad[10] ^= 0xff;
  const rejected = await uploadPart(svc, demo, pid, name, uploadId, 1, data, { body: bad });
  assert.equal(rejected.status, 400);
  assert.match(rejected.text, /XAmzContentSHA256Mismatch/);
  const good = await uploadPart(svc, demo, pid, name, uploadId, 1, data);
  assert.equal(good.status, 200);
  const done = await complete(svc, demo, pid, name, uploadId, new Map([[1, good.headers.etag]]));
  assert.equal(done.status, 200, done.text);
  assert.deepEqual((await signedStoreRequest(svc.storeHost, 'GET', `/upload/${pid}/${name}`)).buffer, data);
});

test('an aborted upload is gone: its parts can no longer complete', async () => {
  const name = 'aborted.bin';
  const data = crypto.randomBytes(100);
  const { uploadId } = await initiate(svc, demo, pid, name, 'application/octet-stream', sha256Hex(data));
  const part = await uploadPart(svc, demo, pid, name, uploadId, 1, data);
  assert.equal(part.status, 200);
  const res = await abort(svc, demo, pid, name, uploadId);
  assert.equal(res.status, 204, res.text);
  const done = await complete(svc, demo, pid, name, uploadId, new Map([[1, part.headers.etag]]));
  assert.equal(done.status, 404);
  assert.match(done.text, /NoSuchUpload/);
  assert.equal((await storeRequest(svc.storeHost, 'HEAD', `/upload/${pid}/${name}`)).status, 404);
});

test('a part signed for one upload id cannot be sent for another', async () => {
  const name = 'swap.bin';
  const data = crypto.randomBytes(64);
  const first = await initiate(svc, demo, pid, name, 'application/octet-stream', sha256Hex(data));
  const second = await initiate(svc, demo, pid, name, 'application/octet-stream', sha256Hex(data));
  const s = await sign(svc, demo, 'upload_part', {
    presentation_id: pid, file_name: name, part_number: 1, upload_id: first.uploadId, content_length: data.length,
    content_md5: md5Base64(data), payload_hash: sha256Hex(data),
  });
  const swapped = target(s).replace(encodeURIComponent(first.uploadId), encodeURIComponent(second.uploadId));
  assert.notEqual(swapped, target(s));
  const res = await storeRequest(s.host, 'PUT', swapped, {
    'Content-Length': String(data.length),
    'Content-Md5': md5Base64(data),
    'x-amz-date': s.date,
    'x-amz-content-sha256': sha256Hex(data),
    Authorization: authorization(s),
  }, data);
  assert.equal(res.status, 403);
  assert.match(res.text, /SignatureDoesNotMatch/);
});

test('an upload id works only for the object it was started for', async () => {
  const data = crypto.randomBytes(64);
  const { uploadId } = await initiate(svc, demo, pid, 'first.bin', 'application/octet-stream', sha256Hex(data));
  const cases = [
    { name: 'part for another object', run: () => uploadPart(svc, demo, pid, 'second.bin', uploadId, 1, data) },
    { name: 'abort for another object', run: () => abort(svc, demo, pid, 'second.bin', uploadId) },
    { name: 'part for an unknown upload', run: () => uploadPart(svc, demo, pid, 'first.bin', 'ffff0000', 1, data) },
  ];
  for (const c of cases) {
    const res = await c.run();
    assert.equal(res.status, 404, c.name);
    assert.match(res.text, /NoSuchUpload/, c.name);
  }
  const part = await uploadPart(svc, demo, pid, 'first.bin', uploadId, 1, data);
  assert.equal(part.status, 200);
  const done = await complete(svc, demo, pid, 'first.bin', uploadId, new Map([[1, part.headers.etag]]));
  assert.equal(done.status, 200);
  assert.equal((await storeRequest(svc.storeHost, 'HEAD', `/upload/${pid}/second.bin`)).status, 404);
});

test('a completion whose Content-Type was signed must send that one', async (t) => {
  const cases = [
    { name: 'signed and sent alike', signedType: 'application/xml', sentType: 'application/xml', status: 200 },
    { name: 'signed, another one sent', signedType: 'application/xml', sentType: 'text/plain', status: 403, code: 'SignatureDoesNotMatch' },
    { name: 'signed, none sent', signedType: 'application/xml', sentType: null, status: 403, code: 'SignatureDoesNotMatch' },
    // Older applications: the Content-Type is not signed, and whatever they send passes.
    { name: 'not signed, application/xml sent', signedType: undefined, sentType: 'application/xml', status: 200 },
    { name: 'not signed, another one sent', signedType: undefined, sentType: 'text/plain', status: 200 },
  ];
  for (const [i, c] of cases.entries()) {
    await t.test(c.name, async () => {
      const name = `typed-${i}.bin`;
      const data = crypto.randomBytes(64);
      const { uploadId } = await initiate(svc, demo, pid, name, 'application/octet-stream', sha256Hex(data));
      const part = await uploadPart(svc, demo, pid, name, uploadId, 1, data);
      assert.equal(part.status, 200, part.text);
      const xml = completionBody(new Map([[1, part.headers.etag]]));
      const res = await completeWithBody(svc, demo, pid, name, uploadId, xml, { signedType: c.signedType, sentType: c.sentType });
      assert.equal(res.status, c.status, res.text);
      const stored = await storeRequest(svc.storeHost, 'HEAD', `/upload/${pid}/${name}`);
      if (c.code) {
        assert.match(res.text, new RegExp(`<Code>${c.code}</Code>`));
        assert.equal(stored.status, 404, 'nothing was stored');
        // The refusal loses nothing: the same list sent as signed still completes the upload.
        const again = await completeWithBody(svc, demo, pid, name, uploadId, xml, { signedType: c.signedType, sentType: c.signedType });
        assert.equal(again.status, 200, again.text);
      } else {
        assert.match(res.text, /<CompleteMultipartUploadResult/);
        assert.equal(stored.status, 200);
      }
    });
  }
});

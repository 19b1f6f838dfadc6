'use strict';
// Requests that used to bring the store down: each is refused with a clear error, and the store
// keeps answering afterwards. A store backend that dies anyway is started again and reported.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const {
  openService, authQuery, storeRequest, signedStoreRequest, sha256Hex, md5Base64,
} = require('./support/harness');
const { initiate, uploadPart, uploadSimple, completionBody, postForm, completeWithBody } = require('./support/app-client');

let svc;
let demo;
let pid;
let stream;
before(async () => {
  ({ svc, demo, pid, stream } = await openService({ presentation: true, stream: true }));
  assert.equal((await uploadSimple(svc, demo, pid, 'kept.txt', Buffer.from('kept'), 'text/plain')).status, 200);
});
after(async () => { await svc.stop(); });

// A name of exactly `bytes` bytes in UTF-8.
const nameOf = (bytes) => `${'n'.repeat(bytes - 4)}.bin`;

const completeWith = (name, uploadId, xml) => completeWithBody(svc, demo, pid, name, uploadId, xml);

function signSimpleRaw(name, data) {
  return svc.request('POST', `/api/v1/s3_sign_v4/simple_upload?${authQuery(demo)}`, {
    body: {
      presentation_id: pid, file_name: name, content_type: 'application/octet-stream', content_length: data.length,
      content_md5: md5Base64(data), payload_hash: sha256Hex(data), add_x_amz_meta_vc_sha256: true,
    },
  });
}

test('requests that used to crash the store are refused and the store keeps answering', async (t) => {
  const data = Buffer.from('some bytes');
  const cases = [
    {
      name: 'completion listing a part that was never uploaded',
      run: async () => {
        const { uploadId } = await initiate(svc, demo, pid, 'missing-part.bin', 'application/octet-stream', sha256Hex(data));
        const part = await uploadPart(svc, demo, pid, 'missing-part.bin', uploadId, 1, data);
        assert.equal(part.status, 200);
        const missing = `"${crypto.createHash('md5').update('never sent').digest('hex')}"`;
        return completeWith('missing-part.bin', uploadId, completionBody(new Map([[1, part.headers.etag], [2, missing]])));
      },
      status: 400,
      code: 'InvalidPart',
    },
    // The store keeps an object in files named after the key plus a suffix; these lengths used to
    // leave an object without metadata (234 to 240 bytes) or crash the store (241 to 255).
    ...[234, 240, 241, 255].map((bytes) => ({
      name: `signing a file name of ${bytes} bytes`,
      run: () => signSimpleRaw(nameOf(bytes), data),
      status: 400,
      message: /file_name is too long \(at most 233 bytes/,
    })),
    ...[234, 255].map((bytes) => ({
      name: `a key with a ${bytes}-byte name signed with the store's own key`,
      run: () => signedStoreRequest(svc.storeHost, 'PUT', `/upload/${pid}/${nameOf(bytes)}`, {}, data),
      status: 400,
      code: 'KeyTooLongError',
    })),
    {
      name: 'a key that climbs out of the bucket, signed with the store\'s own key',
      run: async () => {
        const res = await signedStoreRequest(svc.storeHost, 'PUT', `/upload/${pid}/%2E%2E/%2E%2E/%2E%2E/escaped.bin`, {}, data);
        assert.ok(!fs.readdirSync(path.join(svc.stateDir, 'objects')).some((f) => f.startsWith('escaped.bin')));
        return res;
      },
      status: 400,
      code: 'InvalidArgument',
    },
    {
      name: 'a form whose file name makes a key too long to store',
      run: () => postForm(stream.presigned_upload_url, stream.presigned_upload_fields, nameOf(240), Buffer.from('jpeg'), 'image/jpeg', { ca: svc.ca }),
      status: 400,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const res = await c.run();
      assert.equal(res.status, c.status, res.text);
      if (c.code) assert.match(res.text, new RegExp(`<Code>${c.code}</Code>`));
      if (c.message) assert.match(res.json.message, c.message);
      // Still answering: the unsigned check, a listing of the presentation, a new upload.
      assert.equal((await storeRequest(svc.storeHost, 'HEAD', `/upload/${pid}/kept.txt`)).status, 200);
      const list = await signedStoreRequest(svc.storeHost, 'GET', `/?list-type=2&prefix=upload/${pid}/`);
      assert.equal(list.status, 200, list.text);
      assert.equal((await uploadSimple(svc, demo, pid, 'after.txt', Buffer.from(c.name), 'text/plain')).status, 200);
      const backend = (await svc.control('GET', 'store/backend')).json.backend;
      assert.equal(backend.restarts, 0, 'the store backend never died');
    });
  }
});

test('a store backend that dies is started again, and the service says so', async () => {
  const before = (await svc.control('GET', 'store/backend')).json.backend;
  assert.equal(before.running, true);
  const pidFile = path.join(svc.stateDir, 's3rver.pid');
  const first = Number(fs.readFileSync(pidFile, 'utf8'));
  assert.equal(first, before.pid);
  process.kill(first, 'SIGKILL');

  // Requests wait for the new backend; a request that raced the death may fail, none after it.
  let head;
  for (let i = 0; i < 100; i++) {
    head = await storeRequest(svc.storeHost, 'HEAD', `/upload/${pid}/kept.txt`);
    if (head.status === 200) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.equal(head.status, 200, 'the stored object is there again');
  assert.equal((await uploadSimple(svc, demo, pid, 'after-restart.txt', Buffer.from('again'), 'text/plain')).status, 200);

  const status = (await svc.control('GET', 'store/backend')).json.backend;
  assert.equal(status.running, true);
  assert.equal(status.restarts, 1);
  assert.notEqual(status.pid, first);
  assert.equal(status.last_exit.pid, first);
  assert.equal(status.last_exit.signal, 'SIGKILL');
  assert.equal(Number(fs.readFileSync(pidFile, 'utf8')), status.pid);
  assert.match(svc.stderr(), new RegExp(`store backend \\(s3rver, pid ${first}\\) exited with SIGKILL`));
});

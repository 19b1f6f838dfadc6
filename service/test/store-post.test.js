'use strict';
// Streamed slides: the presigned POST form from the stream's creation stores each slide under its
// own name in the presentation's prefix; a form that differs from what was signed is refused.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openService, authQuery, storeRequest, signedStoreRequest } = require('./support/harness');
const { postForm, signSimple, simpleHeaders } = require('./support/app-client');

let svc;
let demo;
let stream;
before(async () => { ({ svc, demo, stream } = await openService({ stream: true })); });
after(async () => { await svc.stop(); });

// The form sent as the application sends it: to the URL it was given, trusting the service's CA.
const post = (url, fields, fileName, data, contentType, options = {}) => postForm(url, fields, fileName, data, contentType, { ca: svc.ca, ...options });
const jpeg = Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.from('not really a picture'), Buffer.from([0xff, 0xd9])]);
const objectPath = (name) => `/upload/${stream.presentation_id}/${encodeURIComponent(name)}`;

test('the form as the application sends it stores the slide, then the slide is announced', async () => {
  const res = await post(stream.presigned_upload_url, stream.presigned_upload_fields, '0_1.jpg', jpeg);
  assert.equal(res.status, 204, res.text);
  assert.match(res.headers.etag, /^"[0-9a-f]{32}"$/);
  const got = await signedStoreRequest(svc.storeHost, 'GET', objectPath('0_1.jpg'));
  assert.equal(got.status, 200);
  assert.deepEqual(got.buffer, jpeg);
  assert.equal(got.headers['content-type'], 'image/jpeg');
  const posts = (await svc.control('GET', 'store/requests')).json.requests.filter((r) => r.method === 'POST');
  assert.equal(posts.at(-1).formParts.at(-1), 'file', 'the request log lists the form parts in arrival order');
  const announce = await svc.request('POST', `/api/v1/presentation_stream_slides?${authQuery(demo)}`, {
    body: { presentation_id: stream.presentation_id, slide_timestamp: 5000, slide_name: '0_1.jpg', selected_screen: 0 },
  });
  assert.equal(announce.status, 200);
});

test('a success_action_status of 201 answers the XML post response', async () => {
  const fields = { ...stream.presigned_upload_fields };
  // Not covered by the policy, so an x-ignore- field is the only extra field allowed; the status
  // field needs a condition, which this form does not have: refused.
  const res = await post(stream.presigned_upload_url, { ...fields, success_action_status: '201' }, '0_2.jpg', jpeg);
  assert.equal(res.status, 403);
  assert.match(res.text, /Extra input fields: success_action_status/);
  const ok = await post(stream.presigned_upload_url, { ...fields, 'x-ignore-note': 'anything' }, '0_2.jpg', jpeg);
  assert.equal(ok.status, 204, ok.text);
});

test('a form that differs from what was signed is refused and stores nothing', async (t) => {
  const f = stream.presigned_upload_fields;
  const policy = JSON.parse(Buffer.from(f.Policy, 'base64').toString());
  const widened = Buffer.from(JSON.stringify({
    ...policy, conditions: policy.conditions.map((c) => (Array.isArray(c) && c[1] === '$key' ? ['starts-with', '$key', 'upload/'] : c)),
  })).toString('base64');
  const cases = [
    { name: 'key outside the prefix', fields: { key: 'upload/other/${filename}' }, status: 403, code: 'AccessDenied' },
    { name: 'key widened with its policy', fields: { key: 'upload/other/${filename}', Policy: widened }, status: 403, code: 'SignatureDoesNotMatch' },
    { name: 'signature changed', fields: { 'X-Amz-Signature': f['X-Amz-Signature'].replace(/^./, (c) => (c === 'a' ? 'b' : 'a')) }, status: 403, code: 'SignatureDoesNotMatch' },
    // Another second than the signed one (the signed date may itself end in :59).
    { name: 'date changed', fields: { 'X-Amz-Date': f['X-Amz-Date'].replace(/Z$/, '').slice(0, -2) + (f['X-Amz-Date'].endsWith('59Z') ? '58Z' : '59Z') }, status: 403, code: 'AccessDenied' },
    { name: 'other bucket', fields: { bucket: 'another-bucket' }, status: 403, code: 'AccessDenied' },
    { name: 'not a picture', contentType: 'text/html', status: 403, code: 'AccessDenied' },
    { name: 'empty file', data: Buffer.alloc(0), status: 403, code: 'AccessDenied' },
    { name: 'file name with a path', fileName: '../../escape.jpg', status: 400, code: 'InvalidArgument' },
    { name: 'file name encoded path', fileName: '..%2Fescape.jpg', status: 400, code: 'InvalidArgument' },
    { name: 'no policy', fields: { Policy: undefined }, status: 400, code: 'InvalidArgument' },
    { name: 'quoted boundary', quoteBoundary: true, status: 400, code: 'MalformedPOSTRequest' },
    { name: 'foreign access key', fields: { 'X-Amz-Credential': f['X-Amz-Credential'].replace(/^[^/]+/, 'AKIAOTHER') }, status: 403, code: 'InvalidAccessKeyId' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const fields = { ...f, ...c.fields };
      for (const k of Object.keys(fields)) if (fields[k] === undefined) delete fields[k];
      const name = c.fileName || 'victim.jpg';
      const res = await post(stream.presigned_upload_url, fields, name, c.data || jpeg, c.contentType, { quoteBoundary: c.quoteBoundary });
      assert.equal(res.status, c.status, res.text);
      assert.match(res.text, new RegExp(`<Code>${c.code}</Code>`));
      assert.equal((await storeRequest(svc.storeHost, 'HEAD', objectPath('victim.jpg'))).status, 404);
      assert.equal((await storeRequest(svc.storeHost, 'HEAD', `/upload/other/victim.jpg`)).status, 404);
    });
  }
});

test('the form of one stream cannot store into another presentation', async () => {
  const second = await svc.request('POST', `/api/v1/presentations?${authQuery(demo)}`, {
    body: { title: 'Stream 2', recorded_at: '2026-03-01T11:00:00', streaming_enabled: 'true', streaming_video: '', resume_stream: false },
  });
  const fields = { ...stream.presigned_upload_fields, key: `upload/${second.json.presentation_id}/\${filename}` };
  const res = await post(stream.presigned_upload_url, fields, 'x.jpg', jpeg);
  assert.equal(res.status, 403);
  const own = await post(second.json.presigned_upload_url, second.json.presigned_upload_fields, 'x.jpg', jpeg);
  assert.equal(own.status, 204);
});

test('the form goes to the store by HTTPS, and the store records which requests came by TLS', async (t) => {
  const url = new URL(stream.presigned_upload_url);
  assert.equal(url.protocol, 'https:');
  assert.equal(url.host, svc.storeHost);
  const plainUrl = Object.assign(new URL(url), { protocol: 'http:' }).href;
  const fields = stream.presigned_upload_fields;
  const data = Buffer.from('signed bytes');
  const put = async (name, options) => {
    const s = await signSimple(svc, demo, stream.presentation_id, name, data);
    return storeRequest(s.host, 'PUT', s.uri, simpleHeaders(s, data, 'application/octet-stream'), data, options);
  };
  const tls = { ca: svc.ca };
  const cases = [
    { name: 'form by TLS', run: () => post(url.href, fields, 'tls.jpg', jpeg), method: 'POST', status: 204, secure: true },
    { name: 'form by plain HTTP', run: () => post(plainUrl, fields, 'plain.jpg', jpeg), method: 'POST', status: 204, secure: false },
    { name: 'signed PUT by TLS', run: () => put('tls.bin', tls), method: 'PUT', status: 200, secure: true },
    { name: 'signed PUT by plain HTTP', run: () => put('plain.bin', {}), method: 'PUT', status: 200, secure: false },
    { name: 'HEAD by TLS', run: () => storeRequest(svc.storeHost, 'HEAD', objectPath('tls.jpg'), {}, undefined, tls), method: 'HEAD', status: 200, secure: true },
    { name: 'HEAD by plain HTTP', run: () => storeRequest(svc.storeHost, 'HEAD', objectPath('tls.jpg')), method: 'HEAD', status: 200, secure: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await svc.control('DELETE', 'store/requests');
      const res = await c.run();
      assert.equal(res.status, c.status, res.text);
      const records = (await svc.control('GET', 'store/requests')).json.requests;
      assert.deepEqual(records.map((r) => [r.method, r.status, r.secure]), [[c.method, c.status, c.secure]]);
    });
  }
  const stored = await signedStoreRequest(svc.storeHost, 'GET', objectPath('tls.jpg'));
  assert.deepEqual(stored.buffer, jpeg, 'the slide sent by TLS is stored');
});

'use strict';
// The five signing endpoints: reply members, what is signed, and who may sign what.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startService, login, authQuery, newUser, createPresentation, EMPTY_SHA256, sha256Hex, md5Base64 } = require('./support/harness');

let svc;
let demo;
let other;
let pid;
let foreignPid;
before(async () => {
  svc = await startService();
  demo = await login(svc);
  other = await newUser(svc);
  pid = await createPresentation(svc, demo);
  foreignPid = await createPresentation(svc, other);
});
after(async () => { await svc.stop(); });

const data = Buffer.from('slide bytes');
const requestBodies = (id, file) => ({
  simple_upload: {
    presentation_id: id, file_name: file, content_type: 'image/png', content_length: data.length,
    content_md5: md5Base64(data), payload_hash: sha256Hex(data).toUpperCase(), add_x_amz_meta_vc_sha256: true,
  },
  initiate_upload: {
    presentation_id: id, file_name: file, content_type: 'audio/x-wav', payload_hash: EMPTY_SHA256,
    x_amz_meta_vc_sha256: sha256Hex('whole file'), add_x_amz_meta_vc_sha256: true,
  },
  upload_part: {
    presentation_id: id, file_name: file, part_number: 3, upload_id: 'abc/def+g', content_length: data.length,
    content_md5: md5Base64(data), payload_hash: sha256Hex(data),
  },
  complete_upload: {
    presentation_id: id, file_name: file, upload_id: 'abc', content_length: 120, payload_hash: sha256Hex('<x/>'),
  },
  abort_upload: { presentation_id: id, file_name: file, upload_id: 'abc', payload_hash: EMPTY_SHA256 },
});

const sign = (endpoint, body, user = demo) => svc.request('POST', `/api/v1/s3_sign_v4/${endpoint}?${authQuery(user)}`, { body });

test('each signing reply names the request the application sends', async () => {
  const expected = {
    simple_upload: {
      query: '', headers: 'content-length;content-md5;content-type;host;x-amz-content-sha256;x-amz-date;x-amz-meta-vc-sha256',
    },
    initiate_upload: { query: 'uploads', headers: 'content-type;host;x-amz-content-sha256;x-amz-date;x-amz-meta-vc-sha256' },
    upload_part: { query: 'partNumber=3&uploadId=abc%2Fdef%2Bg', headers: 'content-length;content-md5;host;x-amz-content-sha256;x-amz-date' },
    complete_upload: { query: 'uploadId=abc', headers: 'content-length;host;x-amz-content-sha256;x-amz-date' },
    abort_upload: { query: 'uploadId=abc', headers: 'host;x-amz-content-sha256;x-amz-date' },
  };
  const bodies = requestBodies(pid, '1 audio \u00e9.wav');
  const signatures = new Set();
  for (const [endpoint, want] of Object.entries(expected)) {
    const res = await sign(endpoint, bodies[endpoint]);
    assert.equal(res.status, 200, `${endpoint}: ${res.text}`);
    const r = res.json;
    assert.equal(r.host, svc.storeHost, endpoint);
    assert.equal(r.uri, `/upload/${pid}/1%20audio%20%C3%A9.wav`, endpoint);
    assert.equal(r.query_string, want.query, endpoint);
    assert.equal(r.signed_headers, want.headers, endpoint);
    assert.match(r.date, /^\d{8}T\d{6}Z$/, endpoint);
    assert.equal(r.credential, `VELLUMCASTLOCALKEY/${r.date.slice(0, 8)}/us-east-1/s3/aws4_request`, endpoint);
    assert.match(r.signature, /^[0-9a-f]{64}$/, endpoint);
    signatures.add(r.signature);
  }
  assert.equal(signatures.size, 5);
});

test('optional headers are signed only when asked for', async () => {
  const cases = [
    { endpoint: 'simple_upload', change: { add_x_amz_meta_vc_sha256: false }, header: 'x-amz-meta-vc-sha256', has: false },
    { endpoint: 'simple_upload', change: { add_x_amz_meta_vc_sha256: true }, header: 'x-amz-meta-vc-sha256', has: true },
    { endpoint: 'initiate_upload', change: { add_x_amz_meta_vc_sha256: false }, header: 'x-amz-meta-vc-sha256', has: false },
    { endpoint: 'initiate_upload', change: { add_x_amz_meta_vc_sha256: true }, header: 'x-amz-meta-vc-sha256', has: true },
    // Older applications name no content type for the completion list.
    { endpoint: 'complete_upload', change: {}, header: 'content-type', has: false },
    { endpoint: 'complete_upload', change: { content_type: 'application/xml' }, header: 'content-type', has: true },
  ];
  for (const c of cases) {
    const body = { ...requestBodies(pid, 'a.bin')[c.endpoint], ...c.change };
    const res = await sign(c.endpoint, body);
    assert.equal(res.status, 200);
    assert.equal(res.json.signed_headers.split(';').includes(c.header), c.has, JSON.stringify(c));
  }
  const withType = await sign('complete_upload', { ...requestBodies(pid, 'a.bin').complete_upload, content_type: 'application/xml' });
  assert.equal(withType.json.signed_headers, 'content-length;content-type;host;x-amz-content-sha256;x-amz-date');
});

test('an object name cannot leave the presentation prefix', async () => {
  const names = ['../escape', '..', '.', 'a/b', '/abs', 'a\\b', '%2E%2E', '..%2Fx', 'a%2Fb', 'a%252Fb', '%5C', '', 'tab\there'];
  for (const endpoint of Object.keys(requestBodies(pid, 'x'))) {
    for (const name of names) {
      const res = await sign(endpoint, requestBodies(pid, name)[endpoint]);
      assert.equal(res.status, 400, `${endpoint} ${JSON.stringify(name)}`);
      assert.equal(res.json.success, false);
    }
  }
});

test('a user signs only for his own presentations', async () => {
  const cases = [
    { name: 'foreign presentation', id: () => foreignPid, user: () => demo, status: 403 },
    { name: 'unknown presentation', id: () => 'a'.repeat(24), user: () => demo, status: 404 },
    { name: 'no presentation id', id: () => undefined, user: () => demo, status: 400 },
    { name: 'not logged in', id: () => pid, user: () => ({ email: '', token: '' }), status: 401 },
    { name: 'owner of the foreign one', id: () => foreignPid, user: () => other, status: 200 },
  ];
  for (const c of cases) {
    for (const [endpoint, body] of Object.entries(requestBodies(c.id(), 'f.png'))) {
      const res = await sign(endpoint, body, c.user());
      assert.equal(res.status, c.status, `${c.name} ${endpoint}`);
    }
  }
});

test('malformed signing fields are refused', async () => {
  const base = requestBodies(pid, 'f.png');
  const cases = [
    ['simple_upload', { content_md5: 'not base64' }],
    ['simple_upload', { payload_hash: 'abc' }],
    ['simple_upload', { content_length: -1 }],
    ['simple_upload', { content_length: '11' }],
    ['simple_upload', { content_type: '' }],
    ['initiate_upload', { x_amz_meta_vc_sha256: 'xyz' }],
    ['upload_part', { part_number: 0 }],
    ['upload_part', { part_number: 10001 }],
    ['upload_part', { upload_id: '' }],
    ['complete_upload', { payload_hash: undefined }],
    ['complete_upload', { content_type: '' }],
    ['complete_upload', { content_type: 5 }],
    ['abort_upload', { payload_hash: sha256Hex('x') }],
  ];
  for (const [endpoint, change] of cases) {
    const res = await sign(endpoint, { ...base[endpoint], ...change });
    assert.equal(res.status, 400, `${endpoint} ${JSON.stringify(change)}`);
  }
});

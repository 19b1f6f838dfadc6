'use strict';
// Presentation creation for upload and for streaming, repeated uploads, slides, cancel and finish.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startService, login, authQuery, newUser, createPresentation } = require('./support/harness');

let svc;
let demo;
let other;
before(async () => {
  svc = await startService();
  demo = await login(svc);
  other = await newUser(svc);
});
after(async () => { await svc.stop(); });

const post = (path, user, body) => svc.request('POST', `${path}?${authQuery(user)}`, { body });
const state = async () => (await svc.control('GET', 'state')).json.presentations;

test('an upload presentation gets a new id and keeps the fields sent', async () => {
  const res = await post('/api/v1/presentations', demo, {
    title: 'Quarterly review', recorded_at: '2026-03-01T10:00:00', streaming_enabled: 'true', streaming_video: 'https://video.test/v',
  });
  assert.equal(res.status, 200);
  assert.equal(res.json.success, true);
  assert.match(res.json.presentation_id, /^[0-9a-f]{24}$/);
  assert.equal(res.json.presigned_upload_url, undefined);
  const row = (await state()).find((p) => p.id === res.json.presentation_id);
  assert.deepEqual([row.title, row.recorded_at, row.streaming_video, row.streaming, row.state],
    ['Quarterly review', '2026-03-01T10:00:00', 'https://video.test/v', 0, 'uploading']);
});

test('a repeated upload keeps its id; foreign and unknown ids are refused', async () => {
  const id = await createPresentation(svc, demo);
  const foreign = await createPresentation(svc, other);
  const cases = [
    { name: 'own id', id, status: 200 },
    { name: 'other user\'s id', id: foreign, status: 403 },
    { name: 'unknown id', id: 'f'.repeat(24), status: 404 },
    { name: 'empty id', id: '', status: 400 },
  ];
  for (const c of cases) {
    const res = await post('/api/v1/presentations', demo, {
      presentation_id: c.id, title: 'Again', recorded_at: '2026-03-02T10:00:00', streaming_enabled: 'false',
    });
    assert.equal(res.status, c.status, c.name);
    if (c.status === 200) assert.equal(res.json.presentation_id, id);
    else assert.equal(res.json.success, false);
  }
  const rows = await state();
  assert.equal(rows.find((p) => p.id === foreign).title, 'Test talk');
  assert.equal(rows.find((p) => p.id === id).title, 'Again');
});

test('invalid presentation fields are refused', async () => {
  const cases = [
    { title: 5, recorded_at: '2026-01-01T00:00:00', streaming_enabled: 'false' },
    { recorded_at: '2026-01-01T00:00:00', streaming_enabled: 'false' },
    { title: 't', recorded_at: '2026-01-01T00:00:00', streaming_enabled: false },
    { title: 't', recorded_at: '2026-01-01T00:00:00', streaming_enabled: 'yes' },
    [1, 2],
  ];
  for (const body of cases) {
    const res = await post('/api/v1/presentations', demo, body);
    assert.equal(res.status, 400, JSON.stringify(body));
    assert.equal(res.json.success, false);
    assert.equal(typeof res.json.message, 'string');
  }
});

test('a stream gets a presigned form; resuming returns the open stream, finishing closes it', async () => {
  const start = (resume) => post('/api/v1/presentations', demo, {
    title: 'Stream 2026-03-01 10:00:00', recorded_at: '2026-03-01T10:00:00', streaming_enabled: 'true',
    streaming_video: '', resume_stream: resume,
  });
  const first = await start(false);
  assert.equal(first.status, 200);
  assert.equal(first.json.success, true);
  assert.equal(first.json.presentation_title, 'Stream 2026-03-01 10:00:00');
  assert.equal(first.json.presigned_upload_url, `https://${svc.storeHost}/vellumcast-local`);
  const fields = first.json.presigned_upload_fields;
  assert.equal(fields.key, `upload/${first.json.presentation_id}/\${filename}`);
  for (const name of ['Policy', 'X-Amz-Signature', 'X-Amz-Credential', 'X-Amz-Date', 'X-Amz-Algorithm']) {
    assert.equal(typeof fields[name], 'string', name);
  }
  const resumed = await start(true);
  assert.equal(resumed.json.presentation_id, first.json.presentation_id);
  const fresh = await start(false);
  assert.notEqual(fresh.json.presentation_id, first.json.presentation_id);

  const finish = (user, id) => svc.request('POST', `/api/v1/presentation_streams/${id}/finish?${authQuery(user)}`, { body: '', raw: true });
  assert.equal((await finish(other, fresh.json.presentation_id)).status, 403);
  assert.equal((await finish(demo, fresh.json.presentation_id)).status, 200);
  assert.equal((await finish(demo, fresh.json.presentation_id)).json.success, true);
  const afterFinish = await start(true);
  assert.equal(afterFinish.json.presentation_id, first.json.presentation_id);
  assert.equal((await state()).find((p) => p.id === fresh.json.presentation_id).state, 'streamed');
});

test('stream slide announcements are stored for own streams only', async () => {
  const stream = await post('/api/v1/presentations', demo, {
    title: 'S', recorded_at: '2026-03-01T10:00:00', streaming_enabled: 'true', streaming_video: '', resume_stream: false,
  });
  const id = stream.json.presentation_id;
  const upload = await createPresentation(svc, demo);
  const slide = (user, fields) => post('/api/v1/presentation_stream_slides', user, {
    presentation_id: id, slide_timestamp: 1712, slide_name: '0_1.jpg', selected_screen: 0, ...fields,
  });
  const cases = [
    { name: 'first screen', user: demo, fields: {}, status: 200 },
    { name: 'second screen, same time', user: demo, fields: { slide_name: '1_1.jpg', selected_screen: 1 }, status: 200 },
    { name: 'other user', user: other, fields: {}, status: 403 },
    { name: 'not a stream', user: demo, fields: { presentation_id: upload }, status: 409 },
    { name: 'name with path', user: demo, fields: { slide_name: '../0_1.jpg' }, status: 400 },
    { name: 'negative screen', user: demo, fields: { selected_screen: -1 }, status: 400 },
    { name: 'timestamp as text', user: demo, fields: { slide_timestamp: '1712' }, status: 400 },
  ];
  for (const c of cases) {
    const res = await slide(c.user, c.fields);
    assert.equal(res.status, c.status, c.name);
  }
  const slides = (await state()).find((p) => p.id === id).slides;
  assert.deepEqual(slides.map((s) => [s.slide_timestamp, s.slide_name, s.selected_screen]), [[1712, '0_1.jpg', 0], [1712, '1_1.jpg', 1]]);
});

test('cancel marks an own presentation cancelled and stops its signing, except withdrawals', async () => {
  const id = await createPresentation(svc, demo);
  const cancel = (user) => svc.request('DELETE', `/api/v1/presentations/${id}?${authQuery(user)}`);
  assert.equal((await cancel(other)).status, 403);
  const res = await cancel(demo);
  assert.equal(res.status, 200);
  assert.equal(res.json.success, true);
  assert.equal((await state()).find((p) => p.id === id).state, 'cancelled');
  const refused = [
    ['simple_upload', { content_length: 1, content_md5: 'AAAAAAAAAAAAAAAAAAAAAA==', payload_hash: 'a'.repeat(64) }],
    ['initiate_upload', {}],
  ];
  for (const [endpoint, fields] of refused) {
    const sign = await post(`/api/v1/s3_sign_v4/${endpoint}`, demo, { presentation_id: id, file_name: 'a', ...fields });
    assert.equal(sign.status, 409, endpoint);
  }
  const withdrawal = await post('/api/v1/s3_sign_v4/abort_upload', demo, { presentation_id: id, file_name: 'a', upload_id: 'u' });
  assert.equal(withdrawal.status, 200);
  assert.equal(withdrawal.json.query_string, 'uploadId=u');
});

const creation = {
  upload: (fields) => ({ title: 'Keyed', recorded_at: '2026-03-01T10:00:00', streaming_enabled: 'false', ...fields }),
  stream: (fields) => ({
    title: 'Keyed stream', recorded_at: '2026-03-01T10:00:00', streaming_enabled: 'true', streaming_video: '', resume_stream: false, ...fields,
  }),
};

test('a creation key makes one presentation per user and key, also of requests at once', async (t) => {
  const users = () => ({ demo, other });
  const owners = { demo: await createPresentation(svc, demo), other: await createPresentation(svc, other) };
  for (const [who, id] of Object.entries(owners)) owners[who] = (await state()).find((p) => p.id === id).user_id;
  const eight = (send) => Array.from({ length: 8 }, () => send);
  // `sends`: [user, key] of each request ("k1", "k2": keys in braces, "bare": one without, null:
  // no key); `same`: answers with the same letter have the same presentation, others differ.
  const cases = [
    { name: 'the same key twice', kind: 'upload', sends: [['demo', 'k1'], ['demo', 'k1']], same: 'aa' },
    { name: 'the same key twice', kind: 'stream', sends: [['demo', 'k1'], ['demo', 'k1']], same: 'aa' },
    { name: 'a key without braces', kind: 'upload', sends: [['demo', 'bare'], ['demo', 'bare']], same: 'aa' },
    { name: 'eight identical requests at once', kind: 'upload', together: true, sends: eight(['demo', 'k1']), same: 'aaaaaaaa' },
    { name: 'eight identical requests at once', kind: 'stream', together: true, sends: eight(['demo', 'k1']), same: 'aaaaaaaa' },
    { name: 'the same key of another user', kind: 'upload', sends: [['demo', 'k1'], ['other', 'k1'], ['other', 'k1']], same: 'abb' },
    { name: 'the same key of another user', kind: 'stream', sends: [['demo', 'k1'], ['other', 'k1']], same: 'ab' },
    { name: 'two keys', kind: 'upload', sends: [['demo', 'k1'], ['demo', 'k2'], ['demo', 'k1']], same: 'aba' },
    // Without a key, as before: every request makes a presentation of its own.
    { name: 'no key', kind: 'upload', sends: [['demo', null], ['demo', null]], same: 'ab' },
    { name: 'no key', kind: 'stream', sends: [['demo', null], ['demo', null]], same: 'ab' },
  ];
  for (const c of cases) {
    await t.test(`${c.kind}: ${c.name}`, async () => {
      const uuid = crypto.randomUUID();
      const keys = { k1: `{${uuid}}`, k2: `{${crypto.randomUUID()}}`, bare: uuid.toUpperCase() };
      const before = (await state()).length;
      const send = ([who, label]) => post('/api/v1/presentations', users()[who],
        creation[c.kind](label ? { creation_key: keys[label] } : {}));
      const answers = c.together ? await Promise.all(c.sends.map(send)) : [];
      if (!c.together) for (const s of c.sends) answers.push(await send(s));
      for (const res of answers) assert.equal(res.status, 200, res.text);
      const ids = answers.map((res) => res.json.presentation_id);
      const groups = new Map();
      [...c.same].forEach((letter, i) => {
        if (!groups.has(letter)) groups.set(letter, ids[i]);
        assert.equal(ids[i], groups.get(letter), `answer ${i} (${c.same[i]}): ${ids.join(' ')}`);
      });
      assert.equal(new Set(ids).size, groups.size, ids.join(' '));
      const rows = (await state()).slice(before);
      assert.deepEqual(rows.map((p) => p.id).sort(), [...groups.values()].sort(), 'one presentation per group');
      c.sends.forEach(([who, label], i) => {
        const row = rows.find((p) => p.id === ids[i]);
        assert.equal(row.creation_key, label ? keys[label] : null);
        assert.equal(row.user_id, owners[who], `answer ${i} belongs to ${who}`);
        if (c.kind === 'stream') {
          // Every answer carries a form for the presentation, also the repeated one.
          assert.equal(answers[i].json.presigned_upload_fields.key, `upload/${ids[i]}/\${filename}`);
        }
      });
    });
  }
});

test('a creation key of the wrong form or kind is refused and makes nothing', async (t) => {
  const uploadKey = `{${crypto.randomUUID()}}`;
  const streamKey = crypto.randomUUID();
  assert.equal((await post('/api/v1/presentations', demo, creation.upload({ creation_key: uploadKey }))).status, 200);
  assert.equal((await post('/api/v1/presentations', demo, creation.stream({ creation_key: streamKey }))).status, 200);
  const cases = [
    ...['', 'k'.repeat(129), 'two words', '{1b4e28ba_2fa1}', 'caf\u00e9', 'a/b', 5, null, ['x'], { key: 'x' }].flatMap((key) => [
      { kind: 'upload', key, status: 400, message: /creation_key must be 1 to 128 characters/ },
      { kind: 'stream', key, status: 400, message: /creation_key must be 1 to 128 characters/ },
    ]),
    { kind: 'stream', key: uploadKey, status: 409, message: /creation_key was used for an upload/ },
    { kind: 'stream', key: uploadKey, resume: true, status: 409, message: /creation_key was used for an upload/ },
    { kind: 'upload', key: streamKey, status: 409, message: /creation_key was used for a stream/ },
  ];
  for (const c of cases) {
    await t.test(`${c.kind}${c.resume ? ' (resumed)' : ''}: ${JSON.stringify(c.key)}`, async () => {
      const before = (await state()).length;
      const res = await post('/api/v1/presentations', demo, creation[c.kind]({ creation_key: c.key, ...(c.resume ? { resume_stream: true } : {}) }));
      assert.equal(res.status, c.status, res.text);
      assert.equal(res.json.success, false);
      assert.match(res.json.message, c.message);
      assert.equal((await state()).length, before, 'nothing was made');
    });
  }
  await t.test('a repeated upload keeps its id; its key is checked and otherwise ignored', async () => {
    const id = await createPresentation(svc, demo);
    const before = (await state()).length;
    const again = (key) => post('/api/v1/presentations', demo, creation.upload({ presentation_id: id, creation_key: key }));
    assert.equal((await again('two words')).status, 400);
    for (const key of [uploadKey, crypto.randomUUID()]) {
      const res = await again(key);
      assert.equal(res.status, 200, res.text);
      assert.equal(res.json.presentation_id, id);
    }
    assert.equal((await state()).length, before);
  });
  await t.test('the longest key and every allowed character', async () => {
    for (const key of ['k'.repeat(128), '{AZaz09-}']) {
      const res = await post('/api/v1/presentations', demo, creation.upload({ creation_key: key }));
      assert.equal(res.status, 200, res.text);
    }
  });
});

'use strict';
// The watch page's data: what an upload published once it is complete (the kept part of the audio
// as a WAV of its own, with byte ranges, and the chosen screen's slides from their time stamps),
// what a stream has announced, and nothing beyond the files a viewer plays. The page itself runs
// in a real browser in tests/e2e/watch-page.test.js.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startService, login, createPresentation, authQuery, storeRequest, DEMO } = require('./support/harness');
const { uploadSimple, postForm } = require('./support/app-client');
const { parseWav, parseTimestamps, byteRange } = require('../src/watch');

let svc;
let demo;
before(async () => { svc = await startService(); demo = await login(svc); });
after(async () => { await svc.stop(); });

const RATE = 44100;

// A mono 16-bit WAV whose sample n holds n & 0x7fff, so that any cut shows where it came from.
function wav(seconds) {
  const samples = Math.round(seconds * RATE);
  const data = Buffer.alloc(samples * 2);
  for (let n = 0; n < samples; n++) data.writeInt16LE(n & 0x7fff, n * 2);
  const h = Buffer.alloc(44);
  h.write('RIFF', 0, 'latin1'); h.writeUInt32LE(36 + data.length, 4); h.write('WAVEfmt ', 8, 'latin1');
  h.writeUInt32LE(16, 16); h.writeUInt16LE(1, 20); h.writeUInt16LE(1, 22); h.writeUInt32LE(RATE, 24);
  h.writeUInt32LE(RATE * 2, 28); h.writeUInt16LE(2, 32); h.writeUInt16LE(16, 34); h.write('data', 36, 'latin1');
  h.writeUInt32LE(data.length, 40);
  return Buffer.concat([h, data]);
}

function record({ title, begin, end, screen }) {
  return Buffer.from(`<?xml version='1.0' encoding='UTF-8'?>
<presentation>
    <name>${title}</name>
    <state>uploaded</state>
    <start>2026-03-01T10:00:00</start>
    <end>2026-03-01T10:00:04</end>
    <audioBegin>${begin}</audioBegin>
    <audioEnd>${end}</audioEnd>
    <screen>${screen}</screen>
</presentation>
`);
}

async function upload(id, name, data, type = 'application/octet-stream') {
  const res = await uploadSimple(svc, demo, id, name, data, type);
  assert.equal(res.status, 200, `${name}: ${res.text}`);
}

const PNG = (n) => Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), Buffer.from(`slide ${n}`)]);

test('an upload is played once complete: the kept audio and the chosen screen from the time stamps', async () => {
  const id = await createPresentation(svc, demo, { title: 'On the service' });
  await upload(id, 'audio.wav', wav(4), 'audio/x-wav');
  await upload(id, 'presentation.xml', record({ title: 'Ducks &amp; drakes', begin: 500, end: 2500, screen: 1 }), 'text/xml');
  await upload(id, 'timestamps_ms.txt', Buffer.from('0001-0\n0002-300\n0003-1200\n0004-2000\n0003-1250\n0005-3000\n'));
  for (let n = 1; n <= 5; n++) {
    for (const screen of [0, 1]) await upload(id, `${screen}-000${n}.png`, PNG(`${screen}/${n}`), 'image/png');
  }

  const before = await svc.request('GET', `/${id}/watch.json`);
  assert.equal(before.status, 200);
  assert.equal(before.json.ready, false, 'no completion marker yet');
  assert.equal(before.json.audio, null);
  assert.equal((await svc.request('GET', `/${id}/audio.wav`)).status, 404);

  await upload(id, 'complete', Buffer.from('OK'));
  const { json } = await svc.request('GET', `/${id}/watch.json`);
  assert.equal(json.ready, true);
  assert.equal(json.title, 'Ducks & drakes');
  assert.equal(json.screen, 1);
  assert.equal(json.begin_ms, 500);
  assert.equal(json.end_ms, 2500);
  assert.equal(json.duration, 2);
  // Slide 2 was on screen when the kept part began; slide 5 comes after its end.
  assert.deepEqual(json.slides.map((s) => [s.number, s.at, s.src]), [
    [2, 0, `/${id}/slides/1-0002.png`],
    [3, 0.75, `/${id}/slides/1-0003.png`],
    [4, 1.5, `/${id}/slides/1-0004.png`],
  ]);
  const picture = await svc.request('GET', json.slides[1].src);
  assert.equal(picture.status, 200);
  assert.equal(picture.headers['content-type'], 'image/png');
  assert.deepEqual(picture.buffer, PNG('1/3'));

  const whole = await svc.request('GET', json.audio);
  assert.equal(whole.status, 200);
  assert.equal(whole.headers['accept-ranges'], 'bytes');
  const header = parseWav(whole.buffer, whole.buffer.length);
  assert.deepEqual([header.sampleRate, header.channels, header.bitsPerSample, header.dataOffset], [RATE, 1, 16, 44]);
  assert.equal(header.dataBytes, 2 * RATE * 2);
  assert.equal(whole.buffer.length, 44 + 2 * RATE * 2);
  // The first kept sample is the one at 500 ms.
  assert.equal(whole.buffer.readInt16LE(44), (RATE / 2) & 0x7fff);

  const size = whole.buffer.length;
  const ranges = [
    { range: 'bytes=0-43', status: 206, start: 0, length: 44 },
    { range: 'bytes=44-45', status: 206, start: 44, length: 2 },
    { range: 'bytes=40-47', status: 206, start: 40, length: 8 },
    { range: 'bytes=1000-', status: 206, start: 1000, length: size - 1000 },
    { range: 'bytes=-4', status: 206, start: size - 4, length: 4 },
    { range: 'bytes=999999-', status: 416 },
    { range: 'pages=1-2', status: 416 },
  ];
  for (const c of ranges) {
    const res = await svc.request('GET', json.audio, { headers: { Range: c.range } });
    assert.equal(res.status, c.status, c.range);
    if (c.status !== 206) continue;
    assert.equal(res.headers['content-range'], `bytes ${c.start}-${c.start + c.length - 1}/${size}`, c.range);
    assert.deepEqual(res.buffer, whole.buffer.subarray(c.start, c.start + c.length), c.range);
  }
  // Sample 1000 bytes into the file is the one 478 bytes after the kept part began.
  assert.equal(whole.buffer.readInt16LE(1000), ((RATE / 2) + (1000 - 44) / 2) & 0x7fff);
});

test('a stream shows the announced slides of its screen as they come', async () => {
  const start = await svc.request('POST', `/api/v1/presentations?${authQuery(demo)}`, {
    body: { title: 'Live one', recorded_at: '2026-03-01T10:00:00', streaming_enabled: 'true', streaming_video: '', resume_stream: false },
  });
  const id = start.json.presentation_id;
  const empty = await svc.request('GET', `/${id}/watch.json`);
  assert.deepEqual([empty.json.live, empty.json.ready, empty.json.slides.length], [true, true, 0]);
  for (const [n, ms] of [[1, 1000], [2, 4500]]) {
    for (const screen of [0, 1]) {
      const name = `${screen}-000${n}.jpg`;
      const sent = await postForm(start.json.presigned_upload_url, start.json.presigned_upload_fields, name, Buffer.from(`jpeg ${screen}/${n}`), 'image/jpeg', { ca: svc.ca });
      assert.ok(sent.status < 300, sent.text);
      const announced = await svc.request('POST', `/api/v1/presentation_stream_slides?${authQuery(demo)}`, {
        body: { presentation_id: id, slide_timestamp: ms, slide_name: name, selected_screen: 1 },
      });
      assert.equal(announced.status, 200);
    }
  }
  const { json } = await svc.request('GET', `/${id}/watch.json`);
  assert.deepEqual(json.slides.map((s) => [s.number, s.at, s.src]), [
    [1, 1, `/${id}/slides/1-0001.jpg`],
    [2, 4.5, `/${id}/slides/1-0002.jpg`],
  ]);
  const picture = await svc.request('GET', json.slides[1].src);
  assert.equal(picture.text, 'jpeg 1/2');
  assert.equal(picture.headers['content-type'], 'image/jpeg');
});

test('only the played files are served, for known presentations, and the store stays closed', async () => {
  const id = await createPresentation(svc, demo, { title: 'Private bits' });
  await upload(id, 'presentation.xml', record({ title: 'Private bits', begin: 0, end: -1, screen: 0 }), 'text/xml');
  await upload(id, '0-0001.png', PNG(1), 'image/png');
  await upload(id, 'complete', Buffer.from('OK'));
  const cases = [
    { path: `/${id}`, status: 200 },
    { path: `/${id}?ref=app_presentation_list`, status: 200 },
    { path: `/${id}/slides/0-0001.png`, status: 200 },
    { path: `/${id}/slides/presentation.xml`, status: 404 },
    { path: `/${id}/slides/complete`, status: 404 },
    { path: `/${id}/slides/..%2Fpresentation.xml`, status: 404 },
    { path: `/${id}/slides/0-0009.png`, status: 404 },
    { path: `/${id}/presentation.xml`, status: 404 },
    { path: `/${id}/audio.wav`, status: 404 }, // none was uploaded
    { path: '/0123456789abcdef01234567', status: 404, text: /No such presentation/ },
    { path: '/0123456789abcdef01234567/watch.json', status: 404 },
    { path: '/0123456789abcdef01234567/slides/0-0001.png', status: 404 },
    { path: '/watch/watch.js', status: 200 },
    { path: '/watch/watch.css', status: 200 },
    { path: '/watch/service.js', status: 404 },
    { path: '/watch/..%2Fservice.js', status: 404 },
  ];
  for (const c of cases) {
    const res = await svc.request('GET', c.path, { headers: { Accept: 'text/html' } });
    assert.equal(res.status, c.status, c.path);
    if (c.text) assert.match(res.text, c.text, c.path);
    assert.ok(!res.text.includes(DEMO.email), c.path);
  }
  const description = (await svc.request('GET', `/${id}/watch.json`)).json;
  assert.ok(!JSON.stringify(description).includes(DEMO.email));
  assert.deepEqual(Object.keys(description).sort(),
    ['audio', 'begin_ms', 'duration', 'end_ms', 'id', 'live', 'ready', 'recorded_at', 'screen', 'slides', 'success', 'title']);
  // Reading the store without a signature is still refused.
  const anonymous = await storeRequest(svc.storeHost, 'GET', `/vellumcast-local/upload/${id}/0-0001.png`);
  assert.equal(anonymous.status, 403);
  const cancelled = await svc.request('DELETE', `/api/v1/presentations/${id}?${authQuery(demo)}`);
  assert.equal(cancelled.status, 200);
  assert.equal((await svc.request('GET', `/${id}/slides/0-0001.png`)).status, 404);
  assert.equal((await svc.request('GET', `/${id}`)).status, 404);
});

test('time stamps, WAV headers and byte ranges are read as written', () => {
  assert.deepEqual(parseTimestamps('0001-0\n0002-1500\r\n0002-1600\njunk\n0010-99\n'),
    [{ number: 1, ms: 0 }, { number: 2, ms: 1600 }, { number: 10, ms: 99 }]);
  const w = wav(0.01);
  const parsed = parseWav(w, w.length);
  assert.equal(parsed.dataBytes, 882);
  // A header announcing more than was written (a recording cut off) plays what is there.
  assert.equal(parseWav(w, w.length - 3).dataBytes, 878);
  assert.equal(parseWav(Buffer.from('RIFX0000WAVE'), 12), null);
  const cases = [
    [undefined, 100, undefined], ['bytes=0-9', 100, { start: 0, end: 9 }], ['bytes=90-', 100, { start: 90, end: 99 }],
    ['bytes=-10', 100, { start: 90, end: 99 }], ['bytes=50-500', 100, { start: 50, end: 99 }], ['bytes=100-', 100, null],
    ['bytes=9-3', 100, null], ['bytes=-', 100, null], ['bytes=0-1,5-6', 100, null],
  ];
  for (const [header, total, want] of cases) assert.deepEqual(byteRange(header, total), want, String(header));
});

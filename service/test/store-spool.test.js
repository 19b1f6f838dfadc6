'use strict';
// A request body spooled to a temporary file: it arrives whole with its hashes, and a body that
// outgrows its limit or cannot be written is refused for the reason it failed, leaving no file.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { PassThrough } = require('node:stream');
const { spool } = require('../src/store/spool');

const MB = 1024 * 1024;

const dirs = [];
function tmpDir() {
  dirs.push(fs.mkdtempSync(path.join(os.tmpdir(), 'vc-spool-test-')));
  return dirs.at(-1);
}
after(() => { for (const dir of dirs) fs.rmSync(dir, { recursive: true, force: true }); });

// Sends the chunks in one go, as a fast client's packets arrive together.
function sending(chunks) {
  const source = new PassThrough();
  for (const chunk of chunks) source.write(chunk);
  source.end();
  return source;
}

test('a body within its limit arrives whole, with its hashes', async () => {
  const dir = tmpDir();
  const data = crypto.randomBytes(3 * MB + 17);
  const body = await spool(sending([data.subarray(0, MB), data.subarray(MB)]), dir, { limit: data.length });
  assert.equal(body.size, data.length);
  assert.ok(fs.readFileSync(body.file).equals(data));
  assert.equal(body.sha256, crypto.createHash('sha256').update(data).digest('hex'));
  assert.equal(body.md5, crypto.createHash('md5').update(data).digest('base64'));
  body.discard();
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.deepEqual(fs.readdirSync(dir), []);
});

test('a body refused as too large is reported as too large, also while a write is still in flight', async (t) => {
  // A slow disk: the first chunk's write is still under way when the second chunk outgrows the
  // limit, and the first removal of the partial file answers late. The write cut short by the refusal then
  // fails too, and its error must not take the place of the reason the body was refused.
  let writeStarted;
  const inFlight = new Promise((resolve) => { writeStarted = resolve; });
  const realWrite = fs.write;
  t.mock.method(fs, 'write', (...args) => {
    const callback = args.pop();
    writeStarted();
    realWrite(...args, (...result) => setTimeout(() => callback(...result), 20));
  });
  const realRm = fs.rm;
  let removals = 0;
  t.mock.method(fs, 'rm', (file, options, callback) => {
    const late = removals++ === 0;
    realRm(file, options, (...result) => (late ? setTimeout(() => callback(...result), 100) : callback(...result)));
  });
  const dir = tmpDir();
  const source = new PassThrough();
  const refused = spool(source, dir, { limit: 8 * 1024 + 1 })
    .then(() => assert.fail('a body over its limit was accepted'), (e) => e);
  // Chunks smaller than the file stream's buffer, so that the next one is taken while the first
  // is still being written, as a network's chunks are.
  source.write(Buffer.alloc(8 * 1024, 1));
  await inFlight;
  source.write(Buffer.alloc(8 * 1024, 2));
  const err = await refused;
  assert.equal(err.tooLarge, true, `refused for another reason: ${err.message}`);
  assert.deepEqual(fs.readdirSync(dir), [], 'the partial body is removed');
});

test('a body that cannot be written is refused with the write\'s error and no unhandled failure', async () => {
  const dir = tmpDir();
  const missing = path.join(dir, 'gone');
  const err = await spool(sending([Buffer.alloc(64 * 1024, 1)]), missing)
    .then(() => assert.fail('a body was accepted into a folder that does not exist'), (e) => e);
  assert.equal(err.code, 'ENOENT');
  assert.deepEqual(fs.readdirSync(dir), []);
});

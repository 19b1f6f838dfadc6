'use strict';
// Writes a request body to a temporary file while hashing it, so that it can be checked against
// its declared SHA-256 and MD5 before anything reaches the object store.

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

let counter = 0;

function spool(stream, dir, { limit = Infinity } = {}) {
  const file = path.join(dir, `body-${process.pid}-${Date.now()}-${counter++}`);
  const sha256 = crypto.createHash('sha256');
  const md5 = crypto.createHash('md5');
  let size = 0;
  return new Promise((resolve, reject) => {
    const out = fs.createWriteStream(file);
    // The first failure is the one reported: destroying the file stream fails the write still in
    // flight as well, and that second error must not replace the reason the body was refused.
    let failed = false;
    const fail = (err) => {
      if (failed) return;
      failed = true;
      stream.pause();
      out.destroy();
      fs.rm(file, { force: true }, () => reject(err));
    };
    stream.on('data', (chunk) => {
      if (failed) return;
      size += chunk.length;
      if (size > limit) {
        fail(Object.assign(new Error('body too large'), { tooLarge: true }));
        return;
      }
      sha256.update(chunk);
      md5.update(chunk);
      if (!out.write(chunk)) {
        stream.pause();
        out.once('drain', () => stream.resume());
      }
    });
    stream.on('end', () => { if (!failed) out.end(); });
    stream.on('error', fail);
    out.on('error', fail);
    out.on('finish', () => resolve({
      file,
      size,
      sha256: sha256.digest('hex'),
      md5: md5.digest('base64'),
      discard: () => fs.rm(file, { force: true }, () => {}),
    }));
  });
}

module.exports = { spool };

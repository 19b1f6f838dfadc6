'use strict';
// Multipart upload bookkeeping that s3rver lacks: it has no AbortMultipartUpload, and it takes the
// key of a completed upload from the upload itself rather than from the request. Both are done here
// against s3rver's own file layout, through its FilesystemStore.

const fs = require('fs');
const path = require('path');
const FilesystemStore = require('s3rver/lib/stores/filesystem');
const { S3Error } = require('./s3-errors');

class Uploads {
  constructor(directory, bucket) {
    this.bucket = bucket;
    this.fsStore = new FilesystemStore(directory);
  }

  directoryOf(uploadId) {
    // s3rver makes upload ids of hex digits; anything else cannot name one of its uploads.
    if (!/^[0-9a-f]{1,64}$/.test(uploadId)) return null;
    return path.join(this.fsStore.getResourcePath(this.bucket, undefined, 'uploads'), uploadId);
  }

  // Throws NoSuchUpload unless the upload exists for exactly this key.
  check(uploadId, key) {
    const dir = this.directoryOf(uploadId);
    let storedKey = null;
    try {
      storedKey = dir ? fs.readFileSync(path.join(dir, 'key'), 'utf8') : null;
    } catch (err) {
      if (err.code !== 'ENOENT') throw err;
    }
    if (storedKey !== key) {
      throw new S3Error(404, 'NoSuchUpload',
        'The specified upload does not exist. The upload ID may be invalid, or the upload may have been aborted or completed.');
    }
    return dir;
  }

  abort(uploadId, key) {
    fs.rmSync(this.check(uploadId, key), { recursive: true, force: true });
  }
}

module.exports = { Uploads };

'use strict';
// Multipart upload bookkeeping that s3rver lacks: it has no AbortMultipartUpload, and it takes the
// key of a completed upload from the upload itself rather than from the request. Both are done here
// against s3rver's own file layout, through its FilesystemStore.

const fs = require('fs');
const path = require('path');
const FilesystemStore = require('s3rver/lib/stores/filesystem');
const { S3Error } = require('./s3-errors');

// S3's smallest part, except for the last one.
const MIN_PART_BYTES = 5 * 1024 * 1024;
const MAX_PART_NUMBER = 10000;

function malformed() {
  return new S3Error(400, 'MalformedXML', 'The XML you provided was not well-formed or did not validate against our published schema.');
}

// The parts of a CompleteMultipartUpload body, in the order listed: {number, etag (without quotes)}.
function parseCompletion(xml) {
  const text = xml.replace(/^\s*<\?xml[^>]*\?>/, '').trim();
  const root = /^<CompleteMultipartUpload(?:\s[^>]*)?>([\s\S]*)<\/CompleteMultipartUpload>$/.exec(text);
  if (!root) throw malformed();
  const parts = [];
  const rest = root[1].replace(/<Part>([\s\S]*?)<\/Part>/g, (whole, inner) => {
    const number = /<PartNumber>\s*(\d{1,5})\s*<\/PartNumber>/.exec(inner);
    const etag = /<ETag>\s*([^<]*?)\s*<\/ETag>/.exec(inner);
    if (!number || !etag) throw malformed();
    const value = Number(number[1]);
    if (value < 1 || value > MAX_PART_NUMBER) {
      throw new S3Error(400, 'InvalidArgument', `Part number must be an integer between 1 and ${MAX_PART_NUMBER}, inclusive.`);
    }
    const tag = etag[1].replace(/&quot;/g, '"').replace(/^"(.*)"$/, '$1');
    parts.push({ number: value, etag: tag });
    return '';
  });
  if (rest.trim() !== '' || parts.length === 0) throw malformed();
  return parts;
}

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

  // Checks a completion request's part list as S3 does, against the parts that were stored:
  // ascending part numbers, each part stored with the ETag given, every part but the last at
  // least 5 MiB. Only a list that passes reaches s3rver, which trusts it.
  checkCompletion(uploadId, key, xml) {
    const dir = this.check(uploadId, key);
    const parts = parseCompletion(xml);
    let previous = 0;
    for (const part of parts) {
      if (part.number <= previous) {
        throw new S3Error(400, 'InvalidPartOrder',
          'The list of parts was not in ascending order. The parts list must be specified in order by part number.');
      }
      previous = part.number;
    }
    const sizes = parts.map((part) => {
      const file = path.join(dir, String(part.number));
      let size;
      let md5;
      try {
        size = fs.statSync(file).size;
        md5 = fs.readFileSync(`${file}.md5`, 'utf8').trim();
      } catch (err) {
        if (err.code !== 'ENOENT') throw err;
      }
      if (md5 === undefined || md5 !== part.etag) {
        throw new S3Error(400, 'InvalidPart',
          'One or more of the specified parts could not be found. The part may not have been uploaded, or the specified entity tag may not match the part\'s entity tag.');
      }
      return size;
    });
    if (sizes.slice(0, -1).some((size) => size < MIN_PART_BYTES)) {
      throw new S3Error(400, 'EntityTooSmall', 'Your proposed upload is smaller than the minimum allowed object size.');
    }
    return parts;
  }

  abort(uploadId, key) {
    fs.rmSync(this.check(uploadId, key), { recursive: true, force: true });
  }
}

module.exports = { Uploads, parseCompletion, MIN_PART_BYTES };

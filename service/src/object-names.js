'use strict';
// Object keys of presentations and the percent-encoding S3 uses for canonical paths.

const PRESENTATION_ID = /^[0-9a-f]{24}$/;
// The store keeps each object in files named after the key's last segment plus a suffix of up to
// 22 bytes ("._S3rver_metadata.json"); file names have at most 255 bytes.
const MAX_SEGMENT_BYTES = 233;
const MAX_NAME_BYTES = MAX_SEGMENT_BYTES;
// S3's limit for a whole key.
const MAX_KEY_BYTES = 1024;

// Decodes percent escapes until nothing changes, so that "%252F" is seen as "/" too.
function fullyDecoded(text) {
  let current = text;
  for (let i = 0; i < 5; i++) {
    let next;
    try {
      next = decodeURIComponent(current);
    } catch {
      return current;
    }
    if (next === current) return current;
    current = next;
  }
  return current;
}

// Why a file name cannot name an object inside a presentation's prefix, or null when it can.
function fileNameProblem(name) {
  if (typeof name !== 'string' || name.length === 0) return 'file_name is missing';
  if (Buffer.byteLength(name, 'utf8') > MAX_NAME_BYTES) return `file_name is too long (at most ${MAX_NAME_BYTES} bytes in UTF-8)`;
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(name)) return 'file_name contains control characters';
  const decoded = fullyDecoded(name);
  for (const candidate of [name, decoded]) {
    if (candidate.includes('/') || candidate.includes('\\')) return 'file_name must not contain a path';
    if (candidate === '.' || candidate === '..') return 'file_name must not be a relative path';
  }
  return null;
}

// Why the store cannot keep an object under this (decoded) key, or null when it can: every
// segment must fit into a file name, and no segment may step out of the bucket's directory.
function keyProblem(key) {
  if (Buffer.byteLength(key, 'utf8') > MAX_KEY_BYTES) return `the key is longer than ${MAX_KEY_BYTES} bytes`;
  // eslint-disable-next-line no-control-regex
  if (/\u0000/.test(key)) return 'the key contains a NUL character';
  const segments = key.split('/');
  for (const segment of segments) {
    if (Buffer.byteLength(segment, 'utf8') > MAX_SEGMENT_BYTES) {
      return `a key segment is longer than ${MAX_SEGMENT_BYTES} bytes`;
    }
    if (segment === '.' || segment === '..') return 'the key must not contain relative path segments';
  }
  if (segments.slice(0, -1).some((s) => s === '')) return 'the key must not contain empty path segments';
  return null;
}

function isPresentationId(id) {
  return typeof id === 'string' && PRESENTATION_ID.test(id);
}

function presentationPrefix(presentationId) {
  return `upload/${presentationId}/`;
}

function objectKey(presentationId, fileName) {
  return presentationPrefix(presentationId) + fileName;
}

// Every byte other than A-Z a-z 0-9 - . _ ~ and / becomes %XX (upper-case hex), as S3 expects in a
// canonical URI and as the application encodes object paths itself.
function awsEncodePath(text) {
  let out = '';
  for (const byte of Buffer.from(text, 'utf8')) {
    const c = String.fromCharCode(byte);
    if (/[A-Za-z0-9\-._~/]/.test(c)) out += c;
    else out += '%' + byte.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

// Same as awsEncodePath but "/" is encoded too: for query values.
function awsEncodeComponent(text) {
  return awsEncodePath(text).replace(/\//g, '%2F');
}

module.exports = {
  fileNameProblem,
  keyProblem,
  MAX_NAME_BYTES,
  isPresentationId,
  presentationPrefix,
  objectKey,
  awsEncodePath,
  awsEncodeComponent,
  fullyDecoded,
};

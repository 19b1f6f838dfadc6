'use strict';
// Object keys of presentations and the percent-encoding S3 uses for canonical paths.

const PRESENTATION_ID = /^[0-9a-f]{24}$/;
const MAX_NAME_BYTES = 255;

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
  if (Buffer.byteLength(name, 'utf8') > MAX_NAME_BYTES) return 'file_name is too long';
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(name)) return 'file_name contains control characters';
  const decoded = fullyDecoded(name);
  for (const candidate of [name, decoded]) {
    if (candidate.includes('/') || candidate.includes('\\')) return 'file_name must not contain a path';
    if (candidate === '.' || candidate === '..') return 'file_name must not be a relative path';
  }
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
  isPresentationId,
  presentationPrefix,
  objectKey,
  awsEncodePath,
  awsEncodeComponent,
  fullyDecoded,
};

'use strict';
// Checks a signed S3 request the way S3 does: the Authorization header's SigV4 signature is
// recomputed with the kept signing library from the request as it arrived, then the body is
// compared with its declared SHA-256 (x-amz-content-sha256) and MD5 (Content-MD5).

const { parseAuthorization, parseAmzDate, sameText } = require('../sigv4');
const { awsEncodePath, keyProblem } = require('../object-names');
const { S3Error } = require('./s3-errors');

// S3 refuses requests whose time stamp is further than 15 minutes from its clock.
const MAX_SKEW_MS = 15 * 60 * 1000;

// Splits the raw query into the object the signer canonicalises ("uploads" becomes "uploads": "").
function parseQuery(rawQuery) {
  const query = {};
  if (!rawQuery) return query;
  for (const part of rawQuery.split('&')) {
    if (!part) continue;
    const eq = part.indexOf('=');
    const key = decode(eq < 0 ? part : part.slice(0, eq));
    const value = eq < 0 ? '' : decode(part.slice(eq + 1));
    if (query[key] === undefined) query[key] = value;
    else query[key] = [].concat(query[key], value);
  }
  return query;
}

function decode(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    throw new S3Error(400, 'InvalidURI', 'Could not parse the specified URI.');
  }
}

// The canonical URI: the path decoded once and encoded again the S3 way.
function canonicalPath(rawPath) {
  return awsEncodePath(decode(rawPath));
}

async function verifySignature(signer, req, rawPath, query, now = new Date()) {
  const auth = parseAuthorization(req.headers.authorization);
  if (!auth) throw new S3Error(400, 'AuthorizationHeaderMalformed', 'The authorization header is malformed.');
  if (auth.accessKeyId !== signer.accessKeyId) {
    throw new S3Error(403, 'InvalidAccessKeyId', 'The AWS Access Key Id you provided does not exist in our records.');
  }
  const amzDate = req.headers['x-amz-date'];
  const signingDate = parseAmzDate(amzDate);
  if (!signingDate) {
    throw new S3Error(403, 'AccessDenied', 'AWS authentication requires a valid Date or x-amz-date header');
  }
  if (auth.scopeDate !== amzDate.slice(0, 8) || auth.region !== signer.region || auth.service !== signer.service) {
    throw new S3Error(400, 'AuthorizationHeaderMalformed',
      `The authorization header is malformed; the Credential should be scoped to ${signer.scopeFor(amzDate)}.`);
  }
  if (Math.abs(now.getTime() - signingDate.getTime()) > MAX_SKEW_MS) {
    throw new S3Error(403, 'RequestTimeTooSkewed', 'The difference between the request time and the current time is too large.');
  }
  if (!auth.signedHeaders.includes('host')) {
    throw new S3Error(400, 'AuthorizationHeaderMalformed', 'The host header must be signed.');
  }
  // A header-signed request names its payload hash; without it the body is not covered.
  if (req.headers['x-amz-content-sha256'] === undefined) {
    throw new S3Error(400, 'InvalidRequest', 'Missing required header for this request: x-amz-content-sha256');
  }
  // Every x-amz-* header changes what is stored or done, so each one must be signed.
  const unsigned = Object.keys(req.headers).filter((name) => name.startsWith('x-amz-') && !auth.signedHeaders.includes(name));
  if (unsigned.length > 0) {
    throw new S3Error(403, 'AccessDenied', `There were headers present in the request which were not signed: ${unsigned.join(', ')}`);
  }
  const headers = {};
  for (const name of auth.signedHeaders) {
    if (name === 'x-amz-date') continue;
    const value = req.headers[name];
    if (value === undefined) {
      throw new S3Error(403, 'SignatureDoesNotMatch', `The signed header ${name} is missing from the request.`);
    }
    headers[name] = Array.isArray(value) ? value.join(',') : value;
  }
  const expected = await signer.sign({
    method: req.method,
    path: canonicalPath(rawPath),
    query,
    headers,
    date: signingDate,
  });
  if (expected.signed_headers !== auth.signedHeaders.join(';') || !sameText(expected.signature, auth.signature)) {
    throw new S3Error(403, 'SignatureDoesNotMatch',
      'The request signature we calculated does not match the signature you provided. Check your key and signing method.');
  }
}

// Refuses a key the store cannot keep: too long for its file names, or stepping out of the bucket.
function checkKey(key) {
  const problem = keyProblem(key);
  if (problem) {
    throw new S3Error(400, /longer than/.test(problem) ? 'KeyTooLongError' : 'InvalidArgument', `The key cannot be stored: ${problem}.`);
  }
}

// Checks the form of the declared payload hashes, before any of the body is read.
function checkPayloadHeaders(req) {
  const declared = req.headers['x-amz-content-sha256'];
  if (declared === undefined) {
    throw new S3Error(400, 'InvalidRequest', 'Missing required header for this request: x-amz-content-sha256');
  }
  if (declared.startsWith('STREAMING-')) {
    throw new S3Error(501, 'NotImplemented', 'Chunked (streaming) payload signing is not supported by this store.');
  }
  if (declared !== 'UNSIGNED-PAYLOAD' && !/^[0-9a-f]{64}$/.test(declared)) {
    throw new S3Error(400, 'InvalidArgument', 'x-amz-content-sha256 must be UNSIGNED-PAYLOAD or a SHA-256 value.');
  }
  const md5 = req.headers['content-md5'];
  if (md5 !== undefined && !/^[A-Za-z0-9+/]{22}==$/.test(md5)) {
    throw new S3Error(400, 'InvalidDigest', 'The Content-MD5 you specified was invalid.');
  }
}

// Compares the spooled body with the hashes the request declared.
function verifyPayload(req, body) {
  checkPayloadHeaders(req);
  const declared = req.headers['x-amz-content-sha256'];
  if (declared !== 'UNSIGNED-PAYLOAD' && declared !== body.sha256) {
    throw new S3Error(400, 'XAmzContentSHA256Mismatch', "The provided 'x-amz-content-sha256' header does not match what was computed.");
  }
  const md5 = req.headers['content-md5'];
  if (md5 !== undefined && md5 !== body.md5) {
    throw new S3Error(400, 'BadDigest', 'The Content-MD5 you specified did not match what we received.');
  }
}

module.exports = { verifySignature, verifyPayload, checkPayloadHeaders, checkKey, parseQuery, canonicalPath, decode };

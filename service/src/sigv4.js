'use strict';
// AWS Signature Version 4 for the store, through @smithy/signature-v4. The service signs the
// requests the application is about to send; the store's verifying layer recomputes the same
// signature from what arrived and compares.

const crypto = require('crypto');
const { SignatureV4 } = require('@smithy/signature-v4');
const { Sha256 } = require('@aws-crypto/sha256-js');

const ALGORITHM = 'AWS4-HMAC-SHA256';
const EMPTY_SHA256 = crypto.createHash('sha256').update('').digest('hex');

class Signer {
  constructor({ accessKeyId, secretAccessKey, region }) {
    this.accessKeyId = accessKeyId;
    this.region = region;
    this.service = 's3';
    // S3 takes the path as sent (already encoded, not normalised), and the payload hash comes from
    // the x-amz-content-sha256 header when the request has one; no header is added behind our back.
    this.v4 = new SignatureV4({
      credentials: { accessKeyId, secretAccessKey },
      region,
      service: this.service,
      sha256: Sha256,
      uriEscapePath: false,
      applyChecksum: false,
    });
  }

  // Signs method + encoded path + query object + exactly the given headers.
  // Returns the parts the application puts into its Authorization header.
  async sign({ method, path, query = {}, headers, date = new Date() }) {
    const signed = await this.v4.signRequest(
      { method, protocol: 'http:', hostname: '', path, query, headers: { ...headers } },
      { signingDate: date },
    );
    const auth = parseAuthorization(signed.headers.authorization);
    return {
      date: signed.headers['x-amz-date'],
      credential: auth.credential,
      signed_headers: auth.signedHeaders.join(';'),
      signature: auth.signature,
      authorization: signed.headers.authorization,
    };
  }

  // Signs a presigned POST policy (base64 text) for the given x-amz-date.
  async signPolicy(policyBase64, amzDate) {
    return this.v4.sign(policyBase64, { signingDate: parseAmzDate(amzDate) });
  }

  scopeFor(amzDate) {
    return `${amzDate.slice(0, 8)}/${this.region}/${this.service}/aws4_request`;
  }
}

// "AWS4-HMAC-SHA256 Credential=AK/20260101/us-east-1/s3/aws4_request, SignedHeaders=a;b, Signature=hex"
function parseAuthorization(header) {
  if (typeof header !== 'string' || !header.startsWith(ALGORITHM + ' ')) return null;
  const fields = {};
  for (const part of header.slice(ALGORITHM.length + 1).split(',')) {
    const eq = part.indexOf('=');
    if (eq < 0) return null;
    fields[part.slice(0, eq).trim()] = part.slice(eq + 1).trim();
  }
  if (!fields.Credential || !fields.SignedHeaders || !fields.Signature) return null;
  const scope = fields.Credential.split('/');
  if (scope.length !== 5 || scope[4] !== 'aws4_request') return null;
  return {
    credential: fields.Credential,
    accessKeyId: scope[0],
    scopeDate: scope[1],
    region: scope[2],
    service: scope[3],
    signedHeaders: fields.SignedHeaders.split(';'),
    signature: fields.Signature,
  };
}

// "20261212T143000Z" -> Date, or null.
function parseAmzDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(String(text || ''));
  if (!m) return null;
  const d = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]));
  return Number.isNaN(d.getTime()) ? null : d;
}

function sameText(a, b) {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}

module.exports = { Signer, parseAuthorization, parseAmzDate, sameText, EMPTY_SHA256, ALGORITHM };

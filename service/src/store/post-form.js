'use strict';
// Browser-style POST uploads (presigned POST forms): the policy's signature is recomputed with the
// kept signing library, every condition of the policy is checked against the form, and only then
// is the file stored, under the form's key with ${filename} replaced by the file part's name.

const Busboy = require('busboy');
const { parseAmzDate, sameText } = require('../sigv4');
const { fileNameProblem } = require('../object-names');
const { S3Error } = require('./s3-errors');
const { spool } = require('./spool');

const EXEMPT_FIELDS = new Set(['policy', 'x-amz-signature', 'file']);

function parseForm(req, tmpDir) {
  return new Promise((resolve, reject) => {
    let busboy;
    try {
      // preservePath: the file name is checked as sent, not cut down to its last component.
      busboy = Busboy({ headers: req.headers, preservePath: true, limits: { fields: 100, fieldSize: 64 * 1024, files: 1 } });
    } catch {
      reject(new S3Error(400, 'MalformedPOSTRequest', 'The body of your POST request is not well-formed multipart/form-data.'));
      return;
    }
    const fields = new Map();
    // Every part's name in the order it arrived, the file's included (for the request log).
    const order = [];
    let filePromise = null;
    busboy.on('field', (name, value) => {
      order.push(name);
      // S3 ignores fields that come after the file.
      if (!filePromise) fields.set(name.toLowerCase(), { name, value });
    });
    busboy.on('file', (name, stream, info) => {
      order.push(name);
      if (filePromise || name.toLowerCase() !== 'file') { stream.resume(); return; }
      filePromise = spool(stream, tmpDir).then((body) => ({ ...body, filename: info.filename, mimeType: info.mimeType }));
    });
    busboy.on('error', () => reject(new S3Error(400, 'MalformedPOSTRequest',
      'The body of your POST request is not well-formed multipart/form-data.')));
    busboy.on('close', () => {
      if (!filePromise) {
        reject(new S3Error(400, 'InvalidArgument', 'POST requires exactly one file upload per request.'));
        return;
      }
      filePromise.then((file) => resolve({ fields, file, order }), reject);
    });
    req.pipe(busboy);
  });
}

function denied(reason) {
  return new S3Error(403, 'AccessDenied', `Invalid according to Policy: ${reason}`);
}

function field(fields, name) {
  const f = fields.get(name.toLowerCase());
  return f ? f.value : undefined;
}

// Checks one policy condition; returns the field name it covers (lower case) or null.
function checkCondition(condition, fields, bucket, size) {
  const valueOf = (name) => (name === 'bucket' ? bucket : field(fields, name));
  if (Array.isArray(condition)) {
    const [op, target, arg] = condition;
    const operator = String(op).toLowerCase();
    if (operator === 'content-length-range') {
      if (!(size >= Number(target) && size <= Number(arg))) throw denied('Policy Condition failed: content-length-range');
      return null;
    }
    if (typeof target !== 'string' || !target.startsWith('$')) throw denied('Policy Condition malformed');
    const name = target.slice(1).toLowerCase();
    const actual = valueOf(name) ?? '';
    if (operator === 'eq' && actual !== String(arg)) throw denied(`Policy Condition failed: ["eq", "${target}", "${arg}"]`);
    if (operator === 'starts-with' && !actual.startsWith(String(arg))) {
      throw denied(`Policy Condition failed: ["starts-with", "${target}", "${arg}"]`);
    }
    if (operator !== 'eq' && operator !== 'starts-with') throw denied(`Unknown condition ${op}`);
    return name;
  }
  if (condition && typeof condition === 'object') {
    const entries = Object.entries(condition);
    if (entries.length !== 1) throw denied('Policy Condition malformed');
    const [name, expected] = entries[0];
    if ((valueOf(name.toLowerCase()) ?? '') !== String(expected)) {
      throw denied(`Policy Condition failed: ["eq", "$${name}", "${expected}"]`);
    }
    return name.toLowerCase();
  }
  throw denied('Policy Condition malformed');
}

async function verifyForm(signer, bucket, { fields, file }, now = new Date()) {
  for (const name of ['key', 'policy', 'x-amz-algorithm', 'x-amz-credential', 'x-amz-date', 'x-amz-signature']) {
    if (field(fields, name) === undefined) throw new S3Error(400, 'InvalidArgument', `Bucket POST must contain a field named '${name}'.`);
  }
  const credential = field(fields, 'x-amz-credential').split('/');
  const amzDate = field(fields, 'x-amz-date');
  if (field(fields, 'x-amz-algorithm') !== 'AWS4-HMAC-SHA256' || !parseAmzDate(amzDate) || credential.length !== 5) {
    throw new S3Error(400, 'InvalidArgument', 'The POST form carries no valid AWS4-HMAC-SHA256 credential.');
  }
  if (credential[0] !== signer.accessKeyId) {
    throw new S3Error(403, 'InvalidAccessKeyId', 'The AWS Access Key Id you provided does not exist in our records.');
  }
  if (credential.slice(1).join('/') !== signer.scopeFor(amzDate)) {
    throw new S3Error(400, 'InvalidArgument', 'The credential scope of the POST form is not valid.');
  }
  const formBucket = field(fields, 'bucket');
  if (formBucket !== undefined && formBucket !== bucket) throw denied('the form names another bucket.');
  const policyText = field(fields, 'policy');
  const expected = await signer.signPolicy(policyText, amzDate);
  if (!sameText(expected, field(fields, 'x-amz-signature'))) {
    throw new S3Error(403, 'SignatureDoesNotMatch',
      'The request signature we calculated does not match the signature you provided. Check your key and signing method.');
  }
  let policy;
  try {
    policy = JSON.parse(Buffer.from(policyText, 'base64').toString('utf8'));
  } catch {
    throw new S3Error(400, 'InvalidPolicyDocument', 'Invalid Policy: Invalid JSON.');
  }
  if (!policy || !Array.isArray(policy.conditions) || !(Date.parse(policy.expiration) > now.getTime())) {
    throw denied('Policy expired or malformed.');
  }
  const covered = new Set();
  for (const condition of policy.conditions) {
    const name = checkCondition(condition, fields, bucket, file.size);
    if (name) covered.add(name);
  }
  for (const name of fields.keys()) {
    if (!EXEMPT_FIELDS.has(name) && !name.startsWith('x-ignore-') && !covered.has(name)) {
      throw denied(`Extra input fields: ${fields.get(name).name}`);
    }
  }
  let key = field(fields, 'key');
  if (key.includes('${filename}')) {
    const problem = fileNameProblem(file.filename);
    if (problem) throw new S3Error(400, 'InvalidArgument', `The file name is not accepted: ${problem}.`);
    key = key.split('${filename}').join(file.filename);
  }
  if (key.split('/').some((segment) => segment === '..' || segment === '.')) {
    throw new S3Error(400, 'InvalidArgument', 'The key must not contain relative path segments.');
  }
  return key;
}

module.exports = { parseForm, verifyForm };

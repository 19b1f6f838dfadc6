'use strict';
// Browser-style POST uploads (presigned POST forms): the policy's signature is recomputed with the
// kept signing library and every condition of the policy is checked against the fields that came
// before the file, all before the file is read; the file is then read up to the policy's size
// limit and stored under the form's key with ${filename} replaced by the file part's name.

const Busboy = require('busboy');
const { parseAmzDate, sameText } = require('../sigv4');
const { fileNameProblem } = require('../object-names');
const { checkKey } = require('./verify');
const { S3Error } = require('./s3-errors');
const { spool } = require('./spool');

const EXEMPT_FIELDS = new Set(['policy', 'x-amz-signature', 'file']);

function malformedForm() {
  return new S3Error(400, 'MalformedPOSTRequest', 'The body of your POST request is not well-formed multipart/form-data.');
}

// Reads a POST form. `verify(fields, fileName)` runs when the file part begins and returns
// {key, minBytes, maxBytes}; it throws to refuse the form before the file is read.
// A form parser takes the boundary as a bare token; a quoted one is refused, so that a client
// sending it finds out here and not against the real store.
function bareBoundary(contentType) {
  const m = /;\s*boundary=([^;]*)/i.exec(String(contentType || ''));
  return Boolean(m) && /^[A-Za-z0-9'+_.-]{1,70}$/.test(m[1].trim());
}

function parseForm(req, tmpDir, { verify }) {
  return new Promise((resolve, reject) => {
    if (!bareBoundary(req.headers['content-type'])) {
      reject(malformedForm());
      return;
    }
    let busboy;
    try {
      // preservePath: the file name is checked as sent, not cut down to its last component.
      busboy = Busboy({
        headers: req.headers,
        preservePath: true,
        limits: { fields: 100, fieldSize: 64 * 1024, files: 1, parts: 102 },
      });
    } catch {
      reject(malformedForm());
      return;
    }
    const fields = new Map();
    // Every part's name in the order it arrived, the file's included (for the request log).
    const order = [];
    let filePromise = null;
    let checked = null;
    let failed = false;
    const fail = (err) => {
      if (failed) return;
      failed = true;
      req.unpipe(busboy);
      busboy.removeAllListeners('close');
      reject(err);
    };
    busboy.on('field', (name, value, info) => {
      order.push(name);
      if (info.valueTruncated) { fail(new S3Error(400, 'InvalidArgument', `The form field ${name} is too long.`)); return; }
      // S3 ignores fields that come after the file.
      if (!filePromise) fields.set(name.toLowerCase(), { name, value });
    });
    busboy.on('file', (name, stream, info) => {
      order.push(name);
      if (failed || filePromise) { stream.resume(); return; }
      if (name.toLowerCase() !== 'file') {
        fail(new S3Error(400, 'InvalidArgument', 'POST requires exactly one file upload per request, named file, after the other fields.'));
        stream.resume();
        return;
      }
      try {
        checked = verify(fields, info.filename);
      } catch (err) {
        fail(err);
        stream.resume();
        return;
      }
      filePromise = Promise.resolve(checked).then((result) => {
        checked = result;
        return spool(stream, tmpDir, { limit: result.maxBytes });
      }).then((body) => ({ ...body, filename: info.filename, mimeType: info.mimeType }), (err) => {
        stream.resume();
        throw err.tooLarge ? new S3Error(403, 'AccessDenied', 'Invalid according to Policy: Policy Condition failed: content-length-range') : err;
      });
      filePromise.catch(fail);
    });
    busboy.on('partsLimit', () => fail(malformedForm()));
    busboy.on('fieldsLimit', () => fail(malformedForm()));
    busboy.on('error', () => fail(malformedForm()));
    busboy.on('close', () => {
      if (!filePromise) {
        fail(new S3Error(400, 'InvalidArgument', 'POST requires exactly one file upload per request.'));
        return;
      }
      filePromise.then((file) => {
        if (failed) { file.discard(); return; }
        if (file.size < checked.minBytes) {
          file.discard();
          fail(denied('Policy Condition failed: content-length-range'));
          return;
        }
        resolve({ fields, file, order, checked });
      }, fail);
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
function checkCondition(condition, fields, bucket, range) {
  const valueOf = (name) => (name === 'bucket' ? bucket : field(fields, name));
  if (Array.isArray(condition)) {
    const [op, target, arg] = condition;
    const operator = String(op).toLowerCase();
    if (operator === 'content-length-range') {
      const min = Number(target);
      const max = Number(arg);
      if (!Number.isSafeInteger(min) || !Number.isSafeInteger(max) || min < 0 || max < min) {
        throw denied('Policy Condition malformed');
      }
      range.minBytes = Math.max(range.minBytes, min);
      range.maxBytes = Math.min(range.maxBytes, max);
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

// The largest file a form may carry when its policy names no size range (S3's limit).
const MAX_FORM_FILE_BYTES = 5 * 1024 ** 3;

// Checks the form's fields (those before the file) and returns {key, minBytes, maxBytes}.
async function verifyForm(signer, bucket, fields, fileName, now = new Date()) {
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
  const range = { minBytes: 0, maxBytes: MAX_FORM_FILE_BYTES };
  for (const condition of policy.conditions) {
    const name = checkCondition(condition, fields, bucket, range);
    if (name) covered.add(name);
  }
  for (const name of fields.keys()) {
    if (!EXEMPT_FIELDS.has(name) && !name.startsWith('x-ignore-') && !covered.has(name)) {
      throw denied(`Extra input fields: ${fields.get(name).name}`);
    }
  }
  let key = field(fields, 'key');
  if (key.includes('${filename}')) {
    const problem = fileNameProblem(fileName);
    if (problem) throw new S3Error(400, 'InvalidArgument', `The file name is not accepted: ${problem}.`);
    key = key.split('${filename}').join(fileName);
  }
  checkKey(key);
  return { key, ...range };
}

module.exports = { parseForm, verifyForm };

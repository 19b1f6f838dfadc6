'use strict';
// The five signing endpoints. Each signs exactly the S3 request the application builds from the
// reply: the headers listed per request below are the ones it sends (besides Authorization and
// headers of its HTTP stack that are left unsigned).

const { HttpError } = require('./http-util');
const { requireUser, ownedPresentation } = require('./auth');
const f = require('./fields');
const { fileNameProblem, objectKey, awsEncodeComponent } = require('./object-names');
const { EMPTY_SHA256 } = require('./sigv4');

// S3's limits for part numbers and object sizes.
const MAX_PART_NUMBER = 10000;
const MAX_OBJECT_BYTES = 5 * 1024 ** 4;

function queryString(query) {
  return Object.keys(query).sort()
    .map((k) => (query[k] === '' ? awsEncodeComponent(k) : `${awsEncodeComponent(k)}=${awsEncodeComponent(query[k])}`))
    .join('&');
}

// A cancelled upload gets no more signatures for storing anything; withdrawing what it left in the
// store (the abort of a multipart upload) is still signed, since the application cancels first and
// withdraws afterwards.
async function target(ctx, body, { cancelledToo = false } = {}) {
  const user = await requireUser(ctx.store, ctx.query);
  const presentation = await ownedPresentation(ctx.store, user, f.string(body, 'presentation_id'));
  if (presentation.state === 'cancelled' && !cancelledToo) throw new HttpError(409, 'This upload was cancelled.');
  const fileName = body.file_name;
  const problem = fileNameProblem(fileName);
  if (problem) throw new HttpError(400, problem + '.');
  return { user, presentation, key: objectKey(presentation.id, fileName) };
}

async function reply(ctx, { method, key, query = {}, headers }) {
  const path = ctx.objects.signingPath(key);
  const all = { host: ctx.objects.signingHost, ...headers };
  const signed = await ctx.signer.sign({ method, path, query, headers: all });
  return {
    status: 200,
    body: {
      success: true,
      host: ctx.objects.signingHost,
      uri: path,
      query_string: queryString(query),
      date: signed.date,
      credential: signed.credential,
      signed_headers: signed.signed_headers,
      signature: signed.signature,
    },
  };
}

function metaHeader(body, value) {
  return f.boolean(body, 'add_x_amz_meta_vc_sha256', false) && value ? { 'x-amz-meta-vc-sha256': value } : {};
}

async function simpleUpload(ctx) {
  const body = f.object(ctx.json);
  const { key } = await target(ctx, body);
  const payloadHash = f.sha256Hex(body, 'payload_hash');
  return reply(ctx, {
    method: 'PUT',
    key,
    headers: {
      'content-length': String(f.integer(body, 'content_length', { max: MAX_OBJECT_BYTES })),
      'content-md5': f.md5Base64(body, 'content_md5'),
      'content-type': f.string(body, 'content_type'),
      'x-amz-content-sha256': payloadHash,
      // The application stores the payload's own SHA-256 as metadata for its later HEAD check.
      ...metaHeader(body, payloadHash),
    },
  });
}

async function initiateUpload(ctx) {
  const body = f.object(ctx.json);
  const { key } = await target(ctx, body);
  const meta = f.string(body, 'x_amz_meta_vc_sha256', { optional: true, allowEmpty: true });
  if (meta && !/^[0-9a-fA-F]{64}$/.test(meta)) throw new HttpError(400, 'x_amz_meta_vc_sha256 must be a hex SHA-256.');
  return reply(ctx, {
    method: 'POST',
    key,
    query: { uploads: '' },
    headers: {
      'content-type': f.string(body, 'content_type'),
      'x-amz-content-sha256': f.sha256Hex(body, 'payload_hash'),
      ...metaHeader(body, meta),
    },
  });
}

function uploadId(body) {
  const id = f.string(body, 'upload_id');
  if (id.length > 1024) throw new HttpError(400, 'upload_id is too long.');
  return id;
}

async function uploadPart(ctx) {
  const body = f.object(ctx.json);
  const { key } = await target(ctx, body);
  return reply(ctx, {
    method: 'PUT',
    key,
    query: { partNumber: String(f.integer(body, 'part_number', { min: 1, max: MAX_PART_NUMBER })), uploadId: uploadId(body) },
    headers: {
      'content-length': String(f.integer(body, 'content_length', { max: MAX_OBJECT_BYTES })),
      'content-md5': f.md5Base64(body, 'content_md5'),
      'x-amz-content-sha256': f.sha256Hex(body, 'payload_hash'),
    },
  });
}

async function completeUpload(ctx) {
  const body = f.object(ctx.json);
  const { key } = await target(ctx, body);
  // Clients that name the Content-Type of their completion list get it signed, so that the store
  // refuses the list sent as anything else; older clients name none and sign as before.
  const contentType = f.string(body, 'content_type', { optional: true });
  return reply(ctx, {
    method: 'POST',
    key,
    query: { uploadId: uploadId(body) },
    headers: {
      'content-length': String(f.integer(body, 'content_length', { max: 16 * 1024 * 1024 })),
      ...(contentType === undefined ? {} : { 'content-type': contentType }),
      'x-amz-content-sha256': f.sha256Hex(body, 'payload_hash'),
    },
  });
}

async function abortUpload(ctx) {
  const body = f.object(ctx.json);
  const { key } = await target(ctx, body, { cancelledToo: true });
  // The abort request has no body; like every header-signed request it names the payload's hash
  // (of the empty body) in x-amz-content-sha256.
  if (body.payload_hash !== undefined && f.sha256Hex(body, 'payload_hash') !== EMPTY_SHA256) {
    throw new HttpError(400, 'payload_hash must be the SHA-256 of an empty body.');
  }
  return reply(ctx, {
    method: 'DELETE', key, query: { uploadId: uploadId(body) }, headers: { 'x-amz-content-sha256': EMPTY_SHA256 },
  });
}

module.exports = { simpleUpload, initiateUpload, uploadPart, completeUpload, abortUpload, queryString };

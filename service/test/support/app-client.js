'use strict';
// The S3 requests exactly as the application sends them from the service's signing replies.

const { storeRequest, authQuery, sha256Hex, md5Base64, EMPTY_SHA256, authorization, target } = require('./harness');

async function sign(svc, user, endpoint, body) {
  const res = await svc.request('POST', `/api/v1/s3_sign_v4/${endpoint}?${authQuery(user)}`, { body });
  if (res.status !== 200) throw new Error(`${endpoint} signing failed: ${res.status} ${res.text}`);
  return res.json;
}

function signSimple(svc, user, presentationId, fileName, data, contentType = 'application/octet-stream') {
  return sign(svc, user, 'simple_upload', {
    presentation_id: presentationId,
    file_name: fileName,
    content_type: contentType,
    content_length: data.length,
    content_md5: md5Base64(data),
    payload_hash: sha256Hex(data),
    add_x_amz_meta_vc_sha256: true,
  });
}

// The headers of a simple PUT; `overrides` replaces values after signing (to tamper).
function simpleHeaders(signReply, data, contentType, overrides = {}) {
  return {
    'Content-Length': String(data.length),
    'Content-MD5': md5Base64(data),
    'Content-Type': contentType,
    'x-amz-date': signReply.date,
    'x-amz-content-sha256': sha256Hex(data),
    'x-amz-meta-vc-sha256': sha256Hex(data),
    Authorization: authorization(signReply),
    ...overrides,
  };
}

function putSimple(svc, signReply, data, contentType = 'application/octet-stream', overrides = {}, body = data) {
  return storeRequest(signReply.host, 'PUT', target(signReply), simpleHeaders(signReply, data, contentType, overrides), body);
}

async function uploadSimple(svc, user, presentationId, fileName, data, contentType) {
  const s = await signSimple(svc, user, presentationId, fileName, data, contentType);
  return putSimple(svc, s, data, contentType);
}

async function initiate(svc, user, presentationId, fileName, contentType, wholeSha256) {
  const s = await sign(svc, user, 'initiate_upload', {
    presentation_id: presentationId,
    file_name: fileName,
    content_type: contentType,
    payload_hash: EMPTY_SHA256,
    x_amz_meta_vc_sha256: wholeSha256,
    add_x_amz_meta_vc_sha256: true,
  });
  const res = await storeRequest(s.host, 'POST', target(s), {
    'Content-Type': contentType,
    'x-amz-date': s.date,
    'x-amz-content-sha256': EMPTY_SHA256,
    Authorization: authorization(s),
    'x-amz-meta-vc-sha256': wholeSha256,
  }, Buffer.alloc(0));
  const m = /<UploadId>([^<]+)<\/UploadId>/.exec(res.text);
  return { res, uploadId: m ? m[1] : null };
}

async function uploadPart(svc, user, presentationId, fileName, uploadId, partNumber, data, { body = data } = {}) {
  const s = await sign(svc, user, 'upload_part', {
    presentation_id: presentationId,
    file_name: fileName,
    part_number: partNumber,
    upload_id: uploadId,
    content_length: data.length,
    content_md5: md5Base64(data),
    payload_hash: sha256Hex(data),
  });
  return storeRequest(s.host, 'PUT', target(s), {
    'Content-Length': String(data.length),
    'Content-Md5': md5Base64(data),
    'x-amz-date': s.date,
    'x-amz-content-sha256': sha256Hex(data),
    Authorization: authorization(s),
  }, body);
}

function completionBody(etags) {
  return '<CompleteMultipartUpload>'
    + [...etags.entries()].sort((a, b) => a[0] - b[0])
      .map(([n, etag]) => `<Part><PartNumber>${n}</PartNumber><ETag>${etag}</ETag></Part>`).join('')
    + '</CompleteMultipartUpload>';
}

async function complete(svc, user, presentationId, fileName, uploadId, etags) {
  return completeWithBody(svc, user, presentationId, fileName, uploadId, completionBody(etags));
}

// A completion with any body (a list out of order, a part never stored, XML that is not one),
// signed by the service as the application's own. `signedType` is the content_type named to the
// service (none: as older applications sign), `sentType` the Content-Type sent (null: none).
async function completeWithBody(svc, user, presentationId, fileName, uploadId, xml,
  { signedType, sentType = 'application/xml' } = {}) {
  const body = Buffer.from(xml, 'utf8');
  const s = await sign(svc, user, 'complete_upload', {
    presentation_id: presentationId,
    file_name: fileName,
    upload_id: uploadId,
    content_length: body.length,
    payload_hash: sha256Hex(body),
    ...(signedType === undefined ? {} : { content_type: signedType }),
  });
  return storeRequest(s.host, 'POST', target(s), {
    ...(sentType === null ? {} : { 'Content-Type': sentType }),
    'Content-Length': String(body.length),
    'x-amz-date': s.date,
    'x-amz-content-sha256': sha256Hex(body),
    Authorization: authorization(s),
  }, body);
}

async function abort(svc, user, presentationId, fileName, uploadId) {
  const s = await sign(svc, user, 'abort_upload', {
    presentation_id: presentationId, file_name: fileName, upload_id: uploadId, payload_hash: EMPTY_SHA256,
  });
  return storeRequest(s.host, 'DELETE', target(s), {
    'x-amz-date': s.date, 'x-amz-content-sha256': EMPTY_SHA256, Authorization: authorization(s),
  });
}

// A multipart/form-data body as the application builds it: fields in ascending name order, then
// "Content-Type", then the file. quoteBoundary quotes the boundary in the header, as the
// application once did.
function formBody(fields, fileName, data, contentType = 'image/jpeg', { quoteBoundary = false } = {}) {
  const boundary = 'boundary_.oOo._' + Math.random().toString(36).slice(2);
  const parts = [];
  const names = Object.keys(fields).sort();
  for (const name of names) {
    parts.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${fields[name]}\r\n`));
  }
  parts.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="Content-Type"\r\n\r\n${contentType}\r\n`));
  parts.push(Buffer.from(`--${boundary}\r\nContent-Type: ${contentType}\r\nContent-Disposition: form-data; name="file"; filename="${fileName}"\r\n\r\n`));
  parts.push(data, Buffer.from(`\r\n--${boundary}--\r\n`));
  const shown = quoteBoundary ? `"${boundary}"` : boundary;
  return { body: Buffer.concat(parts), contentType: `multipart/form-data; boundary=${shown}` };
}

// Sends the form to its URL as the application does: an https URL by TLS, trusting `ca`.
function postForm(url, fields, fileName, data, contentType, { quoteBoundary = false, ca } = {}) {
  const u = new URL(url);
  if (u.protocol === 'https:' && !ca) throw new Error('postForm: an https form needs the CA to trust');
  const form = formBody(fields, fileName, data, contentType, { quoteBoundary });
  return storeRequest(u.host, 'POST', u.pathname + u.search, {
    'Content-Type': form.contentType,
    'Content-Length': String(form.body.length),
  }, form.body, { ca: u.protocol === 'https:' ? ca : undefined });
}

module.exports = {
  sign, signSimple, simpleHeaders, putSimple, uploadSimple, initiate, uploadPart, complete, completeWithBody, abort, completionBody, formBody, postForm,
};

'use strict';
// S3-style XML error replies of the verifying layer.

const crypto = require('crypto');

class S3Error extends Error {
  constructor(status, code, message) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

function escapeXml(text) {
  return String(text).replace(/[<>&'"]/g, (c) => ({
    '<': '&lt;', '>': '&gt;', '&': '&amp;', "'": '&apos;', '"': '&quot;',
  })[c]);
}

function sendS3Error(res, err, resource = '') {
  const requestId = crypto.randomBytes(8).toString('hex').toUpperCase();
  const body = Buffer.from('<?xml version="1.0" encoding="UTF-8"?>\n<Error>'
    + `<Code>${escapeXml(err.code)}</Code><Message>${escapeXml(err.message)}</Message>`
    + `<Resource>${escapeXml(resource)}</Resource><RequestId>${requestId}</RequestId></Error>`);
  if (res.headersSent) { res.destroy(); return; }
  res.writeHead(err.status, {
    'Content-Type': 'application/xml',
    'Content-Length': body.length,
    'x-amz-request-id': requestId,
  });
  res.end(res.req && res.req.method === 'HEAD' ? undefined : body);
}

module.exports = { S3Error, sendS3Error, escapeXml };

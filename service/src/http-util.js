'use strict';
// Small helpers shared by the HTTPS service handlers.

const MAX_JSON_BODY = 256 * 1024;

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// Reads a body of at most `limit` bytes. A body announced larger is refused before any of it is
// read; one that grows larger (chunked) is refused as soon as it does. Both answer 413.
function readBody(req, limit = MAX_JSON_BODY) {
  const tooLarge = () => new HttpError(413, `The request body is too large (at most ${limit} bytes).`);
  const declared = req.headers['content-length'];
  if (declared !== undefined && !(Number(declared) <= limit)) return Promise.reject(tooLarge());
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    const onData = (chunk) => {
      size += chunk.length;
      if (size > limit) {
        req.off('data', onData);
        req.pause();
        reject(tooLarge());
        return;
      }
      chunks.push(chunk);
    };
    req.on('data', onData);
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// Parses a JSON body; returns {raw, json} where json is undefined when the body is not JSON.
function parseJson(raw) {
  if (raw.length === 0) return undefined;
  try {
    return JSON.parse(raw.toString('utf8'));
  } catch {
    return undefined;
  }
}

function sendJson(res, status, object, extraHeaders = {}) {
  const body = Buffer.from(JSON.stringify(object));
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': body.length,
    'Cache-Control': 'no-store',
    ...extraHeaders,
  });
  res.end(body);
}

function sendHtml(res, status, html, extraHeaders = {}) {
  const body = Buffer.from(html);
  res.writeHead(status, {
    'Content-Type': 'text/html; charset=utf-8',
    'Content-Length': body.length,
    'Cache-Control': 'no-store',
    ...extraHeaders,
  });
  res.end(body);
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({
    '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
  })[c]);
}

function parseCookies(header) {
  const out = {};
  for (const part of String(header || '').split(';')) {
    const eq = part.indexOf('=');
    if (eq > 0) out[part.slice(0, eq).trim()] = decodeURIComponent(part.slice(eq + 1).trim());
  }
  return out;
}

module.exports = { HttpError, readBody, parseJson, sendJson, sendHtml, escapeHtml, parseCookies };

// After an early reply to a request whose body has not been read (refused on its headers alone),
// the connection is closed instead of reading the rest of the body.
function closeAfterReply(req, res) {
  if (req.complete || res.vcClosing) return;
  res.vcClosing = true;
  if (!res.headersSent) res.setHeader('Connection', 'close');
  res.once('finish', () => {
    req.socket.end();
    setTimeout(() => req.socket.destroy(), 2000).unref();
  });
}

module.exports.closeAfterReply = closeAfterReply;

// For the test control's "drop" faults: the request is served as usual, and everything it changes
// is kept, but its answer never leaves: the connection is closed where the answer would begin, as
// when the network fails after the work was done (the application's retries are tested with it).
function dropAnswer(res) {
  const drop = () => { res.socket.destroy(); return res; };
  res.writeHead = drop;
  res.write = () => true;
  res.end = drop;
}

module.exports.dropAnswer = dropAnswer;

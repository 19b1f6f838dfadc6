'use strict';
// The store as the application sees it: HTTP on loopback (HTTPS too on the same port when given
// certificates, as S3 answers both: the application's HEAD check goes by HTTPS), one bucket addressed by host
// ("/upload/<id>/<file>", as the HEAD check and the signed requests use it) or path-style
// ("/<bucket>/upload/..."). Signed requests are verified here and then passed on to s3rver,
// which keeps the objects but checks no SigV4 signatures itself and listens on a private Unix
// socket. Unsigned HEAD of an object is allowed (the application's check of what is stored); any
// other unsigned request is refused, except presigned POST forms. Everything that can be checked
// from the headers is checked before any of the body is read.

const fs = require('fs');
const http = require('http');
const { createServers } = require('../dual-listener');
const { S3Error, sendS3Error } = require('./s3-errors');
const { verifySignature, verifyPayload, checkPayloadHeaders, checkKey, parseQuery, decode } = require('./verify');
const { parseForm, verifyForm } = require('./post-form');
const { spool } = require('./spool');
const { awsEncodePath, keyProblem } = require('../object-names');
const { closeAfterReply, dropAnswer } = require('../http-util');
const { Uploads } = require('./uploads');
const { escapeXml } = require('./s3-errors');

// S3's largest single PUT (object or part).
const MAX_PUT_BYTES = 5 * 1024 ** 3;
// A completion list of 10,000 parts is well under this.
const MAX_COMPLETION_BYTES = 16 * 1024 * 1024;
// Any other request's body (initiate, delete, configuration).
const MAX_OTHER_BYTES = 1024 * 1024;
// A POST form: the policy's size limit plus its fields.
const MAX_FORM_BYTES = MAX_PUT_BYTES + 1024 * 1024;
const MAX_RECORDS = 10000;

class StoreLayer {
  constructor({ config, signer, backend, tmpDir, objectsDir, log, certs }) {
    this.config = config;
    this.signer = signer;
    this.backend = backend;
    this.tmpDir = tmpDir;
    this.log = log;
    this.uploads = new Uploads(objectsDir, config.bucket);
    // Request records exist only for the test control.
    this.recording = Boolean(config.testControl);
    this.requests = [];
    this.fault = null;
    this.listening = false;
    this.stalled = new Set();
    const handler = (req, res) => this.handle(req, res).catch((err) => this.fail(req, res, err));
    // Large bodies may take long, but a connection that sends nothing is closed.
    ({ server: this.server, httpServer: this.httpServer, httpsServer: this.httpsServer } = createServers(handler, {
      certs,
      headersTimeoutMs: config.headersTimeoutMs,
      idleTimeoutMs: config.idleTimeoutMs,
    }));
  }

  startListening() {
    if (this.listening) return Promise.resolve(this.port);
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.port ?? this.config.storePort, this.config.bindHost, () => {
        this.server.off('error', reject);
        this.listening = true;
        this.port = this.server.address().port;
        resolve(this.port);
      });
    });
  }

  // Closes the port and every open connection, so that clients see "connection refused".
  stopListening() {
    this.releaseStalled();
    if (!this.listening) return Promise.resolve();
    this.listening = false;
    return new Promise((resolve) => {
      this.server.close(() => resolve());
      this.server.closeAllConnections();
    });
  }

  // {mode, status, code, message, count, methods, query}: what to do with matching requests
  // (method among `methods`, and a query parameter named `query` when given), not storing them:
  // - mode "status" (the default): answer with this S3 error. Status 200 answers an empty success
  //   instead (no ETag, no body), as a store that lost its reply headers would.
  // - mode "error-document": answer 200 with an S3 <Error> document of this code, as S3 may
  //   answer a multipart completion that failed after it began.
  // - mode "stall": read the request and never answer, until the client gives up (or the
  //   fault is cleared, which closes the held connections).
  // - mode "drop": do what the request asks, and close the connection instead of answering, as
  //   when an answer is lost on the way.
  setFault(wanted) {
    if (wanted === null || wanted === undefined) { this.fault = null; this.releaseStalled(); return; }
    const mode = wanted.mode || 'status';
    if (!['status', 'error-document', 'stall', 'drop'].includes(mode)) {
      throw Object.assign(new Error('mode must be status, error-document, stall or drop.'), { status: 400 });
    }
    if (mode === 'status'
      && (!Number.isInteger(wanted.status) || (wanted.status !== 200 && (wanted.status < 400 || wanted.status > 599)))) {
      throw Object.assign(new Error('status must be 200 or 400 to 599.'), { status: 400 });
    }
    this.fault = {
      mode,
      query: typeof wanted.query === 'string' && wanted.query ? wanted.query : null,
      status: mode === 'status' ? wanted.status : 200,
      code: wanted.code || (wanted.status === 503 ? 'ServiceUnavailable' : 'InternalError'),
      message: wanted.message || 'Injected store failure.',
      remaining: Number.isInteger(wanted.count) && wanted.count > 0 ? wanted.count : null,
      methods: Array.isArray(wanted.methods) ? wanted.methods.map((m) => String(m).toUpperCase()) : null,
    };
  }

  takeFault(method, rawQuery) {
    const fault = this.fault;
    if (!fault || (fault.methods && !fault.methods.includes(method))) return null;
    if (fault.query && !new URLSearchParams(rawQuery).has(fault.query)) return null;
    if (fault.remaining !== null && --fault.remaining <= 0) this.fault = null;
    return fault;
  }

  // Holds a request without an answer: its body is read and dropped, and the connection is
  // kept open however long it stays silent, until the client closes it or the fault ends.
  stall(req, res) {
    req.resume();
    req.socket.setTimeout(0);
    this.stalled.add(res);
    res.on('close', () => this.stalled.delete(res));
    return undefined;
  }

  releaseStalled() {
    for (const res of this.stalled) res.destroy();
    this.stalled.clear();
  }

  fail(req, res, err) {
    // The client went away in the middle of its request: nobody to answer, nothing to report.
    if (!(err instanceof S3Error) && err.code === 'ECONNRESET' && req.socket.destroyed) { res.destroy(); return; }
    if (!(err instanceof S3Error)) {
      this.log(`store error: ${err.stack || err}`);
      err = new S3Error(500, 'InternalError', 'We encountered an internal error. Please try again.');
    }
    res.s3ErrorCode = err.code;
    closeAfterReply(req, res);
    sendS3Error(res, err, req.url.split('?')[0]);
  }

  record(req, rawPath, rawQuery, res) {
    if (!this.recording) return;
    if (this.requests.length >= MAX_RECORDS) this.requests.shift();
    let query;
    try { query = parseQuery(rawQuery); } catch { query = { raw: rawQuery }; }
    const entry = { method: req.method, path: rawPath, query, headers: req.headers, secure: Boolean(req.socket.encrypted), status: null };
    this.requests.push(entry);
    req.vcRecord = entry;
    res.on('finish', () => {
      entry.status = res.statusCode;
      if (res.s3ErrorCode) entry.error = res.s3ErrorCode;
    });
  }

  // Backend path (always path-style) for a path the client sent.
  backendPath(rawPath) {
    const bucketPath = `/${this.config.bucket}`;
    if (rawPath === bucketPath || rawPath.startsWith(bucketPath + '/')) return rawPath;
    return bucketPath + (rawPath === '/' ? '' : rawPath);
  }

  // The decoded object key of a backend path, or null for the bucket itself.
  keyOf(target) {
    const rest = target.slice(this.config.bucket.length + 2);
    return rest === '' ? null : decode(rest);
  }

  async handle(req, res) {
    const q = req.url.indexOf('?');
    const rawPath = q < 0 ? req.url : req.url.slice(0, q);
    const rawQuery = q < 0 ? '' : req.url.slice(q + 1);
    this.record(req, rawPath, rawQuery, res);
    let fault = this.takeFault(req.method, rawQuery);
    if (fault && fault.mode === 'drop') {
      dropAnswer(res);
      fault = null;
    }
    if (fault && fault.mode === 'stall') return this.stall(req, res);
    if (fault && fault.mode === 'error-document') {
      req.resume();
      const body = Buffer.from('<?xml version="1.0" encoding="UTF-8"?>\n<Error>'
        + `<Code>${escapeXml(fault.code)}</Code><Message>${escapeXml(fault.message)}</Message></Error>`);
      res.writeHead(200, { 'Content-Type': 'application/xml', 'Content-Length': body.length });
      res.end(body);
      return undefined;
    }
    if (fault && fault.status === 200) {
      req.resume();
      res.writeHead(200, { 'Content-Length': 0 });
      res.end();
      return undefined;
    }
    if (fault) {
      // The request is read to its end first, as S3 does for most errors: a client still
      // sending a large body would otherwise see the connection close, not the answer.
      await new Promise((resolve) => { req.once('end', resolve); req.once('close', resolve); req.resume(); });
      throw new S3Error(fault.status, fault.code, fault.message);
    }

    if (!rawPath.startsWith('/')) throw new S3Error(400, 'InvalidURI', 'Could not parse the specified URI.');
    const target = this.backendPath(rawPath);
    const key = this.keyOf(target);
    if (key !== null) checkKey(key);
    const isForm = req.method === 'POST' && /^multipart\/form-data/i.test(req.headers['content-type'] || '')
      && !req.headers.authorization && key === null;
    if (isForm) return this.handleForm(req, res);

    if (!req.headers.authorization) {
      // The application's check of what is stored: HEAD of one object, nothing else.
      if (req.method === 'HEAD' && key !== null) return this.forward(req, res, target, '', null);
      throw new S3Error(403, 'AccessDenied', 'Access Denied');
    }
    const query = parseQuery(rawQuery);
    await verifySignature(this.signer, req, rawPath, query);
    checkPayloadHeaders(req);
    const isCompletion = req.method === 'POST' && typeof query.uploadId === 'string';
    const limit = req.method === 'PUT' ? MAX_PUT_BYTES : (isCompletion ? MAX_COMPLETION_BYTES : MAX_OTHER_BYTES);
    checkDeclaredLength(req, limit);
    if (typeof query.uploadId === 'string') {
      if (key === null) throw new S3Error(400, 'InvalidRequest', 'An upload id needs an object key.');
      // Unknown upload ids are refused before the body is read.
      this.uploads.check(query.uploadId, key);
    }
    const body = await this.spoolBody(req, limit);
    // The client has sent everything; while s3rver works (joining the parts of a large upload can
    // take minutes) its silence is no reason to drop it.
    req.socket.setTimeout(0);
    res.once('finish', () => { if (!req.socket.destroyed) req.socket.setTimeout(this.config.idleTimeoutMs); });
    try {
      verifyPayload(req, body);
      if (typeof query.uploadId === 'string') {
        if (req.method === 'DELETE') {
          this.uploads.abort(query.uploadId, key);
          res.writeHead(204);
          res.end();
          return;
        }
        if (isCompletion) {
          this.uploads.checkCompletion(query.uploadId, key, await fs.promises.readFile(body.file, 'utf8'));
          return await this.forwardCompletion(req, res, target, rawQuery, body, key);
        }
      }
      await this.forward(req, res, target, rawQuery, body);
    } finally {
      body.discard();
    }
  }

  async spoolBody(req, limit) {
    try {
      return await spool(req, this.tmpDir, { limit });
    } catch (err) {
      if (err.tooLarge) throw new S3Error(400, 'EntityTooLarge', 'Your proposed upload exceeds the maximum allowed size.');
      throw err;
    }
  }

  async handleForm(req, res) {
    checkDeclaredLength(req, MAX_FORM_BYTES);
    const form = await parseForm(req, this.tmpDir, {
      // Called with the fields that came before the file: the policy is checked, and the file's
      // size limit taken from it, before any of the file is read.
      verify: (fields, fileName) => verifyForm(this.signer, this.config.bucket, fields, fileName),
    });
    if (req.vcRecord) req.vcRecord.formParts = form.order;
    try {
      const key = form.checked.key;
      const headers = {
        'content-type': form.fields.get('content-type')?.value || 'binary/octet-stream',
      };
      for (const [name, { value }] of form.fields) {
        if (name.startsWith('x-amz-meta-')) headers[name] = value;
      }
      const reply = await this.send('PUT', `/${this.config.bucket}${awsEncodePath('/' + key)}`, headers, form.file);
      const chunks = [];
      for await (const chunk of reply) chunks.push(chunk);
      if (reply.statusCode !== 200) {
        res.writeHead(reply.statusCode, { 'Content-Type': reply.headers['content-type'] || 'application/xml' });
        res.end(Buffer.concat(chunks));
        return;
      }
      const status = Number(form.fields.get('success_action_status')?.value) || 204;
      const location = this.publicUrl(key);
      const common = { ETag: reply.headers.etag, Location: location };
      if (status === 201) {
        const xml = `<?xml version="1.0" encoding="UTF-8"?>\n<PostResponse><Location>${escapeXml(location)}</Location>`
          + `<Bucket>${this.config.bucket}</Bucket><Key>${escapeXml(key)}</Key><ETag>${escapeXml(reply.headers.etag)}</ETag></PostResponse>`;
        res.writeHead(201, { ...common, 'Content-Type': 'application/xml' });
        res.end(xml);
      } else {
        res.writeHead(status === 200 ? 200 : 204, common);
        res.end();
      }
    } finally {
      form.file.discard();
    }
  }

  // The object's address as the store's clients know it (never the internal one).
  publicUrl(key) {
    return `http://${this.config.storePublicHost}${awsEncodePath('/' + key)}`;
  }

  async backendRequest(options, body, source) {
    await this.backend.ready();
    return new Promise((resolve, reject) => {
      const out = http.request({
        socketPath: this.backend.socketPath,
        ...options,
        headers: { ...options.headers, host: this.config.storePublicHost },
      }, resolve);
      out.on('error', reject);
      if (body) fs.createReadStream(body.file).on('error', reject).pipe(out);
      else if (source) source.pipe(out);
      else out.end();
    });
  }

  send(method, path, headers, body) {
    return this.backendRequest({ method, path, headers: { ...headers, 'content-length': body ? body.size : 0 } }, body);
  }

  // The request as s3rver gets it: without its credentials (s3rver accepts anonymous requests).
  backendHeaders(req, body) {
    const headers = { ...req.headers };
    for (const name of ['authorization', 'host', 'connection', 'expect', 'transfer-encoding', 'content-length']) {
      delete headers[name];
    }
    if (body) headers['content-length'] = body.size;
    return headers;
  }

  backendTarget(target, rawQuery) {
    const query = rawQuery.split('&').filter((p) => p && !/^x-amz-/i.test(p)).join('&');
    return target + (query ? `?${query}` : '');
  }

  async forward(req, res, target, rawQuery, body) {
    if (!body) req.resume();
    const reply = await this.backendRequest({
      method: req.method, path: this.backendTarget(target, rawQuery), headers: this.backendHeaders(req, body),
    }, body);
    const headers = { ...reply.headers };
    delete headers.location;
    res.writeHead(reply.statusCode, headers);
    await new Promise((resolve, reject) => {
      reply.pipe(res);
      reply.on('end', resolve);
      reply.on('error', reject);
    });
  }

  // The completion reply names the object's public address, never s3rver's.
  async forwardCompletion(req, res, target, rawQuery, body, key) {
    const reply = await this.backendRequest({
      method: req.method, path: this.backendTarget(target, rawQuery), headers: this.backendHeaders(req, body),
    }, body);
    const chunks = [];
    for await (const chunk of reply) chunks.push(chunk);
    const text = Buffer.concat(chunks).toString('utf8')
      .replace(/<Location>[^<]*<\/Location>/, `<Location>${escapeXml(this.publicUrl(key))}</Location>`);
    const out = Buffer.from(text, 'utf8');
    const headers = { ...reply.headers, 'content-length': out.length };
    delete headers.location;
    delete headers['transfer-encoding'];
    res.writeHead(reply.statusCode, headers);
    res.end(out);
  }

  // Keys and sizes under a prefix, straight from s3rver.
  async listObjects(prefix) {
    const reply = await this.send('GET', `/${this.config.bucket}?list-type=2&prefix=${encodeURIComponent(prefix)}`, {}, null);
    let xml = '';
    for await (const chunk of reply) xml += chunk;
    const unescape = (t) => t.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&');
    return [...xml.matchAll(/<Contents>([\s\S]*?)<\/Contents>/g)].map(([, item]) => ({
      key: unescape((/<Key>([\s\S]*?)<\/Key>/.exec(item) || [])[1] || ''),
      size: Number((/<Size>(\d+)<\/Size>/.exec(item) || [])[1] || 0),
    }));
  }

  // One object straight from s3rver, for the service's own pages and the test control: the
  // reply stream (status, headers), or null when there is no such object. `range` ("bytes=A-B")
  // reads a part of it (status 206).
  async openObject(key, range) {
    if (keyProblem(key)) return null;
    const reply = await this.send('GET', `/${this.config.bucket}${awsEncodePath('/' + key)}`, range ? { range } : {}, null);
    if (reply.statusCode !== 200 && reply.statusCode !== 206) { reply.resume(); return null; }
    return reply;
  }

  close() {
    return this.stopListening();
  }
}

// Refuses a body that is announced too large, or not announced at all, before reading it.
function checkDeclaredLength(req, limit) {
  const declared = req.headers['content-length'];
  if (declared === undefined) {
    if (req.headers['transfer-encoding'] !== undefined) {
      throw new S3Error(411, 'MissingContentLength', 'You must provide the Content-Length HTTP header.');
    }
    return;
  }
  if (Number(declared) > limit) {
    throw new S3Error(400, 'EntityTooLarge', 'Your proposed upload exceeds the maximum allowed size.');
  }
}

module.exports = { StoreLayer };

'use strict';
// The store as the application sees it: plain HTTP on loopback, one bucket addressed by host
// ("/upload/<id>/<file>", as the HEAD check and the signed requests use it) or path-style
// ("/<bucket>/upload/..."). Signed requests are verified here and then passed on to s3rver,
// which keeps the objects but checks no SigV4 signatures itself. Unsigned GET and HEAD are
// allowed; any other unsigned request is refused, except presigned POST forms.

const fs = require('fs');
const http = require('http');
const { S3Error, sendS3Error } = require('./s3-errors');
const { verifySignature, verifyPayload, parseQuery } = require('./verify');
const { parseForm, verifyForm } = require('./post-form');
const { spool } = require('./spool');
const { awsEncodePath } = require('../object-names');
const { Uploads } = require('./uploads');

const MAX_BODY_BYTES = 5 * 1024 ** 3;
const MAX_RECORDS = 10000;

class StoreLayer {
  constructor({ config, signer, backendPort, tmpDir, objectsDir, log }) {
    this.config = config;
    this.signer = signer;
    this.backendPort = backendPort;
    this.tmpDir = tmpDir;
    this.log = log;
    this.uploads = new Uploads(objectsDir, config.bucket);
    this.requests = [];
    this.fault = null;
    this.listening = false;
    this.server = http.createServer((req, res) => this.handle(req, res).catch((err) => this.fail(req, res, err)));
    this.server.requestTimeout = 0;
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
    if (!this.listening) return Promise.resolve();
    this.listening = false;
    return new Promise((resolve) => {
      this.server.close(() => resolve());
      this.server.closeAllConnections();
    });
  }

  // {status, code, message, count, methods}: answer matching requests with this S3 error.
  // Status 200 answers an empty success instead (no ETag, no body), as a store
  // that lost its reply headers would; the request is not stored.
  setFault(wanted) {
    if (wanted === null || wanted === undefined) { this.fault = null; return; }
    if (!Number.isInteger(wanted.status) || (wanted.status !== 200 && (wanted.status < 400 || wanted.status > 599))) {
      throw Object.assign(new Error('status must be 200 or 400 to 599.'), { status: 400 });
    }
    this.fault = {
      status: wanted.status,
      code: wanted.code || (wanted.status === 503 ? 'ServiceUnavailable' : 'InternalError'),
      message: wanted.message || 'Injected store failure.',
      remaining: Number.isInteger(wanted.count) && wanted.count > 0 ? wanted.count : null,
      methods: Array.isArray(wanted.methods) ? wanted.methods.map((m) => String(m).toUpperCase()) : null,
    };
  }

  takeFault(method) {
    const fault = this.fault;
    if (!fault || (fault.methods && !fault.methods.includes(method))) return null;
    if (fault.remaining !== null && --fault.remaining <= 0) this.fault = null;
    return fault;
  }

  fail(req, res, err) {
    req.resume();
    if (!(err instanceof S3Error)) {
      this.log(`store error: ${err.stack || err}`);
      err = new S3Error(500, 'InternalError', 'We encountered an internal error. Please try again.');
    }
    res.s3ErrorCode = err.code;
    sendS3Error(res, err, req.url.split('?')[0]);
  }

  record(req, rawPath, rawQuery, res) {
    if (this.requests.length >= MAX_RECORDS) this.requests.shift();
    const entry = { method: req.method, path: rawPath, query: parseQuery(rawQuery), headers: req.headers, status: null };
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

  async handle(req, res) {
    const q = req.url.indexOf('?');
    const rawPath = q < 0 ? req.url : req.url.slice(0, q);
    const rawQuery = q < 0 ? '' : req.url.slice(q + 1);
    this.record(req, rawPath, rawQuery, res);
    const fault = this.takeFault(req.method);
    if (fault && fault.status === 200) {
      req.resume();
      res.writeHead(200, { 'Content-Length': 0 });
      res.end();
      return undefined;
    }
    if (fault) throw new S3Error(fault.status, fault.code, fault.message);

    const target = this.backendPath(rawPath);
    const isForm = req.method === 'POST' && /^multipart\/form-data/i.test(req.headers['content-type'] || '')
      && !req.headers.authorization && target === `/${this.config.bucket}`;
    if (isForm) return this.handleForm(req, res);

    if (!req.headers.authorization) {
      if (req.method !== 'GET' && req.method !== 'HEAD') {
        throw new S3Error(403, 'AccessDenied', 'Anonymous requests may only read objects.');
      }
      return this.forward(req, res, target, rawQuery, null);
    }
    const body = await this.spoolBody(req);
    try {
      const query = parseQuery(rawQuery);
      await verifySignature(this.signer, req, rawPath, query);
      verifyPayload(req, body);
      if (typeof query.uploadId === 'string') {
        const key = decodeURIComponent(target.slice(this.config.bucket.length + 2));
        if (req.method === 'DELETE') {
          this.uploads.abort(query.uploadId, key);
          res.writeHead(204);
          res.end();
          return;
        }
        this.uploads.check(query.uploadId, key);
      }
      await this.forward(req, res, target, rawQuery, body);
    } finally {
      body.discard();
    }
  }

  async spoolBody(req) {
    try {
      return await spool(req, this.tmpDir, { limit: MAX_BODY_BYTES });
    } catch (err) {
      if (err.tooLarge) throw new S3Error(400, 'EntityTooLarge', 'Your proposed upload exceeds the maximum allowed size.');
      throw err;
    }
  }

  async handleForm(req, res) {
    const form = await parseForm(req, this.tmpDir);
    if (req.vcRecord) req.vcRecord.formParts = form.order;
    try {
      const key = await verifyForm(this.signer, this.config.bucket, form);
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
      const location = `http://${this.config.storePublicHost}${awsEncodePath('/' + key)}`;
      const common = { ETag: reply.headers.etag, Location: location };
      if (status === 201) {
        const xml = `<?xml version="1.0" encoding="UTF-8"?>\n<PostResponse><Location>${location}</Location>`
          + `<Bucket>${this.config.bucket}</Bucket><Key>${key.replace(/[<>&]/g, '')}</Key><ETag>${reply.headers.etag}</ETag></PostResponse>`;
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

  send(method, path, headers, body) {
    return new Promise((resolve, reject) => {
      const out = http.request({
        host: '127.0.0.1',
        port: this.backendPort,
        method,
        path,
        headers: { ...headers, host: `127.0.0.1:${this.backendPort}`, 'content-length': body ? body.size : 0 },
      }, resolve);
      out.on('error', reject);
      if (body) fs.createReadStream(body.file).pipe(out);
      else out.end();
    });
  }

  // Passes the request on to s3rver without its credentials (s3rver accepts anonymous requests).
  forward(req, res, target, rawQuery, body) {
    const headers = { ...req.headers };
    for (const name of ['authorization', 'host', 'connection', 'expect', 'transfer-encoding', 'content-length']) {
      delete headers[name];
    }
    const query = rawQuery.split('&').filter((p) => p && !/^x-amz-/i.test(p)).join('&');
    const path = target + (query ? `?${query}` : '');
    return new Promise((resolve, reject) => {
      const out = http.request({
        host: '127.0.0.1',
        port: this.backendPort,
        method: req.method,
        path,
        headers: {
          ...headers,
          host: `127.0.0.1:${this.backendPort}`,
          ...(body ? { 'content-length': body.size } : {}),
        },
      }, (reply) => {
        res.writeHead(reply.statusCode, reply.headers);
        reply.pipe(res);
        reply.on('end', resolve);
        reply.on('error', reject);
      });
      out.on('error', reject);
      if (body) fs.createReadStream(body.file).pipe(out);
      else if (req.method === 'GET' || req.method === 'HEAD') { req.resume(); out.end(); }
      else req.pipe(out);
    });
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

  close() {
    return this.stopListening();
  }
}

module.exports = { StoreLayer };

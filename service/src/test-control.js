'use strict';
// Test control of the service (only with --test-control): records every request the service
// received, injects faults per endpoint, and drives the store. Served under /__test/ on the
// service's own HTTPS port; see README.md.

const { sendJson, HttpError, parseJson, dropAnswer } = require('./http-util');
const { ROUTES } = require('./routes');

const MAX_RECORDS = 10000;
// The endpoints that take user_email/user_token in the query as their credentials.
const CREDENTIAL_ENDPOINTS = new Set(ROUTES.filter((r) => r.auth).map((r) => r.name));
const NOT_KEPT = '(not kept)';
const FAULT_MODES = new Set(['status', 'garbage', 'stall', 'drop']);

function parsedBody(raw, contentType) {
  if (raw.length === 0) return null;
  const json = parseJson(raw);
  if (json !== undefined) return json;
  if (/application\/x-www-form-urlencoded/.test(contentType || '')) {
    return Object.fromEntries(new URLSearchParams(raw.toString('utf8')));
  }
  return raw.toString('utf8');
}

class TestControl {
  constructor({ store, objects, latest, service }) {
    this.store = store;
    this.objects = objects;
    // The embedded store's parts; an external store has none to drive.
    this.storeLayer = objects.storeLayer || null;
    this.backend = objects.backend || null;
    this.latest = latest;
    this.service = service;
    this.requests = [];
    this.nextId = 1;
    this.faults = new Map();
    this.stalled = new Set();
  }

  record(req, url, routeName, raw) {
    if (this.requests.length >= MAX_RECORDS) this.requests.shift();
    const query = Object.fromEntries(url.searchParams);
    let headers = req.headers;
    // A token is kept only where it is a credential (the API's endpoints). Elsewhere (the login
    // page above all) it is refused, and its value is kept neither from the URL nor from a Referer
    // that repeats that URL; that one was there still shows.
    if (!CREDENTIAL_ENDPOINTS.has(routeName)) {
      if (query.user_token !== undefined) query.user_token = NOT_KEPT;
      if (typeof headers.referer === 'string' && /[?&]user_token=/.test(headers.referer)) {
        headers = { ...headers, referer: headers.referer.replace(/([?&]user_token=)[^&#]*/g, `$1${NOT_KEPT}`) };
      }
    }
    this.requests.push({
      id: this.nextId++,
      // Records of several instances are put in order by this (ms).
      at: Date.now(),
      endpoint: routeName,
      method: req.method,
      path: url.pathname,
      query,
      headers,
      body: raw ? parsedBody(raw, req.headers['content-type']) : null,
    });
  }

  // The fault to apply to this endpoint now, counting down limited faults.
  takeFault(routeName) {
    const fault = this.faults.get(routeName);
    if (!fault) return null;
    if (fault.remaining !== null) {
      fault.remaining -= 1;
      if (fault.remaining <= 0) this.faults.delete(routeName);
    }
    return fault;
  }

  dropAnswer(res) {
    dropAnswer(res);
  }

  applyFault(fault, res) {
    if (fault.mode === 'stall') {
      // Never answered, and never timed out by the service; released when the fault list is
      // cleared or the client gives up.
      res.socket.setTimeout(0);
      this.stalled.add(res);
      res.on('close', () => this.stalled.delete(res));
      return;
    }
    if (fault.mode === 'garbage') {
      const body = Buffer.from(fault.body ?? '<html>this is not JSON</html>');
      res.writeHead(fault.status ?? 200, { 'Content-Type': 'application/json', 'Content-Length': body.length });
      res.end(body);
      return;
    }
    sendJson(res, fault.status, fault.body ?? { success: false, message: `Injected failure ${fault.status}.` });
  }

  // One stored object as JSON: its content in base64 and its metadata headers.
  async sendObject(res, key) {
    if (typeof key !== 'string' || key === '') throw new HttpError(400, 'key is required.');
    const reply = await this.objects.openObject(key);
    if (!reply) return sendJson(res, 404, { success: false, message: 'No such object.' });
    const chunks = [];
    for await (const chunk of reply) chunks.push(chunk);
    const metadata = Object.fromEntries(Object.entries(reply.headers).filter(([name]) => name.startsWith('x-amz-meta-')));
    return sendJson(res, 200, {
      success: true,
      key,
      content_type: reply.headers['content-type'],
      metadata,
      content_base64: Buffer.concat(chunks).toString('base64'),
    });
  }

  releaseStalled() {
    for (const res of this.stalled) res.destroy();
    this.stalled.clear();
  }

  setFault(name, wanted) {
    if (!ROUTES.some((r) => r.name === name)) throw new HttpError(404, `Unknown endpoint ${name}.`);
    if (!wanted || !FAULT_MODES.has(wanted.mode)) throw new HttpError(400, 'mode must be status, garbage, stall or drop.');
    if (wanted.mode === 'status' && !(Number.isInteger(wanted.status) && wanted.status >= 400 && wanted.status <= 599)) {
      throw new HttpError(400, 'status must be 400 to 599.');
    }
    if (wanted.count !== undefined && !(Number.isInteger(wanted.count) && wanted.count > 0)) {
      throw new HttpError(400, 'count must be a positive integer.');
    }
    this.faults.set(name, {
      mode: wanted.mode,
      status: wanted.status,
      body: wanted.body,
      remaining: wanted.count ?? null,
    });
  }

  listFaults() {
    return Object.fromEntries(this.faults);
  }

  async handle(req, res, url, raw) {
    const json = parseJson(raw);
    const segments = url.pathname.split('/').filter(Boolean).slice(1);
    const key = `${req.method} ${segments.join('/')}`;
    const ok = (extra = {}) => sendJson(res, 200, { success: true, ...extra });

    if (key === 'GET requests') {
      const endpoint = url.searchParams.get('endpoint');
      return ok({ requests: endpoint ? this.requests.filter((r) => r.endpoint === endpoint) : this.requests });
    }
    if (key === 'DELETE requests') { this.requests = []; return ok(); }
    // `stalled`: the replies held back that their clients have not given up yet.
    if (key === 'GET faults') return ok({ faults: this.listFaults(), stalled: this.stalled.size });
    if (req.method === 'PUT' && segments[0] === 'faults' && segments.length === 2) {
      this.setFault(segments[1], json);
      return ok({ faults: this.listFaults() });
    }
    if (req.method === 'DELETE' && segments[0] === 'faults') {
      if (segments.length === 2) this.faults.delete(segments[1]);
      else this.faults.clear();
      this.releaseStalled();
      return ok({ faults: this.listFaults() });
    }
    if (key === 'GET store/object') return this.sendObject(res, url.searchParams.get('key'));
    if (segments[0] === 'store' && !this.storeLayer) {
      throw new HttpError(501, 'The service runs on an external object store: there is no store of its own to drive.');
    }
    if (key === 'POST store/stop') { await this.storeLayer.stopListening(); return ok({ listening: false }); }
    if (key === 'POST store/start') { await this.storeLayer.startListening(); return ok({ listening: true }); }
    if (key === 'PUT store/fault') { this.storeLayer.setFault(json); return ok({ fault: this.storeLayer.fault }); }
    if (key === 'DELETE store/fault') { this.storeLayer.setFault(null); return ok(); }
    if (key === 'GET store/fault') return ok({ fault: this.storeLayer.fault, stalled: this.storeLayer.stalled.size });
    if (key === 'GET store/requests') return ok({ requests: this.storeLayer.requests });
    if (key === 'GET store/backend') return ok({ backend: this.backend.status() });
    if (key === 'PUT clock') {
      if (!json || !Number.isFinite(json.offset_seconds)) throw new HttpError(400, 'offset_seconds (number) is required.');
      this.store.clockOffsetMs = json.offset_seconds * 1000;
      return ok({ offset_seconds: json.offset_seconds });
    }
    if (key === 'DELETE store/requests') { this.storeLayer.requests = []; return ok(); }
    if (key === 'PUT app_update') {
      if (!json || !Number.isInteger(json.build_number) || typeof json.version !== 'string') {
        throw new HttpError(400, 'build_number (integer) and version (string) are required.');
      }
      this.latest.buildNumber = json.build_number;
      this.latest.version = json.version;
      return ok();
    }
    if (key === 'PUT facebook') {
      this.service.facebookAutoLogin = json && typeof json.email === 'string' ? json.email : null;
      return ok({ email: this.service.facebookAutoLogin });
    }
    if (key === 'POST users') {
      if (!json || typeof json.email !== 'string' || typeof json.password !== 'string') {
        throw new HttpError(400, 'email and password are required.');
      }
      if (await this.store.findUser(json.email)) throw new HttpError(409, 'That user exists.');
      const user = await this.store.createUser(json.email, json.password);
      return ok({ user_email: user.email });
    }
    if (key === 'GET state') {
      const presentations = [];
      for (const p of await this.store.allPresentations()) {
        // streaming is 0 or 1 whichever engine keeps it.
        presentations.push({ ...p, streaming: p.streaming ? 1 : 0, slides: await this.store.streamSlides(p.id) });
      }
      const logs = [];
      for (const row of await this.store.logs()) {
        const body = await this.objects.logBody(row);
        logs.push({ id: row.id, body: body === null ? null : parseJson(Buffer.from(body)) });
      }
      return ok({ presentations, logs });
    }
    if (key === 'POST reset') {
      this.requests = [];
      this.faults.clear();
      this.releaseStalled();
      if (this.storeLayer) {
        this.storeLayer.requests = [];
        this.storeLayer.setFault(null);
        await this.storeLayer.startListening();
      }
      await this.service.logins.reset();
      this.store.clockOffsetMs = 0;
      this.service.facebookAutoLogin = null;
      return ok();
    }
    throw new HttpError(404, `No test control at ${req.method} ${url.pathname}.`);
  }
}

module.exports = { TestControl };

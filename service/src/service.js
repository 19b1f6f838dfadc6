'use strict';
// The HTTPS web service: routes each request to its endpoint handler, answers JSON, and with the
// test control records requests and applies injected faults. A request is routed, its size checked
// and its credentials checked before any of its body is read; bodies are read up to the route's
// limit, and only a few large bodies at a time.

const { createServers } = require('./dual-listener');
const { HttpError, readBody, parseJson, sendJson, closeAfterReply } = require('./http-util');
const { match } = require('./routes');
const { requireUser } = require('./auth');
const { LoginGuard } = require('./login-guard');
const facebook = require('./facebook-login');
const web = require('./web');
const site = require('./site');
const watch = require('./watch');

const RAW_HANDLERS = { facebook, web, site, watch };
const { TestControl } = require('./test-control');

// Bodies above this size count as large; at most MAX_LARGE_BODIES of them are read at once.
const LARGE_BODY = 1024 * 1024;
const MAX_LARGE_BODIES = 2;
// The test control's own requests (JSON settings).
const CONTROL_BODY = 1024 * 1024;

// The client's address: the connection's, or for a connection from a trusted proxy the address
// that proxy saw (the last one it added to X-Forwarded-For).
function clientAddress(req, trustedProxies) {
  const peer = req.socket.remoteAddress;
  const forwarded = req.headers['x-forwarded-for'];
  if (!forwarded || !trustedProxies.some((a) => a === peer || `::ffff:${a}` === peer)) return peer;
  const hops = String(forwarded).split(',').map((a) => a.trim()).filter(Boolean);
  return hops.length ? hops[hops.length - 1] : peer;
}

class Service {
  constructor({ config, store, signer, presignedPosts, objects, certs, log }) {
    this.config = config;
    this.store = store;
    this.signer = signer;
    this.presignedPosts = presignedPosts;
    this.log = log;
    this.objects = objects;
    this.latest = { buildNumber: config.latestBuild, version: config.latestVersion };
    this.facebookAutoLogin = null;
    this.logins = new LoginGuard({ store });
    this.largeBodies = 0;
    this.control = config.testControl
      ? new TestControl({ store, objects, latest: this.latest, service: this })
      : null;
    const handler = (req, res) => this.handle(req, res).catch((err) => this.fail(req, res, err));
    // HTTPS and plain HTTP on one port, for the application's fall-back to http. Only the idle
    // time-out ends a slow request, as a 16 MiB log on a slow line may take many minutes (a stalled
    // reply of the test control is kept past it).
    ({ server: this.server, httpServer: this.httpServer, httpsServer: this.httpsServer } = createServers(handler, {
      certs,
      headersTimeoutMs: config.headersTimeoutMs,
      idleTimeoutMs: config.idleTimeoutMs,
    }));
  }

  listen() {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.config.servicePort, this.config.bindHost, () => {
        this.server.off('error', reject);
        resolve(this.server.address().port);
      });
    });
  }

  close() {
    if (this.control) this.control.releaseStalled();
    const closed = new Promise((resolve) => this.server.close(() => resolve()));
    this.server.closeAllConnections();
    return closed;
  }

  fail(req, res, err) {
    // The client went away in the middle of its request: nobody to answer, nothing to report.
    if (res.headersSent || (err.code === 'ECONNRESET' && req.socket.destroyed)) { res.destroy(); return; }
    const status = err instanceof HttpError ? err.status : 500;
    if (status === 500) this.log(`internal error: ${err.stack || err}`);
    closeAfterReply(req, res);
    sendJson(res, status, { success: false, message: err.message || 'Internal error.' }, err.headers || {});
  }

  // Reads the body up to `limit`, counting it among the large bodies when it may be one.
  async body(req, limit) {
    const declared = req.headers['content-length'];
    const large = limit > LARGE_BODY && (declared === undefined ? req.headers['transfer-encoding'] !== undefined
      : Number(declared) > LARGE_BODY);
    if (!large) return readBody(req, limit);
    if (this.largeBodies >= MAX_LARGE_BODIES) {
      throw Object.assign(new HttpError(503, 'The service is busy; try again shortly.'), { headers: { 'Retry-After': '1' } });
    }
    this.largeBodies += 1;
    try {
      return await readBody(req, limit);
    } finally {
      this.largeBodies -= 1;
    }
  }

  async handle(req, res) {
    let url;
    try {
      url = new URL(req.url, 'http://service.invalid');
    } catch {
      throw new HttpError(400, 'The request URI is malformed.');
    }
    if (this.control && url.pathname.startsWith('/__test/')) {
      return this.control.handle(req, res, url, await this.body(req, CONTROL_BODY));
    }
    const found = (() => {
      try {
        return match(req.method, url.pathname);
      } catch (err) {
        if (this.control) this.control.record(req, url, null, null);
        throw err;
      }
    })();
    const { route, params, pathMatched } = found;
    if (!route) {
      if (this.control) this.control.record(req, url, null, null);
      throw new HttpError(pathMatched ? 405 : 404, pathMatched ? 'Method not allowed.' : 'Not found.');
    }
    const fault = this.control ? this.control.takeFault(route.name) : null;
    if (fault && fault.mode === 'drop') {
      this.control.dropAnswer(res);
    } else if (fault) {
      this.control.record(req, url, route.name, await this.body(req, route.maxBody));
      return this.control.applyFault(fault, res);
    }
    let user = null;
    if (route.auth) {
      try {
        user = await requireUser(this.store, url.searchParams);
      } catch (err) {
        // Refused on its credentials: the body is never read.
        if (this.control) this.control.record(req, url, route.name, null);
        throw err;
      }
    }
    const raw = await this.body(req, route.maxBody);
    if (this.control) this.control.record(req, url, route.name, raw);

    const ctx = {
      req,
      raw,
      json: parseJson(raw),
      query: url.searchParams,
      params,
      user,
      address: clientAddress(req, this.config.trustedProxies),
      logins: this.logins,
      config: this.config,
      store: this.store,
      signer: this.signer,
      presignedPosts: this.presignedPosts,
      latest: this.latest,
      facebookAutoLogin: this.facebookAutoLogin,
      objects: this.objects,
      listObjects: (prefix) => this.objects.listObjects(prefix),
      openObject: (key, range) => this.objects.openObject(key, range),
    };
    if (route.raw) return RAW_HANDLERS[route.module || 'facebook'][route.raw](ctx, res);
    const { status, body } = await route.handler(ctx);
    sendJson(res, status, body);
  }
}

module.exports = { Service, clientAddress };

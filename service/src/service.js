'use strict';
// The HTTPS web service: routes each request to its endpoint handler, answers JSON, and with the
// test control records requests and applies injected faults.

const fs = require('fs');
const http = require('http');
const https = require('https');
const { createDualListener } = require('./dual-listener');
const { HttpError, readBody, parseJson, sendJson } = require('./http-util');
const { match } = require('./routes');
const facebook = require('./facebook-login');
const web = require('./web');

const RAW_HANDLERS = { facebook, web };
const { TestControl } = require('./test-control');

class Service {
  constructor({ config, store, signer, presignedPosts, storeLayer, certs, log }) {
    this.config = config;
    this.store = store;
    this.signer = signer;
    this.presignedPosts = presignedPosts;
    this.log = log;
    this.storeLayer = storeLayer;
    this.latest = { buildNumber: config.latestBuild, version: config.latestVersion };
    this.facebookAutoLogin = null;
    this.control = config.testControl
      ? new TestControl({ store, storeLayer, latest: this.latest, service: this })
      : null;
    const handler = (req, res) => this.handle(req, res).catch((err) => this.fail(res, err));
    this.httpsServer = https.createServer({ cert: fs.readFileSync(certs.cert), key: fs.readFileSync(certs.key) }, handler);
    this.httpServer = http.createServer(handler);
    // Slow clients must not be cut off by Node's default request time-out.
    this.httpsServer.requestTimeout = 0;
    this.httpServer.requestTimeout = 0;
    this.server = createDualListener(this.httpsServer, this.httpServer);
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

  fail(res, err) {
    if (res.headersSent) { res.destroy(); return; }
    const status = err instanceof HttpError ? err.status : 500;
    if (status === 500) this.log(`internal error: ${err.stack || err}`);
    sendJson(res, status, { success: false, message: err.message || 'Internal error.' });
  }

  async handle(req, res) {
    const url = new URL(req.url, 'http://service.invalid');
    const raw = await readBody(req);
    if (this.control && url.pathname.startsWith('/__test/')) {
      return this.control.handle(req, res, url, raw);
    }
    const { route, params, pathMatched } = match(req.method, url.pathname);
    if (this.control) this.control.record(req, url, route ? route.name : null, raw);
    if (!route) {
      throw new HttpError(pathMatched ? 405 : 404, pathMatched ? 'Method not allowed.' : 'Not found.');
    }
    const fault = this.control ? this.control.takeFault(route.name) : null;
    if (fault) return this.control.applyFault(fault, res);

    const ctx = {
      req,
      raw,
      json: parseJson(raw),
      query: url.searchParams,
      params,
      config: this.config,
      store: this.store,
      signer: this.signer,
      presignedPosts: this.presignedPosts,
      latest: this.latest,
      facebookAutoLogin: this.facebookAutoLogin,
      listObjects: (prefix) => this.storeLayer.listObjects(prefix),
    };
    if (route.raw) return RAW_HANDLERS[route.module || 'facebook'][route.raw](ctx, res);
    const { status, body } = await route.handler(ctx);
    sendJson(res, status, body);
  }
}

module.exports = { Service };

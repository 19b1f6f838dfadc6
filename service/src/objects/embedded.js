'use strict';
// The object store of one machine: s3rver behind our verifying layer (src/store/), started with
// the service, all in the state directory. The service reads objects straight from s3rver and
// streams them to the browser (the layer takes no presigned GETs), and keeps received logs in the
// database and as files in STATE_DIR/logs.

const fs = require('fs');
const path = require('path');
const { StoreLayer } = require('../store/proxy');
const { startBackend } = require('../store/backend');
const { awsEncodePath } = require('../object-names');

class EmbeddedObjects {
  constructor({ config, storeLayer, backend }) {
    this.kind = 'embedded';
    this.config = config;
    this.storeLayer = storeLayer;
    this.backend = backend;
    this.bucket = config.bucket;
  }

  static async start({ config, signer, tmpDir, certs, log }) {
    const objectsDir = path.join(config.stateDir, 'objects');
    const backend = await startBackend({
      directory: objectsDir,
      bucket: config.bucket,
      pidFile: path.join(config.stateDir, 's3rver.pid'),
      // A restart of the store's backend is always reported, also when the service runs quietly.
      log: (line) => console.error(`[vellumcast-service] ${line}`),
    });
    const storeLayer = new StoreLayer({ config, signer, backend, tmpDir, objectsDir, log, certs });
    const storePort = await storeLayer.startListening();
    // With port 0 the public host is only known now.
    if (config.storePort === 0 && !process.env.VC_STORE_PUBLIC_HOST) {
      config.storePublicHost = `${config.bindHost}:${storePort}`;
    }
    return new EmbeddedObjects({ config, storeLayer, backend });
  }

  // The authority the application sends signed requests to, and the path of a key there: the
  // bucket is addressed by host.
  get signingHost() {
    return this.config.storePublicHost;
  }

  signingPath(key) {
    return awsEncodePath('/' + key);
  }

  // Where browsers and other clients reach the store (presigned POST forms): by HTTPS, which the
  // store answers on its port with the service's certificate, so that a stream's slides do not
  // travel in the clear.
  get publicEndpoint() {
    return `https://${this.config.storePublicHost}`;
  }

  get forcePathStyle() {
    return true;
  }

  // Objects are streamed through the service: no address of the store is handed out.
  async readUrl() {
    return null;
  }

  get readOrigin() {
    return null;
  }

  listObjects(prefix) {
    return this.storeLayer.listObjects(prefix);
  }

  openObject(key, range) {
    return this.storeLayer.openObject(key, range);
  }

  async keepLog(store, raw) {
    const id = await store.addLog({ body: raw.toString('utf8') });
    // A copy as a file, so a developer can open the logs that arrived.
    const dir = path.join(this.config.stateDir, 'logs');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, `${String(id).padStart(6, '0')}.json`), raw);
    return id;
  }

  async logBody(row) {
    return row.body;
  }

  async close() {
    await this.storeLayer.close();
    await this.backend.stop();
  }
}

module.exports = { EmbeddedObjects };

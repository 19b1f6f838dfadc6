'use strict';
// Starts the local store (s3rver behind the verifying layer) and the HTTPS service, all state in
// the state directory. Usage: node src/main.js STATE_DIR [--service-port N] [--store-port N]
// [--test-control]. Prints one JSON line {"service":..., "store":...} when both listen.

const fs = require('fs');
const path = require('path');
const { loadConfig } = require('./config');
const { ensureCertificates } = require('./certs');
const { Store } = require('./db');
const { Signer } = require('./sigv4');
const { PresignedPosts } = require('./presigned-post');
const { Service } = require('./service');
const { StoreLayer } = require('./store/proxy');
const { startBackend } = require('./store/backend');

async function start(config) {
  const log = config.quiet ? () => {} : (line) => console.error(`[vellumcast-service] ${line}`);
  fs.mkdirSync(config.stateDir, { recursive: true });
  const tmpDir = path.join(config.stateDir, 'tmp');
  fs.rmSync(tmpDir, { recursive: true, force: true });
  fs.mkdirSync(tmpDir, { recursive: true });

  const certs = ensureCertificates(config.stateDir);
  const store = new Store(config.stateDir, { tokenLifetimeSeconds: config.tokenLifetimeSeconds });
  const signer = new Signer(config);
  const objectsDir = path.join(config.stateDir, 'objects');
  const backend = await startBackend({
    directory: objectsDir,
    bucket: config.bucket,
    pidFile: path.join(config.stateDir, 's3rver.pid'),
    // A restart of the store's backend is always reported, also when the service runs quietly.
    log: (line) => console.error(`[vellumcast-service] ${line}`),
  });
  const storeLayer = new StoreLayer({ config, signer, backend, tmpDir, objectsDir, log });
  const storePort = await storeLayer.startListening();
  // With port 0 the public host is only known now.
  if (config.storePort === 0 && !process.env.VC_STORE_PUBLIC_HOST) {
    config.storePublicHost = `${config.bindHost}:${storePort}`;
  }
  const presignedPosts = new PresignedPosts(config);
  const service = new Service({ config, store, signer, presignedPosts, storeLayer, backend, certs, log });
  const servicePort = await service.listen();

  fs.writeFileSync(path.join(config.stateDir, 'service.pid'), `${process.pid}\n`);
  fs.writeFileSync(path.join(config.stateDir, 'store.env'), [
    `VC_S3_ENDPOINT=http://${config.storePublicHost}`,
    `VC_S3_BUCKET=${config.bucket}`,
    `VC_S3_REGION=${config.region}`,
    `AWS_ACCESS_KEY_ID=${config.accessKeyId}`,
    `AWS_SECRET_ACCESS_KEY=${config.secretAccessKey}`,
    '',
  ].join('\n'));

  let stopping = null;
  const stop = () => {
    if (!stopping) {
      stopping = (async () => {
        await service.close();
        await storeLayer.close();
        await backend.stop();
        presignedPosts.destroy();
        store.close();
        for (const f of ['service.pid', 's3rver.pid']) fs.rmSync(path.join(config.stateDir, f), { force: true });
      })();
    }
    return stopping;
  };
  return {
    servicePort, storePort, stop, config, backend, storeLayer,
    serviceHost: `${config.bindHost}:${servicePort}`,
    storeHost: config.storePublicHost,
    ca: certs.ca,
  };
}

if (require.main === module) {
  // The SDK's notice about future Node versions is not for our users.
  process.removeAllListeners('warning');
  start(loadConfig()).then((running) => {
    console.log(JSON.stringify({
      service: running.serviceHost, store: running.storeHost, ca: running.ca, pid: process.pid,
    }));
    const shutdown = () => running.stop().then(() => process.exit(0));
    process.on('SIGTERM', shutdown);
    process.on('SIGINT', shutdown);
  }).catch((err) => {
    console.error(`[vellumcast-service] cannot start: ${err.stack || err}`);
    process.exit(1);
  });
}

module.exports = { start };

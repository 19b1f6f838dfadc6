'use strict';
// Starts the HTTPS service with its database and object store: by default SQLite and the local
// store (s3rver behind the verifying layer), all state in the state directory; with VC_DATABASE_URL
// and VC_S3_ENDPOINT, PostgreSQL and an external S3-compatible store (see README.md). Usage:
// node src/main.js STATE_DIR [--service-port N] [--store-port N] [--test-control]. Prints one JSON
// line {"service":..., "store":...} when it listens ("store": the authority uploads go to).

const fs = require('fs');
const path = require('path');
const { loadConfig } = require('./config');
const { ensureCertificates } = require('./certs');
const { DataStore } = require('./data/database');
const { Signer } = require('./sigv4');
const { PresignedPosts } = require('./presigned-post');
const { Service } = require('./service');
const { EmbeddedObjects } = require('./objects/embedded');
const { ExternalObjects } = require('./objects/external');

// The certificate the service presents: the configured one, or the generated CA's for this machine.
function certificates(config) {
  if (config.tlsCert || config.tlsKey) {
    if (!config.tlsCert || !config.tlsKey) throw new Error('VC_TLS_CERT and VC_TLS_KEY go together');
    for (const file of [config.tlsCert, config.tlsKey]) fs.accessSync(file, fs.constants.R_OK);
    return { cert: config.tlsCert, key: config.tlsKey, ca: null };
  }
  return ensureCertificates(config.stateDir);
}

async function start(config) {
  const log = config.quiet ? () => {} : (line) => console.error(`[vellumcast-service] ${line}`);
  fs.mkdirSync(config.stateDir, { recursive: true });
  const tmpDir = path.join(config.stateDir, 'tmp');
  fs.rmSync(tmpDir, { recursive: true, force: true });
  fs.mkdirSync(tmpDir, { recursive: true });

  const certs = certificates(config);
  const store = await DataStore.open(config);
  const external = config.externalStore;
  let objects;
  let signer;
  try {
    if (external) {
      signer = new Signer(external);
      objects = await ExternalObjects.start({ store: external, log });
    } else {
      signer = new Signer(config);
      objects = await EmbeddedObjects.start({ config, signer, tmpDir, certs, log });
    }
  } catch (err) {
    await store.close().catch(() => {});
    throw err;
  }
  const presignedPosts = new PresignedPosts(external || config, objects);
  const service = new Service({ config, store, signer, presignedPosts, objects, certs, log });
  const servicePort = await service.listen();

  fs.writeFileSync(path.join(config.stateDir, 'service.pid'), `${process.pid}\n`);
  if (!external) {
    fs.writeFileSync(path.join(config.stateDir, 'store.env'), [
      `VC_S3_ENDPOINT=http://${config.storePublicHost}`,
      `VC_S3_BUCKET=${config.bucket}`,
      `VC_S3_REGION=${config.region}`,
      `AWS_ACCESS_KEY_ID=${config.accessKeyId}`,
      `AWS_SECRET_ACCESS_KEY=${config.secretAccessKey}`,
      '',
    ].join('\n'));
  }

  let stopping = null;
  const stop = () => {
    if (!stopping) {
      stopping = (async () => {
        await service.close();
        await objects.close();
        presignedPosts.destroy();
        await store.close();
        for (const f of ['service.pid', 's3rver.pid']) fs.rmSync(path.join(config.stateDir, f), { force: true });
      })();
    }
    return stopping;
  };
  return {
    servicePort, stop, config, objects,
    storePort: objects.storeLayer ? objects.storeLayer.port : null,
    backend: objects.backend || null,
    storeLayer: objects.storeLayer || null,
    serviceHost: `${config.bindHost}:${servicePort}`,
    storeHost: objects.signingHost,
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

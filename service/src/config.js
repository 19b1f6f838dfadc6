'use strict';
// Reads the command line and environment into one settings object.
// Every value has a default so that `node src/main.js STATE_DIR` is enough.

const path = require('path');

function parseArgs(argv) {
  const out = { positional: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a.startsWith('--')) {
      const eq = a.indexOf('=');
      if (eq > 0) out[a.slice(2, eq)] = a.slice(eq + 1);
      else if (i + 1 < argv.length && !argv[i + 1].startsWith('--')) out[a.slice(2)] = argv[++i];
      else out[a.slice(2)] = true;
    } else {
      out.positional.push(a);
    }
  }
  return out;
}

function flag(value) {
  return value === true || value === '1' || value === 'true' || value === 'yes';
}

function loadConfig(argv = process.argv.slice(2), env = process.env) {
  const args = parseArgs(argv);
  const stateDir = path.resolve(args['state-dir'] || args.positional[0] || env.VC_STATE_DIR || '');
  if (!args['state-dir'] && !args.positional[0] && !env.VC_STATE_DIR) {
    throw new Error('usage: main.js STATE_DIR [--service-port N] [--store-port N] [--test-control]');
  }
  const bindHost = args['bind'] || env.VC_BIND || '127.0.0.1';
  const servicePort = Number(args['service-port'] || env.VC_SERVICE_PORT || 4443);
  const storePort = Number(args['store-port'] || env.VC_STORE_PORT || 4569);
  return {
    stateDir,
    bindHost,
    servicePort,
    storePort,
    // Authority the application is told to use for the store; it must equal the Host header it sends,
    // because the host header is part of every signature.
    storePublicHost: args['store-public-host'] || env.VC_STORE_PUBLIC_HOST || `${bindHost}:${storePort}`,
    bucket: args.bucket || env.VC_BUCKET || 'vellumcast-local',
    region: env.VC_S3_REGION || 'us-east-1',
    accessKeyId: env.VC_S3_ACCESS_KEY_ID || 'VELLUMCASTLOCALKEY',
    secretAccessKey: env.VC_S3_SECRET_ACCESS_KEY || 'vellumcast-local-secret-key',
    testControl: flag(args['test-control']) || flag(env.VC_TEST_CONTROL),
    quiet: flag(args.quiet) || flag(env.VC_QUIET),
    // Connections that do not finish their request headers in time, or stay silent, are closed.
    headersTimeoutMs: Number(env.VC_HEADERS_TIMEOUT_MS || 20000),
    idleTimeoutMs: Number(env.VC_IDLE_TIMEOUT_MS || 120000),
    // How long a login (API token or web session) stays valid.
    tokenLifetimeSeconds: Number(env.VC_TOKEN_LIFETIME_SECONDS || 30 * 24 * 3600),
    // What the update check announces; the test control can change it at run time.
    latestBuild: Number(env.VC_LATEST_BUILD || 1),
    latestVersion: env.VC_LATEST_VERSION || '0.1.0',
  };
}

module.exports = { loadConfig, parseArgs };

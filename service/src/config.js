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

// The external S3-compatible store named by VC_S3_ENDPOINT, or null for the embedded one.
function externalStore(env) {
  if (!env.VC_S3_ENDPOINT) return null;
  const missing = ['VC_S3_BUCKET', 'VC_S3_ACCESS_KEY_ID', 'VC_S3_SECRET_ACCESS_KEY'].filter((name) => !env[name]);
  if (missing.length) throw new Error(`VC_S3_ENDPOINT is set, but ${missing.join(', ')} ${missing.length > 1 ? 'are' : 'is'} not`);
  for (const name of ['VC_S3_ENDPOINT', 'VC_S3_PUBLIC_ENDPOINT']) {
    if (env[name] && !/^https?:\/\/[^/]+\/?$/.test(env[name])) throw new Error(`${name} must be http(s)://host[:port], not ${env[name]}`);
  }
  const endpoint = env.VC_S3_ENDPOINT.replace(/\/$/, '');
  return {
    // What the service reaches; what the application and browsers reach (signatures cover its host).
    endpoint,
    publicEndpoint: (env.VC_S3_PUBLIC_ENDPOINT || endpoint).replace(/\/$/, ''),
    bucket: env.VC_S3_BUCKET,
    region: env.VC_S3_REGION || 'us-east-1',
    accessKeyId: env.VC_S3_ACCESS_KEY_ID,
    secretAccessKey: env.VC_S3_SECRET_ACCESS_KEY,
    // Ceph and MinIO are usually addressed by path (/<bucket>/<key>); S3 by host (<bucket>.<host>).
    forcePathStyle: flag(env.VC_S3_PATH_STYLE),
  };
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
    // PostgreSQL (postgres://...) instead of SQLite in the state directory.
    databaseUrl: env.VC_DATABASE_URL || null,
    // The demo account with its published password: made by the embedded default, on PostgreSQL
    // only when asked for.
    demoAccount: env.VC_DEMO_ACCOUNT !== undefined ? flag(env.VC_DEMO_ACCOUNT) : !env.VC_DATABASE_URL,
    externalStore: externalStore(env),
    // The service's own certificate and key (PEM files) instead of the generated ones.
    tlsCert: env.VC_TLS_CERT || null,
    tlsKey: env.VC_TLS_KEY || null,
    // Addresses of proxies in front of the service: for their connections the client's address is
    // the last one in X-Forwarded-For (login lock-outs count per address).
    trustedProxies: (env.VC_TRUSTED_PROXIES || '').split(',').map((a) => a.trim()).filter(Boolean),
  };
}

module.exports = { loadConfig, parseArgs };

'use strict';
// Creates a private certificate authority and a server certificate for 127.0.0.1 and localhost
// with the openssl command line tool, once per state directory. The application trusts ca.pem;
// the server presents cert.pem (signed by that CA) with key.pem.

const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

function run(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

function ensureCertificates(stateDir) {
  const files = {
    ca: path.join(stateDir, 'ca.pem'),
    cert: path.join(stateDir, 'cert.pem'),
    key: path.join(stateDir, 'key.pem'),
  };
  if (Object.values(files).every((f) => fs.existsSync(f))) return files;

  const work = fs.mkdtempSync(path.join(stateDir, 'certs-'));
  try {
    run(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-sha256', '-days', '3650',
      '-subj', '/CN=Vellumcast Local CA', '-keyout', 'ca-key.pem', '-out', 'ca.pem',
      '-addext', 'basicConstraints=critical,CA:TRUE',
      '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], work);
    run(['req', '-newkey', 'rsa:2048', '-nodes', '-sha256', '-subj', '/CN=127.0.0.1',
      '-keyout', 'key.pem', '-out', 'server.csr'], work);
    fs.writeFileSync(path.join(work, 'server.ext'), [
      'basicConstraints=CA:FALSE',
      'keyUsage=critical,digitalSignature,keyEncipherment',
      'extendedKeyUsage=serverAuth',
      'subjectAltName=IP:127.0.0.1,DNS:localhost,IP:::1',
      '',
    ].join('\n'));
    run(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca-key.pem',
      '-CAcreateserial', '-days', '825', '-sha256', '-extfile', 'server.ext', '-out', 'cert.pem'], work);
    for (const name of ['ca', 'cert', 'key']) {
      fs.renameSync(path.join(work, `${name}.pem`), files[name]);
    }
    fs.chmodSync(files.key, 0o600);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  return files;
}

module.exports = { ensureCertificates };

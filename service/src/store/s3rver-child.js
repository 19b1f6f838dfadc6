'use strict';
// Runs s3rver for the verifying layer on a Unix socket that only the layer can reach (the socket's
// directory is private to this user). Started as a child process with
// NODE_OPTIONS=--openssl-legacy-provider: without it, listing more than 1000 keys fails on Node 20.
// Tells the parent over IPC when it listens.

const fs = require('fs');
const S3rver = require('s3rver');

async function main() {
  const [directory, bucket, socketPath] = process.argv.slice(2);
  const server = new S3rver({
    directory,
    silent: true,
    // Requests arrive path-style from the verifying layer; no vhost guessing from Host headers.
    vhostBuckets: false,
    configureBuckets: [{ name: bucket }],
  });
  await server.configureBuckets();
  fs.rmSync(socketPath, { force: true });
  server.httpServer = await new Promise((resolve, reject) => {
    const http = server.listen(socketPath, (err) => (err ? reject(err) : resolve(http)));
  });
  fs.chmodSync(socketPath, 0o600);
  process.send({ socketPath });
  const stop = () => server.close().finally(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('disconnect', stop);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

'use strict';
// Runs s3rver on an internal loopback port for the verifying layer. Started as a child process
// with NODE_OPTIONS=--openssl-legacy-provider: without it, listing more than 1000 keys fails on
// Node 20. Reports its port to the parent over IPC.

const S3rver = require('s3rver');

async function main() {
  const [directory, bucket, port] = process.argv.slice(2);
  const server = new S3rver({
    address: '127.0.0.1',
    port: Number(port || 0),
    directory,
    silent: true,
    // Requests arrive path-style from the verifying layer; no vhost guessing from Host headers.
    vhostBuckets: false,
    configureBuckets: [{ name: bucket }],
  });
  const { port: actual } = await server.run();
  process.send({ port: actual });
  const stop = () => server.close().finally(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('disconnect', stop);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

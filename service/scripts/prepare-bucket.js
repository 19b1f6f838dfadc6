'use strict';
// Prepares the bucket of an external store for the service, with the same VC_S3_* settings the
// service reads: creates it when missing, and sets the lifecycle rule that aborts multipart
// uploads left unfinished for a day (an application that stops mid-upload leaves its parts, which
// the store keeps and bills until they are aborted). Safe to run again.
//   node scripts/prepare-bucket.js [--versioning] [--public-read]
// --versioning keeps earlier versions of every object (a backup against overwrites and deletes).
// --public-read lets anyone read objects under upload/ without a signature: the application's
// check of what is already stored (an unsigned HEAD) needs it; see README.md.

const fs = require('fs');
const path = require('path');
const {
  CreateBucketCommand, HeadBucketCommand, PutBucketLifecycleConfigurationCommand,
  PutBucketVersioningCommand, PutBucketPolicyCommand,
} = require('@aws-sdk/client-s3');
const { loadConfig } = require('../src/config');
const { storeClient } = require('../src/objects/external');

// The SDK's notice about future Node versions is not for our users.
process.removeAllListeners('warning');

const DEPLOY = path.join(__dirname, '..', 'deploy');

async function main(argv) {
  // The state directory does not matter here; only the store's settings are read.
  const config = loadConfig(['/nonexistent'], process.env);
  const store = config.externalStore;
  if (!store) throw new Error('VC_S3_ENDPOINT and the other VC_S3_* settings name the store to prepare');
  const client = storeClient(store);
  try {
    try {
      await client.send(new HeadBucketCommand({ Bucket: store.bucket }));
      console.log(`bucket ${store.bucket} exists`);
    } catch (err) {
      if (!err.$metadata || err.$metadata.httpStatusCode !== 404) throw err;
      await client.send(new CreateBucketCommand({ Bucket: store.bucket }));
      console.log(`bucket ${store.bucket} created`);
    }
    const lifecycle = JSON.parse(fs.readFileSync(path.join(DEPLOY, 'bucket-lifecycle.json'), 'utf8'));
    await client.send(new PutBucketLifecycleConfigurationCommand({ Bucket: store.bucket, LifecycleConfiguration: lifecycle }));
    console.log('lifecycle: incomplete multipart uploads are aborted after 1 day');
    if (argv.includes('--versioning')) {
      await client.send(new PutBucketVersioningCommand({ Bucket: store.bucket, VersioningConfiguration: { Status: 'Enabled' } }));
      console.log('versioning enabled');
    }
    if (argv.includes('--public-read')) {
      const policy = fs.readFileSync(path.join(DEPLOY, 'bucket-policy.json'), 'utf8').replace(/BUCKET/g, store.bucket);
      await client.send(new PutBucketPolicyCommand({ Bucket: store.bucket, Policy: policy }));
      console.log('policy: objects under upload/ are readable without a signature');
    }
  } finally {
    client.destroy();
  }
}

main(process.argv.slice(2)).catch((err) => {
  console.error(`prepare-bucket: ${err.message || err}`);
  process.exit(1);
});

'use strict';
// Presigned POST forms for streamed slides, made by @aws-sdk/s3-presigned-post. One form serves the
// whole stream: the key uses S3's ${filename} placeholder, so each slide is stored under its own
// file name inside the presentation's prefix.

const { S3Client } = require('@aws-sdk/client-s3');
const { createPresignedPost } = require('@aws-sdk/s3-presigned-post');
const { presentationPrefix } = require('./object-names');

const STREAM_FORM_SECONDS = 12 * 3600;
const MAX_SLIDE_BYTES = 20 * 1024 * 1024;

class PresignedPosts {
  // `keys` holds the bucket, region and key of the store; `objects` says where clients reach it.
  constructor(keys, objects) {
    this.bucket = keys.bucket;
    this.client = new S3Client({
      region: keys.region,
      endpoint: objects.publicEndpoint,
      forcePathStyle: objects.forcePathStyle,
      credentials: { accessKeyId: keys.accessKeyId, secretAccessKey: keys.secretAccessKey },
    });
  }

  async forStream(presentationId) {
    const prefix = presentationPrefix(presentationId);
    const { url, fields } = await createPresignedPost(this.client, {
      Bucket: this.bucket,
      Key: prefix + '${filename}',
      Conditions: [
        ['starts-with', '$key', prefix],
        ['starts-with', '$Content-Type', 'image/'],
        ['content-length-range', 1, MAX_SLIDE_BYTES],
      ],
      Expires: STREAM_FORM_SECONDS,
    });
    return { url, fields };
  }

  destroy() {
    this.client.destroy();
  }
}

module.exports = { PresignedPosts };

'use strict';
// An external S3-compatible store (Amazon S3, Ceph RADOS Gateway, MinIO), chosen by
// VC_S3_ENDPOINT. The service only signs: the application and browsers send their requests to the
// store, which verifies them. The service itself reads through the AWS SDK (listings, the watch
// page's record and audio), hands browsers short-lived presigned GETs for whole files, and keeps
// the bodies of received logs in the bucket under logs/.

const crypto = require('crypto');
const {
  S3Client, GetObjectCommand, ListObjectsV2Command, PutObjectCommand, HeadBucketCommand,
} = require('@aws-sdk/client-s3');
const { SignatureV4 } = require('@smithy/signature-v4');
const { Sha256 } = require('@aws-crypto/sha256-js');
const { awsEncodePath, awsEncodeComponent, keyProblem } = require('../object-names');

// How long a presigned GET handed to a browser stays valid.
const READ_URL_SECONDS = 300;

// An SDK client of the configured store.
function storeClient(store) {
  return new S3Client({
    region: store.region,
    endpoint: store.endpoint,
    forcePathStyle: store.forcePathStyle,
    credentials: { accessKeyId: store.accessKeyId, secretAccessKey: store.secretAccessKey },
    // Ceph's gateway refuses streamed bodies with the SDK's default trailing checksums.
    requestChecksumCalculation: 'WHEN_REQUIRED',
    responseChecksumValidation: 'WHEN_REQUIRED',
  });
}

class ExternalObjects {
  constructor(store) {
    this.kind = 'external';
    this.store = store;
    this.bucket = store.bucket;
    const publicUrl = new URL(store.publicEndpoint);
    this.publicScheme = publicUrl.protocol;
    // The bucket's authority and path prefix as the application and browsers address it.
    this.signingHost = store.forcePathStyle ? publicUrl.host : `${store.bucket}.${publicUrl.host}`;
    this.pathPrefix = store.forcePathStyle ? `/${store.bucket}` : '';
    this.client = storeClient(store);
    this.presigner = new SignatureV4({
      credentials: { accessKeyId: store.accessKeyId, secretAccessKey: store.secretAccessKey },
      region: store.region,
      service: 's3',
      sha256: Sha256,
      uriEscapePath: false,
    });
  }

  static async start({ store, log }) {
    const objects = new ExternalObjects(store);
    // A wrong endpoint, key or bucket shows at start, not at the first upload.
    try {
      await objects.client.send(new HeadBucketCommand({ Bucket: store.bucket }));
    } catch (err) {
      objects.client.destroy();
      const status = err.$metadata && err.$metadata.httpStatusCode;
      throw new Error(`the object store at ${store.endpoint} does not answer for bucket ${store.bucket}`
        + `${status ? ` (HTTP ${status})` : ''}: ${err.name || err.message}`);
    }
    log(`object store: bucket ${store.bucket} at ${store.endpoint} (${store.forcePathStyle ? 'path-style' : 'virtual-hosted'})`);
    return objects;
  }

  signingPath(key) {
    return this.pathPrefix + awsEncodePath('/' + key);
  }

  get publicEndpoint() {
    return this.store.publicEndpoint;
  }

  get forcePathStyle() {
    return this.store.forcePathStyle;
  }

  // The origin of presigned GETs, for the pages' Content-Security-Policy.
  get readOrigin() {
    return `${this.publicScheme}//${this.signingHost}`;
  }

  // A presigned GET of the object on the store's public address.
  async readUrl(key, { contentType } = {}) {
    const query = contentType ? { 'response-content-type': contentType } : {};
    const signed = await this.presigner.presign({
      method: 'GET',
      protocol: this.publicScheme,
      hostname: this.signingHost,
      path: this.signingPath(key),
      query,
      // The body of a GET is not known to the signer: S3 takes this for a presigned URL.
      headers: { host: this.signingHost, 'x-amz-content-sha256': 'UNSIGNED-PAYLOAD' },
    }, { expiresIn: READ_URL_SECONDS });
    const search = Object.keys(signed.query).sort()
      .map((name) => `${awsEncodeComponent(name)}=${awsEncodeComponent(String(signed.query[name]))}`).join('&');
    return `${this.publicScheme}//${this.signingHost}${this.signingPath(key)}?${search}`;
  }

  async listObjects(prefix) {
    const out = [];
    let token;
    do {
      const page = await this.client.send(new ListObjectsV2Command({ Bucket: this.bucket, Prefix: prefix, ContinuationToken: token }));
      for (const item of page.Contents || []) out.push({ key: item.Key, size: Number(item.Size) });
      token = page.IsTruncated ? page.NextContinuationToken : undefined;
    } while (token);
    return out;
  }

  // The object's body as a readable stream carrying statusCode and headers as the embedded store's
  // replies do, or null when there is no such object (or no such range).
  async openObject(key, range) {
    if (keyProblem(key)) return null;
    let reply;
    try {
      reply = await this.client.send(new GetObjectCommand({ Bucket: this.bucket, Key: key, Range: range }));
    } catch (err) {
      const status = err.$metadata && err.$metadata.httpStatusCode;
      if (status === 404 || status === 416 || err.name === 'NoSuchKey') return null;
      throw err;
    }
    const body = reply.Body;
    body.statusCode = reply.$metadata.httpStatusCode;
    body.headers = {
      'content-type': reply.ContentType,
      'content-length': reply.ContentLength === undefined ? undefined : String(reply.ContentLength),
      ...(reply.ContentRange ? { 'content-range': reply.ContentRange } : {}),
      ...(reply.ETag ? { etag: reply.ETag } : {}),
      ...Object.fromEntries(Object.entries(reply.Metadata || {}).map(([name, value]) => [`x-amz-meta-${name}`, value])),
    };
    return body;
  }

  async keepLog(store, raw) {
    const day = new Date().toISOString().slice(0, 10);
    const key = `logs/${day}/${Date.now()}-${crypto.randomBytes(6).toString('hex')}.json`;
    await this.client.send(new PutObjectCommand({
      Bucket: this.bucket, Key: key, Body: raw, ContentType: 'application/json', ContentLength: raw.length,
    }));
    return store.addLog({ objectKey: key });
  }

  async logBody(row) {
    if (!row.object_key) return row.body;
    const reply = await this.openObject(row.object_key);
    if (!reply) return null;
    const chunks = [];
    for await (const chunk of reply) chunks.push(chunk);
    return Buffer.concat(chunks).toString('utf8');
  }

  async close() {
    this.client.destroy();
  }
}

module.exports = { ExternalObjects, storeClient };

#pragma once

// The waits of the transfers to the store, handed to each transfer by the
// object that makes it (UploadManager for presentation uploads, the stream
// upload factory for streamed slides), so that a test shortens them for the
// transfers it made and nothing else.
struct UploadTimings
{
    // A recoverable step is tried again after this, doubled after each
    // further failure in a row (S3Upload::Backoff).
    int retryIntervalMs = 10000;
    // A request in flight that makes no progress for this long is let go
    // of and tried again.
    int inactivityTimeoutMs = 120000;
    // How long the withdrawal of a stopped multipart upload may take in all.
    int withdrawTimeLimitMs = 30000;
    // A signature asked for ahead of its request is used while younger than
    // this; an older one is asked for again. The store accepts a signature
    // for 15 minutes, and the request may wait for a busy connection first.
    int signatureReuseMs = 600000;
};

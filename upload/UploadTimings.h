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
};

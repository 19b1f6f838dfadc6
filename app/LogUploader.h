#pragma once

class QJsonDocument;

// Sends one log document to the service and blocks (in a local event loop)
// until the service has answered. Log::save() calls it once per file found in
// the logs folder; the service client provides the real implementation.
class LogUploader
{
public:
    virtual ~LogUploader() = default;
    // True when the service accepted the log, so the file may be deleted.
    virtual bool upload(const QJsonDocument& log) = 0;
};

#pragma once

class QJsonDocument;

// Sends one log document to the service and blocks (in a local event loop)
// until the service has answered. Log::save() calls it once per file found in
// the logs folder; the service client provides the real implementation.
class LogUploader
{
public:
    enum Outcome {
        Accepted,   // the file may be deleted
        Refused,    // the service answered, but not with success: the file stays, the next ones go
        Unreachable // no answer: the file and the next ones stay for a later save
    };

    virtual ~LogUploader() = default;
    virtual Outcome upload(const QJsonDocument& log) = 0;
};

#pragma once

class Presentation;
class QObject;

// What a presentation needs of the upload subsystem: whether the user is
// logged in, and a queue that runs one presentation upload at a time. The
// upload subsystem installs its queue at start-up; the presentation library
// does not depend on it, so everything that only records or edits links
// without the network stack.
//
// The upload object that createUpload() returns has the signals
// progress(qint64,qint64), warning(QString), error(QString), success() and
// stateChanged(QString); the presentation connects to them by name.
//
// Threads: main thread only.
class UploadQueue
{
public:
    virtual ~UploadQueue() = default;

    // The installed queue, null before start-up installs one.
    static UploadQueue* instance();
    static void setInstance(UploadQueue* queue);

    virtual bool isLoggedIn() const = 0;
    // A new, not yet queued upload of the presentation; owned by the queue.
    virtual QObject* createUpload(Presentation* presentation) = 0;
    virtual void add(QObject* upload) = 0;
    // Lets go of an upload: a running one is stopped first when `stop` is
    // true; the queue disposes of it either way.
    virtual void remove(QObject* upload, bool stop) = 0;

private:
    static UploadQueue* s_instance;
};

#pragma once

class Presentation;
class UploadJob;

// What a presentation needs of the upload subsystem: whether the user is
// logged in, and a queue that runs one presentation upload at a time. The
// upload subsystem installs its queue at start-up; the presentation library
// does not depend on it, so everything that only records or edits links
// without the network stack.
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
    virtual UploadJob* createUpload(Presentation* presentation) = 0;
    virtual void add(UploadJob* upload) = 0;
    // Lets go of an upload: a running one is stopped first when `stop` is
    // true; the queue disposes of it either way.
    virtual void remove(UploadJob* upload, bool stop) = 0;

private:
    static UploadQueue* s_instance;
};

#pragma once

#include "presentation/UploadQueue.h"
#include "upload/UploadTimings.h"

#include <QList>
#include <QObject>
#include <QThread>

class PresentationUpload;

// The process-wide upload queue: one presentation upload at a time, first in
// first out, on a thread of its own. Uploads that are done (success, error
// or stop) are disposed of here: a stopped one once its clean-up on the
// upload thread has finished.
//
// Threads: constructed, used and destroyed on the main thread. The uploads
// it holds live on the upload thread. stop() asks the thread to end and
// waits for it, at most a bounded time; a thread that does not end in time is
// left, with what it holds, to the end of the process (stopping it by force
// could leave a lock held or a write half done).
class UploadManager : public QObject, public UploadQueue
{
    Q_OBJECT
public:
    explicit UploadManager(QObject* parent = nullptr);
    ~UploadManager() override;

    static UploadManager* instance();

    void add(PresentationUpload* upload);
    void remove(PresentationUpload* upload, bool stop);
    // Asks the upload thread to end, then waits for it up to `waitMs`,
    // serving the main thread's events meanwhile (an upload may be waiting
    // for WebApi). True when the thread has ended; false when it is still
    // running and has been let go.
    bool stop(int waitMs = 5000);

    // What the transfers of the uploads made from now on wait (the defaults
    // unless set; tests shorten them). Main thread; each upload copies them
    // when it is made.
    const UploadTimings& timings() const { return m_timings; }
    void setTimings(const UploadTimings& timings) { m_timings = timings; }

    QThread* uploadThread() { return m_thread; }
    PresentationUpload* currentUpload() const { return m_current; }
    int queuedCount() const { return m_queue.size(); }
    // Stopped uploads whose clean-up (withdrawals from the store) has not
    // finished yet.
    int stoppingCount() const { return m_stopping.size(); }

    // UploadQueue
    bool isLoggedIn() const override;
    UploadJob* createUpload(Presentation* presentation) override;
    void add(UploadJob* upload) override;
    void remove(UploadJob* upload, bool stop) override;

public Q_SLOTS:
    void uploadNext();

private Q_SLOTS:
    // The current upload ended by itself (success or error): the queue
    // moves on whether or not its presentation is still there to say so.
    void onCurrentEnded(quint64 serial, bool failed);

private:
    static UploadManager* s_instance;
    UploadTimings m_timings;
    // Owned until stop() lets a thread that does not end go.
    QThread* m_thread;
    PresentationUpload* m_current = nullptr;
    // Tells the current upload from an earlier one whose late signals are
    // still on their way.
    quint64 m_currentSerial = 0;
    QList<PresentationUpload*> m_queue;
    QList<PresentationUpload*> m_stopping;
};

#pragma once

#include <QObject>
#include <QTimer>

struct pa_context;
struct pa_threaded_mainloop;

// Tells when PulseAudio's inputs may have changed (also PipeWire's
// PulseAudio server): a source came or went, the default source changed, the
// server appeared or went away. It subscribes to the server's source and
// server events on a context of its own, so nothing is asked while nothing
// happens.
//
// libpulse's callbacks run on the thread of a pa_threaded_mainloop, which
// sleeps in poll() between events; they only post a queued call to this
// object, and changed() is emitted in the thread the object lives in.
//
// A server that is not there, or goes away, sends nothing: the context is
// then made again after a back-off that grows from kRetryFirstMs to
// kRetryMaxMs (no notification exists for a server that starts later; the
// socket may be anywhere, even on another host).
//
// Threads: create, start() and destroy in one thread, the one the object
// lives in.
class PulseDeviceWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRetryFirstMs = 1000;
    static constexpr int kRetryMaxMs = 8000;

    explicit PulseDeviceWatch(QObject* parent = nullptr);
    ~PulseDeviceWatch() override;

    // Connects; the owner lists the inputs after this, so a connection at
    // the first attempt is not announced as a change.
    void start();
    bool isConnected() const { return m_connected; }

Q_SIGNALS:
    void changed();
    // The server has taken the subscription (after every connection): a
    // change made before this was not announced, so the owner looks again.
    void watching();

private:
    static void onContextState(pa_context* context, void* self);
    static void onSubscription(pa_context* context, int type, unsigned index, void* self);

    void connectToServer();
    void dropContext();
    void onReady();
    void onLost();

    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr; // made and dropped under the mainloop's lock
    bool m_connected = false;
    bool m_failedBefore = false;
    int m_retryMs = kRetryFirstMs;
    QTimer m_retry;
};

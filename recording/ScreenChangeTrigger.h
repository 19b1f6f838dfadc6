#pragma once

#include "recording/SlideChangeDetector.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class OwnWindowInput;

// Requests a slide whenever the monitors' pictures show one (through a
// SlideChangeDetector) and whenever a key or button is pressed in this
// program's own windows.
//
// Frames come from the platform's frame source on its own threads; a change
// settles when no frame comes at all (PipeWire sends none while nothing
// changes), so a thread of the trigger's own asks the detector every
// kCheckIntervalMs. The detector is reached only with its lock held: both
// paths go through LockedDetector.
//
// Threads: created, started, stopped and destroyed in one thread (the
// capture thread), where slideChanged() is best received (it is emitted from
// the frame source's threads, the check thread and, for own-window input, the
// trigger's own thread). addFrame() may be called from any thread.
class ScreenChangeTrigger : public QObject
{
    Q_OBJECT
public:
    // Milliseconds on the recording's clock (MonotonicClock by default).
    using Clock = std::function<qint64()>;

    // Often enough that a change is counted soon after it settles, rarely
    // enough to cost nothing.
    static constexpr int kCheckIntervalMs = 100;

    explicit ScreenChangeTrigger(const SlideChangeSettings& settings = SlideChangeSettings(), QObject* parent = nullptr);
    ~ScreenChangeTrigger() override;

    // Before start().
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Forgets every picture (the next frames are the reference), starts the
    // check thread and listens to own-window input.
    void start();
    // Stops both; frames added after it are ignored until the next start().
    void stop();
    bool isRunning() const { return bool(m_checker); }

    // A monitor's frame. Any thread, also several at once.
    void addFrame(int monitor, const QImage& frame, qint64 frameMs);

Q_SIGNALS:
    // A slide change, with the time of its first differing frame or of the
    // key or button press.
    void slideChanged(qint64 firstChangeMs);

private:
    // The detector and whether it takes frames, behind one lock.
    struct LockedDetector
    {
        explicit LockedDetector(const SlideChangeSettings& settings) : detector(settings) {}
        QMutex mutex;
        SlideChangeDetector detector; // guarded by mutex
        bool running = false;         // guarded by mutex
    };
    // The check thread: asks the detector every kCheckIntervalMs until told
    // to end.
    struct Checker
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool end = false; // guarded by mutex
        std::thread thread;
    };
    void runChecks(Checker& checker);

    Clock m_clock;
    std::unique_ptr<LockedDetector> m_locked;
    std::unique_ptr<Checker> m_checker;
    QPointer<OwnWindowInput> m_ownInput; // lives in the application's thread
};

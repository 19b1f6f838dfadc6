/*
 * Feeds one SlideChangeDetector from two sides under one lock: frames pushed through addFrame(),
 * and a std::thread that calls check() with the clock's time every kCheckIntervalMs. Each change
 * either reports becomes slideChanged(). start() resets the detector, marks it running, launches
 * the checker and installs an OwnWindowInput filter in the application's thread. The filter's
 * presses are forwarded as slideChanged. stop() removes the filter, wakes and joins the checker,
 * then clears running so later frames are dropped.
 */
#include "recording/ScreenChangeTrigger.h"

#include "recording/MonotonicClock.h"
#include "recording/OwnWindowInput.h"

#include <QCoreApplication>

#include <chrono>

ScreenChangeTrigger::ScreenChangeTrigger(const SlideChangeSettings& settings, QObject* parent)
    : QObject(parent), m_clock(&MonotonicClock::nowMs), m_locked(std::make_unique<LockedDetector>(settings))
{
}

ScreenChangeTrigger::~ScreenChangeTrigger() { stop(); }

void ScreenChangeTrigger::start()
{
    // A second start() first tears down the previous checker and filter.
    stop();
    {
        QMutexLocker lock(&m_locked->mutex);
        // Reset under the lock, so a concurrent addFrame() sees either the old or the fresh
        // detector, never a half-reset one.
        m_locked->detector.reset();
        m_locked->running = true;
    }
    m_checker = std::make_unique<Checker>();
    Checker* checker = m_checker.get();
    // The thread keeps the Checker it was started with. stop() joins it before releasing that
    // Checker.
    checker->thread = std::thread([this, checker] { runChecks(*checker); });

    // The filter must live in the application's thread to see its events;
    // it is installed there, and removed by its deletion there.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        auto* input = new OwnWindowInput(m_clock);
        input->moveToThread(app->thread());
        // Each press is re-emitted directly as slideChanged.
        connect(input, &OwnWindowInput::pressed, this, &ScreenChangeTrigger::slideChanged);
        // Queued, so install() runs in the application's thread once its event loop gets to it.
        QMetaObject::invokeMethod(input, [input] { input->install(); }, Qt::QueuedConnection);
        m_ownInput = input;
    }
}

void ScreenChangeTrigger::stop()
{
    if (m_ownInput) {
        // Disconnected first, so presses arriving while deletion is pending are no longer
        // forwarded.
        disconnect(m_ownInput, nullptr, this, nullptr);
        // deleteLater lets the object die in its own thread, where deletion removes the filter.
        m_ownInput->deleteLater();
        m_ownInput = nullptr;
    }
    if (m_checker) {
        {
            std::lock_guard<std::mutex> lock(m_checker->mutex);
            // The flag is set under the mutex so the wait predicate cannot miss it.
            m_checker->end = true;
        }
        m_checker->wake.notify_all();
        // Joined before the reset, because runChecks() still uses the Checker.
        m_checker->thread.join();
        m_checker.reset();
    }
    QMutexLocker lock(&m_locked->mutex);
    m_locked->running = false;
}

void ScreenChangeTrigger::addFrame(int monitor, const QImage& frame, qint64 frameMs)
{
    std::optional<qint64> change;
    {
        QMutexLocker lock(&m_locked->mutex);
        // Frames before start() or after stop() are dropped here.
        if (!m_locked->running)
            return;
        change = m_locked->detector.addFrame(monitor, frame, frameMs);
    }
    // Emitted after the lock is released, so a direct receiver that calls back in does not block
    // on the mutex.
    if (change)
        Q_EMIT slideChanged(*change);
}

void ScreenChangeTrigger::runChecks(Checker& checker)
{
    std::unique_lock<std::mutex> wait(checker.mutex);
    // wait_for returns true only once end is set, which ends the loop. A timeout returns false and
    // runs one check. The predicate absorbs spurious wakeups.
    while (!checker.wake.wait_for(wait, std::chrono::milliseconds(kCheckIntervalMs), [&checker] { return checker.end; })) {
        // The checker's lock is released during the check, so stop() can set end without waiting
        // on the detector.
        wait.unlock();
        std::optional<qint64> change;
        {
            QMutexLocker lock(&m_locked->mutex);
            if (m_locked->running)
                change = m_locked->detector.check(m_clock());
        }
        if (change)
            Q_EMIT slideChanged(*change);
        // Relocked because wait_for must be entered holding the lock.
        wait.lock();
    }
}

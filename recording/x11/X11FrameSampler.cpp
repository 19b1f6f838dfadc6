#include "recording/x11/X11FrameSampler.h"

#include "common/LogCategories.h"
#include "recording/MonotonicClock.h"
#include "recording/x11/X11DisplayCapture.h"

#include <chrono>

namespace {
constexpr int kIntervalMs = 1000 / X11FrameSampler::kRatePerSecond;
// Monitors listed per round; as many as a capture takes.
constexpr int kMaxMonitors = 100;

QString unreachableMessage()
{
    return X11FrameSampler::tr("The screens cannot be read: the X server cannot be reached.");
}
} // namespace

X11FrameSampler::X11FrameSampler(const QByteArray& displayName, QObject* parent)
    : ScreenFrameSource(parent), m_displayName(displayName)
{
}

X11FrameSampler::~X11FrameSampler() { stop(); }

bool X11FrameSampler::start(FrameHandler handler)
{
    stop();
    // Asked here so that a server that is not there fails the start.
    auto capture = std::make_unique<X11DisplayCapture>(m_displayName);
    if (!capture->isConnected()) {
        Q_EMIT failed(unreachableMessage());
        return false;
    }
    capture.reset();
    m_control = std::make_unique<Control>();
    Control* control = m_control.get();
    m_thread = std::thread([this, handler = std::move(handler), control] { run(handler, *control); });
    return true;
}

void X11FrameSampler::stop()
{
    if (!m_control)
        return;
    {
        std::lock_guard<std::mutex> lock(m_control->mutex);
        m_control->end = true;
    }
    m_control->wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    m_control.reset();
}

void X11FrameSampler::run(FrameHandler handler, Control& control)
{
    auto capture = std::make_unique<X11DisplayCapture>(m_displayName);
    int failedRounds = 0;
    auto next = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> wait(control.mutex);
    while (!control.end) {
        wait.unlock();
        if (!capture->isConnected())
            capture = std::make_unique<X11DisplayCapture>(m_displayName);
        const QVector<quint32> displays = capture->activeDisplays(kMaxMonitors);
        bool grabbed = false;
        for (int monitor = 0; monitor < displays.size(); ++monitor) {
            // Stamped as it is read: the change it shows happened before.
            const qint64 frameMs = MonotonicClock::nowMs();
            const QImage frame = capture->grab(displays.at(monitor));
            if (frame.isNull())
                continue;
            grabbed = true;
            handler(monitor, frame, frameMs);
        }
        failedRounds = grabbed ? 0 : failedRounds + 1;
        if (failedRounds > kFailedRoundsAllowed) {
            qCWarning(logScreenshot) << "X11FrameSampler: no monitor could be read for" << failedRounds << "rounds";
            Q_EMIT failed(unreachableMessage());
            return;
        }
        next += std::chrono::milliseconds(kIntervalMs);
        const auto now = std::chrono::steady_clock::now();
        if (next < now)
            next = now; // a slow round delays the next one
        wait.lock();
        control.wake.wait_until(wait, next, [&control] { return control.end; });
    }
}

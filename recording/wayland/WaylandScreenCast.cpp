#include "recording/wayland/WaylandScreenCast.h"

#include "common/linux/ScreenCastGrant.h"
#include "common/linux/ScreenCastSession.h"
#include "common/LogCategories.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDeadlineTimer>

namespace {
// What a take reads: the newest frame of every shared monitor.
class WaylandDisplayCapture : public DisplayCapture
{
public:
    explicit WaylandDisplayCapture(std::shared_ptr<PipeWireScreens> screens) : m_screens(std::move(screens)) {}

    QVector<quint32> activeDisplays(int maxCount) override
    {
        QVector<quint32> displays;
        // Until every stream has shown something there is no slide to take:
        // null pictures would be saved as failed screens.
        const int count = m_screens && m_screens->allHaveFrames() ? qMin(m_screens->monitorCount(), maxCount) : 0;
        for (int i = 0; i < count; ++i)
            displays.append(quint32(i));
        return displays;
    }

    QImage grab(quint32 display) override { return m_screens ? m_screens->newestFrame(int(display)) : QImage(); }

private:
    std::shared_ptr<PipeWireScreens> m_screens;
};
} // namespace

WaylandScreenCast* WaylandScreenCast::s_instance = nullptr;

WaylandScreenCast::WaylandScreenCast(QObject* parent) : QObject(parent) { s_instance = this; }

WaylandScreenCast::~WaylandScreenCast()
{
    stop();
    if (s_instance == this)
        s_instance = nullptr;
}

WaylandScreenCast* WaylandScreenCast::instance() { return s_instance; }

void WaylandScreenCast::setFrameHandler(PipeWireScreens::FrameHandler frames)
{
    QMutexLocker lock(&m_framesMutex);
    m_frames = std::move(frames);
}

void WaylandScreenCast::onFrame(int monitor, const QImage& frame, qint64 frameMs)
{
    {
        QMutexLocker lock(&m_framesMutex);
        if (m_frames)
            m_frames(monitor, frame, frameMs);
    }
    if (!m_ready)
        announceIfReady();
}

void WaylandScreenCast::announceIfReady()
{
    // PipeWire's thread holds its loop's lock when it comes here and takes
    // m_mutex; so the loop's lock (allHaveFrames) is never taken while
    // m_mutex is held, in any thread.
    std::shared_ptr<PipeWireScreens> screens;
    {
        QMutexLocker lock(&m_mutex);
        if (m_ready || m_starting || !m_screens)
            return;
        screens = m_screens;
    }
    if (!screens->allHaveFrames() || m_ready.exchange(true))
        return;
    {
        // A cast stopped meanwhile is not ready.
        QMutexLocker lock(&m_mutex);
        if (m_screens != screens) {
            m_ready = false;
            return;
        }
    }
    m_changed.wakeAll();
    Q_EMIT ready();
}

void WaylandScreenCast::start(int monitors)
{
    stop();
    m_running = true;
    m_ready = false;
    m_wanted = qMax(1, monitors);
    m_shared = 0;
    m_ended = 0;
    readPortalVersion();
    auto screens = std::make_shared<PipeWireScreens>();
    screens->setFrameHandler([this](int monitor, const QImage& frame, qint64 frameMs) {
        onFrame(monitor, frame, frameMs);
    });
    // PipeWire's thread reports ends; the main thread deals with them.
    screens->setEndHandler([this](int monitor, const QString& reason) {
        QMetaObject::invokeMethod(this, [this, monitor, reason] { onStreamEnded(monitor, reason); },
                                  Qt::QueuedConnection);
    });
    {
        QMutexLocker lock(&m_mutex);
        m_screens = screens;
        m_starting = true;
    }
    startSession();
}

void WaylandScreenCast::readPortalVersion()
{
    // Asked on the side: the window must not wait for the bus.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                       QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.portal.ScreenCast") << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *watcher;
        if (!reply.isError())
            m_portalVersion = reply.value().variant().toUInt();
    });
}

void WaylandScreenCast::startSession()
{
    auto* session = new ScreenCastSession(this);
    const int index = m_sessions.size();
    m_sessions.append(session);
    connect(session, &ScreenCastSession::started, this, &WaylandScreenCast::onSessionStarted);
    connect(session, &ScreenCastSession::failed, this, &WaylandScreenCast::onSessionFailed);
    connect(session, &ScreenCastSession::closed, this, [this, session] {
        // The streams end with it; their ends are counted as they come.
        qCInfo(logScreenshot) << "WaylandScreenCast: the desktop closed session" << m_sessions.indexOf(session);
    });
    ScreenCastSession::Options options;
    options.restoreToken = ScreenCastGrant::restoreTokens().value(index);
    session->start(options);
}

void WaylandScreenCast::onSessionStarted()
{
    auto* session = qobject_cast<ScreenCastSession*>(sender());
    const int index = m_sessions.indexOf(session);
    if (!session || index < 0 || !m_running)
        return;
    ScreenCastGrant::setOutcome(ScreenCastGrant::Outcome::Granted);
    // A new token each time: the last one is the one that works.
    ScreenCastGrant::setRestoreToken(index, session->restoreToken());

    QVector<quint32> nodes;
    for (const ScreenCastSession::Stream& stream : session->streams())
        nodes.append(stream.nodeId);
    QString error;
    const std::shared_ptr<PipeWireScreens> screens = currentScreens();
    if (!screens || !screens->connect(session->takePipeWireFd(), nodes, &error)) {
        qCWarning(logScreenshot) << "WaylandScreenCast:" << error;
        if (m_shared == 0) {
            stop();
            Q_EMIT failed(tr("The screens' video cannot be read: %1.").arg(error));
            return;
        }
        finishStarting();
        return;
    }
    m_shared += nodes.size();
    // One more session per monitor still missing, never more sessions than
    // monitors: a desktop that keeps sharing the same one ends it there.
    if (m_shared < m_wanted && m_sessions.size() < m_wanted)
        startSession();
    else
        finishStarting();
}

void WaylandScreenCast::onSessionFailed(const QString& message, bool cancelled)
{
    if (!m_running)
        return;
    auto* session = qobject_cast<ScreenCastSession*>(sender());
    const int index = m_sessions.indexOf(session);
    qCWarning(logScreenshot) << "WaylandScreenCast: session" << index << "failed:" << message;
    // A token the desktop no longer knows is no use next time either.
    if (!cancelled && index >= 0)
        ScreenCastGrant::setRestoreToken(index, QString());
    if (m_shared > 0) {
        // The monitors shared so far are recorded.
        finishStarting();
        return;
    }
    if (cancelled)
        ScreenCastGrant::setOutcome(ScreenCastGrant::Outcome::Refused);
    stop();
    Q_EMIT failed(message);
}

void WaylandScreenCast::finishStarting()
{
    const std::shared_ptr<PipeWireScreens> screens = currentScreens();
    const QVector<QSize> sizes = screens ? screens->sizes() : QVector<QSize>();
    {
        QMutexLocker lock(&m_mutex);
        m_starting = false;
        m_lastSizes = sizes;
    }
    m_changed.wakeAll();
    // Frames may all have come while later sessions were still asked for.
    announceIfReady();
    qCInfo(logScreenshot) << "WaylandScreenCast: sharing" << m_shared << "of" << m_wanted << "monitors in"
                          << m_sessions.size() << "sessions";
    Q_EMIT started(m_shared);
    if (m_shared < m_wanted)
        Q_EMIT notice(tr("%1 of %2 screens are shared; only those are recorded.").arg(m_shared).arg(m_wanted));
    else if (m_portalVersion > 0 && !ScreenCastSession::canPersist(m_portalVersion))
        Q_EMIT notice(tr("Your desktop asks which screens to share at every recording: it cannot keep the choice."));
}

void WaylandScreenCast::onStreamEnded(int monitor, const QString& reason)
{
    if (!m_running)
        return;
    ++m_ended;
    qCWarning(logScreenshot) << "WaylandScreenCast: monitor" << monitor << "stream ended:" << reason;
    const int total = currentScreens() ? currentScreens()->monitorCount() : 0;
    if (m_ended < total) {
        Q_EMIT monitorLost(monitor, tr("Screen %1 is no longer shared; the other screens are still recorded.")
                                        .arg(monitor + 1));
        return;
    }
    Q_EMIT lastStreamEnded(tr("Screen sharing ended; the recording was stopped."));
}

void WaylandScreenCast::stop()
{
    const bool wasRunning = m_running;
    m_running = false;
    m_ready = false;
    std::shared_ptr<PipeWireScreens> screens;
    {
        QMutexLocker lock(&m_mutex);
        screens = std::move(m_screens);
        m_screens.reset();
        m_starting = false;
    }
    m_changed.wakeAll();
    // Take tasks still holding the screens keep reading null pictures.
    if (screens)
        screens->close();
    // Closed now, not when the deferred deletes run: a cast started right
    // after this one would otherwise ask for its sessions first, and the
    // desktop's backend may then hand it the streams of a session that is
    // about to close (wlroots' portal shares one capture per output), whose
    // next frame waits for the screen to change.
    for (ScreenCastSession* session : qAsConst(m_sessions)) {
        session->disconnect(this);
        session->close();
        session->deleteLater();
    }
    m_sessions.clear();
    if (wasRunning)
        qCInfo(logScreenshot) << "WaylandScreenCast: stopped";
}

std::shared_ptr<PipeWireScreens> WaylandScreenCast::currentScreens() const
{
    QMutexLocker lock(&m_mutex);
    return m_screens;
}

DisplayCaptureFactory WaylandScreenCast::displayCapture()
{
    return [this]() -> std::unique_ptr<DisplayCapture> {
        return std::make_unique<WaylandDisplayCapture>(currentScreens());
    };
}

Presentation::ScreenLayout WaylandScreenCast::screenLayout()
{
    Presentation::ScreenLayout layout;
    WaylandScreenCast* cast = s_instance;
    if (!cast)
        return layout;
    const std::shared_ptr<PipeWireScreens> screens = cast->currentScreens();
    QVector<QSize> sizes = screens ? screens->sizes() : QVector<QSize>();
    if (sizes.isEmpty()) {
        QMutexLocker lock(&cast->m_mutex);
        sizes = cast->m_lastSizes;
    }
    for (const QSize& size : qAsConst(sizes))
        layout.sizes.append(size);
    if (!layout.sizes.isEmpty())
        layout.primary = 0;
    return layout;
}

bool WaylandScreenCast::waitForFrames(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        std::shared_ptr<PipeWireScreens> screens;
        bool starting = false;
        {
            QMutexLocker lock(&m_mutex);
            screens = m_screens;
            starting = m_starting;
        }
        if (!screens)
            return false;
        // Outside m_mutex: see announceIfReady().
        if (!starting && screens->allHaveFrames())
            return true;
        if (deadline.hasExpired())
            return false;
        // Frames come on PipeWire's thread, which wakes us only when all
        // are there: look again in a moment as well.
        QMutexLocker lock(&m_mutex);
        m_changed.wait(&m_mutex, QDeadlineTimer(qMin<qint64>(20, deadline.remainingTime())));
    }
}

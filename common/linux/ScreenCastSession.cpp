/*
 * Runs the desktop portal's screen-cast handshake over the session bus: CreateSession,
 * SelectSources, Start, then OpenPipeWireRemote. Each of the first three is a request whose result
 * arrives later as a Response signal on a request object; onResponse() reads it according to
 * m_step and issues the next call. A single-shot timer limits every step except Start, where the
 * person may take their time choosing. A refusal, an error or a timeout goes through fail(), which
 * closes the portal session and emits failed(). Success ends with a descriptor of the session's
 * own and started().
 */
#include "common/linux/ScreenCastSession.h"

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QRandomGenerator>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// Portal values.
constexpr uint kSourceMonitor = 1;
constexpr uint kCursorHidden = 1;
constexpr uint kPersistUntilRevoked = 2;
constexpr uint kResponseCancelled = 1;

// Reads the streams of Start's results as an array of (node id, properties); any other signature
// gives an empty list, which onResponse() treats as nothing shared.
QVector<ScreenCastSession::Stream> streamsOf(const QVariant& value)
{
    QVector<ScreenCastSession::Stream> streams;
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a(ua{sv})"))
        return streams;
    argument.beginArray();
    while (!argument.atEnd()) {
        ScreenCastSession::Stream stream;
        QVariantMap properties;
        argument.beginStructure();
        argument >> stream.nodeId >> properties;
        argument.endStructure();
        // (-1, -1) when the property is missing or not a pair of ints, so that size or position is
        // left unset.
        const auto pair = [&](const QString& key) -> std::pair<int, int> {
            const auto member = properties.value(key).value<QDBusArgument>();
            if (member.currentSignature() != QLatin1String("(ii)"))
                return {-1, -1};
            int a = 0, b = 0;
            member.beginStructure();
            member >> a >> b;
            member.endStructure();
            return {a, b};
        };
        const auto size = pair(QStringLiteral("size"));
        if (size.first > 0 && size.second > 0)
            stream.size = QSize(size.first, size.second);
        const auto position = pair(QStringLiteral("position"));
        if (position.first >= 0)
            stream.position = QPoint(position.first, position.second);
        streams.append(stream);
    }
    argument.endArray();
    return streams;
}
} // namespace

// The timer is armed by each step and, if it fires before an answer arrives, fails the session.
ScreenCastSession::ScreenCastSession(QObject* parent)
    : QObject(parent), m_bus(QDBusConnection::sessionBus()), m_stepTimer(new QTimer(this))
{
    m_stepTimer->setSingleShot(true);
    m_stepTimer->setInterval(kStepTimeoutMs);
    connect(m_stepTimer, &QTimer::timeout, this, [this] {
        fail(tr("The desktop's screen sharing did not answer."));
    });
}

// The session is closed first; the descriptor copy is closed only here, not by close().
ScreenCastSession::~ScreenCastSession()
{
    close();
    if (m_pipeWireFd >= 0)
        ::close(m_pipeWireFd);
}

// Either variable is enough.
bool ScreenCastSession::isWaylandSession()
{
    return qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
        || qgetenv("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland");
}

// 0 when the bus is unreachable, the call fails, or no reply comes within 5 s; the call blocks the
// caller meanwhile.
uint ScreenCastSession::portalVersion()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return 0;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << kScreenCast << QStringLiteral("version");
    // A portal that hangs must not hold the caller long.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 0;
    // Properties.Get wraps the value in a variant, which is unwrapped here.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt();
}

QString ScreenCastSession::newToken()
{
    // The counter keeps the tokens of one object distinct even if the random number repeats.
    return QStringLiteral("vellumcast%1_%2").arg(++m_tokenCount).arg(QRandomGenerator::global()->generate());
}

void ScreenCastSession::start(const Options& options)
{
    // Only an idle session starts: after success or failure m_step is Done, so another start() on
    // the same object does nothing.
    if (m_step != Step::Idle)
        return;
    m_options = options;
    if (!m_bus.isConnected()) {
        fail(tr("Screen sharing needs the desktop's session bus, which cannot be reached."));
        return;
    }
    m_step = Step::Create;
    // CreateSession takes its own session_handle_token as well as the handle_token that request()
    // adds.
    request(QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), newToken()}});
}

void ScreenCastSession::request(const QString& method, const QVariantList& args, QVariantMap options)
{
    // One request at a time: the previous request's Response subscription is dropped.
    unsubscribeRequest();
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    // The request object's path: our unique name without its colon, dots as
    // underscores, then the token.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    m_requestPath = QStringLiteral("%1/request/%2/%3").arg(kPath, sender, token);
    m_bus.connect(kService, m_requestPath, kRequest, QStringLiteral("Response"), this,
                  SLOT(onResponse(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, method);
    QVariantList arguments = args;
    // The options map is always the last argument.
    arguments.append(options);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, method] {
        watcher->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            fail(tr("The desktop's screen sharing failed (%1: %2).").arg(method, reply.error().message()));
            return;
        }
        // Older portals chose the path themselves.
        const QString path = reply.value().path();
        // When the returned handle differs, the subscription moves to it.
        if (path != m_requestPath) {
            unsubscribeRequest();
            m_requestPath = path;
            m_bus.connect(kService, m_requestPath, kRequest, QStringLiteral("Response"), this,
                          SLOT(onResponse(uint, QVariantMap)));
        }
    });
    // Start may wait for the person to choose; the other steps may not hang.
    if (m_step == Step::Start)
        m_stepTimer->stop();
    else
        m_stepTimer->start();
}

void ScreenCastSession::unsubscribeRequest()
{
    if (m_requestPath.isEmpty())
        return;
    m_bus.disconnect(kService, m_requestPath, kRequest, QStringLiteral("Response"), this,
                     SLOT(onResponse(uint, QVariantMap)));
    m_requestPath.clear();
}

void ScreenCastSession::onResponse(uint response, const QVariantMap& results)
{
    m_stepTimer->stop();
    unsubscribeRequest();
    // Response code 0 is success; kResponseCancelled fails with cancelled set, any other code
    // fails as a plain error.
    if (response != 0) {
        if (response == kResponseCancelled)
            fail(tr("Screen sharing was declined."), true);
        else
            fail(tr("The desktop did not start screen sharing."));
        return;
    }
    switch (m_step) {
    case Step::Create:
        m_sessionPath = results.value(QStringLiteral("session_handle")).toString();
        if (m_sessionPath.isEmpty()) {
            fail(tr("The desktop's screen sharing gave no session."));
            return;
        }
        // Subscribes to the session's Closed signal so that an end from the desktop side is
        // noticed, during the handshake or after it.
        m_bus.connect(kService, m_sessionPath, kSession, QStringLiteral("Closed"), this,
                      SLOT(onSessionClosed(QVariantMap)));
        selectSources();
        break;
    case Step::Select:
        startCast();
        break;
    case Step::Start:
        m_streams = streamsOf(results.value(QStringLiteral("streams")));
        // Kept exactly as given; empty when the results hold no token.
        m_restoreToken = results.value(QStringLiteral("restore_token")).toString();
        if (m_streams.isEmpty()) {
            fail(tr("No screen was shared."));
            return;
        }
        openRemote();
        break;
    case Step::Idle:
    case Step::Done:
        break;
    }
}

void ScreenCastSession::selectSources()
{
    m_step = Step::Select;
    QVariantMap options {
        {QStringLiteral("types"), kSourceMonitor},
        {QStringLiteral("multiple"), m_options.multiple},
    };
    // The pointer is no part of a slide.
    if (m_options.hideCursor)
        options.insert(QStringLiteral("cursor_mode"), kCursorHidden);
    // A restore token is sent only when persistence is asked for.
    if (m_options.persist) {
        options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        if (!m_options.restoreToken.isEmpty())
            options.insert(QStringLiteral("restore_token"), m_options.restoreToken);
    }
    request(QStringLiteral("SelectSources"), {QVariant::fromValue(QDBusObjectPath(m_sessionPath))}, options);
}

void ScreenCastSession::startCast()
{
    m_step = Step::Start;
    // The empty string is the parent-window identifier.
    request(QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(m_sessionPath)), QString()}, {});
}

// OpenPipeWireRemote answers directly with a descriptor, without a request object, so the timer
// guards the call itself.
void ScreenCastSession::openRemote()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"));
    call.setArguments({QVariant::fromValue(QDBusObjectPath(m_sessionPath)), QVariantMap()});
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    m_stepTimer->start();
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_stepTimer->stop();
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (reply.isError() || !reply.value().isValid()) {
            fail(tr("The desktop's screen sharing gave no video connection (%1).").arg(reply.error().message()));
            return;
        }
        // The reply's descriptor closes with it: keep a copy of our own.
        m_pipeWireFd = fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
        if (m_pipeWireFd < 0) {
            fail(tr("The desktop's screen sharing gave no video connection."));
            return;
        }
        // The step is set to Done before started() is emitted, so slots already see the final
        // state.
        m_step = Step::Done;
        m_started = true;
        Q_EMIT started();
    });
}

void ScreenCastSession::onSessionClosed(const QVariantMap&)
{
    // After started() this emits closed(); during the handshake it fails; when idle or done
    // without a start it emits nothing.
    const bool wasStarted = m_started;
    m_bus.disconnect(kService, m_sessionPath, kSession, QStringLiteral("Closed"), this,
                     SLOT(onSessionClosed(QVariantMap)));
    m_sessionPath.clear();
    m_started = false;
    if (wasStarted)
        Q_EMIT closed();
    else if (m_step != Step::Idle && m_step != Step::Done)
        fail(tr("The desktop ended screen sharing."));
}

void ScreenCastSession::fail(const QString& message, bool cancelled)
{
    m_stepTimer->stop();
    unsubscribeRequest();
    close();
    // Done is set before failed() is emitted, so a start() from a slot is ignored.
    m_step = Step::Done;
    Q_EMIT failed(message, cancelled);
}

void ScreenCastSession::close()
{
    // Safe to call repeatedly: without a session path it only stops the timer and the
    // subscription.
    m_stepTimer->stop();
    unsubscribeRequest();
    m_started = false;
    if (m_sessionPath.isEmpty())
        return;
    m_bus.disconnect(kService, m_sessionPath, kSession, QStringLiteral("Closed"), this,
                     SLOT(onSessionClosed(QVariantMap)));
    // No answer is needed: the session ends whether or not we wait.
    m_bus.asyncCall(QDBusMessage::createMethodCall(kService, m_sessionPath, kSession, QStringLiteral("Close")));
    m_sessionPath.clear();
}

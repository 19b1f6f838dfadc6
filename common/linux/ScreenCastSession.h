#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QVariantMap>
#include <QVector>

#include <utility>

class QTimer;

// One session of the desktop's screen-cast portal
// (org.freedesktop.portal.ScreenCast): the way a Wayland session lets a
// program read what the monitors show. start() walks the portal's steps,
// CreateSession, SelectSources (monitors only), Start (where the desktop may
// ask the person which screens to share) and OpenPipeWireRemote, and ends in
// started() with the PipeWire streams of the shared monitors, or failed().
//
// Design note: every portal step answers twice, first with the path of a
// request object and later with that object's Response signal. The path is
// known in advance from our unique bus name and a token of ours, so the
// signal is subscribed to before the call is made: an answer that comes at
// once is not lost.
//
// A token from an earlier session (restoreToken) lets the desktop start the
// session without asking again, where the portal can keep the choice
// (version 4 and later); the token that Start hands out replaces it.
//
// Threads: an object belongs to the thread that made it, which must run an
// event loop; the static calls may be made from any thread.
class ScreenCastSession : public QObject
{
    Q_OBJECT
public:
    // The portal steps that need no person answer within this time.
    static constexpr int kStepTimeoutMs = 20000;

    struct Stream
    {
        quint32 nodeId = 0;
        QSize size;     // invalid when the portal does not say
        QPoint position;
    };
    struct Options
    {
        QString restoreToken;
        bool multiple = true;
        bool persist = true;
        bool hideCursor = true;
    };

    explicit ScreenCastSession(QObject* parent = nullptr);
    // Closes the session on the desktop's side too.
    ~ScreenCastSession() override;

    // Whether this process runs in a Wayland session, where X11 capture and
    // input observation are not possible.
    static bool isWaylandSession();
    // The ScreenCast portal's version on the session bus; 0 when there is no
    // portal to ask.
    static uint portalVersion();
    // Portals from version 4 on keep a person's choice for later sessions.
    static bool canPersist(uint version) { return version >= 4; }

    void start(const Options& options);
    // Closes the session: its streams end. No signal follows.
    void close();

    QVector<Stream> streams() const { return m_streams; }
    // The token Start handed out, empty when the portal keeps nothing.
    QString restoreToken() const { return m_restoreToken; }
    // The PipeWire connection of this session's streams, opened after
    // Start; the caller owns the descriptor. -1 on failure.
    int takePipeWireFd() { return std::exchange(m_pipeWireFd, -1); }

Q_SIGNALS:
    void started();
    // `cancelled`: the person declined to share; otherwise the portal or
    // the bus failed, and `message` says how.
    void failed(const QString& message, bool cancelled);
    // The desktop ended the session (the person stopped sharing).
    void closed();

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results);
    void onSessionClosed(const QVariantMap& details);

private:
    enum class Step { Idle, Create, Select, Start, Done };
    // Makes a portal call whose answer comes as a Response on a request
    // object; a call that fails ends in failed().
    void request(const QString& method, const QVariantList& args, QVariantMap options);
    void selectSources();
    void startCast();
    void openRemote();
    void fail(const QString& message, bool cancelled = false);
    void unsubscribeRequest();
    QString newToken();

    QDBusConnection m_bus;
    Options m_options;
    Step m_step = Step::Idle;
    QString m_requestPath;
    QString m_sessionPath;
    QTimer* m_stepTimer;
    bool m_started = false;
    QVector<Stream> m_streams;
    QString m_restoreToken;
    int m_pipeWireFd = -1;
    int m_tokenCount = 0;
};

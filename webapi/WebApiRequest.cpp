/*
 * Wraps one QNetworkReply and ends it in one of three ways: the reply's finished() runs
 * onReplyFinished, while timeout() from the single-shot timer and stop() both go through _stop,
 * which aborts the reply and lets it go. Every path checks m_finished first and sets it before
 * emitting finished(), so only the first path to run reports. The timer exists only for types with
 * a nonzero interval, and transfer progress restarts it. The outcome is read through error(),
 * errorString() and jsonReply(), and the two stream operators print URLs and texts through
 * Redaction.
 */
#include "webapi/WebApiRequest.h"

#include "common/Log.h"
#include "common/LogCategories.h"
#include "common/Redaction.h"

#include <QDebug>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTimer>

namespace {
constexpr int shortIntervalMs = 15000;
constexpr int longIntervalMs = 60000;
} // namespace

// Types not listed, the S3 signing ones among them, get 0, which leaves the request without a
// timer; Login, for example, gets 60000, so its reply may stay silent a full minute before
// timeout() runs.
int WebApiRequest::inactivityIntervalForType(Type type)
{
    switch (type) {
    case NewStreamSlide:
    case Slido:
    case SlidoNotification:
    case SendLog:
    case CheckUpdate:
        return shortIntervalMs;
    case Login:
    case CreatePresentation:
    case CancelUpload:
    case FinishStreaming:
        return longIntervalMs;
    default:
        return 0;
    }
}

QJsonDocument WebApiRequest::parseBody(const QByteArray& body) { return QJsonDocument::fromJson(body); }

WebApiRequest::WebApiRequest(Type type, QNetworkReply* reply, QObject* parent)
    : QObject(parent), m_type(type), m_reply(reply)
{
    const int intervalMs = inactivityIntervalForType(type);
    // The timer is built here but not started; start() starts it, and every later use checks
    // m_timer for null.
    if (intervalMs > 0) {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        m_timer->setInterval(intervalMs);
        connect(m_timer, &QTimer::timeout, this, &WebApiRequest::timeout);
        // Any progress in either direction restarts the full interval: the
        // limit is on silence, not on the length of the exchange.
        if (reply) {
            // The no-argument start() overload drops the progress byte counts and restarts with
            // whatever interval is set at that moment.
            connect(reply, &QNetworkReply::uploadProgress, m_timer, qOverload<>(&QTimer::start));
            connect(reply, &QNetworkReply::downloadProgress, m_timer, qOverload<>(&QTimer::start));
        }
    }
    // Without a reply nothing can call onReplyFinished, so such a request ends only through
    // timeout() or stop().
    if (reply)
        connect(reply, &QNetworkReply::finished, this, &WebApiRequest::onReplyFinished);
    qCDebug(logWebApi) << "WebApiRequest::WebApiRequest: type" << int(type);
}

WebApiRequest::~WebApiRequest()
{
    // After _stop has handed the reply to deleteLater, m_reply is null and nothing happens here;
    // otherwise the reply is disconnected first so none of its signals reaches this request while
    // it is being destroyed.
    if (m_reply) {
        m_reply->disconnect(this);
        delete m_reply;
    }
}

int WebApiRequest::inactivityIntervalMs() const { return m_timer ? m_timer->interval() : 0; }

void WebApiRequest::setInactivityIntervalMs(int ms)
{
    // A zero or negative value is ignored, so the timer keeps its positive interval.
    if (m_timer && ms > 0)
        m_timer->setInterval(ms);
}

void WebApiRequest::start()
{
    if (m_timer)
        m_timer->start();
}

void WebApiRequest::onReplyFinished()
{
    // A reply that finishes after timeout() or stop() has already ended the request is ignored
    // here.
    if (m_finished)
        return;
    if (m_timer) {
        m_timer->stop();
        // m_reply is a QPointer and reads null once the reply object is gone; with a timer that
        // counts as a timeout, and without one the request returns below without emitting.
        if (!m_reply) {
            m_error = Timeout;
            m_finished = true;
            Q_EMIT finished(this);
            qCWarning(logWebApi) << "WebApiRequest::onReplyFinished: no reply (timeout)";
            return;
        }
    }
    if (!m_reply)
        return;

    // A body that is not JSON leaves an empty object.
    m_jsonObject = parseBody(m_reply->readAll()).object();
    qCDebug(logWebApi).noquote() << "WebApiRequest::onReplyFinished: type" << int(m_type)
                                 << Redaction::text(QString::fromUtf8(QJsonDocument(m_jsonObject).toJson(QJsonDocument::Compact)));

    const QNetworkReply::NetworkError networkError = m_reply->error();
    // Checked first, so an authentication failure is reported as BadUsernameOrPassword even for a
    // Slido request.
    if (networkError == QNetworkReply::AuthenticationRequiredError) {
        m_error = BadUsernameOrPassword;
        logFailure("web_api_request_error_1");
    } else if (networkError == QNetworkReply::NoError || m_type == Slido) {
        // The Slido lookup takes whatever body arrived as its answer.
        m_error = NoError;
    } else {
        m_error = NetworkError;
        logFailure("web_api_request_error_2");
    }
    // Set before the emit, so a handler that calls stop() finds the request ended and _stop
    // returns at once.
    m_finished = true;
    Q_EMIT finished(this);
}

void WebApiRequest::logFailure(const char* key)
{
    // Only reached from onReplyFinished after its null check, so m_reply is set; data() selects
    // the QNetworkReply overload of operator<< below.
    qCWarning(logWebApi) << "WebApiRequest::onReplyFinished:" << m_reply.data();
    // Without a Log instance the failure appears only in the debug output.
    if (Log* log = Log::instance()) {
        log->warning(QString::fromLatin1(key),
                     QStringLiteral("Url: %1, Type: %2, Error: %3, Error string: %4")
                         .arg(Redaction::url(m_reply->url()))
                         .arg(int(m_type))
                         .arg(int(m_reply->error()))
                         .arg(Redaction::text(m_reply->errorString())));
    }
}

void WebApiRequest::stop()
{
    qCDebug(logWebApi) << "WebApiRequest::stop: type" << int(m_type);
    _stop(StoppedByUser);
}

void WebApiRequest::timeout()
{
    qCDebug(logWebApi) << "WebApiRequest::timeout: type" << int(m_type);
    _stop(Timeout);
}

void WebApiRequest::_stop(Error error)
{
    if (m_finished)
        return;
    if (m_timer)
        m_timer->stop();
    // Set before the emit, so handlers of finished() read Timeout or StoppedByUser.
    m_error = error;
    if (m_reply) {
        // Disconnected first: abort() emits the reply's finished() at once,
        // and that must not end the request a second time. Only from this
        // request and its timer: the abort reaches Qt's network thread
        // through the reply's own connections, and without them the request
        // would stay on its connection, holding it, and be sent again when
        // the service closes that connection.
        m_reply->disconnect(this);
        if (m_timer)
            m_reply->disconnect(m_timer);
        m_reply->abort();
        m_reply->deleteLater();
        // Cleared so the destructor does not delete the reply a second time; reply() returns null
        // from now on.
        m_reply = nullptr;
    }
    m_finished = true;
    Q_EMIT finished(this);
}

QString WebApiRequest::errorString() const
{
    // The service's own explanation wins over the generic text.
    const QString message = m_jsonObject.value(QStringLiteral("message")).toString();
    // A body of {"message":"Quota exceeded"}, for example, makes this return that text even when
    // m_error is NoError.
    if (!message.isEmpty())
        return message;
    switch (m_error) {
    case NoError: return tr("No error.");
    case LoginRequired: return tr("Login required.");
    // The reply's own text is used only while the request still holds the reply.
    case NetworkError: return m_reply ? m_reply->errorString() : tr("Network error.");
    case BadUsernameOrPassword: return tr("Bad username or password.");
    case Timeout: return tr("Request timed out.");
    case StoppedByUser: return tr("Stopped by user.");
    }
    // Reached only for an m_error value outside the enumerators.
    return tr("Unknown error.");
}

QDebug operator<<(QDebug debug, const QNetworkReply* reply)
{
    // The saver restores the stream's spacing and quoting on return, so output after this operator
    // is unaffected.
    QDebugStateSaver saver(debug);
    debug.nospace();
    if (!reply)
        return debug << "QNetworkReply(null)";
    return debug << "QNetworkReply: url:" << Redaction::url(reply->url()) << ", error: " << reply->error() << "("
                 << Redaction::text(reply->errorString()) << ")";
}

QDebug operator<<(QDebug debug, const WebApiRequest* request)
{
    QDebugStateSaver saver(debug);
    debug.nospace().noquote();
    if (!request)
        return debug << "WebApiRequest(null)";
    // Type and error print as integers, followed by errorString(); the reply's details follow
    // through the other operator when one is held.
    debug << "WebApiRequest: type: " << int(request->type()) << ", "
          << (request->reply() ? "with reply" : "without reply") << ", error: " << int(request->error()) << " ("
          << request->errorString() << ")";
    if (request->reply())
        debug << ", " << request->reply();
    return debug;
}

/*
 * Implements the core of the web service client: a process-wide instance pointer, URL building
 * from ServiceHosts, common headers and the credential query, and the creation of each
 * WebApiRequest with its handlers. A single https flag starts true and drops to http for the rest
 * of the run after the first TLS handshake failure, but only urlForPath() follows it. Password
 * login and the external Facebook dialog both end in applyLoginResult(), which sets the email,
 * token and logged-in flag and emits the signals in one fixed order. The update check compares the
 * application's buildNumber property with the answer and respects a reminder time stored in
 * QSettings.
 */
#include "webapi/WebApi.h"

#include "common/LogCategories.h"
#include "webapi/login/ExternalLoginDialog.h"
#include "webapi/NetworkSettings.h"
#include "webapi/ServiceHosts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QUrlQuery>

// Set by the constructor to the newest WebApi and cleared only by that same object's destructor,
// so instance() is null before construction and after destruction.
WebApi* WebApi::s_instance = nullptr;

namespace {
// Reads a dynamic property of the application object. Without a QCoreApplication it returns an
// invalid QVariant, so headers get empty strings and the build number reads as 0.
QVariant appProperty(const char* name)
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app ? app->property(name) : QVariant();
}
} // namespace

WebApi::WebApi(QObject* parent) : QObject(parent)
{
    s_instance = this;
    // The registration by name lets WebApiRequest* pass through queued connections and queued
    // invocations from other threads.
    qRegisterMetaType<WebApiRequest*>("WebApiRequest*");
    ServiceHosts::installExtraCaCertificates();
    // Without a NetworkSettings object the manager keeps Qt's default proxy, and no later proxy
    // change reaches it.
    if (NetworkSettings* settings = NetworkSettings::instance()) {
        applyProxy(settings->proxy());
        connect(settings, &NetworkSettings::proxyChanged, this, &WebApi::onNetworkProxyChanged);
    }
}

WebApi::~WebApi()
{
    if (s_instance == this)
        s_instance = nullptr;
}

WebApi* WebApi::instance() { return s_instance; }

QUrl WebApi::makeUrl(const QString& path, bool https) const
{
    // A servicePort() of -1 leaves the URL on the scheme's default port. DecodedMode takes the
    // path as literal text, so a "%" in it is encoded rather than read as an escape.
    QUrl url;
    url.setScheme(https ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(ServiceHosts::serviceHost());
    url.setPort(ServiceHosts::servicePort());
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

QUrl WebApi::urlForPath(const QString& path) const { return makeUrl(path, m_useHttps); }

QString WebApi::siteUrl(const QString& pathAndQuery) const { return ServiceHosts::siteAddress() + pathAndQuery; }

QUrl WebApi::secureUrlForPath(const QString& path) const { return makeUrl(path, true); }

// Always https, then the email and token are added as query items, so the credentials never go to
// a plain-http address.
QUrl WebApi::authorizedUrl(const QString& path) const
{
    QUrl url = secureUrlForPath(path);
    addAuthToken(url);
    return url;
}

void WebApi::setRequestHeaders(QNetworkRequest& request) const
{
    const auto property = [](const char* name) { return appProperty(name).toString(); };
    // Missing application properties leave their fields empty, giving text such as "version: ,
    // build date: ..." instead of failing.
    const QString userAgent = QStringLiteral("Vellumcast (version: %1, build date: %2, build time: %3, operating "
                                             "system: %4 (%5))")
                                  .arg(property("version"), property("buildDate"), property("buildTime"),
                                       property("os"), property("osVersion"));
    request.setRawHeader("User-Agent", userAgent.toLocal8Bit());
    // Every request gets this JSON content type, including GET and DELETE requests that send no
    // body.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
}

void WebApi::addAuthToken(QUrl& url) const
{
    // QUrlQuery(url) keeps any query items already on the URL, and the credentials are appended
    // after them.
    QUrlQuery query(url);
    // Encoded here so that "+", "&" and "=" in an address reach the service
    // as themselves.
    query.addQueryItem(QStringLiteral("user_email"), QString::fromLatin1(QUrl::toPercentEncoding(m_email)));
    query.addQueryItem(QStringLiteral("user_token"), QString::fromLatin1(QUrl::toPercentEncoding(m_token)));
    url.setQuery(query);
}

// Only the low four bits are used, so 0xAB gives 'B'; the caller shifts right by four for the high
// digit.
char WebApi::toHexUpper(uint n) { return "0123456789ABCDEF"[n & 0xF]; }

// Keeps letters, digits, "-", ".", "_", "~" and "/" and replaces every other byte by "%" and two
// uppercase hex digits; for example "a b/c" becomes "a%20b/c".
void WebApi::toAwsPercentEncoding(QByteArray& bytes)
{
    const auto unreserved = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~' || c == '/';
    };
    // Finds the first byte that needs encoding, so a buffer of unreserved bytes only is never
    // copied.
    int first = 0;
    while (first < bytes.size() && unreserved(bytes.at(first)))
        ++first;
    if (first == bytes.size())
        return; // nothing to encode: the buffer is left as it is

    QByteArray out;
    // Reserves the worst case, in which every byte becomes three.
    out.reserve(bytes.size() * 3);
    out.append(bytes.constData(), first);
    for (int i = first; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (unreserved(c)) {
            out.append(c);
        } else {
            // The cast through uchar keeps bytes above 0x7F from sign-extending, so the char -23
            // becomes 0xE9 and is written as "%E9".
            const uint byte = uchar(c);
            out.append('%');
            out.append(toHexUpper(byte >> 4));
            out.append(toHexUpper(byte));
        }
    }
    bytes = out;
}

WebApiRequest* WebApi::createWebApiRequest(WebApiRequest::Type type, QNetworkReply* reply)
{
    // Parented to WebApi, so a request not deleted by a handler lives until the WebApi is
    // destroyed.
    auto* request = new WebApiRequest(type, reply, this);
    // The specific handlers run before onRequestFinished.
    if (type == WebApiRequest::Login)
        connect(request, &WebApiRequest::finished, this, &WebApi::onLoginRequestFinished);
    else if (type == WebApiRequest::CheckUpdate)
        connect(request, &WebApiRequest::finished, this, &WebApi::onCheckUpdateFinished);
    connect(request, &WebApiRequest::finished, this, &WebApi::onRequestFinished);
    // Applied before start() so that the first inactivity timer already uses the override.
    applyInactivityOverride(request);
    request->start();
    return request;
}

void WebApi::applyInactivityOverride(WebApiRequest* request) const
{
    if (m_inactivityOverrideMs > 0)
        request->setInactivityIntervalMs(m_inactivityOverrideMs);
}

void WebApi::onRequestFinished(WebApiRequest* request)
{
    QNetworkReply* reply = request->reply();
    // Only the first failure logs and flips the flag. Requests built with secureUrlForPath() or
    // authorizedUrl() ignore the flag, so they keep using https.
    if (reply && reply->error() == QNetworkReply::SslHandshakeFailedError && m_useHttps) {
        qCWarning(logWebApi) << "WebApi::onRequestFinished: TLS handshake failed; requests without credentials"
                             << "use http from now on";
        m_useHttps = false;
    }
}

void WebApi::applyProxy(const QNetworkProxy& proxy)
{
    // The proxy goes both to NetworkSettings' system configuration and to this object's own
    // manager.
    NetworkSettings::applySystemConfiguration(proxy);
    m_network.setProxy(proxy);
}

void WebApi::onNetworkProxyChanged(const QNetworkProxy& proxy) { applyProxy(proxy); }

// Both branches emit loggedInChanged first, then loginSuccess or loginError, and emailChanged
// last. After a failure the email is empty.
void WebApi::applyLoginResult(bool success, const QJsonObject& reply, const QString& errorText)
{
    // The order of the signals is what the login screens rely on.
    if (success) {
        m_email = reply.value(QStringLiteral("user_email")).toString();
        m_token = reply.value(QStringLiteral("user_token")).toString();
        m_loggedIn = true;
        Q_EMIT loggedInChanged(true);
        Q_EMIT loginSuccess();
    } else {
        m_email.clear();
        m_token.clear();
        m_loggedIn = false;
        Q_EMIT loggedInChanged(false);
        Q_EMIT loginError(errorText);
    }
    Q_EMIT emailChanged(m_email);
}

void WebApi::onLoginRequestFinished(WebApiRequest* request)
{
    // deleteLater is deferred, so the request can still be read below.
    request->deleteLater();
    // Success needs both a reply without a transport error and a JSON "success" that is true.
    const bool success = request->error() == WebApiRequest::NoError
        && request->jsonReply().value(QStringLiteral("success")).toBool();
    applyLoginResult(success, request->jsonReply(), success ? QString() : request->errorString());
}

void WebApi::loginWithFacebook()
{
    // Always https, with the query "source=application".
    QUrl url = secureUrlForPath(QStringLiteral("/login/facebook"));
    url.setQuery(QStringLiteral("source=application"));
    qCDebug(logWebApi) << "WebApi::loginWithFacebook:" << url;
    // The dialog has no parent; whichever of the two connected slots fires deletes it through
    // sender().
    auto* dialog = new ExternalLoginDialog();
    connect(dialog, &ExternalLoginDialog::loggedIn, this, &WebApi::onExternalLoginFinished);
    connect(dialog, &ExternalLoginDialog::rejected, this, &WebApi::onExternalLoginClosed);
    dialog->login(url.toString());
}

void WebApi::onExternalLoginFinished(const QJsonObject& reply)
{
    qCDebug(logWebApi) << "WebApi::onExternalLoginFinished: success" << reply.value(QStringLiteral("success"))
                       << "user_email" << reply.value(QStringLiteral("user_email"));
    const bool success = reply.value(QStringLiteral("success")).toBool();
    // A failure gets a fixed text rather than any message from the answer.
    applyLoginResult(success, reply, success ? QString() : tr("Facebook login failed."));
    if (QObject* window = sender())
        window->deleteLater();
}

void WebApi::onExternalLoginClosed()
{
    // A login screen waiting for an outcome resets on this; the state itself
    // is unchanged.
    Q_EMIT loggedInChanged(m_loggedIn);
    Q_EMIT loginError(QString());
    if (QObject* window = sender())
        window->deleteLater();
}

// For example, " 2.4.1\n" gives "2.4.1", while a 41-character string or one containing a tab gives
// an empty string.
QString WebApi::displayableVersion(const QString& version)
{
    const QString trimmed = version.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 40)
        return QString();
    for (const QChar c : trimmed) {
        // The line and paragraph separators count as printable for isPrint(), so they are rejected
        // here explicitly to keep the text on one line.
        if (!c.isPrint() || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return QString();
    }
    return trimmed;
}

void WebApi::onCheckUpdateFinished(WebApiRequest* request)
{
    request->deleteLater();
    const QJsonObject reply = request->jsonReply();
    // Any failed or unsuccessful answer ends the check silently, and no signal is emitted.
    if (request->error() != WebApiRequest::NoError || !reply.value(QStringLiteral("success")).toBool())
        return;
    const int local = appProperty("buildNumber").toInt();
    qCDebug(logWebApi) << "WebApi::onCheckUpdateFinished: build" << local << reply;
    const int remote = reply.value(QStringLiteral("build_number")).toInt();
    // A missing property or field reads as 0, so 0 >= 0 stops here. With local 120 and remote 121
    // the check goes on.
    if (local >= remote)
        return;
    const QDateTime remindAt = QSettings().value(QStringLiteral("update_remind_at")).toDateTime();
    // A reminder time that is missing or already past lets the notice through; one at or after the
    // current time suppresses it.
    if (remindAt.isValid() && remindAt >= QDateTime::currentDateTime())
        return;
    Q_EMIT updateAvailable(displayableVersion(reply.value(QStringLiteral("version")).toString()));
}

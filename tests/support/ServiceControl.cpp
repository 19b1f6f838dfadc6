/*
 * Sends JSON calls to the local test service over HTTPS and waits for each reply in a nested event
 * loop, so every helper built on call returns the service's answer directly. The authority comes
 * from VELLUMCAST_SERVICE_HOST unless one is given. Each call adds the certificates read from
 * VELLUMCAST_CA_CERTS to the trusted set for that request. clearFaultsOnceLetGo polls the stalled
 * count through call before it clears the faults.
 */
#include "tests/support/ServiceControl.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTest>
#include <QUrlQuery>

ServiceControl::ServiceControl() : m_authority(qEnvironmentVariable("VELLUMCAST_SERVICE_HOST")) {}

ServiceControl::ServiceControl(const QString& authority) : m_authority(authority) {}

bool ServiceControl::isAvailable(QString* reason) const
{
    if (m_authority.isEmpty() || qEnvironmentVariable("VELLUMCAST_CA_CERTS").isEmpty()) {
        *reason = QStringLiteral("VELLUMCAST_SERVICE_HOST/VELLUMCAST_CA_CERTS unset: run under tests/support/harness.sh");
        return false;
    }
    return true;
}

QJsonObject ServiceControl::call(const QByteArray& method, const QString& path, const QJsonObject& body)
{
    QUrl url(QStringLiteral("https://%1").arg(m_authority));
    // A path such as "/__test/requests?endpoint=x" is split at the first '?'. left(-1) gives the
    // whole string when there is none, and the query is set only when one was found.
    const int queryStart = path.indexOf(QLatin1Char('?'));
    url.setPath(path.left(queryStart));
    if (queryStart >= 0)
        url.setQuery(path.mid(queryStart + 1));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Trusts the service's own authority for these calls only.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    QFile ca(qEnvironmentVariable("VELLUMCAST_CA_CERTS"));
    // If the file cannot be opened, only the default authorities are used.
    if (ca.open(QIODevice::ReadOnly))
        ssl.setCaCertificates(ssl.caCertificates() + QSslCertificate::fromData(ca.readAll()));
    request.setSslConfiguration(ssl);
    // An empty object sends no payload at all rather than "{}".
    const QByteArray data = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    QNetworkReply* reply = m_network.sendCustomRequest(request, method, data);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Blocks until the reply finishes while other events are still delivered.
    loop.exec();
    // On an error or a body that is not a JSON object, this is an empty object, so callers read
    // every key as missing.
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    if (reply->error() != QNetworkReply::NoError)
        qWarning() << "ServiceControl:" << method << path << reply->errorString();
    reply->deleteLater();
    return answer;
}

QJsonArray ServiceControl::requests(const QString& endpoint)
{
    QString path = QStringLiteral("/__test/requests");
    if (!endpoint.isEmpty())
        path += QStringLiteral("?endpoint=") + endpoint;
    return call("GET", path).value(QStringLiteral("requests")).toArray();
}

bool ServiceControl::clearFaultsOnceLetGo(int timeoutMs)
{
    int held = 0;
    // Events are served while waiting: the client's aborts run in this thread too.
    if (!QTest::qWaitFor([&] { return (held = stalledReplies()) == 0; }, timeoutMs))
        qWarning() << "ServiceControl: the client still waits for" << held << "held replies";
    clearFaults();
    return held == 0;
}

/*
 * Resolves the service, store and third-party host addresses from environment overrides or
 * built-in defaults, and can add extra CA certificates from a PEM file to the default TLS
 * configuration. The service authority, the other host and the certificates are read once per
 * process; the store authority and scheme are read on every call.
 */
#include "webapi/ServiceHosts.h"

#include "common/LogCategories.h"

#include <QDebug>
#include <QFile>
#include <QSslConfiguration>
#include <QUrl>

namespace {

const char defaultServiceAuthority[] = "api.vellumcast.app";
const char defaultServiceDomain[] = "vellumcast.app";
const char defaultS3Authority[] = "vellumcast-uploads.s3.amazonaws.com";
const char defaultSlidoHost[] = "app.sli.do";

QString envOr(const char* name, const char* fallback)
{
    // A blank or whitespace-only value counts as unset.
    const QString value = qEnvironmentVariable(name).trimmed();
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

bool overridden(const char* name) { return !qEnvironmentVariable(name).trimmed().isEmpty(); }

QUrl authorityUrl(const QString& authority)
{
    QUrl url;
    // Parsing the string as an authority alone splits an optional port from the host; port() is -1
    // when none is given.
    url.setAuthority(authority);
    return url;
}

} // namespace

namespace ServiceHosts {

QString serviceAuthority()
{
    static const QString authority = envOr("VELLUMCAST_SERVICE_HOST", defaultServiceAuthority);
    return authority;
}

QString serviceHost() { return authorityUrl(serviceAuthority()).host(); }

int servicePort() { return authorityUrl(serviceAuthority()).port(); }

QString siteAddress()
{
    // Without an override the site is the default domain, not the API host; with one, the site
    // uses the override's authority, port included.
    return overridden("VELLUMCAST_SERVICE_HOST") ? QStringLiteral("https://") + serviceAuthority()
                                                  : QStringLiteral("https://") + QString::fromLatin1(defaultServiceDomain);
}

bool isServiceAddress(const QUrl& url)
{
    // QUrl keeps hosts in lower case.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()
        && url.host() == serviceHost().toLower() && url.port(443) == (servicePort() < 0 ? 443 : servicePort());
}

QString s3Authority()
{
    QString authority = envOr("VELLUMCAST_S3_HOST", defaultS3Authority);
    const int schemeEnd = authority.indexOf(QLatin1String("://"));
    return schemeEnd >= 0 ? authority.mid(schemeEnd + 3) : authority;
}

QString s3Scheme()
{
    // The answer to the HEAD check decides whether a file is skipped: it
    // must come from the store, not from anyone on the way.
    return qEnvironmentVariable("VELLUMCAST_S3_HOST").trimmed().startsWith(QLatin1String("http://"))
        ? QStringLiteral("http")
        : QStringLiteral("https");
}

QString slidoHost()
{
    static const QString host = envOr("VELLUMCAST_SLIDO_HOST", defaultSlidoHost);
    return host;
}

QList<QSslCertificate> extraCaCertificates()
{
    // A missing variable, an unreadable file or a file without PEM certificates all give an empty
    // list, the last two with a warning.
    static const QList<QSslCertificate> certificates = [] {
        const QString path = qEnvironmentVariable("VELLUMCAST_CA_CERTS");
        if (path.isEmpty())
            return QList<QSslCertificate>();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(logWebApi) << "ServiceHosts: cannot read VELLUMCAST_CA_CERTS" << path << file.errorString();
            return QList<QSslCertificate>();
        }
        const QList<QSslCertificate> list = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (list.isEmpty())
            qCWarning(logWebApi) << "ServiceHosts: no PEM certificate in" << path;
        return list;
    }();
    return certificates;
}

void installExtraCaCertificates()
{
    // Keeps the certificates from being appended twice to the process-wide default configuration.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    const QList<QSslCertificate> extra = extraCaCertificates();
    if (extra.isEmpty())
        return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Appended to the default CA list, so the usual roots keep working alongside the extra ones.
    configuration.setCaCertificates(configuration.caCertificates() + extra);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

} // namespace ServiceHosts

/*
 * Sets up a local HTTPS service for the client tests and points the process at it. setUp generates
 * two self-signed certificate/key pairs with the openssl command line in the fixture's temporary
 * folder. It starts a TestHttpsServer that presents the "trusted" pair, then exports the server's
 * authority and the trusted certificate's path as environment variables. generate reports its
 * failures through m_error. The two static helpers fill in application properties and move the
 * user-scope settings store into a folder the test chooses.
 */
#include "tests/support/TestServiceFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>

bool TestServiceFixture::generate(const QString& name, QSslCertificate& certificate, QSslKey& key)
{
    // The files are named after the pair, so the "trusted" pair writes trusted.pem, the file that
    // caPath() returns.
    const QString certPath = m_dir.filePath(name + QStringLiteral(".pem"));
    const QString keyPath = m_dir.filePath(name + QStringLiteral(".key"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1 ") + name, QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-keyout"), keyPath,
                   QStringLiteral("-out"), certPath});
    // Waits up to 60 s; a timeout or a non-zero exit code returns false with openssl's error
    // output as the reason.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read the generated certificate");
        return false;
    }
    certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    // Unparsable files give a null certificate or key, and the result is false.
    return !certificate.isNull() && !key.isNull();
}

bool TestServiceFixture::setUp()
{
    // Short-circuits: the untrusted pair is only generated after the folder and the trusted pair
    // are in place.
    if (!m_dir.isValid() || !generate(QStringLiteral("trusted"), m_trusted, m_trustedKey)
        || !generate(QStringLiteral("untrusted"), m_untrusted, m_untrustedKey))
        return false;
    // The server starts with the trusted certificate; useUntrustedCertificate() swaps it later.
    m_server = std::make_unique<TestHttpsServer>(m_trusted, m_trustedKey);
    if (!m_server->start()) {
        m_error = QStringLiteral("cannot listen on loopback");
        return false;
    }
    qputenv("VELLUMCAST_SERVICE_HOST", m_server->authority().toLatin1());
    // The authority is ASCII, but the path goes through the local 8-bit encoding because it names
    // a file.
    qputenv("VELLUMCAST_CA_CERTS", caPath().toLocal8Bit());
    return true;
}

void TestServiceFixture::setApplicationProperties(int buildNumber)
{
    // Needs an existing application object, since instance() is dereferenced directly.
    QCoreApplication::instance()->setProperty("version", QStringLiteral("26.0"));
    QCoreApplication::instance()->setProperty("buildNumber", buildNumber);
    QCoreApplication::instance()->setProperty("buildDate", QStringLiteral("Dec 12 2026"));
    QCoreApplication::instance()->setProperty("buildTime", QStringLiteral("14:40:00"));
    QCoreApplication::instance()->setProperty("os", QStringLiteral("Linux"));
    QCoreApplication::instance()->setProperty("osVersion", QStringLiteral("debian 12"));
}

void TestServiceFixture::useSettingsIn(const QString& folder)
{
    // QSettings builds the store's path from this folder plus the organization and application
    // names set next.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QCoreApplication::setOrganizationName(QStringLiteral("VellumcastTest"));
    // The application name is the executable's file name, so each test binary gets its own store:
    // "/build/tests/upload_test" becomes "upload_test".
    QCoreApplication::setApplicationName(QCoreApplication::applicationFilePath().section(QLatin1Char('/'), -1));
}

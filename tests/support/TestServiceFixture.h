#pragma once

#include "tests/support/TestHttpsServer.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>

#include <memory>

// What every service-client test starts with: two freshly generated
// certificates (one the client is told to trust through VELLUMCAST_CA_CERTS,
// one it knows nothing of), a TestHttpsServer presenting the trusted one, and
// the environment pointing the client at that server. Call setUp() in
// initTestCase(), before the first WebApi exists: the hosts are read once.
class TestServiceFixture
{
public:
    bool setUp();

    TestHttpsServer* server() const { return m_server.get(); }
    void useTrustedCertificate() { m_server->setCertificate(m_trusted, m_trustedKey); }
    void useUntrustedCertificate() { m_server->setCertificate(m_untrusted, m_untrustedKey); }
    QString caPath() const { return m_dir.filePath(QStringLiteral("trusted.pem")); }
    QString error() const { return m_error; }

    // Sets the application properties that the User-Agent and the update
    // check read.
    static void setApplicationProperties(int buildNumber);
    // Keeps the settings store (the update reminder) in a folder of the test.
    static void useSettingsIn(const QString& folder);

private:
    bool generate(const QString& name, QSslCertificate& certificate, QSslKey& key);

    QTemporaryDir m_dir;
    QSslCertificate m_trusted;
    QSslKey m_trustedKey;
    QSslCertificate m_untrusted;
    QSslKey m_untrustedKey;
    std::unique_ptr<TestHttpsServer> m_server;
    QString m_error;
};

#pragma once

// What every upload test against the local service starts with: the
// service's test control, a logged-in WebApi, the event log, the upload
// queue with its thread, recordings in a temporary folder, and short retry
// intervals (the queue's timings, timings() for transfers a test makes
// itself) so that a failed step is tried again within the test.

#include "common/Log.h"
#include "presentation/Presentation.h"
#include "tests/support/ServiceControl.h"
#include "tests/support/TestServiceFixture.h"
#include "upload/UploadManager.h"
#include "upload/UploadTimings.h"
#include "webapi/WebApi.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

class UploadTestEnvironment
{
public:
    bool setUp(QString* reason)
    {
        if (!m_control.isAvailable(reason))
            return false;
        if (!m_settingsDir.isValid() || !m_recordings.isValid()) {
            *reason = QStringLiteral("no temporary folder");
            return false;
        }
        TestServiceFixture::useSettingsIn(m_settingsDir.path());
        TestServiceFixture::setApplicationProperties(120);
        qApp->setProperty("directory", m_recordings.path());
        m_webApi = std::make_unique<WebApi>();
        QSignalSpy loggedIn(m_webApi.get(), &WebApi::loggedInChanged);
        m_webApi->login(QStringLiteral("demo@vellumcast.test"), QStringLiteral("demo-password"));
        if (!loggedIn.wait(30000) || !m_webApi->isLoggedIn()) {
            *reason = QStringLiteral("cannot log in to the local service");
            return false;
        }
        m_manager = std::make_unique<UploadManager>();
        m_manager->setTimings(timings());
        return true;
    }

    void tearDown()
    {
        if (m_manager)
            m_manager->stop();
        m_manager.reset();
        m_webApi.reset();
    }

    // The defaults with a retry interval of 200 ms.
    static UploadTimings timings()
    {
        UploadTimings timings;
        timings.retryIntervalMs = 200;
        return timings;
    }

    ServiceControl& control() { return m_control; }
    WebApi* webApi() { return m_webApi.get(); }
    UploadManager* manager() { return m_manager.get(); }
    QString recordings() const { return m_recordings.path(); }

    QJsonArray storeRequests() { return m_control.call("GET", QStringLiteral("/__test/store/requests")).value("requests").toArray(); }
    void clearStoreRequests() { m_control.call("DELETE", QStringLiteral("/__test/store/requests")); }
    // The application's store requests that came by plain HTTP, "METHOD path" each; the test's
    // own reads (GET) are left out.
    static QStringList plainRequests(const QJsonArray& requests)
    {
        QStringList plain;
        for (const QJsonValue& value : requests) {
            const QJsonObject request = value.toObject();
            const QString method = request.value(QStringLiteral("method")).toString();
            if (method != QLatin1String("GET") && !request.value(QStringLiteral("secure")).toBool())
                plain << method + QLatin1Char(' ') + request.value(QStringLiteral("path")).toString();
        }
        return plain;
    }
    // The store's requests a "stall" fault holds whose clients have not given up.
    int storeStalledRequests()
    {
        return m_control.call("GET", QStringLiteral("/__test/store/fault")).value(QStringLiteral("stalled")).toInt();
    }

    // The stored object as the store keeps it, with its metadata hash, read through the test
    // control (the store lets no one read objects without a signature).
    QByteArray storedObject(const QString& id, const QString& name, QByteArray* metaSha256 = nullptr)
    {
        const QString key = QStringLiteral("upload/%1/%2").arg(id, name);
        const QJsonObject answer = m_control.call(
            "GET", QStringLiteral("/__test/store/object?key=")
                       + QString::fromLatin1(QUrl::toPercentEncoding(key)));
        if (metaSha256)
            *metaSha256 = answer.value(QStringLiteral("metadata"))
                              .toObject()
                              .value(QStringLiteral("x-amz-meta-vc-sha256"))
                              .toString()
                              .toLatin1();
        return QByteArray::fromBase64(answer.value(QStringLiteral("content_base64")).toString().toLatin1());
    }

    // Runs the presentation's upload until it ends; true on "uploaded".
    static bool uploadAndWait(Presentation& presentation, int timeoutMs = 180000)
    {
        presentation.startUpload();
        return QTest::qWaitFor(
                   [&] {
                       return presentation.state() == QLatin1String("uploaded")
                           || presentation.state() == QLatin1String("recorded");
                   },
                   timeoutMs)
            && presentation.state() == QLatin1String("uploaded");
    }

    static QByteArray sha256(const QByteArray& bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    }

private:
    ServiceControl m_control;
    QTemporaryDir m_settingsDir;
    QTemporaryDir m_recordings;
    Log m_log;
    std::unique_ptr<WebApi> m_webApi;
    std::unique_ptr<UploadManager> m_manager;
    QNetworkAccessManager m_network;
};

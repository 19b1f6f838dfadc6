// Log::save() with the service client as its uploader: every log file of the
// folder is sent to "/api/v1/log" and deleted once the server accepted it;
// a refused file stays and the files after it are still sent.

#include "common/Log.h"
#include "tests/support/TestServiceFixture.h"
#include "webapi/WebApi.h"
#include "webapi/WebApiLogUploader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
using Response = TestHttpsServer::Response;
const QString logPath = QStringLiteral("/api/v1/log");
} // namespace

class TestLogUpload : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void save_data();
    void save();

private:
    TestServiceFixture m_fixture;
};

void TestLogUpload::initTestCase()
{
    QVERIFY2(m_fixture.setUp(), qPrintable(m_fixture.error()));
    TestServiceFixture::setApplicationProperties(457);
}

void TestLogUpload::save_data()
{
    QTest::addColumn<int>("acceptedBeforeFailure"); // -1: the server accepts every upload
    QTest::addColumn<int>("expectedRequests");
    QTest::addColumn<int>("filesLeft");
    // Three old files plus the one save() writes.
    QTest::newRow("all accepted") << -1 << 4 << 0;
    QTest::newRow("all refused") << 0 << 4 << 4;
    QTest::newRow("refused from the second") << 1 << 4 << 3;
    QTest::newRow("last refused") << 3 << 4 << 1;
}

void TestLogUpload::save()
{
    QFETCH(int, acceptedBeforeFailure);
    QFETCH(int, expectedRequests);
    QFETCH(int, filesLeft);

    QTemporaryDir logs;
    QVERIFY(logs.isValid());
    QCoreApplication::instance()->setProperty("logs", logs.path());
    for (int i = 0; i < 3; ++i) {
        QFile file(QDir(logs.path()).filePath(QStringLiteral("100%1.log").arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("old"), i}, {QStringLiteral("log"), QJsonArray()}})
                       .toJson(QJsonDocument::Compact));
    }

    TestHttpsServer* server = m_fixture.server();
    server->clearRequests();
    auto accepted = std::make_shared<int>(0);
    server->setHandler(logPath, [acceptedBeforeFailure, accepted](const TestHttpsServer::Request&) {
        if (acceptedBeforeFailure >= 0 && *accepted >= acceptedBeforeFailure)
            return Response::json(500, R"({"success":false})");
        ++*accepted;
        return Response::json(200, R"({"success":true})");
    });

    Log log;
    log.logEvent(QStringLiteral("application_start"));
    WebApi webApi;
    WebApiLogUploader uploader(&webApi);
    log.setUploader(&uploader);
    QSignalSpy saved(&log, &Log::saved);
    log.save();
    QVERIFY(saved.wait(30000));

    const QList<TestHttpsServer::Request> received = server->requestsFor(logPath);
    QCOMPARE(received.size(), expectedRequests);
    const QStringList left = QDir(logs.path()).entryList({QStringLiteral("*.log")}, QDir::Files);
    QCOMPARE(left.size(), filesLeft);

    // Exactly the files whose upload was accepted are gone: no remaining file
    // holds a document the server accepted.
    QList<QJsonObject> acceptedDocuments;
    for (int i = 0; i < received.size(); ++i) {
        QCOMPARE(received[i].method, QByteArray("POST"));
        if (acceptedBeforeFailure < 0 || i < acceptedBeforeFailure)
            acceptedDocuments << QJsonDocument::fromJson(received[i].body).object();
    }
    for (const QString& name : left) {
        QFile file(QDir(logs.path()).filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!acceptedDocuments.contains(QJsonDocument::fromJson(file.readAll()).object()));
    }
    if (acceptedBeforeFailure < 0) {
        // Everything arrived: the three old documents as they were and the
        // new log with its entry.
        int old = 0;
        int fresh = 0;
        for (const QJsonObject& document : acceptedDocuments) {
            if (document.contains(QStringLiteral("old")))
                ++old;
            else if (document.value(QStringLiteral("log")).toArray().at(0).toObject().value(QStringLiteral("name"))
                     == QLatin1String("application_start"))
                ++fresh;
        }
        QCOMPARE(old, 3);
        QCOMPARE(fresh, 1);
    }
    log.setUploader(nullptr);
}

QTEST_GUILESS_MAIN(TestLogUpload)
#include "tst_LogUpload.moc"

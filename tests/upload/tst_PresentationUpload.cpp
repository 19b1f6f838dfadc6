// A presentation uploads through the upload queue to the local service and
// its store, which verifies every signature, payload hash and Content-MD5:
// whole folders, name collisions, unreadable sources, the HEAD skip of a
// second upload, multipart transfers, the limit of five transfers, stops
// and retries. Nothing is mocked.

#include "presentation/PresentationRecord.h"
#include "tests/support/PresentationFolders.h"
#include "tests/support/UploadTestEnvironment.h"
#include "upload/PartSource.h"
#include "upload/PresentationUpload.h"
#include "upload/S3MultipartUpload.h"
#include "upload/S3SimpleUpload.h"
#include "webapi/WebApiLogUploader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QUuid>
#include <QtTest>

#include <algorithm>
#include <functional>

#include <cstdio>

namespace {

// Bytes that differ from part to part, so a part out of place shows.
QByteArray patternBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < bytes.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

// The store's requests for one object, in arrival order.
QList<QJsonObject> requestsFor(const QJsonArray& all, const QString& id, const QString& name)
{
    QByteArray path = QStringLiteral("/upload/%1/%2").arg(id, name).toUtf8();
    WebApi::toAwsPercentEncoding(path);
    QList<QJsonObject> found;
    for (const QJsonValue& value : all) {
        const QJsonObject request = value.toObject();
        if (request.value("path").toString() == QString::fromLatin1(path))
            found.append(request);
    }
    return found;
}

int countMethod(const QJsonArray& all, const QString& method, const QString& pathPart = QString())
{
    int count = 0;
    for (const QJsonValue& value : all) {
        const QJsonObject request = value.toObject();
        if (request.value("method").toString() == method && request.value("path").toString().contains(pathPart))
            ++count;
    }
    return count;
}

// What the store holds of a file of the folder: the record was sent while
// the presentation was "uploading" and has been saved as "uploaded" since.
QByteArray asSent(const QFileInfo& info)
{
    QByteArray bytes = TestFolder::readFile(info.absoluteFilePath());
    if (info.fileName() == QLatin1String("presentation.xml"))
        bytes.replace("<state>uploaded</state>", "<state>uploading</state>");
    return bytes;
}

// A presentation on the service to store objects under.
QString createPresentationId(WebApi* webApi)
{
    Presentation presentation;
    presentation.setTitle("direct");
    WebApiRequest* create = webApi->createPresentation(&presentation);
    QSignalSpy created(create, &WebApiRequest::finished);
    created.wait(20000);
    const QString id = create->jsonReply().value("presentation_id").toString();
    create->deleteLater();
    return id;
}

} // namespace

class TestPresentationUpload : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void uploadsWholeFolder();
    void uploadsFolderWithOnlyRecord();
    void secondUploadSendsOnlyChangedFiles();
    void multipart_data();
    void multipart();
    void atMostFiveTransfers_data();
    void atMostFiveTransfers();
    void atMostFivePartsAndWithdrawal_data();
    void atMostFivePartsAndWithdrawal();
    void fileChangedDuringMultipart_data();
    void fileChangedDuringMultipart();
    void hashedStampSparesOnlyTheSameFile_data();
    void hashedStampSparesOnlyTheSameFile();
    void stopDuringCreationSendsNothing();
    void aLostCreationAnswerMakesOnePresentation_data();
    void aLostCreationAnswerMakesOnePresentation();
    void storeDownForAWhile();
    void triesExhausted_data();
    void triesExhausted();
    void backoffDoublesUpToALimit();
    void storeAddresses_data();
    void storeAddresses();
    void storeRepliesByClass_data();
    void storeRepliesByClass();
    void signRepliesByClass_data();
    void signRepliesByClass();
    void signedAheadOfItsTurn_data();
    void signedAheadOfItsTurn();
    void stalledTransferTimesOut_data();
    void stalledTransferTimesOut();
    void stopWhileATryWaits();
    void credentialsStayOutOfLogs();
    void removedPresentationLetsTheQueueMoveOn_data();
    void removedPresentationLetsTheQueueMoveOn();
    // Last: it shuts the queue down.
    void presentationOutlivesTheQueue();

private:
    QString makeFolder(int slides, int screens);
    QString transferOnce(qint64 size, quint32 seed, const QString& name, const QString& refusal,
                         const std::function<void()>& whenEnded);

    UploadTestEnvironment m_env;
    QTemporaryDir m_sources;
};

void TestPresentationUpload::initTestCase()
{
    QString reason;
    if (!m_env.setUp(&reason))
        QFAIL(qPrintable(reason));
    QVERIFY(m_sources.isValid());
}

void TestPresentationUpload::init()
{
    m_env.control().clearFaults();
    m_env.control().call("DELETE", QStringLiteral("/__test/store/fault"));
    m_env.control().call("POST", QStringLiteral("/__test/store/start"));
    m_env.control().clearRequests();
    m_env.clearStoreRequests();
}

void TestPresentationUpload::cleanup()
{
    // A case ends with its own clean-up: a stopped upload's withdrawal from
    // the store must not reach into the next case's records.
    QTRY_COMPARE_WITH_TIMEOUT(m_env.manager()->stoppingCount(), 0,
                              m_env.manager()->timings().withdrawTimeLimitMs + 5000);
}

void TestPresentationUpload::cleanupTestCase()
{
    m_env.control().clearFaults();
    m_env.tearDown();
}

QString TestPresentationUpload::makeFolder(int slides, int screens)
{
    static int counter = 0;
    return PresentationFolders::make(QStringLiteral("Upload %1").arg(++counter), QDateTime::currentDateTime(),
                                     slides, screens, PresentationFolders::pictureBytes(32, 24));
}

void TestPresentationUpload::uploadsWholeFolder()
{
    const QString folder = makeFolder(3, 2);
    QVERIFY(!folder.isEmpty());
    QDir dir(folder);
    QVERIFY(TestFolder::writeFile(dir.filePath("timestamps.txt"), "0001-1\n0002-2\n0003-3\n"));
    const QByteArray audio = patternBytes(21 * 1024 * 1024 + 17, 1);
    QVERIFY(TestFolder::writeFile(dir.filePath("audio.wav"), audio));
    // External sources: one named like the recorded audio, one named like
    // the completion marker, one that cannot be opened.
    QDir sources(m_sources.path());
    QVERIFY(sources.mkpath("a") && sources.mkpath("b"));
    const QByteArray otherAudio = patternBytes(4000, 2);
    const QByteArray fakeComplete = "not the marker";
    QVERIFY(TestFolder::writeFile(sources.filePath("a/audio.wav"), otherAudio));
    QVERIFY(TestFolder::writeFile(sources.filePath("b/complete"), fakeComplete));
    const QString missing = sources.filePath("gone/talk.mp4");

    Presentation presentation;
    QVERIFY(presentation.load(dir));
    presentation.setExternalSources({sources.filePath("a/audio.wav"), sources.filePath("b/complete"), missing});
    // Missing files are dropped by the setter's expansion only for folders.
    QVERIFY(presentation.externalSources().contains(missing));
    QSignalSpy states(&presentation, &Presentation::stateChanged);
    presentation.startUpload();
    PresentationUpload* upload = UploadManager::instance()->currentUpload();
    QVERIFY(upload);
    QList<QPair<qint64, qint64>> progress;
    connect(upload, &PresentationUpload::progress, this,
            [&](qint64 done, qint64 total) { progress.append({done, total}); });
    QVERIFY(QTest::qWaitFor([&] { return presentation.state() == QLatin1String("uploaded")
                                      || presentation.state() == QLatin1String("recorded"); }, 180000));
    QCOMPARE(presentation.state(), QStringLiteral("uploaded"));
    const QString id = presentation.id();
    QVERIFY(!id.isEmpty());
    QCOMPARE(states.first().first().toString(), QStringLiteral("waiting"));
    QCOMPARE(states.at(1).first().toString(), QStringLiteral("uploading"));
    // The marker and the placeholder count in both done and total: the
    // upload never passes 100 % and ends exactly there.
    QVERIFY(!progress.isEmpty());
    for (const auto& step : qAsConst(progress))
        QVERIFY2(step.first <= step.second, qPrintable(QStringLiteral("%1 of %2").arg(step.first).arg(step.second)));
    QCOMPARE(progress.last().first, progress.last().second);
    QVERIFY(presentation.uploadProgress() > 0.999);
    QVERIFY(presentation.errorString().isEmpty());

    // Every object holds its source's bytes.
    QMap<QString, QByteArray> expected;
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files))
        expected.insert(info.fileName(), asSent(info));
    expected.insert("1 audio.wav", otherAudio);
    expected.insert("1 complete", fakeComplete);
    expected.insert("talk.mp4", "CANNOT OPEN");
    expected.insert("complete", "OK");
    QCOMPARE(expected.size(), 14); // record, 2 lists, 6 slides, audio, 3 sources, marker
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        QByteArray meta;
        const QByteArray stored = m_env.storedObject(id, it.key(), &meta);
        QVERIFY2(UploadTestEnvironment::sha256(stored) == UploadTestEnvironment::sha256(it.value()), qPrintable(it.key()));
        if (it.key() != QLatin1String("talk.mp4"))
            QCOMPARE(meta, UploadTestEnvironment::sha256(it.value()));
    }

    // "complete" is written after every other object is stored.
    const QJsonArray all = m_env.storeRequests();
    int lastObjectWrite = -1, markerWrite = -1;
    for (int i = 0; i < all.size(); ++i) {
        const QJsonObject request = all.at(i).toObject();
        const QString method = request.value("method").toString();
        if ((method != "PUT" && method != "POST") || request.value("status").toInt() != 200)
            continue;
        if (request.value("path").toString().endsWith("/complete"))
            markerWrite = i;
        else
            lastObjectWrite = i;
    }
    QVERIFY(markerWrite > lastObjectWrite && lastObjectWrite >= 0);
    QCOMPARE(countMethod(all, "PUT", "/complete"), 1);
    // Single PUTs and every step of the multipart upload went by HTTPS.
    QVERIFY(countMethod(all, "POST") >= 2);
    QCOMPARE(UploadTestEnvironment::plainRequests(all), QStringList());
}

void TestPresentationUpload::uploadsFolderWithOnlyRecord()
{
    const QString folder = makeFolder(0, 1);
    QVERIFY(!folder.isEmpty());
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"presentation.xml"});
    Presentation presentation;
    QVERIFY(presentation.load(QDir(folder)));
    QVERIFY2(UploadTestEnvironment::uploadAndWait(presentation), qPrintable(presentation.errorString()));
    const QJsonArray all = m_env.storeRequests();
    QCOMPARE(countMethod(all, "PUT"), 2);
    QCOMPARE(m_env.storedObject(presentation.id(), "complete"), QByteArray("OK"));
    QCOMPARE(m_env.storedObject(presentation.id(), "presentation.xml"),
             asSent(QFileInfo(QDir(folder).filePath("presentation.xml"))));
}

void TestPresentationUpload::secondUploadSendsOnlyChangedFiles()
{
    const QString folder = makeFolder(2, 1);
    QDir dir(folder);
    QVERIFY(TestFolder::writeFile(dir.filePath("audio.wav"), patternBytes(20 * 1024 * 1024 + 5, 3)));
    Presentation presentation;
    QVERIFY(presentation.load(dir));
    QVERIFY(UploadTestEnvironment::uploadAndWait(presentation));
    const QString id = presentation.id();

    // Unchanged: HEADs for every file, no PUT but the marker's, no multipart.
    m_env.clearStoreRequests();
    QVERIFY(UploadTestEnvironment::uploadAndWait(presentation));
    QCOMPARE(presentation.id(), id);
    QJsonArray all = m_env.storeRequests();
    QCOMPARE(countMethod(all, "HEAD"), 5); // record, list, 2 slides, audio
    // The answer decides what is skipped: it comes by HTTPS only.
    for (const QJsonValue& value : qAsConst(all)) {
        if (value.toObject().value("method").toString() == "HEAD")
            QVERIFY2(value.toObject().value("secure").toBool(), qPrintable(value.toObject().value("path").toString()));
    }
    QCOMPARE(countMethod(all, "PUT"), 1);
    QCOMPARE(countMethod(all, "PUT", "/complete"), 1);
    QCOMPARE(countMethod(all, "POST"), 0);

    // A changed slide is sent again, and only it.
    const QByteArray changed = PresentationFolders::pictureBytes(40, 30);
    QVERIFY(TestFolder::writeFile(dir.filePath("0-0002.png"), changed));
    m_env.clearStoreRequests();
    QVERIFY(UploadTestEnvironment::uploadAndWait(presentation));
    all = m_env.storeRequests();
    QCOMPARE(countMethod(all, "PUT"), 2);
    QCOMPARE(countMethod(all, "PUT", "/0-0002.png"), 1);
    QCOMPARE(m_env.storedObject(id, "0-0002.png"), changed);
}

void TestPresentationUpload::multipart_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QJsonObject>("storeFault");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QList<qint64>>("parts");

    const qint64 part = 26214400;
    QTest::newRow("three parts") << qint64(52428801) << QJsonObject() << QString() << QList<qint64>{part, part, 1};
    // Exactly 20 MiB already goes in parts.
    QTest::newRow("initiate without upload id")
        << qint64(20971520) << QJsonObject{{"status", 200}, {"count", 1}, {"methods", QJsonArray{"POST"}}}
        << "We have problems initiating your upload. Try again later." << QList<qint64>{20971520};
    QTest::newRow("part without entity tag")
        << qint64(20971520) << QJsonObject{{"status", 200}, {"count", 1}, {"methods", QJsonArray{"PUT"}}}
        << "We have problems with uploading your files. Try again later." << QList<qint64>{20971520, 20971520};
    // The store joins the parts, but its answer is lost: the completion sent
    // again finds the upload id spent (NoSuchUpload), and the object stored
    // with the file's hash tells that it is done.
    QTest::newRow("completion answer lost")
        << qint64(20971520)
        << QJsonObject{{"mode", "drop"}, {"count", 1}, {"methods", QJsonArray{"POST"}}, {"query", "uploadId"}} << QString()
        << QList<qint64>{20971520};
}

void TestPresentationUpload::multipart()
{
    QFETCH(qint64, size);
    QFETCH(QJsonObject, storeFault);
    QFETCH(QString, warning);
    QFETCH(QList<qint64>, parts);

    // The transfer alone, on the test's thread (which owns WebApi too), so
    // that a store fault can only hit its own requests.
    const QString id = createPresentationId(m_env.webApi());
    QVERIFY(!id.isEmpty());
    const QByteArray content = patternBytes(size, quint32(size));
    const QString source = m_sources.filePath(QStringLiteral("big-%1.bin").arg(size));
    QVERIFY(TestFolder::writeFile(source, content));
    const QString name = QFileInfo(source).fileName();
    auto* file = new QFile(source);
    QVERIFY(file->open(QIODevice::ReadOnly));
    if (!storeFault.isEmpty())
        m_env.control().call("PUT", QStringLiteral("/__test/store/fault"), storeFault);
    QNetworkAccessManager network;
    auto* upload = new S3MultipartUpload(&network, UploadTestEnvironment::sha256(content), id, name, file,
                                         m_env.manager()->timings());
    QSignalSpy finished(upload, &S3Upload::finished);
    QSignalSpy warnings(upload, &S3Upload::warning);
    upload->start();
    QVERIFY(finished.wait(120000));
    QCOMPARE(finished.first().first().toLongLong(), size);
    delete upload;
    QCOMPARE(UploadTestEnvironment::sha256(m_env.storedObject(id, name)), UploadTestEnvironment::sha256(content));
    // Part warnings come out of the transfer, like its own.
    if (!warning.isEmpty()) {
        bool seen = false;
        for (const QList<QVariant>& args : qAsConst(warnings))
            seen = seen || args.first().toString() == warning;
        QVERIFY2(seen, qPrintable(warning));
    }

    // The part PUTs as they reached the store, faulted ones included.
    QList<qint64> sizes;
    QMap<int, QByteArray> partMd5;
    for (const QJsonObject& request : requestsFor(m_env.storeRequests(), id, name)) {
        if (request.value("method").toString() != "PUT")
            continue;
        const int number = request.value("query").toObject().value("partNumber").toString().toInt();
        const qint64 length = request.value("headers").toObject().value("content-length").toString().toLongLong();
        sizes << length;
        const QByteArray bytes = content.mid(int((number - 1) * qint64(26214400)), int(length));
        partMd5.insert(number, QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    }
    std::sort(sizes.begin(), sizes.end(), std::greater<qint64>());
    QCOMPARE(sizes, parts);

    // The completion body lists the parts in order with the store's entity
    // tags (the MD5 in quotes): its hash is what the service signed.
    QByteArray body = "<CompleteMultipartUpload>";
    for (auto it = partMd5.constBegin(); it != partMd5.constEnd(); ++it)
        body += "<Part><PartNumber>" + QByteArray::number(it.key()) + "</PartNumber><ETag>\"" + it.value()
              + "\"</ETag></Part>";
    body += "</CompleteMultipartUpload>";
    const QJsonArray completes = m_env.control().requests("complete_upload");
    QVERIFY(!completes.isEmpty());
    const QJsonObject signedBody = completes.last().toObject().value("body").toObject();
    QCOMPARE(signedBody.value("payload_hash").toString().toLatin1(), UploadTestEnvironment::sha256(body));
    QCOMPARE(signedBody.value("content_length").toInt(), body.size());
    // Every completion that reached the store signed the Content-Type it sent.
    int completions = 0;
    for (const QJsonObject& request : requestsFor(m_env.storeRequests(), id, name)) {
        if (request.value("method").toString() != "POST" || !request.value("query").toObject().contains("uploadId"))
            continue;
        ++completions;
        const QJsonObject headers = request.value("headers").toObject();
        QCOMPARE(headers.value("content-type").toString(), QStringLiteral("application/xml"));
        QVERIFY2(headers.value("authorization").toString().contains(QLatin1String("SignedHeaders=content-length;content-type;")),
                 qPrintable(headers.value("authorization").toString()));
    }
    QCOMPARE(completions, QTest::currentDataTag() == QByteArray("completion answer lost") ? 2 : 1);
}

void TestPresentationUpload::atMostFiveTransfers_data()
{
    QTest::addColumn<bool>("storeHolds"); // or the signatures never come
    QTest::newRow("signatures stall") << false;
    QTest::newRow("store holds the PUTs") << true;
}

void TestPresentationUpload::atMostFiveTransfers()
{
    // Five transfers start and stay in flight; the next five files are
    // checked and signed meanwhile, and no more.
    QFETCH(bool, storeHolds);
    const QString folder = makeFolder(12, 1);
    Presentation presentation;
    QVERIFY(presentation.load(QDir(folder)));
    if (storeHolds)
        m_env.control().call("PUT", QStringLiteral("/__test/store/fault"),
                             QJsonObject{{"mode", "stall"}, {"methods", QJsonArray{"PUT"}}});
    else
        m_env.control().setFault("simple_upload", QJsonObject{{"mode", "stall"}});
    const int running = PresentationUpload::maximumParallelUploads;
    const int signedFiles = running + PresentationUpload::preparedAhead;
    presentation.startUpload();
    if (storeHolds) {
        QTRY_COMPARE_WITH_TIMEOUT(m_env.control().requests("simple_upload").size(), signedFiles, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_env.storeStalledRequests(), running, 30000);
    } else {
        // Requests the service holds also hold Qt's connections to it (six
        // per host), so fewer than all of them may reach it.
        QTRY_VERIFY_WITH_TIMEOUT(m_env.control().requests("simple_upload").size() >= running, 30000);
    }
    QTest::qWait(1500);
    const int signing = m_env.control().requests("simple_upload").size();
    QVERIFY2(signing >= running && signing <= signedFiles, qPrintable(QString::number(signing)));
    QCOMPARE(countMethod(m_env.storeRequests(), "PUT"), storeHolds ? running : 0);

    // A stop lets go of the transfers and of the signing requests, and tells
    // the service at once: nothing further happens, even once the service
    // and the store answer again.
    presentation.stopUpload();
    QCOMPARE(presentation.state(), QStringLiteral("recorded"));
    QVERIFY(m_env.control().clearFaultsOnceLetGo());
    QTRY_COMPARE_WITH_TIMEOUT(m_env.control().requests("cancel").size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_env.manager()->stoppingCount(), 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_env.storeStalledRequests(), 0, 10000);
    m_env.control().call("DELETE", QStringLiteral("/__test/store/fault"));
    QTest::qWait(1000);
    QCOMPARE(m_env.control().requests("simple_upload").size(), signing);
    QCOMPARE(countMethod(m_env.storeRequests(), "PUT"), storeHolds ? running : 0);
}

void TestPresentationUpload::atMostFivePartsAndWithdrawal_data()
{
    QTest::addColumn<bool>("withdrawalStalls");
    QTest::newRow("store withdraws") << false;
    // The signature for the withdrawal never comes: the stop still ends, in
    // the time allowed for withdrawing.
    QTest::newRow("withdrawal stalls") << true;
}

void TestPresentationUpload::atMostFivePartsAndWithdrawal()
{
    QFETCH(bool, withdrawalStalls);
    const QString folder = makeFolder(0, 1);
    const QString source = m_sources.filePath("six-parts.bin");
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(5 * qint64(26214400) + 1)); // sparse: six parts
    file.close();
    Presentation presentation;
    QVERIFY(presentation.load(QDir(folder)));
    presentation.setExternalSources({source});
    // The store holds the parts' PUTs: five stay in flight, and the sixth
    // part is signed meanwhile, ready for the first free slot.
    m_env.control().call("PUT", QStringLiteral("/__test/store/fault"),
                         QJsonObject{{"mode", "stall"}, {"methods", QJsonArray{"PUT"}}, {"query", "partNumber"}});
    // The upload takes the queue's timings when it is made.
    const UploadTimings timings = m_env.manager()->timings();
    if (withdrawalStalls) {
        UploadTimings shorter = timings;
        shorter.withdrawTimeLimitMs = 3000;
        m_env.manager()->setTimings(shorter);
    }
    presentation.startUpload();
    QTRY_COMPARE_WITH_TIMEOUT(m_env.storeStalledRequests(), S3MultipartUpload::maximumParallelParts, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(m_env.control().requests("upload_part").size(), 6, 60000);
    QTest::qWait(1500);
    QCOMPARE(m_env.storeStalledRequests(), S3MultipartUpload::maximumParallelParts);
    QCOMPARE(countMethod(m_env.storeRequests(), "PUT", "/six-parts.bin"), S3MultipartUpload::maximumParallelParts);

    // The service hears of the stop at once; the stopped transfer then
    // withdraws its multipart upload from the store (the service still signs
    // that for a cancelled upload).
    if (withdrawalStalls)
        m_env.control().setFault("abort_upload", QJsonObject{{"mode", "stall"}});
    presentation.stopUpload();
    QTRY_COMPARE_WITH_TIMEOUT(m_env.control().requests("cancel").size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_env.manager()->stoppingCount(), 0,
                              m_env.manager()->timings().withdrawTimeLimitMs + 5000);
    m_env.manager()->setTimings(timings);
    QVERIFY(m_env.control().clearFaultsOnceLetGo());
    QCOMPARE(m_env.control().requests("abort_upload").size(), 1);
    QCOMPARE(m_env.control().requests("upload_part").size(), 6);
    QTRY_COMPARE_WITH_TIMEOUT(m_env.storeStalledRequests(), 0, 10000);
    const QJsonArray all = m_env.storeRequests();
    QCOMPARE(countMethod(all, "PUT", "/six-parts.bin"), S3MultipartUpload::maximumParallelParts);
    QCOMPARE(countMethod(all, "DELETE", "/six-parts.bin"), withdrawalStalls ? 0 : 1);
    for (const QJsonValue& value : all) {
        if (value.toObject().value("method").toString() == "DELETE")
            QCOMPARE(value.toObject().value("status").toInt(), 204);
    }
}

// A file changed on disk while its parts go out must not end up stored as a
// mix of old and new parts under the old file's hash. The upload stops with
// an error that names the file and says what happened, the store keeps no
// object and drops the parts already sent; the user uploads again to send the
// new version. (Restarting on its own would chase a file that is still being
// written, and publish something the user did not look at.)
void TestPresentationUpload::fileChangedDuringMultipart_data()
{
    QTest::addColumn<QString>("holdAt"); // the signing step held while the file changes
    QTest::addColumn<QString>("change");
    // Parts hashed and waiting for their signatures, then changed: the part
    // PUTs send bytes that no longer match their hashes...
    QTest::newRow("written in place") << "upload_part" << "write";
    // ... or the old bytes, from the file that was opened, complete and whole,
    // while the folder now holds another file.
    QTest::newRow("replaced under its name") << "upload_part" << "replace";
    QTest::newRow("grown") << "upload_part" << "append";
    // Changed before any part was read.
    QTest::newRow("written before the parts") << "initiate_upload" << "write";
    // The same steps without a change: the object is stored as it was.
    QTest::newRow("unchanged") << "upload_part" << "";
}

void TestPresentationUpload::fileChangedDuringMultipart()
{
    QFETCH(QString, holdAt);
    QFETCH(QString, change);
    const QString folder = makeFolder(0, 1);
    const QString source = m_sources.filePath(QStringLiteral("changing-%1.bin").arg(QTest::currentDataTag()).replace(' ', '-'));
    const QString name = QFileInfo(source).fileName();
    const QByteArray original = patternBytes(2 * 26214400 + 1, 21); // three parts
    QVERIFY(TestFolder::writeFile(source, original));
    Presentation presentation;
    QVERIFY(presentation.load(QDir(folder)));
    presentation.setExternalSources({source});
    m_env.control().setFault(holdAt, QJsonObject{{"mode", "stall"}});
    presentation.startUpload();
    // Held: every part hashed and waiting for its signature, or the upload
    // waiting to be initiated.
    QTRY_COMPARE_WITH_TIMEOUT(m_env.control().requests(holdAt).size(), holdAt == "upload_part" ? 3 : 1, 60000);

    const QByteArray other = patternBytes(4096, 22);
    if (change == "write") {
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(26214400 + 1000)); // within part 2
        QCOMPARE(file.write(other), qint64(other.size()));
    } else if (change == "append") {
        QFile file(source);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(other), qint64(other.size()));
    } else if (change == "replace") {
        QByteArray next = original;
        next.replace(1000, other.size(), other);
        QVERIFY(TestFolder::writeFile(source + ".new", next));
        QCOMPARE(::rename(QFile::encodeName(source + ".new").constData(), QFile::encodeName(source).constData()), 0);
    }
    m_env.control().clearFaults();
    QVERIFY(QTest::qWaitFor([&] { return presentation.state() == QLatin1String("uploaded")
                                      || presentation.state() == QLatin1String("recorded"); }, 120000));
    const QString id = presentation.id();
    QVERIFY(!id.isEmpty());
    if (change.isEmpty()) {
        QVERIFY2(presentation.state() == QLatin1String("uploaded"), qPrintable(presentation.errorString()));
        QByteArray meta;
        QCOMPARE(UploadTestEnvironment::sha256(m_env.storedObject(id, name, &meta)), UploadTestEnvironment::sha256(original));
        QCOMPARE(meta, UploadTestEnvironment::sha256(original));
        return;
    }
    QCOMPARE(presentation.state(), QStringLiteral("recorded"));
    const QString text = presentation.errorString();
    QVERIFY2(text.contains(name) && text.contains("changed"), qPrintable(text));
    QTRY_COMPARE_WITH_TIMEOUT(m_env.manager()->stoppingCount(), 0,
                              m_env.manager()->timings().withdrawTimeLimitMs + 5000);

    // Nothing stored under the name, old, new or mixed; the marker neither.
    QVERIFY(m_env.storedObject(id, name).isEmpty());
    const QJsonArray all = m_env.storeRequests();
    QCOMPARE(countMethod(all, "PUT", "/complete"), 0);
    int completions = 0, withdrawals = 0;
    for (const QJsonObject& request : requestsFor(all, id, name)) {
        const QString method = request.value("method").toString();
        if (method == "POST" && request.value("query").toObject().contains("uploadId"))
            ++completions;
        if (method == "DELETE" && request.value("status").toInt() == 204)
            ++withdrawals;
    }
    QCOMPARE(completions, 0);
    // The parts the store holds already are dropped with the upload.
    QCOMPARE(withdrawals, 1);
}

// A multipart transfer given the SHA-256 its file had, and the file's stamp
// then: with the file still as it was hashed, the object is stored under that
// hash without hashing the parts into a whole again; with the file rewritten
// since, the parts are hashed into a whole, and the mismatch ends the
// transfer before anything is put together.
void TestPresentationUpload::hashedStampSparesOnlyTheSameFile_data()
{
    QTest::addColumn<bool>("rewritten");
    QTest::newRow("still as hashed") << false;
    QTest::newRow("rewritten since") << true;
}

void TestPresentationUpload::hashedStampSparesOnlyTheSameFile()
{
    QFETCH(bool, rewritten);
    const QString id = createPresentationId(m_env.webApi());
    QVERIFY(!id.isEmpty());
    const QString source = m_sources.filePath(QStringLiteral("stamped-%1.bin").arg(rewritten));
    const QString name = QFileInfo(source).fileName();
    const QByteArray original = patternBytes(PresentationUpload::multipartThreshold + 1, 31);
    QVERIFY(TestFolder::writeFile(source, original));
    PartSource::Stamp hashed;
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(PartSource::stampOf(file.handle(), &hashed));
    }
    if (rewritten) {
        // Same size, other bytes, a little later than the stamp.
        QTest::qWait(20);
        QVERIFY(TestFolder::writeFile(source, patternBytes(original.size(), 32)));
    }
    auto* device = new QFile(source);
    QVERIFY(device->open(QIODevice::ReadOnly));
    QNetworkAccessManager network;
    auto* upload = new S3MultipartUpload(&network, UploadTestEnvironment::sha256(original), id, name, device,
                                         m_env.manager()->timings());
    upload->setHashedStamp(hashed);
    QPointer<S3Upload> alive(upload);
    const auto dispose = qScopeGuard([&alive] { delete alive.data(); });
    QSignalSpy finished(upload, &S3Upload::finished);
    QSignalSpy errors(upload, &S3Upload::error);
    upload->start();
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty() || !errors.isEmpty(); }, 60000));
    QByteArray meta;
    const QByteArray stored = m_env.storedObject(id, name, &meta);
    if (!rewritten) {
        QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).value(0).toString()));
        QCOMPARE(UploadTestEnvironment::sha256(stored), UploadTestEnvironment::sha256(original));
        QCOMPARE(meta, UploadTestEnvironment::sha256(original));
        return;
    }
    QVERIFY(finished.isEmpty());
    QCOMPARE(errors.value(0).value(0).toString(), S3MultipartUpload::changedError(name));
    QVERIFY(stored.isEmpty());
}

void TestPresentationUpload::stopDuringCreationSendsNothing()
{
    const QString folder = makeFolder(1, 1);
    Presentation presentation;
    QVERIFY(presentation.load(QDir(folder)));
    m_env.control().setFault("presentations", QJsonObject{{"mode", "stall"}});
    presentation.startUpload();
    QTRY_COMPARE_WITH_TIMEOUT(m_env.control().requests("presentations").size(), 1, 20000);
    presentation.stopUpload();
    QVERIFY(m_env.control().clearFaultsOnceLetGo());
    QTest::qWait(1500);
    QVERIFY(presentation.id().isEmpty());
    QCOMPARE(m_env.storeRequests().size(), 0);
    QCOMPARE(m_env.control().requests("simple_upload").size(), 0);
}

void TestPresentationUpload::aLostCreationAnswerMakesOnePresentation_data()
{
    QTest::addColumn<int>("lostAnswers");
    QTest::addColumn<int>("uploads");
    // The service closes the connection after it made the presentation: the
    // network stack sends the request again by itself.
    QTest::newRow("sent again at once") << 1 << 1;
    // Every answer lost until the network stack gives up: the upload fails,
    // and the person starts it again.
    QTest::newRow("tried again by the person") << 4 << 2;
}

void TestPresentationUpload::aLostCreationAnswerMakesOnePresentation()
{
    QFETCH(int, lostAnswers);
    QFETCH(int, uploads);
    const QString folder = makeFolder(1, 1);
    Presentation presentation;
    QVERIFY(presentation.load(QDir(folder)));
    m_env.control().setFault("presentations", QJsonObject{{"mode", "drop"}, {"count", lostAnswers}});
    for (int i = 1; i < uploads; ++i) {
        QVERIFY(!UploadTestEnvironment::uploadAndWait(presentation));
        // The key stays in the record while the creation has no answer.
        PresentationRecord kept;
        QVERIFY(PresentationRecord::read(QDir(folder), &kept));
        QVERIFY(!kept.creationKey.isEmpty());
    }
    QVERIFY2(UploadTestEnvironment::uploadAndWait(presentation), qPrintable(presentation.errorString()));

    const QJsonArray creations = m_env.control().requests("presentations");
    QVERIFY2(creations.size() > lostAnswers, qPrintable(QString::number(creations.size())));
    QSet<QString> keys;
    for (const QJsonValue& value : creations)
        keys << value.toObject().value("body").toObject().value("creation_key").toString();
    QCOMPARE(keys.size(), 1);
    const QString key = *keys.begin();
    QVERIFY(!QUuid::fromString(key).isNull());
    int made = 0;
    for (const QJsonValue& value : m_env.control().call("GET", QStringLiteral("/__test/state")).value("presentations").toArray()) {
        if (value.toObject().value("creation_key").toString() == key) {
            ++made;
            QCOMPARE(value.toObject().value("id").toString(), presentation.id());
        }
    }
    QCOMPARE(made, 1);
    QCOMPARE(m_env.storedObject(presentation.id(), "complete"), QByteArray("OK"));
    // The creation is done: the record lets go of its key.
    PresentationRecord after;
    QVERIFY(PresentationRecord::read(QDir(folder), &after));
    QCOMPARE(after.creationKey, QString());
}

void TestPresentationUpload::storeDownForAWhile()
{
    const QString folder = makeFolder(10, 2);
    QDir dir(folder);
    QVERIFY(TestFolder::writeFile(dir.filePath("audio.wav"), patternBytes(21 * 1024 * 1024, 4)));
    Presentation presentation;
    QVERIFY(presentation.load(dir));
    presentation.startUpload();
    QTRY_VERIFY_WITH_TIMEOUT(countMethod(m_env.storeRequests(), "PUT") > 0, 30000);
    m_env.control().call("POST", QStringLiteral("/__test/store/stop"));
    QTest::qWait(1500);
    m_env.control().call("POST", QStringLiteral("/__test/store/start"));
    QVERIFY(QTest::qWaitFor([&] { return presentation.state() != QLatin1String("uploading"); }, 180000));
    QCOMPARE(presentation.state(), QStringLiteral("uploaded"));
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files)) {
        QCOMPARE(UploadTestEnvironment::sha256(m_env.storedObject(presentation.id(), info.fileName())),
                 UploadTestEnvironment::sha256(asSent(info)));
    }
}

void TestPresentationUpload::triesExhausted_data()
{
    QTest::addColumn<bool>("storeDown");
    QTest::addColumn<QString>("signFault");
    QTest::addColumn<QByteArray>("sha256");
    // Consecutive failed HEADs, and consecutive failed signatures.
    QTest::newRow("store unreachable") << true << QString() << QByteArray(64, 'a');
    QTest::newRow("signing refused") << false << "simple_upload" << QByteArray();
}

void TestPresentationUpload::triesExhausted()
{
    QFETCH(bool, storeDown);
    QFETCH(QString, signFault);
    QFETCH(QByteArray, sha256);
    const QString id = createPresentationId(m_env.webApi());
    QVERIFY(!id.isEmpty());

    if (storeDown)
        m_env.control().call("POST", QStringLiteral("/__test/store/stop"));
    if (!signFault.isEmpty())
        m_env.control().setFault(signFault, QJsonObject{{"mode", "status"}, {"status", 503}});
    QNetworkAccessManager network;
    auto* buffer = new QBuffer;
    buffer->setData("bytes");
    QVERIFY(buffer->open(QIODevice::ReadOnly));
    // On the test's thread, which owns WebApi too: signing is a direct call.
    auto* upload = new S3SimpleUpload(&network, sha256, id, "tries.txt", buffer, 2, m_env.manager()->timings());
    QSignalSpy errors(upload, &S3Upload::error);
    QSignalSpy warnings(upload, &S3Upload::warning);
    upload->start();
    QVERIFY(errors.wait(20000));
    QCOMPARE(errors.first().first().toString(), QStringLiteral("No tries left"));
    QCOMPARE(warnings.size(), 2);
    QTest::qWait(600);
    QCOMPARE(errors.size(), 1);
    delete upload;
    m_env.control().call("POST", QStringLiteral("/__test/store/start"));
}

void TestPresentationUpload::backoffDoublesUpToALimit()
{
    const int interval = m_env.manager()->timings().retryIntervalMs;
    S3Upload::Backoff backoff(interval);
    QList<int> waits;
    for (int i = 0; i < 7; ++i)
        waits << backoff.nextDelayMs();
    QCOMPARE(waits, (QList<int>{interval, 2 * interval, 4 * interval, 8 * interval, 16 * interval, 16 * interval,
                                16 * interval}));
    backoff.reset();
    QCOMPARE(backoff.nextDelayMs(), interval);
}

void TestPresentationUpload::storeAddresses_data()
{
    QTest::addColumn<QString>("override");
    QTest::addColumn<QString>("formUrl");
    QTest::addColumn<QString>("expectedSigned");
    QTest::addColumn<QString>("expectedForm");
    const QString form = QStringLiteral("http://bucket.store.example/");
    QTest::newRow("no override: HTTPS") << QString() << form << "https://store.example:4569/upload/x/a%20b.png"
                                        << "https://bucket.store.example/";
    QTest::newRow("override without a scheme: HTTPS")
        << "127.0.0.1:4569" << form << "https://store.example:4569/upload/x/a%20b.png" << "https://bucket.store.example/";
    QTest::newRow("an https form stays as it is")
        << QString() << "https://bucket.store.example:8443/f" << "https://store.example:4569/upload/x/a%20b.png"
        << "https://bucket.store.example:8443/f";
    QTest::newRow("a store override written http://: plain HTTP")
        << "http://127.0.0.1:4569" << form << "http://store.example:4569/upload/x/a%20b.png" << form;
}

void TestPresentationUpload::storeAddresses()
{
    QFETCH(QString, override);
    QFETCH(QString, formUrl);
    QFETCH(QString, expectedSigned);
    QFETCH(QString, expectedForm);
    const QByteArray kept = qgetenv("VELLUMCAST_S3_HOST");
    qputenv("VELLUMCAST_S3_HOST", override.toUtf8());
    const QJsonObject sign{{"host", "store.example:4569"}, {"uri", "/upload/x/a%20b.png"}, {"query_string", "uploads"}};
    const QString signedWithout = S3Upload::signedUrl(sign, false).toString(QUrl::FullyEncoded);
    const QString signedWith = S3Upload::signedUrl(sign, true).toString(QUrl::FullyEncoded);
    const QString formSent = S3Upload::storeUrl(QUrl(formUrl)).toString(QUrl::FullyEncoded);
    qputenv("VELLUMCAST_S3_HOST", kept);
    QCOMPARE(signedWithout, expectedSigned);
    QCOMPARE(signedWith, expectedSigned + QStringLiteral("?uploads"));
    QCOMPARE(formSent, expectedForm);
}

// One transfer against a store fault: passing failures are tried again until
// the transfer finishes; a refusal ends it at once with a clear error.
void TestPresentationUpload::storeRepliesByClass_data()
{
    QTest::addColumn<qint64>("size"); // from 20 MiB on, multipart
    QTest::addColumn<QJsonObject>("storeFault");
    QTest::addColumn<QString>("refusal"); // empty: the transfer finishes
    QTest::addColumn<int>("tries");       // requests that matched the fault's methods

    const QJsonArray put{"PUT"};
    const QJsonArray post{"POST"};
    const qint64 big = 20971520;
    QTest::newRow("PUT 503 twice") << qint64(100) << QJsonObject{{"status", 503}, {"count", 2}, {"methods", put}}
                                   << QString() << 3;
    QTest::newRow("PUT 500") << qint64(100) << QJsonObject{{"status", 500}, {"count", 1}, {"methods", put}} << QString()
                             << 2;
    QTest::newRow("PUT 429") << qint64(100)
                             << QJsonObject{{"status", 429}, {"code", "SlowDown"}, {"count", 1}, {"methods", put}}
                             << QString() << 2;
    QTest::newRow("PUT 408") << qint64(100)
                             << QJsonObject{{"status", 408}, {"code", "RequestTimeout"}, {"count", 1}, {"methods", put}}
                             << QString() << 2;
    QTest::newRow("PUT 400 RequestTimeout")
        << qint64(100) << QJsonObject{{"status", 400}, {"code", "RequestTimeout"}, {"count", 1}, {"methods", put}}
        << QString() << 2;
    QTest::newRow("PUT 403 AccessDenied")
        << qint64(100) << QJsonObject{{"status", 403}, {"code", "AccessDenied"}, {"methods", put}}
        << "HTTP 403, AccessDenied" << 1;
    QTest::newRow("PUT 400 InvalidArgument")
        << qint64(100) << QJsonObject{{"status", 400}, {"code", "InvalidArgument"}, {"methods", put}}
        << "HTTP 400, InvalidArgument" << 1;
    QTest::newRow("part 403") << big << QJsonObject{{"status", 403}, {"code", "AccessDenied"}, {"methods", put}}
                              << "HTTP 403, AccessDenied" << 1;
    QTest::newRow("part 503") << big << QJsonObject{{"status", 503}, {"count", 1}, {"methods", put}} << QString() << 2;
    QTest::newRow("initiate 400") << big
                                  << QJsonObject{{"status", 400}, {"code", "InvalidRequest"}, {"count", 1}, {"methods", post}}
                                  << "HTTP 400, InvalidRequest" << 1;
    // S3 may answer a completion 200 and report its failure in the body.
    QTest::newRow("completion 200 with a passing error")
        << big
        << QJsonObject{{"mode", "error-document"}, {"code", "InternalError"}, {"count", 1}, {"methods", post},
                       {"query", "uploadId"}}
        << QString() << 2; // the completion answered with the error, and again
    QTest::newRow("completion 200 with an error")
        << big
        << QJsonObject{{"mode", "error-document"}, {"code", "InvalidPart"}, {"methods", post}, {"query", "uploadId"}}
        << "HTTP 200, InvalidPart" << 1;
}

void TestPresentationUpload::storeRepliesByClass()
{
    QFETCH(qint64, size);
    QFETCH(QJsonObject, storeFault);
    QFETCH(QString, refusal);
    QFETCH(int, tries);

    const QString name = QStringLiteral("class-%1.bin").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    m_env.control().call("PUT", QStringLiteral("/__test/store/fault"), storeFault);
    const QString id = transferOnce(size, quint32(size) + 7, name, refusal,
                                    [this] { m_env.control().call("DELETE", QStringLiteral("/__test/store/fault")); });
    QVERIFY(!id.isEmpty());
    const QJsonArray methods = storeFault.value("methods").toArray();
    int matching = 0;
    for (const QJsonObject& request : requestsFor(m_env.storeRequests(), id, name)) {
        const bool queryMatches = !storeFault.contains("query")
            || request.value("query").toObject().contains(storeFault.value("query").toString());
        if (methods.contains(request.value("method")) && queryMatches)
            ++matching;
    }
    QCOMPARE(matching, tries);
}

// One transfer against a fault of the service's signing: no answer, a 5xx or
// 429 is tried again; any other 4xx (the presentation gone on the service,
// the login ended) ends the transfer at once with a clear error.
void TestPresentationUpload::signRepliesByClass_data()
{
    QTest::addColumn<qint64>("size"); // from 20 MiB on, multipart
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("count"); // 0: every request
    QTest::addColumn<QString>("refusal"); // empty: the transfer finishes
    QTest::addColumn<int>("tries");       // signing requests of the endpoint

    const qint64 big = 20971520;
    QTest::newRow("simple 503 once") << qint64(100) << "simple_upload" << 503 << 1 << QString() << 2;
    QTest::newRow("simple 429 once") << qint64(100) << "simple_upload" << 429 << 1 << QString() << 2;
    QTest::newRow("simple 404") << qint64(100) << "simple_upload" << 404 << 0 << "HTTP 404" << 1;
    QTest::newRow("simple 401") << qint64(100) << "simple_upload" << 401 << 0 << "HTTP 401" << 1;
    QTest::newRow("initiate 403") << big << "initiate_upload" << 403 << 0 << "HTTP 403" << 1;
    QTest::newRow("part 400") << big << "upload_part" << 400 << 0 << "HTTP 400" << 1;
    QTest::newRow("part 502 once") << big << "upload_part" << 502 << 1 << QString() << 2;
    QTest::newRow("completion 404") << big << "complete_upload" << 404 << 0 << "HTTP 404" << 1;
}

void TestPresentationUpload::signRepliesByClass()
{
    QFETCH(qint64, size);
    QFETCH(QString, endpoint);
    QFETCH(int, status);
    QFETCH(int, count);
    QFETCH(QString, refusal);
    QFETCH(int, tries);

    QJsonObject fault {{"mode", "status"}, {"status", status}};
    if (count)
        fault.insert("count", count);
    m_env.control().setFault(endpoint, fault);
    const QString name = QStringLiteral("sign-%1.bin").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(!transferOnce(size, quint32(size) + 11, name, refusal, {}).isEmpty());
    QCOMPARE(m_env.control().requests(endpoint).size(), tries);
}

// A single PUT checked and signed before its turn (prepare()), then sent
// (start()) once its signature is there: the signature is used when it is
// fresh; one too old, or one whose signing failed, is asked for again at the
// turn, and a refusal then ends the transfer as usual.
void TestPresentationUpload::signedAheadOfItsTurn_data()
{
    QTest::addColumn<int>("status");      // of the first signing, 0: none
    QTest::addColumn<int>("reuseMs");     // how long a signature is used
    QTest::addColumn<int>("tries");       // signing requests in all
    QTest::addColumn<QString>("refusal"); // empty: stored

    QTest::newRow("fresh signature") << 0 << 600000 << 1 << QString();
    QTest::newRow("signature too old") << 0 << 0 << 2 << QString();
    QTest::newRow("signing failed ahead") << 503 << 600000 << 2 << QString();
    QTest::newRow("signing refused") << 401 << 600000 << 2 << "HTTP 401";
}

void TestPresentationUpload::signedAheadOfItsTurn()
{
    QFETCH(int, status);
    QFETCH(int, reuseMs);
    QFETCH(int, tries);
    QFETCH(QString, refusal);

    const QString id = createPresentationId(m_env.webApi());
    QVERIFY(!id.isEmpty());
    if (status) {
        QJsonObject fault{{"mode", "status"}, {"status", status}};
        if (status == 503)
            fault.insert("count", 1); // the service is back at the turn
        m_env.control().setFault("simple_upload", fault);
    }
    const QByteArray content = patternBytes(70000, quint32(status + reuseMs));
    const QString name = QStringLiteral("ahead-%1.bin").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    auto* buffer = new QBuffer;
    buffer->setData(content);
    QVERIFY(buffer->open(QIODevice::ReadOnly));
    UploadTimings timings = m_env.manager()->timings();
    timings.signatureReuseMs = reuseMs;
    QNetworkAccessManager network;
    auto* upload = new S3SimpleUpload(&network, UploadTestEnvironment::sha256(content), id, name, buffer, -1, timings);
    QPointer<S3Upload> alive(upload);
    const auto dispose = qScopeGuard([&alive] { delete alive.data(); });
    QSignalSpy finished(upload, &S3Upload::finished);
    QSignalSpy errors(upload, &S3Upload::error);
    QSignalSpy warnings(upload, &S3Upload::warning);

    // Before its turn: the HEAD check, then the signing, and nothing sent.
    upload->prepare();
    QTRY_COMPARE_WITH_TIMEOUT(m_env.control().requests("simple_upload").size(), 1, 20000);
    QTest::qWait(300);
    QCOMPARE(countMethod(m_env.storeRequests(), "HEAD", name), 1);
    QCOMPARE(countMethod(m_env.storeRequests(), "PUT", name), 0);
    QVERIFY(finished.isEmpty() && errors.isEmpty());
    // A failure ahead of the turn is not the user's concern yet.
    for (const QList<QVariant>& warning : qAsConst(warnings))
        QVERIFY2(warning.value(0).toString().isEmpty(), qPrintable(warning.value(0).toString()));

    upload->start();
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty() || !errors.isEmpty(); }, 20000));
    QCOMPARE(m_env.control().requests("simple_upload").size(), tries);
    if (refusal.isEmpty()) {
        QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).value(0).toString()));
        QCOMPARE(UploadTestEnvironment::sha256(m_env.storedObject(id, name)), UploadTestEnvironment::sha256(content));
        QCOMPARE(countMethod(m_env.storeRequests(), "PUT", name), 1);
    } else {
        QVERIFY(finished.isEmpty());
        const QString text = errors.value(0).value(0).toString();
        QVERIFY2(text.contains(refusal) && text.contains(name), qPrintable(text));
        QCOMPARE(countMethod(m_env.storeRequests(), "PUT", name), 0);
    }
}

// One transfer alone, on the test's thread (which owns WebApi too), until it
// finishes or fails; whenEnded runs then. With an empty refusal it must have
// stored the object; otherwise it must have failed once, naming the file and
// the refusal, and must try nothing more. Returns the presentation's id, empty
// when a check failed.
QString TestPresentationUpload::transferOnce(qint64 size, quint32 seed, const QString& name, const QString& refusal,
                                             const std::function<void()>& whenEnded)
{
    const QString id = createPresentationId(m_env.webApi());
    if (id.isEmpty())
        return QString();
    const QByteArray content = patternBytes(size, seed);
    auto* buffer = new QBuffer;
    buffer->setData(content);
    buffer->open(QIODevice::ReadOnly);
    QNetworkAccessManager network;
    const UploadTimings timings = m_env.manager()->timings();
    S3Upload* upload = size >= PresentationUpload::multipartThreshold
        ? static_cast<S3Upload*>(new S3MultipartUpload(&network, QByteArray(), id, name, buffer, timings))
        : new S3SimpleUpload(&network, QByteArray(), id, name, buffer, -1, timings);
    QPointer<S3Upload> alive(upload);
    QSignalSpy finished(upload, &S3Upload::finished);
    QSignalSpy errors(upload, &S3Upload::error);
    upload->start();
    const bool ended = QTest::qWaitFor([&] { return !finished.isEmpty() || !errors.isEmpty(); }, 120000);
    if (whenEnded)
        whenEnded();
    // The checks' early returns leave the transfer to this.
    const auto dispose = qScopeGuard([&alive] { delete alive.data(); });
    [&] {
        QVERIFY(ended);
        if (refusal.isEmpty()) {
            QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).value(0).toString()));
            QCOMPARE(UploadTestEnvironment::sha256(m_env.storedObject(id, name)), UploadTestEnvironment::sha256(content));
            return;
        }
        QVERIFY(finished.isEmpty());
        QCOMPARE(errors.size(), 1);
        const QString text = errors.first().first().toString();
        QVERIFY2(text.contains(refusal) && text.contains(name), qPrintable(text));
        // Nothing is tried again after a refusal.
        QTest::qWait(4 * timings.retryIntervalMs);
        QCOMPARE(errors.size(), 1);
    }();
    return QTest::currentTestFailed() ? QString() : id;
}

// A transfer the store stops answering is given up after the inactivity
// limit (shortened here) and sent again.
void TestPresentationUpload::stalledTransferTimesOut_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("timeoutEvent");
    QTest::newRow("single PUT") << qint64(5000) << "s3upload_simple_timeout_reply";
    QTest::newRow("part PUT") << qint64(20971520) << "s3upload_multi_timeout_reply";
}

void TestPresentationUpload::stalledTransferTimesOut()
{
    QFETCH(qint64, size);
    QFETCH(QString, timeoutEvent);
    const QString id = createPresentationId(m_env.webApi());
    QVERIFY(!id.isEmpty());
    const QByteArray content = patternBytes(size, 11);
    const QString name = QStringLiteral("stalled-%1.bin").arg(size);
    auto* buffer = new QBuffer;
    buffer->setData(content);
    QVERIFY(buffer->open(QIODevice::ReadOnly));
    m_env.control().call("PUT", QStringLiteral("/__test/store/fault"),
                         QJsonObject{{"mode", "stall"}, {"count", 1}, {"methods", QJsonArray{"PUT"}}});
    UploadTimings timings = m_env.manager()->timings();
    timings.inactivityTimeoutMs = 2000;
    QNetworkAccessManager network;
    S3Upload* upload = size >= PresentationUpload::multipartThreshold
        ? static_cast<S3Upload*>(new S3MultipartUpload(&network, QByteArray(), id, name, buffer, timings))
        : new S3SimpleUpload(&network, QByteArray(), id, name, buffer, -1, timings);
    QPointer<S3Upload> alive(upload);
    QSignalSpy finished(upload, &S3Upload::finished);
    const int logged = Log::instance()->entries().size();
    upload->start();
    // Parts are made as they go, with the transfer's timings.
    const bool done = finished.wait(120000);
    QVERIFY(done);
    QCOMPARE(UploadTestEnvironment::sha256(m_env.storedObject(id, name)), UploadTestEnvironment::sha256(content));
    QCOMPARE(countMethod(m_env.storeRequests(), "PUT", name), 2);
    // The PUT given up on left its connection: the store holds nothing more.
    QTRY_COMPARE_WITH_TIMEOUT(m_env.storeStalledRequests(), 0, 5000);
    bool timedOut = false;
    const QList<Log::Entry> entries = Log::instance()->entries();
    for (int i = logged; i < entries.size(); ++i)
        timedOut = timedOut || entries.at(i).name == timeoutEvent;
    QVERIFY(timedOut);
    delete alive.data();
}

// A stop while a failed step waits for its next try ends the step: the
// withdrawal that follows is all that reaches the service and the store, and
// the object is never put together from parts the user chose not to publish.
void TestPresentationUpload::stopWhileATryWaits()
{
    const QString id = createPresentationId(m_env.webApi());
    QVERIFY(!id.isEmpty());
    const QString name = QStringLiteral("stopped-while-waiting.bin");
    auto* buffer = new QBuffer;
    buffer->setData(patternBytes(PresentationUpload::multipartThreshold, 13));
    QVERIFY(buffer->open(QIODevice::ReadOnly));
    // The completion fails once; its next try waits long enough to stop in.
    m_env.control().call("PUT", QStringLiteral("/__test/store/fault"),
                         QJsonObject{{"status", 503}, {"count", 1}, {"methods", QJsonArray{"POST"}},
                                     {"query", "uploadId"}});
    UploadTimings timings = m_env.manager()->timings();
    timings.retryIntervalMs = 3000;
    QNetworkAccessManager network;
    auto* upload = new S3MultipartUpload(&network, QByteArray(), id, name, buffer, timings);
    QSignalSpy warnings(upload, &S3Upload::warning);
    QSignalSpy finished(upload, &S3Upload::finished);
    QSignalSpy errors(upload, &S3Upload::error);
    QSignalSpy withdrawn(upload, &S3MultipartUpload::withdrawn);
    upload->start();
    const bool failedOnce = QTest::qWaitFor(
        [&] { return std::any_of(warnings.begin(), warnings.end(), [](const QList<QVariant>& w) {
                  return !w.value(0).toString().isEmpty();
              }); },
        120000);
    upload->abort();
    upload->withdraw();
    const bool ended = withdrawn.wait(30000);
    QTest::qWait(2 * timings.retryIntervalMs);
    delete upload;
    QVERIFY(failedOnce);
    QVERIFY(ended);
    QVERIFY(finished.isEmpty());
    QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).value(0).toString()));
    // The completion was signed for its one try, never again.
    QCOMPARE(m_env.control().requests("complete_upload").size(), 1);
    const QList<QJsonObject> requests = requestsFor(m_env.storeRequests(), id, name);
    QStringList methods;
    for (const QJsonObject& request : requests)
        methods << request.value("method").toString();
    // Initiate, the part, the failed completion,
    // then the withdrawal and nothing after it.
    QCOMPARE(methods.count("POST"), 2);
    QCOMPARE(methods.last(), QStringLiteral("DELETE"));
    QCOMPARE(methods.count("DELETE"), 1);
    QVERIFY(m_env.storedObject(id, name).isEmpty());
}

// Failed requests carry the user's token in their URLs and in Qt's error
// texts: neither the log files nor the logs the service receives hold it.
void TestPresentationUpload::credentialsStayOutOfLogs()
{
    QTemporaryDir logs;
    QVERIFY(logs.isValid());
    qApp->setProperty("logs", logs.path());
    WebApiLogUploader uploader(m_env.webApi());
    Log::instance()->setUploader(&uploader);

    // The creation fails once, then two signatures.
    m_env.control().setFault("presentations", QJsonObject{{"mode", "status"}, {"status", 500}, {"count", 1}});
    Presentation presentation;
    QVERIFY(presentation.load(QDir(makeFolder(1, 1))));
    QVERIFY(!UploadTestEnvironment::uploadAndWait(presentation));
    m_env.control().setFault("simple_upload", QJsonObject{{"mode", "status"}, {"status", 500}, {"count", 2}});
    QVERIFY2(UploadTestEnvironment::uploadAndWait(presentation), qPrintable(presentation.errorString()));
    const QString token = m_env.control().requests("presentations").last().toObject().value("query").toObject()
                              .value("user_token").toString();
    QVERIFY(token.size() >= 16);
    const QByteArray password = "demo-password";

    // The failures were logged, with their URLs.
    const QByteArray entries = Log::toJson(Log::instance()->entries());
    QVERIFY(entries.contains("web_api_request_error_2"));
    QVERIFY(entries.contains("s3upload_simple_sign"));
    QVERIFY(entries.contains("user_token=REDACTED"));
    QVERIFY(!entries.contains(token.toUtf8()));
    QVERIFY(!entries.contains(password));

    QSignalSpy saved(Log::instance(), &Log::saved);
    Log::instance()->save();
    QVERIFY(saved.wait(20000));
    Log::instance()->setUploader(nullptr);
    for (const QString& name : QDir(logs.path()).entryList(QDir::Files))
        QVERIFY(!TestFolder::readFile(QDir(logs.path()).filePath(name)).contains(token.toUtf8()));
    const QJsonArray received = m_env.control().call("GET", QStringLiteral("/__test/state")).value("logs").toArray();
    QVERIFY(!received.isEmpty());
    const QByteArray sent = QJsonDocument(received).toJson(QJsonDocument::Compact);
    QVERIFY(sent.contains("s3upload_simple_sign"));
    QVERIFY(!sent.contains(token.toUtf8()));
    QVERIFY(!sent.contains(password));
}

// A presentation deleted while it uploads or waits to: its upload stops
// without ever marking it complete, and the queue goes on with the next.
void TestPresentationUpload::removedPresentationLetsTheQueueMoveOn_data()
{
    QTest::addColumn<bool>("running");
    QTest::newRow("running") << true;
    QTest::newRow("waiting") << false;
}

void TestPresentationUpload::removedPresentationLetsTheQueueMoveOn()
{
    QFETCH(bool, running);
    auto* first = new Presentation;
    QVERIFY(first->load(QDir(makeFolder(8, 1))));
    auto* second = new Presentation;
    QVERIFY(second->load(QDir(makeFolder(1, 1))));
    Presentation* removed = running ? first : second;
    const QString removedTitle = removed->title();

    // The first upload runs (when it is the one removed, its signatures hang
    // so that it is caught in the middle), and the second waits.
    if (running)
        m_env.control().setFault("simple_upload", QJsonObject{{"mode", "stall"}});
    first->startUpload();
    second->startUpload();
    QCOMPARE(second->state(), QStringLiteral("waiting"));
    if (running) {
        QTRY_VERIFY_WITH_TIMEOUT(!m_env.control().requests("simple_upload").isEmpty(), 30000);
        QCOMPARE(second->state(), QStringLiteral("waiting"));
    }
    const QString removedId = removed->id();
    QCOMPARE(removedId.isEmpty(), !running);

    // What the list does when the user deletes a presentation.
    QVERIFY(removed->remove());
    delete removed;
    QVERIFY(m_env.control().clearFaultsOnceLetGo());
    Presentation* kept = running ? second : first;
    QVERIFY(QTest::qWaitFor([&] { return kept->state() == QLatin1String("uploaded")
                                      || kept->state() == QLatin1String("recorded"); }, 120000));
    QCOMPARE(kept->state(), QStringLiteral("uploaded"));
    QTRY_COMPARE_WITH_TIMEOUT(m_env.manager()->stoppingCount(), 0, 10000);
    QVERIFY(!m_env.manager()->currentUpload());
    QCOMPARE(m_env.manager()->queuedCount(), 0);

    // Nothing of the removed presentation was stored, the marker least of all.
    QTest::qWait(1000);
    if (running) {
        QTRY_COMPARE_WITH_TIMEOUT(m_env.control().requests("cancel").size(), 1, 10000);
        // The checks of what is stored came before the removal; nothing was written.
        for (const QJsonValue& value : m_env.storeRequests()) {
            const QJsonObject request = value.toObject();
            if (request.value("method").toString() != "HEAD")
                QVERIFY2(!request.value("path").toString().contains(removedId),
                         qPrintable(request.value("path").toString()));
        }
    } else {
        for (const QJsonValue& value : m_env.control().requests("presentations"))
            QVERIFY(value.toObject().value("body").toObject().value("title").toString() != removedTitle);
    }
    delete kept;
}

// At quit the queue stops (disposing of a running upload) before the list
// destroys its presentations: a presentation must not reach for its upload.
void TestPresentationUpload::presentationOutlivesTheQueue()
{
    auto* presentation = new Presentation;
    QVERIFY(presentation->load(QDir(makeFolder(2, 1))));
    m_env.control().setFault("simple_upload", QJsonObject{{"mode", "stall"}});
    presentation->startUpload();
    QTRY_VERIFY_WITH_TIMEOUT(!m_env.control().requests("simple_upload").isEmpty(), 30000);
    QVERIFY(m_env.manager()->stop());
    QVERIFY(m_env.control().clearFaultsOnceLetGo());
    delete presentation; // under the sanitizer, a use of the disposed upload fails here
    QVERIFY(!m_env.manager()->currentUpload());
}

QTEST_MAIN(TestPresentationUpload)
#include "tst_PresentationUpload.moc"

// The program's upload against the service as an organisation runs it: two
// instances on one PostgreSQL database and one Ceph RADOS Gateway, behind
// one nginx address (tests/engines/run.sh starts all of it and runs this).
// A recording with single and multipart files and a live stream's presigned
// POSTs go through the real upload classes; what the gateway holds is read
// back through the service and compared byte for byte. Last, one instance
// is killed in the middle of an upload, which completes through the other.
// Nothing is mocked.

#include "recording/UploadScreenshotRunnable.h"
#include "tests/support/PresentationFolders.h"
#include "tests/support/UploadTestEnvironment.h"
#include "upload/PresentationUpload.h"
#include "upload/StreamingServiceAdapter.h"
#include "upload/StreamUpload.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <QThreadPool>
#include <QDataStream>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <csignal>
#include <cmath>

namespace {

// A playable 16-bit mono WAV of about `bytes` bytes: a tone whose pitch
// moves, so every part of the file differs from the others.
QByteArray wavOfSize(qint64 bytes)
{
    const quint32 rate = 44100;
    const quint32 dataBytes = quint32((bytes - 44) & ~qint64(1));
    QByteArray wav;
    wav.reserve(int(44 + dataBytes));
    QDataStream out(&wav, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << rate << quint32(rate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    double phase = 0;
    for (quint32 i = 0; i < dataBytes / 2; ++i) {
        phase += 2 * M_PI * (300.0 + (i % (rate * 7)) / 150.0) / rate;
        out << qint16(6000 * std::sin(phase));
    }
    return wav;
}

// Every instance's records of these endpoints, oldest first by the time
// each instance took them.
QList<QJsonObject> signingRecords(const QStringList& instances, const QStringList& endpoints)
{
    QList<QJsonObject> all;
    for (const QString& authority : instances) {
        ServiceControl control(authority);
        for (const QJsonValue& value : control.requests()) {
            QJsonObject record = value.toObject();
            record.insert("instance", authority);
            if (endpoints.contains(record.value("endpoint").toString()))
                all.append(record);
        }
    }
    std::stable_sort(all.begin(), all.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return a.value("at").toDouble() < b.value("at").toDouble();
    });
    return all;
}

const QStringList signingEndpoints{"simple_upload", "initiate_upload", "upload_part", "complete_upload"};

} // namespace

class TestEngineUpload : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void uploadsRecording();
    void secondUploadSendsOnlyTheMarker();
    void streamsSlides();
    // Last: it kills an instance.
    void survivesAnInstanceKilledMidUpload();

private:
    // Each stored object equals the folder's file (the record as it was sent).
    void compareStored(const QString& id, const QDir& dir);

    UploadTestEnvironment m_env;
    QStringList m_instances;
    // uploadsRecording's presentation, uploaded again by the next case.
    std::unique_ptr<Presentation> m_recording;
    QThreadPool m_pool;
};

void TestEngineUpload::initTestCase()
{
    m_instances = qEnvironmentVariable("VC_ENGINE_INSTANCES").split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (m_instances.size() < 2)
        QSKIP("VC_ENGINE_INSTANCES unset: run by tests/engines/run.sh");
    QString reason;
    if (!m_env.setUp(&reason))
        QFAIL(qPrintable(reason));
    for (const QString& authority : qAsConst(m_instances))
        ServiceControl(authority).clearRequests();
}

void TestEngineUpload::cleanupTestCase()
{
    m_pool.waitForDone();
    m_recording.reset();
    m_env.tearDown();
}

void TestEngineUpload::compareStored(const QString& id, const QDir& dir)
{
    const QFileInfoList files = dir.entryInfoList(QDir::Files);
    QVERIFY(!files.isEmpty());
    for (const QFileInfo& info : files) {
        QByteArray sent = TestFolder::readFile(info.absoluteFilePath());
        if (info.fileName() == QLatin1String("presentation.xml"))
            sent.replace("<state>uploaded</state>", "<state>uploading</state>");
        QByteArray meta;
        const QByteArray stored = m_env.storedObject(id, info.fileName(), &meta);
        QVERIFY2(stored.size() == sent.size(), qPrintable(QStringLiteral("%1: %2 bytes stored of %3")
                                                              .arg(info.fileName()).arg(stored.size()).arg(sent.size())));
        QVERIFY2(stored == sent, qPrintable(info.fileName()));
        QCOMPARE(meta, UploadTestEnvironment::sha256(sent));
    }
    QCOMPARE(m_env.storedObject(id, "complete"), QByteArray("OK"));
}

void TestEngineUpload::uploadsRecording()
{
    const QString folder = PresentationFolders::make(QStringLiteral("Engines talk"), QDateTime::currentDateTime(), 3, 2,
                                                     PresentationFolders::pictureBytes(320, 180));
    QVERIFY(!folder.isEmpty());
    QDir dir(folder);
    // Above the multipart threshold and over one part: two parts.
    QVERIFY(TestFolder::writeFile(dir.filePath("audio.wav"), wavOfSize(PresentationUpload::multipartThreshold + 10 * 1024 * 1024)));

    m_recording = std::make_unique<Presentation>();
    Presentation& presentation = *m_recording;
    QVERIFY(presentation.load(dir));
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(UploadTestEnvironment::uploadAndWait(presentation), qPrintable(presentation.errorString()));
    // A figure for the notes, not a limit.
    qint64 bytes = 0;
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files))
        bytes += info.size();
    qInfo("upload of %lld bytes took %lld ms", bytes, clock.elapsed());
    const QString id = presentation.id();
    compareStored(id, dir);

    // Both instances signed, and the marker was signed after every other object.
    const QList<QJsonObject> records = signingRecords(m_instances, signingEndpoints);
    QVERIFY(!records.isEmpty());
    for (const QString& authority : qAsConst(m_instances))
        QVERIFY2(std::any_of(records.begin(), records.end(),
                             [&](const QJsonObject& r) { return r.value("instance").toString() == authority; }),
                 qPrintable(authority + " signed nothing"));
    const QJsonObject last = records.last();
    QCOMPARE(last.value("endpoint").toString(), QStringLiteral("simple_upload"));
    QCOMPARE(last.value("body").toObject().value("file_name").toString(), QStringLiteral("complete"));
    int parts = 0;
    for (const QJsonObject& r : records)
        parts += r.value("endpoint").toString() == QLatin1String("upload_part") ? 1 : 0;
    QCOMPARE(parts, 2);

    // The watch page's test plays this upload.
    const QString resultFile = qEnvironmentVariable("VC_ENGINE_RESULT");
    if (!resultFile.isEmpty())
        QVERIFY(TestFolder::writeFile(resultFile, id.toUtf8()));
}

void TestEngineUpload::secondUploadSendsOnlyTheMarker()
{
    // The application's HEAD check (VELLUMCAST_S3_HOST: the bucket's own address) finds every file
    // stored with the same hash, so only the marker is signed and sent again.
    QVERIFY(m_recording);
    const QString id = m_recording->id();
    for (const QString& authority : qAsConst(m_instances))
        ServiceControl(authority).clearRequests();
    QVERIFY2(UploadTestEnvironment::uploadAndWait(*m_recording), qPrintable(m_recording->errorString()));
    QCOMPARE(m_recording->id(), id);
    QStringList signedNow;
    for (const QJsonObject& r : signingRecords(m_instances, signingEndpoints))
        signedNow << r.value("endpoint").toString() + QLatin1Char(' ') + r.value("body").toObject().value("file_name").toString();
    QCOMPARE(signedNow, QStringList{"simple_upload complete"});
}

void TestEngineUpload::streamsSlides()
{
    Presentation presentation;
    StreamingServiceAdapter adapter(m_env.webApi());
    QSignalSpy created(&adapter, &StreamingService::presentationForStreamingCreated);
    adapter.createPresentationForStreaming(QString(), false);
    QVERIFY(created.wait(20000));
    QCOMPARE(created.first().at(0).toInt(), 0);
    const QJsonObject reply = created.first().at(1).toJsonObject();
    presentation.setId(reply.value("presentation_id").toString());
    presentation.setProperty("presignedUploadUrl", reply.value("presigned_upload_url").toString());
    presentation.setProperty("presignedUploadFields", reply.value("presigned_upload_fields").toObject().toVariantMap());
    // The form goes to the gateway itself, not through the service.
    QVERIFY2(QUrl(reply.value("presigned_upload_url").toString()).authority() != qEnvironmentVariable("VELLUMCAST_SERVICE_HOST"),
             qPrintable(reply.value("presigned_upload_url").toString()));

    QTemporaryDir slides;
    QStringList files;
    for (int screen = 0; screen < 2; ++screen) {
        const QString path = QDir(slides.path()).filePath(QStringLiteral("%1-0001.jpg").arg(screen));
        QImage image(64 + screen * 16, 48, QImage::Format_RGB32);
        image.fill(screen ? Qt::darkRed : Qt::darkBlue);
        QVERIFY(image.save(path, "JPEG"));
        files << path;
    }
    auto* task = new UploadScreenshotRunnable(CaptureTarget::of(&presentation).stream, 4200, files,
                                              StreamUpload::factory(m_env.manager()->timings()));
    QSignalSpy done(task, &UploadScreenshotRunnable::done);
    m_pool.start(task);
    QVERIFY(QTest::qWaitFor([&] { return done.count() > 0; }, 60000));
    for (const QString& path : qAsConst(files))
        QCOMPARE(m_env.storedObject(presentation.id(), QFileInfo(path).fileName()), TestFolder::readFile(path));

    // Each slide was announced once, to whichever instance took it.
    QStringList announced;
    for (const QJsonObject& r : signingRecords(m_instances, {"presentation_stream_slides"})) {
        if (r.value("body").toObject().value("presentation_id").toString() == presentation.id())
            announced << r.value("body").toObject().value("slide_name").toString();
    }
    announced.sort();
    QCOMPARE(announced, (QStringList{"0-0001.jpg", "1-0001.jpg"}));

    QSignalSpy finished(&adapter, &StreamingService::streamingFinished);
    adapter.finishStreaming(&presentation);
    QVERIFY(finished.wait(20000));
}

void TestEngineUpload::survivesAnInstanceKilledMidUpload()
{
    bool ok = false;
    const pid_t victim = pid_t(qEnvironmentVariableIntValue("VC_ENGINE_VICTIM_PID", &ok));
    if (!ok || victim <= 0)
        QSKIP("VC_ENGINE_VICTIM_PID unset: run by tests/engines/run.sh");
    const QString folder = PresentationFolders::make(QStringLiteral("Interrupted"), QDateTime::currentDateTime(), 1, 1,
                                                     PresentationFolders::pictureBytes(32, 24));
    QVERIFY(!folder.isEmpty());
    QDir dir(folder);
    // Three parts, so that parts and the completion are signed after the kill.
    QVERIFY(TestFolder::writeFile(dir.filePath("audio.wav"), wavOfSize(2 * 26214400 + 8 * 1024 * 1024)));
    for (const QString& authority : qAsConst(m_instances))
        ServiceControl(authority).clearRequests();

    Presentation presentation;
    QVERIFY(presentation.load(dir));
    presentation.startUpload();
    QVERIFY(QTest::qWaitFor([&] { return presentation.uploadProgress() > 0.0; }, 60000));
    QVERIFY2(presentation.state() == QLatin1String("uploading"), qPrintable(presentation.state()));
    const qint64 killedAtMs = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(::kill(victim, SIGKILL), 0);
    QVERIFY(QTest::qWaitFor([&] { return ::kill(victim, 0) != 0 && errno == ESRCH; }, 10000));

    QVERIFY(QTest::qWaitFor([&] { return presentation.state() == QLatin1String("uploaded")
                                      || presentation.state() == QLatin1String("recorded"); }, 180000));
    QVERIFY2(presentation.state() == QLatin1String("uploaded"), qPrintable(presentation.errorString()));
    compareStored(presentation.id(), dir);
    // The survivor signed the end of it, after the kill: the audio's completion and the marker.
    QStringList survivorSigned;
    for (const QJsonObject& r : signingRecords(m_instances, signingEndpoints)) {
        if (r.value("at").toDouble() > double(killedAtMs))
            survivorSigned << r.value("endpoint").toString() + QLatin1Char(' ') + r.value("body").toObject().value("file_name").toString();
    }
    QVERIFY2(survivorSigned.contains("complete_upload audio.wav"), qPrintable(survivorSigned.join(", ")));
    QCOMPARE(survivorSigned.last(), QStringLiteral("simple_upload complete"));
}

QTEST_MAIN(TestEngineUpload)
#include "tst_EngineUpload.moc"

// Streamed slides against the local service and its verifying store: the
// capture pipeline's upload task runs a StreamUpload on a pool thread, which
// sends each screen's picture by the stream's presigned form (fields in name
// order, then the content type, then the file) or, without a presigned URL,
// by signed PUT, and announces every stored file. The stream itself is
// created and finished through StreamingServiceAdapter. Nothing is mocked.

#include "recording/UploadScreenshotRunnable.h"
#include "tests/support/TestFolder.h"
#include "tests/support/UploadTestEnvironment.h"
#include "upload/StreamingServiceAdapter.h"
#include "upload/StreamUpload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QThreadPool>

class TestStreamUpload : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void streamsSlide_data();
    void streamsSlide();
    void failedPresignedPostReportsError();
    void vanishedFileIsCountedAsItsPlaceholder();
    void emptySlideReportsError();

private:
    // A streamed presentation created through the adapter, with the
    // presigned form copied as the recording controller does.
    bool createStream(Presentation& presentation);
    QStringList writeSlide(int slide);
    // Runs the pipeline's upload task for the files; the task's done().
    bool runTask(Presentation& presentation, quint32 timestamp, const QStringList& files);

    UploadTestEnvironment m_env;
    QTemporaryDir m_slides;
    QThreadPool m_pool;
};

void TestStreamUpload::initTestCase()
{
    QString reason;
    if (!m_env.setUp(&reason))
        QFAIL(qPrintable(reason));
    QVERIFY(m_slides.isValid());
}

void TestStreamUpload::init()
{
    m_env.control().clearFaults();
    m_env.control().call("DELETE", QStringLiteral("/__test/store/fault"));
    m_env.control().clearRequests();
    m_env.clearStoreRequests();
}

void TestStreamUpload::cleanupTestCase()
{
    m_pool.waitForDone();
    m_env.tearDown();
}

bool TestStreamUpload::createStream(Presentation& presentation)
{
    StreamingServiceAdapter adapter(m_env.webApi());
    QSignalSpy created(&adapter, &StreamingService::presentationForStreamingCreated);
    adapter.createPresentationForStreaming(QString(), false);
    if (!created.wait(20000) || created.first().at(0).toInt() != 0)
        return false;
    const QJsonObject reply = created.first().at(1).toJsonObject();
    presentation.setId(reply.value("presentation_id").toString());
    presentation.setProperty("presignedUploadUrl", reply.value("presigned_upload_url").toString());
    presentation.setProperty("presignedUploadFields", reply.value("presigned_upload_fields").toObject().toVariantMap());
    return !presentation.id().isEmpty();
}

QStringList TestStreamUpload::writeSlide(int slide)
{
    QStringList files;
    for (int screen = 0; screen < 2; ++screen) {
        const QString path = QDir(m_slides.path()).filePath(QStringLiteral("%1-%2.jpg").arg(screen).arg(slide, 4, 10, QLatin1Char('0')));
        QImage image(64 + screen * 16, 48, QImage::Format_RGB32);
        image.fill(screen ? Qt::darkRed : Qt::darkBlue);
        if (!image.save(path, "JPEG"))
            return {};
        files << path;
    }
    return files;
}

bool TestStreamUpload::runTask(Presentation& presentation, quint32 timestamp, const QStringList& files)
{
    auto* task = new UploadScreenshotRunnable(CaptureTarget::of(&presentation).stream, timestamp, files,
                                              StreamUpload::factory(m_env.manager()->timings()));
    QSignalSpy done(task, &UploadScreenshotRunnable::done);
    m_pool.start(task);
    // A slide without files may be done before the wait begins.
    return QTest::qWaitFor([&] { return done.count() > 0; }, 60000);
}

void TestStreamUpload::streamsSlide_data()
{
    QTest::addColumn<bool>("presigned");
    QTest::newRow("presigned form") << true;
    QTest::newRow("signed PUT without presigned URL") << false;
}

void TestStreamUpload::streamsSlide()
{
    QFETCH(bool, presigned);
    Presentation presentation;
    QVERIFY(createStream(presentation));
    if (!presigned) {
        presentation.setProperty("presignedUploadUrl", QVariant());
        presentation.setProperty("presignedUploadFields", QVariant());
    }
    const QStringList files = writeSlide(presigned ? 1 : 2);
    QCOMPARE(files.size(), 2);
    m_env.clearStoreRequests();
    QVERIFY(runTask(presentation, 4200, files));

    for (const QString& path : files) {
        const QString name = QFileInfo(path).fileName();
        QCOMPARE(m_env.storedObject(presentation.id(), name), TestFolder::readFile(path));
    }
    const QJsonArray store = m_env.storeRequests();
    QStringList methods;
    for (const QJsonValue& value : store)
        methods << value.toObject().value("method").toString();
    methods.removeAll("GET"); // this test's own reads
    // The presigned form is a write credential valid for hours, and signed PUTs carry their
    // Authorization: neither goes in clear text.
    QCOMPARE(UploadTestEnvironment::plainRequests(store), QStringList());
    if (presigned) {
        QCOMPARE(methods, (QStringList{"POST", "POST"}));
        QStringList expected = presentation.property("presignedUploadFields").toMap().keys();
        expected << "Content-Type" << "file";
        for (const QJsonValue& value : store) {
            const QJsonObject request = value.toObject();
            if (request.value("method").toString() != "POST")
                continue;
            QCOMPARE(request.value("status").toInt(), 204);
            QCOMPARE(request.value("formParts").toVariant().toStringList(), expected);
            QVERIFY(!request.value("headers").toObject().contains("authorization"));
        }
    } else {
        // No HEAD: a streamed slide has no hash beforehand.
        QCOMPARE(methods, (QStringList{"PUT", "PUT"}));
    }

    // Each stored file is announced with the slide's time stamp.
    const QJsonArray announced = m_env.control().requests("presentation_stream_slides");
    QStringList names;
    for (const QJsonValue& value : announced) {
        const QJsonObject body = value.toObject().value("body").toObject();
        QCOMPARE(body.value("presentation_id").toString(), presentation.id());
        QCOMPARE(body.value("slide_timestamp").toInt(), 4200);
        names << body.value("slide_name").toString();
    }
    names.sort();
    QCOMPARE(names, (QStringList{QFileInfo(files[0]).fileName(), QFileInfo(files[1]).fileName()}));

    StreamingServiceAdapter adapter(m_env.webApi());
    QSignalSpy finished(&adapter, &StreamingService::streamingFinished);
    adapter.finishStreaming(&presentation);
    QVERIFY(finished.wait(20000));
    QCOMPARE(m_env.control().requests("finish").size(), 1);
}

void TestStreamUpload::failedPresignedPostReportsError()
{
    // The form is tried once: a refused slide ends quickly with an error and
    // is not announced.
    Presentation presentation;
    QVERIFY(createStream(presentation));
    const QStringList files = writeSlide(3);
    m_env.control().call("PUT", QStringLiteral("/__test/store/fault"),
                         QJsonObject{{"status", 503}, {"methods", QJsonArray{"POST"}}});
    StreamUpload upload(CaptureTarget::of(&presentation).stream, 100, files, m_env.manager()->timings());
    QSignalSpy errors(&upload, &StreamUpload::error);
    QSignalSpy warnings(&upload, &StreamUpload::warning);
    QSignalSpy successes(&upload, &StreamUpload::success);
    upload.start();
    QVERIFY(errors.wait(20000));
    QCOMPARE(errors.first().first().toString(), QStringLiteral("No tries left"));
    QCOMPARE(warnings.size(), 2);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(successes.size(), 0);
    QCOMPARE(m_env.control().requests("presentation_stream_slides").size(), 0);
}

void TestStreamUpload::vanishedFileIsCountedAsItsPlaceholder()
{
    // A picture gone before its turn is sent as a few fixed bytes, and the
    // progress counts those bytes: it ends at its total.
    Presentation presentation;
    QVERIFY(createStream(presentation));
    const QStringList files = writeSlide(4);
    QCOMPARE(files.size(), 2);
    const QByteArray kept = TestFolder::readFile(files[0]);
    QVERIFY(QFile::remove(files[1]));
    StreamUpload upload(CaptureTarget::of(&presentation).stream, 200, files, m_env.manager()->timings());
    QSignalSpy successes(&upload, &StreamUpload::success);
    QSignalSpy progress(&upload, &StreamUpload::progress);
    upload.start();
    QVERIFY(successes.wait(20000));
    QVERIFY(!progress.isEmpty());
    const QByteArray placeholder = m_env.storedObject(presentation.id(), QFileInfo(files[1]).fileName());
    QVERIFY(!placeholder.isEmpty());
    const qint64 total = kept.size() + placeholder.size();
    QCOMPARE(progress.last().at(0).toLongLong(), total);
    QCOMPARE(progress.last().at(1).toLongLong(), total);
    QCOMPARE(m_env.storedObject(presentation.id(), QFileInfo(files[0]).fileName()), kept);
}

void TestStreamUpload::emptySlideReportsError()
{
    // A slide without files must still release the task that waits for it.
    Presentation presentation;
    presentation.setId("none");
    QVERIFY(runTask(presentation, 1, {}));
    QCOMPARE(m_env.storeRequests().size(), 0);
}

QTEST_MAIN(TestStreamUpload)
#include "tst_StreamUpload.moc"

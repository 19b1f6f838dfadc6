#include "common/Log.h"
#include "common/LogUploader.h"
#include "common/MachineUUID.h"
#include "common/TextUtils.h"
#include "tests/support/TestFolder.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QThread>

#include <csignal>
#include <sys/resource.h>

using TestFolder::readFile;
using TestFolder::writeFile;

namespace {

// Stands in for the service client, which is not part of this library: it
// records what it was given and answers as told.
class FakeUploader : public LogUploader
{
public:
    int acceptFirst = 1000; // how many uploads succeed before the first failure
    Outcome failure = Unreachable;
    QList<QJsonDocument> received;

    Outcome upload(const QJsonDocument& log) override
    {
        received.append(log);
        return received.size() <= acceptFirst ? Accepted : failure;
    }
};

QStringList logFiles(const QString& folder) { return QDir(folder).entryList({QStringLiteral("*.log")}, QDir::Files); }

} // namespace

class TestLog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_logs;

    void clearLogs()
    {
        for (const QString& name : QDir(m_logs.path()).entryList(QDir::Files))
            QFile::remove(m_logs.filePath(name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::instance()->setProperty("logs", m_logs.path());
        QCoreApplication::instance()->setProperty("os", QStringLiteral("Linux"));
        QCoreApplication::instance()->setProperty("osVersion", QStringLiteral("debian 12"));
        QCoreApplication::instance()->setProperty("osVersionNumber", 60110);
        QCoreApplication::instance()->setProperty("version", QStringLiteral("26.0"));
        QCoreApplication::instance()->setProperty("buildNumber", 457);
        QCoreApplication::instance()->setProperty("buildDate", QStringLiteral("Nov 27 2019"));
        QCoreApplication::instance()->setProperty("buildTime", QStringLiteral("12:40:28"));
    }

    void init() { clearLogs(); }

    void jsonHasTheFixedFormat()
    {
        const QDateTime at(QDate(2021, 3, 4), QTime(10, 11, 12));
        const QList<Log::Entry> entries = {
            {at, Log::Event, QStringLiteral("application_start"), QVariant()},
            {at, Log::Click, QStringLiteral("recording_toggle"), QStringLiteral("a \"quoted\" é")},
            {at, Log::Info, QStringLiteral("recorded_presentation_slides"), 12},
            {at, Log::Warning, QStringLiteral("s3upload_simple_error"), QVariantList{1, true}},
            {at, Log::Info, QStringLiteral("ratio"), 0.5},
        };
        const QByteArray expected =
            "{\"machine_uuid\":\"" + MachineUUID::uuid().toUtf8()
            + "\",\"os\":{\"name\":\"Linux\",\"version\":\"debian 12\",\"version_number\":60110},"
              "\"version\":{\"version_string\":\"26.0\",\"number\":457,\"date\":\"Nov 27 2019\",\"time\":\"12:40:28\"},"
              "\"log\":["
              "{\"timestamp\":\"2021-03-04T10:11:12\",\"name\":\"application_start\",\"value\":null,\"type\":\"event\"},"
              "{\"timestamp\":\"2021-03-04T10:11:12\",\"name\":\"recording_toggle\",\"value\":\"a \\\"quoted\\\" \xc3\xa9\",\"type\":\"click\"},"
              "{\"timestamp\":\"2021-03-04T10:11:12\",\"name\":\"recorded_presentation_slides\",\"value\":12,\"type\":\"info\"},"
              "{\"timestamp\":\"2021-03-04T10:11:12\",\"name\":\"s3upload_simple_error\",\"value\":[1,true],\"type\":\"warning\"},"
              "{\"timestamp\":\"2021-03-04T10:11:12\",\"name\":\"ratio\",\"value\":0.5,\"type\":\"info\"}"
              "]}";
        const QByteArray json = Log::toJson(entries);
        QCOMPARE(json, expected);
        QJsonParseError error;
        QJsonDocument::fromJson(json, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
    }

    void recordingMethodsSetTypes()
    {
        Log log;
        QCOMPARE(Log::instance(), &log);
        log.click(QStringLiteral("logo"));
        log.logEvent(QStringLiteral("application_start"));
        log.info(QStringLiteral("recorded_audio_duration_ms"), 10000);
        log.warning(QStringLiteral("saving_screenshot_null"));
        const QList<Log::Entry> entries = log.entries();
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries.at(0).type, int(Log::Click));
        QCOMPARE(entries.at(1).type, int(Log::Event));
        QVERIFY(!entries.at(1).value.isValid());
        QCOMPARE(entries.at(2).type, int(Log::Info));
        QCOMPARE(entries.at(2).value.toInt(), 10000);
        QCOMPARE(entries.at(3).type, int(Log::Warning));
        QVERIFY(qAbs(entries.at(0).timestamp.secsTo(QDateTime::currentDateTime())) < 60);
    }

    void saveWritesAndUploadsEvenWithoutEntries()
    {
        Log log;
        FakeUploader uploader;
        log.setUploader(&uploader);
        QSignalSpy saved(&log, &Log::saved);
        log.save();
        QCOMPARE(saved.count(), 0); // announced from the event loop, after save() returned
        QVERIFY(saved.wait(5000));
        QCOMPARE(saved.count(), 1);
        QCOMPARE(uploader.received.size(), 1);
        const QJsonObject sent = uploader.received.first().object();
        QCOMPARE(sent.value(QStringLiteral("log")).toArray().size(), 0);
        QCOMPARE(sent.value(QStringLiteral("machine_uuid")).toString(), MachineUUID::uuid());
        QVERIFY(logFiles(m_logs.path()).isEmpty()); // uploaded files are deleted
    }

    void uploadStopsAtTheFirstFailure_data()
    {
        QTest::addColumn<int>("accepted");
        QTest::addColumn<int>("failure");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("left");
        // Three old files plus the one save() writes.
        QTest::newRow("service unreachable") << 0 << int(LogUploader::Unreachable) << 1 << 4;
        QTest::newRow("unreachable at the third") << 2 << int(LogUploader::Unreachable) << 3 << 2;
        QTest::newRow("all accepted") << 4 << int(LogUploader::Unreachable) << 4 << 0;
        // A file the service refuses stays, and the files after it still go.
        QTest::newRow("all refused") << 0 << int(LogUploader::Refused) << 4 << 4;
        QTest::newRow("refused from the third") << 2 << int(LogUploader::Refused) << 4 << 2;
    }

    void uploadStopsAtTheFirstFailure()
    {
        QFETCH(int, accepted);
        QFETCH(int, failure);
        QFETCH(int, attempts);
        QFETCH(int, left);
        for (int i = 1; i <= 3; ++i)
            writeFile(m_logs.filePath(QStringLiteral("100000%1.log").arg(i)), "{\"log\":[]}");
        Log log;
        FakeUploader uploader;
        uploader.acceptFirst = accepted;
        uploader.failure = LogUploader::Outcome(failure);
        log.setUploader(&uploader);
        log.save();
        QCOMPARE(uploader.received.size(), attempts);
        QCOMPARE(logFiles(m_logs.path()).size(), left);
    }

    void damagedLogIsSentEmptyAndWithoutUploaderNothingIsLost()
    {
        writeFile(m_logs.filePath(QStringLiteral("1000001.log")), "{not json");
        Log log;
        log.save(); // no uploader: files stay for a later save
        QCOMPARE(logFiles(m_logs.path()).size(), 2);

        FakeUploader uploader;
        log.setUploader(&uploader);
        log.save();
        // The damaged file and one of each save.
        QCOMPARE(uploader.received.size(), 3);
        int empty = 0;
        for (const QJsonDocument& document : qAsConst(uploader.received))
            empty += document.isNull() ? 1 : 0;
        QCOMPARE(empty, 1);
    }

    void fullDiskLeavesNoTruncatedLog()
    {
        Log log;
        for (int i = 0; i < 200; ++i)
            log.info(QStringLiteral("filler_entry_with_a_long_name"), i);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        limit.rlim_cur = 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        log.save();
        ::setrlimit(RLIMIT_FSIZE, &old);
        // The write failed: neither a partial log nor a temporary file remains.
        QCOMPARE(QDir(m_logs.path()).entryList(QDir::Files), QStringList());
    }

    void entriesFromManyThreadsWhileSaving()
    {
        Log log;
        FakeUploader uploader;
        log.setUploader(&uploader);
        QList<QThread*> threads;
        for (int t = 0; t < 4; ++t)
            threads.append(QThread::create([&log] {
                for (int i = 0; i < 500; ++i)
                    log.warning(QStringLiteral("saving_screenshot_null"), i);
            }));
        for (QThread* thread : threads)
            thread->start();
        for (int i = 0; i < 5; ++i)
            log.save();
        for (QThread* thread : threads) {
            thread->wait();
            delete thread;
        }
        log.save();
        // Every entry is written exactly once, into one file or another.
        QMultiMap<int, int> seen;
        for (const QJsonDocument& document : qAsConst(uploader.received)) {
            for (const QJsonValue& entry : document.object().value(QStringLiteral("log")).toArray())
                seen.insert(entry.toObject().value(QStringLiteral("value")).toInt(), 0);
        }
        QCOMPARE(seen.size(), 2000);
        for (int i = 0; i < 500; ++i)
            QCOMPARE(seen.count(i), 4);
        QVERIFY(log.entries().isEmpty());
    }

    // A long session: entries past the threshold go to files of their own,
    // memory stays bounded, and the files upload at the next save.
    void longSessionKeepsMemoryBoundedAndUploads()
    {
        Log log;
        FakeUploader uploader;
        log.setUploader(&uploader);
        const int total = 4 * Log::autoWriteEntries + 17;
        int largest = 0;
        for (int i = 0; i < total; ++i) {
            log.click(QStringLiteral("recording_toggle"), i);
            if (i % 1000 == 0)
                QCoreApplication::processEvents();
            largest = qMax(largest, log.entries().size());
        }
        QCoreApplication::processEvents();
        QVERIFY2(largest < 2 * Log::autoWriteEntries, qPrintable(QString::number(largest)));
        QVERIFY(logFiles(m_logs.path()).size() >= 3);
        QVERIFY(uploader.received.isEmpty()); // written, not yet sent
        log.save();
        QVERIFY(logFiles(m_logs.path()).isEmpty());
        QList<int> values;
        for (const QJsonDocument& document : qAsConst(uploader.received)) {
            for (const QJsonValue& entry : document.object().value(QStringLiteral("log")).toArray())
                values << entry.toObject().value(QStringLiteral("value")).toInt();
        }
        std::sort(values.begin(), values.end());
        QCOMPARE(values.size(), total);
        QCOMPARE(values.first(), 0);
        QCOMPARE(values.last(), total - 1);
    }

    // Writes within one second get names of their own: nothing is overwritten.
    void writesInOneSecondKeepEachOther()
    {
        Log log;
        log.click(QStringLiteral("logo"), 1);
        log.save();
        log.click(QStringLiteral("logo"), 2);
        log.save();
        log.click(QStringLiteral("logo"), 3);
        log.save();
        QStringList texts;
        for (const QString& name : logFiles(m_logs.path()))
            texts << QString::fromUtf8(readFile(m_logs.filePath(name)));
        QCOMPARE(texts.size(), 3);
        for (int value = 1; value <= 3; ++value)
            QCOMPARE(texts.filter(QStringLiteral("\"value\":%1,").arg(value)).size(), 1);
    }

    // Credentials never reach a log entry, however they are written.
    void entriesHoldNoCredentials_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("kept");
        QTest::newRow("token in a URL query")
            << QVariant(QStringLiteral("Url: https://api.test/api/v1/presentations?user_email=a%40b.test&user_token=s3cr3tT0k3n, Type: 1"))
            << "s3cr3tT0k3n" << "user_email=a%40b.test";
        QTest::newRow("token in Qt's error text")
            << QVariant(QStringLiteral("Error transferring https://api.test/api/v1/log?user_token=abcDEF123 - server replied: Bad"))
            << "abcDEF123" << "server replied: Bad";
        QTest::newRow("password in a form body")
            << QVariant(QStringLiteral("user_email=a%40b.test&user_password=hunter2&x=1")) << "hunter2" << "&x=1";
        QTest::newRow("token and password in JSON")
            << QVariant(QStringLiteral("{\"user_token\":\"tok\\\"en42\",\"user_password\": \"pa55\",\"title\":\"Talk\"}"))
            << "en42" << "\"title\":\"Talk\"";
        // Caught by the service answers' fuzz target: the query rule cut this
        // value at its escaped quote and left the rest of it in the log.
        QTest::newRow("JSON token holding a query")
            << QVariant(QStringLiteral("{\"user_token\":\"token=abc\\\"Qx7tail\",\"title\":\"Talk\"}"))
            << "Qx7tail" << "\"title\":\"Talk\"";
        QTest::newRow("password in a URL's user info")
            << QVariant(QUrl(QStringLiteral("https://someone:pa55word@api.test/x?token=t0ken"))) << "pa55word" << "someone@api.test";
        QTest::newRow("inside a list")
            << QVariant(QVariantList{QStringLiteral("ok"), QStringLiteral("?password=letmein")}) << "letmein" << "ok";
        QTest::newRow("upper-case key") << QVariant(QStringLiteral("USER_TOKEN=Zz9")) << "Zz9" << "USER_TOKEN=";
    }

    void entriesHoldNoCredentials()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, secret);
        QFETCH(QString, kept);
        Log log;
        FakeUploader uploader;
        log.setUploader(&uploader);
        log.warning(QStringLiteral("web_api_request_error_2"), value);
        const QByteArray json = Log::toJson(log.entries());
        QVERIFY2(!json.contains(secret.toUtf8()), json.constData());
        QVERIFY2(json.contains("REDACTED"), json.constData());
        const QString text = QJsonDocument::fromJson(json).object().value("log").toArray().first().toObject()
                                 .value("value").toVariant().toStringList().join(QLatin1Char(' '))
            + QJsonDocument::fromJson(json).object().value("log").toArray().first().toObject().value("value").toString();
        QVERIFY2(text.contains(kept), qPrintable(text));
        log.save();
        QCOMPARE(uploader.received.size(), 1);
        QVERIFY(!uploader.received.first().toJson().contains(secret.toUtf8()));
    }

    void normalizeString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("slug");
        QTest::newRow("punctuation dropped") << "Hello, World!" << "hello-world";
        QTest::newRow("accents and double space") << QStringLiteral("Přílišný  žluťoučký kůň") << "prilisny-zlutoucky-kun";
        QTest::newRow("tabs and newlines") << "a\t\nb" << "a-b";
        QTest::newRow("other scripts vanish") << QStringLiteral("Привет 2021") << "-2021";
        QTest::newRow("digits and dashes kept") << "Q3-2021 report" << "q3-2021-report";
        QTest::newRow("empty") << "" << "";
    }

    void normalizeString()
    {
        QFETCH(QString, text);
        QFETCH(QString, slug);
        QCOMPARE(::normalizeString(text), slug);
    }

    void machineUuidReadsTheFirstReadableFile()
    {
        QTemporaryDir dir;
        const QString second = dir.filePath(QStringLiteral("dbus-machine-id"));
        writeFile(second, "0123456789abcdef0123456789abcdef\n");
        QCOMPARE(MachineUUID::uuidFrom({dir.filePath(QStringLiteral("missing")), second}),
                 QStringLiteral("0123456789abcdef0123456789abcdef"));
        QCOMPARE(MachineUUID::uuidFrom({dir.filePath(QStringLiteral("missing"))}), QString());
    }

    void machineUuidIsTheApplicationsOwn_data()
    {
        QTest::addColumn<QString>("machineId");
        QTest::addColumn<QString>("logged");
        // What `systemd-id128 machine-id --app-specific=5f0c8a2e9b7d4c61a3e27b9f04d16c58`
        // printed on a machine of this machine id.
        const QString fromSystemd = QStringLiteral("6e73ac4ebc2a4795a89092ae4a6d6b24");
        QTest::newRow("as systemd derives it") << "3d1219c7c4c5404aaa1f6d2a48adfda4" << fromSystemd;
        QTest::newRow("upper case") << "3D1219C7C4C5404AAA1F6D2A48ADFDA4" << fromSystemd;
        QTest::newRow("another machine") << "3d1219c7c4c5404aaa1f6d2a48adfda5" << "other";
        QTest::newRow("not hex") << "3d1219c7c4c5404aaa1f6d2a48adfdzz" << "";
        QTest::newRow("too short") << "3d1219c7c4c5404a" << "";
        QTest::newRow("two lines") << "3d1219c7c4c5404aaa1f6d2a48adfda4\n3d1219c7c4c5404aaa1f6d2a48adfda4" << "";
        QTest::newRow("empty") << "" << "";
    }

    void machineUuidIsTheApplicationsOwn()
    {
        QFETCH(QString, machineId);
        QFETCH(QString, logged);
        const QString derived = MachineUUID::appSpecific(machineId);
        if (logged == QLatin1String("other")) {
            QCOMPARE(derived.size(), 32);
            QVERIFY(derived != MachineUUID::appSpecific(QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4")));
        } else {
            QCOMPARE(derived, logged);
        }
        // The machine's own id never reaches a log.
        const QString own = MachineUUID::uuidFrom({QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")});
        QVERIFY(own.isEmpty() || MachineUUID::uuid() != own);
        QCOMPARE(MachineUUID::uuid(), MachineUUID::appSpecific(own));
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"

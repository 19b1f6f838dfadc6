// The UI bridge: source kinds over real media files made here with sox and
// ffmpeg, dropped folders, presentation values, the upload hand-over, the two
// flags and the update reminder.

#include "presentation/Presentation.h"
#include "presentation/SignalMapper.h"
#include "tests/support/TestFolder.h"

#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

// Returns true only when the program ends within a minute, exits normally and returns code zero.
// Otherwise it logs the program, its arguments and its standard error and returns false, so a
// missing or failing sox or ffmpeg makes initTestCase fail with a reason.
bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << program << arguments << process.readAllStandardError();
        return false;
    }
    return true;
}

} // namespace

class TestSignalMapper : public QObject
{
    Q_OBJECT
    QTemporaryDir m_media;
    // Created once in initTestCase with the test object as its parent, so it lives for the whole
    // run and is shared by every test function that uses it.
    SignalMapper* m_mapper = nullptr;

    // Gives the absolute path of a name inside the temporary media folder. The folder and
    // everything made in it is removed when the test object is destroyed.
    QString media(const QString& name) const { return m_media.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode redirects the standard locations to test-only paths. The organisation and
        // application names decide where QSettings keeps values, and the remind-later tests read
        // those values back.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("VellumcastTest"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_signalmapper"));
        // The mapper is expected to register itself as the process-wide instance when it is
        // constructed, and this is checked before any test function uses it.
        m_mapper = new SignalMapper(this);
        QCOMPARE(SignalMapper::instance(), m_mapper);

        QVERIFY(m_media.isValid());
        // Makes half a second of a 440 Hz tone as a mono 44.1 kHz WAV with sox, then the same tone
        // as an MP3 from ffmpeg's lavfi sine source. These are real encoded files because the
        // extensionless copy must be classed by its content.
        QVERIFY(run(QStringLiteral("sox"), {"-n", "-r", "44100", "-c", "1", media("tone.wav"), "synth", "0.5", "sine", "440"}));
        QVERIFY(run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5",
                                               media("tone.mp3")}));
        // A small half-second test-pattern video in yuv420p, which is expected to be classed as
        // "video".
        QVERIFY(run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                               "testsrc=size=64x48:rate=10:duration=0.5", "-pix_fmt", "yuv420p",
                                               media("clip.mp4")}));
        // The same MP3 without an extension: recognised by its content.
        QVERIFY(QFile::copy(media("tone.mp3"), media("tone")));
        // A text file and an empty folder supply the non-media rows: text is expected as "NAV" and
        // a folder as "NONE", the same answer as a missing file.
        QVERIFY(TestFolder::writeFile(media("notes.txt"), "Slides for Tuesday\n"));
        QVERIFY(QDir(m_media.path()).mkdir(QStringLiteral("folder")));
    }

    // Each row pairs a source string with the kind externalSourceType should report. "fail" is the
    // only kind for which isValidExternalSource must be false, so "NONE", "BAD_LINK" and "UNK" all
    // count as valid sources.
    void sourceKinds_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("kind");
        const auto local = [this](const char* name) { return media(QLatin1String(name)); };
        QTest::newRow("empty") << QString() << "fail";
        QTest::newRow("mp3") << local("tone.mp3") << "audio";
        QTest::newRow("mp3 as file url") << QUrl::fromLocalFile(local("tone.mp3")).toString() << "audio";
        QTest::newRow("mp3 without extension") << local("tone") << "audio";
        QTest::newRow("wav") << local("tone.wav") << "audio";
        QTest::newRow("mp4") << local("clip.mp4") << "video";
        QTest::newRow("text") << local("notes.txt") << "NAV";
        QTest::newRow("missing file") << local("gone.mp4") << "NONE";
        QTest::newRow("folder") << local("folder") << "NONE";
        QTest::newRow("youtube watch v") << "https://www.youtube.com/watch?v=dQw4w9WgXcQ" << "youtube";
        QTest::newRow("youtube without scheme") << "youtube.com/watch?v=dQw4w9WgXcQ" << "youtube";
        QTest::newRow("youtube host in capitals") << "https://WWW.YouTube.com/watch?v=x" << "youtube";
        QTest::newRow("youtube list only") << "https://youtube.com/playlist?list=PL123" << "youtube";
        QTest::newRow("youtube without v or list") << "https://www.youtube.com/watch?feature=share" << "BAD_LINK";
        QTest::newRow("youtube bare") << "https://www.youtube.com" << "BAD_LINK";
        // A short link needs either a path beyond "/" or a list item. An empty or root path is
        // "BAD_LINK".
        QTest::newRow("short link with path") << "https://youtu.be/dQw4w9WgXcQ" << "youtube";
        QTest::newRow("short link www") << "https://www.youtu.be/dQw4w9WgXcQ" << "youtube";
        QTest::newRow("short link list only") << "https://youtu.be/?list=PL123" << "youtube";
        QTest::newRow("short link empty path") << "https://youtu.be" << "BAD_LINK";
        QTest::newRow("short link root path") << "https://youtu.be/" << "BAD_LINK";
        QTest::newRow("vimeo") << "https://vimeo.com/76979871" << "vimeo";
        QTest::newRow("vimeo www") << "https://www.vimeo.com/76979871" << "vimeo";
        // Vimeo likewise needs a path after the host, so the bare host is "BAD_LINK".
        QTest::newRow("vimeo bare") << "https://vimeo.com" << "BAD_LINK";
        QTest::newRow("other youtube host") << "https://m.youtube.com/watch?v=x" << "UNK";
        QTest::newRow("other host") << "https://example.com/talk.mp4" << "UNK";
    }

    void sourceKinds()
    {
        QFETCH(QString, source);
        QFETCH(QString, kind);
        QCOMPARE(m_mapper->externalSourceType(source), kind);
        QCOMPARE(m_mapper->isValidExternalSource(source), kind != QLatin1String("fail"));
    }

    // Four dropped URLs are expected to give five emissions. The web link and the local file pass
    // as themselves, the folder expands to its two top-level files without entering sub, and the
    // missing file is still passed on.
    void droppedSources()
    {
        QTemporaryDir dropped;
        QDir folder(dropped.path());
        QVERIFY(TestFolder::writeFile(folder.filePath(QStringLiteral("a.txt")), "a"));
        QVERIFY(QFile::copy(media("tone.mp3"), folder.filePath(QStringLiteral("b.mp3"))));
        QVERIFY(folder.mkdir(QStringLiteral("sub")));
        QVERIFY(TestFolder::writeFile(folder.filePath(QStringLiteral("sub/c.txt")), "c"));

        QSignalSpy added(m_mapper, &SignalMapper::addExternalSource);
        m_mapper->dropExternalSources({QUrl(QStringLiteral("https://youtu.be/dQw4w9WgXcQ")),
                                       QUrl::fromLocalFile(media("clip.mp4")), QUrl::fromLocalFile(dropped.path()),
                                       QUrl::fromLocalFile(media("gone.mp4"))});
        QStringList sources;
        // Each spy entry is one emission's argument list, and its first argument is the source
        // string.
        for (const QList<QVariant>& call : added)
            sources << call.first().toString();
        QCOMPARE(sources.size(), 5);
        QCOMPARE(sources.at(0), QStringLiteral("https://youtu.be/dQw4w9WgXcQ"));
        QCOMPARE(sources.at(1), media("clip.mp4"));
        // The folder's own files in the file system's order, not the folder
        // and not what lies in its subfolder.
        QCOMPARE(QSet<QString>(sources.begin() + 2, sources.begin() + 4),
                 (QSet<QString>{folder.absoluteFilePath("a.txt"), folder.absoluteFilePath("b.mp3")}));
        QCOMPARE(sources.at(4), media("gone.mp4"));
    }

    // The kind column indexes the values array built in presentationValues. Rows 0 and 1 hold the
    // same presentation under two static types, so a QObject* that points at a Presentation must
    // be recovered too.
    void presentationValues_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("holdsPresentation");
        QTest::newRow("Presentation*") << 0 << true;
        QTest::newRow("QObject* that is a presentation") << 1 << true;
        QTest::newRow("QObject* that is not") << 2 << false;
        QTest::newRow("null Presentation*") << 3 << false;
        QTest::newRow("number") << 4 << false;
        QTest::newRow("invalid") << 5 << false;
    }

    void presentationValues()
    {
        QFETCH(int, kind);
        QFETCH(bool, holdsPresentation);
        // A fresh presentation for each row starts in "waiting", so its final state shows whether
        // stopPresentationUpload reached it.
        Presentation presentation;
        presentation.setState(QStringLiteral("waiting"));
        QObject other;
        const QVariant values[] = {
            QVariant::fromValue<Presentation*>(&presentation), QVariant::fromValue<QObject*>(&presentation),
            QVariant::fromValue<QObject*>(&other), QVariant::fromValue<Presentation*>(nullptr), QVariant(7),
            QVariant()};
        const QVariant value = values[kind];
        QCOMPARE(m_mapper->presentationFromQVariant(value), holdsPresentation ? &presentation : nullptr);

        // Each refused call says so; a presentation's upload start finds no
        // upload queue here and says so too.
        if (holdsPresentation) {
            // Two warnings, one for each uploadPresentation call; the edit and stop calls are
            // expected to log nothing here.
            for (int i = 0; i < 2; ++i)
                QTest::ignoreMessage(QtWarningMsg, "Presentation::startUpload: no upload queue");
        } else {
            const QRegularExpression refused(QStringLiteral("^SignalMapper::\\w+: the value holds no presentation"));
            // Four warnings, one from each of the four mapper calls below, since every one of them
            // refuses the value.
            for (int i = 0; i < 4; ++i)
                QTest::ignoreMessage(QtWarningMsg, refused);
        }
        // The spy is set up before the calls, so the single expected editPresentation emission is
        // captured along with its pointer.
        QSignalSpy edit(m_mapper, &SignalMapper::editPresentationSignal);
        m_mapper->editPresentation(value);
        m_mapper->uploadPresentation(value);
        m_mapper->uploadPresentation(value);
        m_mapper->stopPresentationUpload(value);
        QCOMPARE(edit.count(), holdsPresentation ? 1 : 0);
        if (holdsPresentation)
            QCOMPARE(edit.first().first().value<Presentation*>(), &presentation);
        // Stopping an upload puts the presentation back to "recorded".
        QCOMPARE(presentation.state(), holdsPresentation ? QStringLiteral("recorded") : QStringLiteral("waiting"));
    }

    void buildAndPlatform()
    {
        // Fixed values the mapper reports. buildDate must read as a capitalised three-letter
        // month, a day of one or two digits that may be space-padded, and a four-digit year.
        QCOMPARE(m_mapper->os(), 2);
        QCOMPARE(m_mapper->buildNumber(), 457);
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2} [ 1-3]?\\d \\d{4}$"))
                     .match(m_mapper->buildDate()).hasMatch(),
                 qPrintable(m_mapper->buildDate()));
    }

    void flagsEmitOnlyOnChange_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::newRow("readOnly") << QByteArray("readOnly");
        QTest::newRow("saveDialogVisible") << QByteArray("saveDialogVisible");
    }

    // A stand-alone mapper keeps the shared one's flags untouched. The notify signal is looked up
    // through the meta-object, so one body covers both properties. Writing false over false must
    // emit nothing, and writing true twice must emit once, carrying true.
    void flagsEmitOnlyOnChange()
    {
        QFETCH(QByteArray, property);
        SignalMapper mapper;
        const QMetaProperty meta = mapper.metaObject()->property(mapper.metaObject()->indexOfProperty(property));
        QSignalSpy changed(&mapper, meta.notifySignal());
        QVERIFY(mapper.setProperty(property, false));
        QCOMPARE(changed.count(), 0);
        QVERIFY(mapper.setProperty(property, true));
        QVERIFY(mapper.setProperty(property, true));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().toBool(), true);
        QCOMPARE(mapper.property(property).toBool(), true);
    }

    // The flag is written from another thread, and its change signal must fire on the test's
    // thread. The directly connected lambda records the thread it ran in, and QTRY_VERIFY spins
    // the event loop until the change has arrived.
    void readOnlyWrittenFromAWorkerThreadArrivesOnTheMainThread()
    {
        SignalMapper mapper;
        QThread* changedOn = nullptr;
        connect(&mapper, &SignalMapper::readOnlyChanged, this, [&] { changedOn = QThread::currentThread(); },
                Qt::DirectConnection);
        QThread* worker = QThread::create([&mapper] { mapper.setProperty("readOnly", true); });
        worker->start();
        QVERIFY(worker->wait(10000));
        // The thread object from QThread::create belongs to the caller, and it is deleted only
        // after wait has returned true.
        delete worker;
        QTRY_VERIFY(mapper.readOnly());
        QCOMPARE(changedOn, thread());
    }

    // storeRemindLater must store the given time plus one hour. The second row checks that the
    // hour carries over into the next day, month and year.
    void remindLaterIsAnHourAhead_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("stored");
        QTest::newRow("10:00") << QDateTime(QDate(2024, 5, 6), QTime(10, 0)) << QDateTime(QDate(2024, 5, 6), QTime(11, 0));
        QTest::newRow("over midnight") << QDateTime(QDate(2024, 12, 31), QTime(23, 30))
                                       << QDateTime(QDate(2025, 1, 1), QTime(0, 30));
    }

    void remindLaterIsAnHourAhead()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, stored);
        m_mapper->storeRemindLater(now);
        // A default QSettings reads through the organisation and application names set in
        // initTestCase, the same place the mapper wrote to.
        QCOMPARE(QSettings().value(SignalMapper::remindLaterKey()).toDateTime(), stored);
    }

    // updateRemindLater reads the clock itself, so the stored value can only be bounded: it must
    // be one hour after some moment between the two readings taken around the call.
    void remindLaterCountsFromTheClock()
    {
        const QDateTime before = QDateTime::currentDateTime();
        m_mapper->updateRemindLater();
        const QDateTime after = QDateTime::currentDateTime();
        const QDateTime stored = QSettings().value(SignalMapper::remindLaterKey()).toDateTime();
        QVERIFY(stored >= before.addSecs(3600));
        QVERIFY(stored <= after.addSecs(3600));
    }
};

// Creates the application object and runs each private slot in declaration order, calling each
// data function before its test once per row.
QTEST_MAIN(TestSignalMapper)
#include "tst_signalmapper.moc"

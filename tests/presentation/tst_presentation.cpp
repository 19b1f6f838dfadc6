/*
 * Tests Presentation: loading its XML record and picture folder, saving it byte for byte, keeping
 * a creation key, and reporting slides and screens from many threads. Every folder lives under
 * m_root, which initTestCase also sets as the application's "directory" property. init() creates
 * new presentation folders below that property, and initNamesStreamsAndFailsWithoutRoot points it
 * below a plain file to make init fail. Data-driven cases reuse one folder name per case, and
 * makeFolder wipes and recreates it for each row, so no row sees another row's files.
 * Worker-thread cases write either through the Presentation or through the shared SlideIndex it
 * hands out, while the main thread keeps reading.
 */
#include "presentation/Presentation.h"
#include "tests/support/TestFolder.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using TestFolder::readFile;
using TestFolder::writeFile;
using TestFolder::writePicture;

namespace {

// Wraps child elements in the XML declaration and the root element; callers end each child with a
// newline. For example, record("") gives the declaration followed by
// "<presentation>\n</presentation>\n".
QByteArray record(const QByteArray& children)
{
    return "<?xml version='1.0' encoding='UTF-8'?>\n<presentation>\n" + children + "</presentation>\n";
}

// Resolves a fixture under the source tree named by VC_SOURCE_DIR. With the variable unset, QDir
// of an empty path is the current directory, so the result is a relative path.
QString sourceData(const QString& name)
{
    return QDir(qEnvironmentVariable("VC_SOURCE_DIR")).filePath(QStringLiteral("tests/presentation/data/") + name);
}

// Limits the size of any file this process writes, as a full disk would:
// writes past the limit fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    // Ignoring SIGXFSZ makes the kernel fail the oversized write with EFBIG instead of ending the
    // test process. Only the soft limit is lowered.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // Starting from the saved limits keeps rlim_max unchanged. setrlimit refuses a soft limit
        // above the hard one.
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the limits read in the constructor, so the limit lasts exactly as long as the
    // enclosing block.
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    // Zero-initialised, then filled by getrlimit in the constructor.
    rlimit m_old {};
};

} // namespace

// Qt Test runs these private slots in the order they are declared. The only state they share is
// m_root and the application's "directory" property.
class TestPresentation : public QObject
{
    Q_OBJECT

private:
    // Removed with everything in it when the test object is destroyed. Every folder the cases
    // make, and every folder init() creates, lies below it.
    QTemporaryDir m_root;

    // Recreates the named folder from scratch. A null xml writes no record at all, while an empty
    // but non-null one writes an empty presentation.xml; this is how the "no record" and "empty"
    // rows of loadRejectsMissingOrDamagedRecord differ.
    QDir makeFolder(const QString& name, const QByteArray& xml)
    {
        const QString path = m_root.filePath(name);
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        // isNull, not isEmpty: an empty QByteArray("") must still produce an empty file.
        if (!xml.isNull())
            writeFile(QDir(path).filePath(QStringLiteral("presentation.xml")), xml);
        return QDir(path);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // Must run before any init() call, which creates its folder below this path.
        QCoreApplication::instance()->setProperty("directory", m_root.path());
    }

    // Pre-creating base and base_1 forces init to skip both taken names and pick base_2. The title
    // gets the matching " 2" suffix.
    void initPicksTheFirstFreeFolderName()
    {
        // The folder name follows the clock's second; try again if the second
        // turns while the fixture is being made.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const QDateTime now = QDateTime::currentDateTime();
            // The name init would choose in this same second, when it is not making a stream.
            const QString base = Presentation::folderBaseName(false, now);
            QDir(m_root.path()).mkdir(base);
            QDir(m_root.path()).mkdir(base + QStringLiteral("_1"));

            Presentation presentation;
            QVERIFY(presentation.init(false));
            // The second turned between folderBaseName and init, so init used a different base and
            // the fixture folders were not in its way. Retry, up to five times.
            if (!presentation.directory().dirName().startsWith(base))
                continue;
            QCOMPARE(presentation.directory().dirName(), base + QStringLiteral("_2"));
            // The title carries the ISO date-time and the same number as the folder suffix.
            QCOMPARE(presentation.title(), QStringLiteral("Presentation ") + now.toString(Qt::ISODate) + QStringLiteral(" 2"));
            QVERIFY(presentation.directory().exists());
            // The ISO time in the title has colons, but the folder name does not.
            QVERIFY(!base.contains(QLatin1Char(':')));
            return;
        }
        QFAIL("the clock kept moving to a new second");
    }

    void initNamesStreamsAndFailsWithoutRoot()
    {
        Presentation stream;
        QVERIFY(stream.init(true));
        QVERIFY(stream.directory().dirName().startsWith(QStringLiteral("stream_")));
        QVERIFY(stream.title().startsWith(QStringLiteral("Stream ")));

        // A root below a regular file cannot hold folders: init says so but
        // still sets the title.
        writeFile(m_root.filePath(QStringLiteral("plainfile")), "x");
        // mkpath cannot create a folder below a regular file, so init cannot make its folder.
        QCoreApplication::instance()->setProperty("directory", m_root.filePath(QStringLiteral("plainfile/below")));
        Presentation blocked;
        QVERIFY(!blocked.init(false));
        QVERIFY(blocked.title().startsWith(QStringLiteral("Presentation ")));
        // Restored so that later cases calling init() have a usable root again.
        QCoreApplication::instance()->setProperty("directory", m_root.path());
    }

    // Every stored state except streamed, uploaded and recorded_uploaded loads as recorded,
    // including in-progress states and an empty one. Case is ignored, as the "Recording" and
    // "STREAMED" rows show. Streaming is enabled only for streamed.
    void loadNormalisesState_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<bool>("streaming");
        QTest::newRow("recording") << QByteArray("recording") << "recorded" << false;
        QTest::newRow("capitalised Recording") << QByteArray("Recording") << "recorded" << false;
        QTest::newRow("streaming") << QByteArray("streaming") << "recorded" << false;
        QTest::newRow("uploading") << QByteArray("uploading") << "recorded" << false;
        QTest::newRow("uploading_again") << QByteArray("uploading_again") << "recorded" << false;
        QTest::newRow("waiting") << QByteArray("waiting") << "recorded" << false;
        QTest::newRow("empty") << QByteArray("") << "recorded" << false;
        QTest::newRow("streamed") << QByteArray("streamed") << "streamed" << true;
        QTest::newRow("STREAMED") << QByteArray("STREAMED") << "streamed" << true;
        QTest::newRow("uploaded") << QByteArray("uploaded") << "uploaded" << false;
        QTest::newRow("recorded_uploaded") << QByteArray("recorded_uploaded") << "recorded_uploaded" << false;
    }

    void loadNormalisesState()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, loaded);
        QFETCH(bool, streaming);
        // The same folder name is reused for every row; makeFolder clears it first.
        const QDir folder = makeFolder(QStringLiteral("state"), record("    <state>" + stored + "</state>\n"));
        Presentation presentation;
        QSignalSpy stateSpy(&presentation, &Presentation::stateChanged);
        QVERIFY(presentation.load(folder));
        QCOMPARE(presentation.state(), loaded);
        QCOMPARE(presentation.isStreamingEnabled(), streaming);
        QCOMPARE(stateSpy.count(), 0); // load assigns without signals
    }

    // Each element left out of the record takes a default value.
    void loadDefaultsForMissingElements()
    {
        const QDir folder = makeFolder(QStringLiteral("minimal"), record(""));
        Presentation presentation;
        QVERIFY(presentation.load(folder));
        QCOMPARE(presentation.lengthMs(), qint64(-1));
        QCOMPARE(presentation.begin(), qint64(0));
        QCOMPARE(presentation.end(), qint64(0));
        QCOMPARE(presentation.screen(), -1); // no time-stamp list to replace it
        QCOMPARE(presentation.title(), QString());
        QVERIFY(presentation.recordingStart().isNull());
        QVERIFY(!presentation.mergeVideo());
        QVERIFY(presentation.externalSources().isEmpty());

        // Values that do not parse give the defaults: "12x" gives begin 0, "two" gives screen -1
        // and an empty lengthMs gives -1. A -1 that does parse is kept, as audioEnd shows.
        const QDir withNumbers = makeFolder(QStringLiteral("garbled"),
            record("    <audioBegin>12x</audioBegin>\n    <audioEnd>-1</audioEnd>\n    <screen>two</screen>\n"
                   "    <lengthMs></lengthMs>\n    <merge>7</merge>\n"));
        Presentation garbled;
        QVERIFY(garbled.load(withNumbers));
        QCOMPARE(garbled.begin(), qint64(0));
        QCOMPARE(garbled.end(), qint64(-1));
        QCOMPARE(garbled.screen(), -1);
        QCOMPARE(garbled.lengthMs(), qint64(-1));
        QVERIFY(garbled.mergeVideo()); // any non-zero number is true
    }

    // Each row must make load fail with a non-empty error message.
    void loadRejectsMissingOrDamagedRecord_data()
    {
        QTest::addColumn<QByteArray>("xml");
        // Null, so makeFolder writes no presentation.xml at all.
        QTest::newRow("no record") << QByteArray();
        QTest::newRow("truncated") << QByteArray("<?xml version='1.0'?>\n<presentation>\n    <name>Half");
        // The explicit length of 9 is needed: the literal starts with a NUL byte, and the const
        // char* constructor would stop there and give an empty array.
        QTest::newRow("not xml") << QByteArray("\x00\x01garbage", 9);
        QTest::newRow("empty") << QByteArray("");
        // The DOM parser recurses per level: 50 000 levels overflow the stack.
        QTest::newRow("deeply nested") << "<presentation>" + QByteArray("<a>").repeated(50000)
                + QByteArray("</a>").repeated(50000) + "</presentation>";
        // The root plus maxRecordDepth levels of <a>. This is one level deeper than
        // loadAcceptsTheDeepestRecordItWrites, whose root holds maxRecordDepth - 1 levels and
        // loads.
        QTest::newRow("nested one level too deep")
            << "<presentation>" + QByteArray("<a>").repeated(Presentation::maxRecordDepth)
                + QByteArray("</a>").repeated(Presentation::maxRecordDepth) + "</presentation>";
        // The name alone fills maxRecordBytes, so the declaration and root push the file past the
        // limit.
        QTest::newRow("larger than a record can be")
            << record("    <name>" + QByteArray(int(Presentation::maxRecordBytes), 'x') + "</name>\n");
        // The DTD defines internal entities; although this expansion is small, load must still
        // refuse it.
        QTest::newRow("entity expansion")
            << QByteArray("<?xml version='1.0'?><!DOCTYPE p [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;'>]>"
                          "<presentation><name>&b;&b;</name></presentation>");
    }

    // A failed load leaves the object's fields as they were, so the title set here survives.
    void loadRejectsMissingOrDamagedRecord()
    {
        QFETCH(QByteArray, xml);
        const QDir folder = makeFolder(QStringLiteral("damaged"), xml);
        Presentation presentation;
        presentation.setTitle(QStringLiteral("kept"));
        QString error;
        QVERIFY(!presentation.load(folder, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(presentation.title(), QStringLiteral("kept"));
        // A folder that does not exist also fails, without an error pointer, so that argument is
        // optional.
        QVERIFY(!presentation.load(QDir(m_root.filePath(QStringLiteral("does-not-exist")))));
    }

    // Total depth counting the root is maxRecordDepth here, the most load accepts.
    void loadAcceptsTheDeepestRecordItWrites()
    {
        // externalSources > url is the deepest the record goes; a little
        // nesting below the limit still loads.
        const QByteArray nested = QByteArray("<a>").repeated(Presentation::maxRecordDepth - 1)
            + QByteArray("</a>").repeated(Presentation::maxRecordDepth - 1);
        const QDir folder = makeFolder(
            QStringLiteral("deep-enough"),
            record("    <name>Deep</name>\n    <externalSources><url>https://a.test/v</url></externalSources>\n" + nested));
        Presentation presentation;
        QVERIFY(presentation.load(folder));
        QCOMPARE(presentation.title(), QStringLiteral("Deep"));
        // The url child of externalSources is read back as the single source.
        QCOMPARE(presentation.externalSources(), QVariantList{QStringLiteral("https://a.test/v")});
    }

    // Things that are not regular files where the record or the time-stamp
    // list belongs are refused at once; reading a pipe would block for ever.
    void loadNeverBlocksOnSpecialFiles_data()
    {
        // The record being a pipe or a directory makes load fail; a pipe in place of the
        // time-stamp list is skipped and the load still succeeds.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("loads");
        QTest::newRow("pipe as record") << QStringLiteral("presentation.xml") << false;
        QTest::newRow("directory as record") << QStringLiteral("presentation.xml") << false;
        QTest::newRow("pipe as time-stamp list") << QStringLiteral("timestamps_ms.txt") << true;
    }

    void loadNeverBlocksOnSpecialFiles()
    {
        QFETCH(QString, name);
        QFETCH(bool, loads);
        // The column only names the file, so the kind of special file comes from the row's tag.
        const bool pipe = QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("pipe"));
        // For record rows the special file itself takes the record's place; otherwise a valid
        // record is written beside it.
        const QDir folder = makeFolder(QStringLiteral("special"), name == QLatin1String("presentation.xml")
                                                                     ? QByteArray()
                                                                     : record("    <name>Piped</name>\n"));
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        // mkfifo returns 0 on success. Opening a FIFO for reading waits for a writer, and none
        // ever comes, so a blocking read would hang the case.
        if (pipe)
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        else
            QVERIFY(folder.mkdir(name));
        Presentation presentation;
        QCOMPARE(presentation.load(folder), loads);
        // Nothing is read from the special file, so there are no slides.
        QCOMPARE(presentation.slideCount(), 0);
        QVERIFY(QFileInfo(folder.filePath(name)).exists()); // left as it was
    }

    // The record is unparseable, so load fails and loadWithoutRecord rebuilds what it can from the
    // folder.
    void loadWithoutRecordListsWhatTheFolderHolds()
    {
        const QDir folder = makeFolder(QStringLiteral("My talk"), QByteArray("\xff\xfe junk"));
        writeFile(folder.filePath(QStringLiteral("timestamps_ms.txt")), "0001-0\n0002-1500\n");
        writePicture(folder.filePath(QStringLiteral("0-0001.png")), 8, 8);
        writePicture(folder.filePath(QStringLiteral("0-0002.png")), 8, 8);
        Presentation presentation;
        QVERIFY(!presentation.load(folder));
        presentation.loadWithoutRecord(folder);
        // The title comes from the folder's name and the state falls back to recorded.
        QCOMPARE(presentation.title(), QStringLiteral("My talk"));
        QCOMPARE(presentation.state(), QStringLiteral("recorded"));
        QCOMPARE(presentation.slides(), (QList<int>{1, 2}));
        QCOMPARE(presentation.slideCount(), 2);
        // audioPath names audio.wav in the folder even though no such file exists.
        QCOMPARE(presentation.audioPath().toLocalFile(), folder.absoluteFilePath(QStringLiteral("audio.wav")));
        // Nothing is rewritten until the user acts.
        QCOMPARE(readFile(folder.filePath(QStringLiteral("presentation.xml"))), QByteArray("\xff\xfe junk"));
    }

    // The rows show four rules. The milliseconds list wins over the seconds list. Seconds are
    // multiplied by 1000, so 83 becomes 83000. A repeated slide keeps the time of its last line.
    // Malformed lines are skipped, while a trailing CR and blank lines are tolerated.
    void loadReadsTimeStampLists_data()
    {
        QTest::addColumn<QByteArray>("milliseconds");
        QTest::addColumn<QByteArray>("seconds");
        QTest::addColumn<QList<int>>("slides");
        QTest::addColumn<QList<int>>("times");
        QTest::newRow("milliseconds list wins over seconds")
            << QByteArray("0001-0\n0002-83400\n") << QByteArray("0001-0\n0002-99\n") << QList<int>{1, 2} << QList<int>{0, 83400};
        QTest::newRow("seconds only, times in ms") << QByteArray() << QByteArray("0001-0\n0002-83\n0010-3600\n")
                                                  << QList<int>{1, 2, 10} << QList<int>{0, 83000, 3600000};
        QTest::newRow("a repeated slide keeps its last time")
            << QByteArray("0003-300\n0004-200\n0003-100\n") << QByteArray() << QList<int>{3, 4} << QList<int>{100, 200};
        QTest::newRow("bad lines are skipped")
            << QByteArray("0001-10\nnonsense\n0002\n-\n00x3-40\n0004-50\r\n\n") << QByteArray() << QList<int>{1, 4}
            << QList<int>{10, 50};
        QTest::newRow("empty list") << QByteArray("") << QByteArray() << QList<int>{} << QList<int>{};
    }

    void loadReadsTimeStampLists()
    {
        QFETCH(QByteArray, milliseconds);
        QFETCH(QByteArray, seconds);
        QFETCH(QList<int>, slides);
        QFETCH(QList<int>, times);
        // Screen 0 in the record together with 0-0001.png keeps slideFor's screen 0 valid.
        const QDir folder = makeFolder(QStringLiteral("times"), record("    <screen>0</screen>\n"));
        if (!milliseconds.isNull())
            writeFile(folder.filePath(QStringLiteral("timestamps_ms.txt")), milliseconds);
        if (!seconds.isNull())
            writeFile(folder.filePath(QStringLiteral("timestamps.txt")), seconds);
        writePicture(folder.filePath(QStringLiteral("0-0001.png")), 8, 8);

        Presentation presentation;
        QSignalSpy countSpy(&presentation, &Presentation::slideCountChanged);
        QVERIFY(presentation.load(folder));
        QCOMPARE(presentation.slides(), slides);
        QCOMPARE(presentation.slideCount(), slides.size());
        // One slideCountChanged per load that finds slides. An empty list leaves the count at 0,
        // so nothing is emitted.
        QCOMPARE(countSpy.count(), slides.isEmpty() ? 0 : 1);
        // The time of each slide shows through slideFor: a time just after a
        // slide's start gives that slide.
        for (int i = 0; i < slides.size(); ++i) {
            // Slide numbers are zero-padded to four digits, so slide 10 becomes "0-0010".
            const QString expected = QStringLiteral("0-%1").arg(slides.at(i), 4, 10, QLatin1Char('0'));
            // Plus one because, at exactly a slide's start time, slideFor still gives the previous
            // slide (see the "at the second slide's start" row below).
            QVERIFY2(presentation.slideFor(0, times.at(i) + 1).toLocalFile().contains(expected), qPrintable(expected));
        }
    }

    // Screens come from picture names of the form screen-slide. The screen count is the highest
    // index plus one, so 0 and 2 give 3. A screen with no picture is invalid and sized -1x-1.
    void loadFindsScreensFromPictures()
    {
        const QDir folder = makeFolder(QStringLiteral("screens"), record(""));
        writeFile(folder.filePath(QStringLiteral("timestamps_ms.txt")), "0001-0\n0002-5000\n");
        writePicture(folder.filePath(QStringLiteral("0-0001.png")), 64, 36);
        writePicture(folder.filePath(QStringLiteral("2-0001.png")), 32, 18);
        writePicture(folder.filePath(QStringLiteral("2-0002.png")), 99, 99); // a later size never replaces the first
        // A file that is not a picture does not count toward screen 0's size.
        writeFile(folder.filePath(QStringLiteral("0-0002.log")), "NO SCREENSHOT");

        Presentation presentation;
        QVERIFY(presentation.load(folder));
        QCOMPARE(presentation.screenCount(), 3);
        QVERIFY(presentation.isScreenValid(0));
        QVERIFY(!presentation.isScreenValid(1));
        QVERIFY(presentation.isScreenValid(2));
        QCOMPARE(presentation.screenSizeString(0), QStringLiteral("64x36"));
        QCOMPARE(presentation.screenSizeString(1), QStringLiteral("-1x-1"));
        QCOMPARE(presentation.screenSizeString(2), QStringLiteral("32x18"));
        // Screen 2 is narrower than screen 0, so whichever picture the folder
        // lists first, the missing screen element becomes 0 (lower index) or 2
        // (narrower) — and then stays, since it has an entry.
        QVERIFY(presentation.screen() == 0 || presentation.screen() == 2);
        QVERIFY(presentation.isScreenActive(presentation.screen()));
    }

    // A recorded screen that has pictures is kept; screen 3, with no pictures at all, falls back
    // to 0.
    void loadKeepsAKnownScreenAndFallsBackToZero()
    {
        const QDir folder = makeFolder(QStringLiteral("known"), record("    <screen>1</screen>\n"));
        writeFile(folder.filePath(QStringLiteral("timestamps_ms.txt")), "0001-0\n");
        writePicture(folder.filePath(QStringLiteral("0-0001.png")), 10, 10);
        writePicture(folder.filePath(QStringLiteral("1-0001.png")), 40, 10);
        Presentation known;
        QVERIFY(known.load(folder));
        QCOMPARE(known.screen(), 1);

        const QDir empty = makeFolder(QStringLiteral("nopictures"), record("    <screen>3</screen>\n"));
        writeFile(empty.filePath(QStringLiteral("timestamps_ms.txt")), "0001-0\n");
        Presentation fallback;
        QVERIFY(fallback.load(empty));
        QCOMPARE(fallback.screen(), 0);
    }

    // A slide is shown from just after its start: 5000 still gives slide 1 and 5001 gives slide 2.
    // Times before the first start give the first slide, and times after the last start give the
    // last slide.
    void slideForPicksTheSlideShownAtATime_data()
    {
        QTest::addColumn<int>("time");
        QTest::addColumn<QString>("name");
        QTest::newRow("before the first slide") << -100 << "0-0001.png";
        QTest::newRow("at the first slide") << 0 << "0-0001.png";
        QTest::newRow("at the second slide's start") << 5000 << "0-0001.png";
        QTest::newRow("just after it") << 5001 << "0-0002.png";
        QTest::newRow("long after the last") << 999999 << "0-0002.png";
    }

    void slideForPicksTheSlideShownAtATime()
    {
        QFETCH(int, time);
        QFETCH(QString, name);
        const QDir folder = makeFolder(QStringLiteral("slidefor"), record(""));
        writeFile(folder.filePath(QStringLiteral("timestamps_ms.txt")), "0001-0\n0002-5000\n");
        writePicture(folder.filePath(QStringLiteral("0-0001.png")), 4, 4);
        writePicture(folder.filePath(QStringLiteral("0-0002.png")), 4, 4);
        Presentation presentation;
        QVERIFY(presentation.load(folder));
        // The result is the file URL of the existing png.
        QCOMPARE(presentation.slideFor(0, time), QUrl::fromLocalFile(folder.absoluteFilePath(name)));
    }

    // With no png on disk, slideFor builds the jpg name for screen 1, slide 7 without checking
    // that the file exists. A presentation with no slides gives an empty URL.
    void slideForFallsBackToJpegAndHandlesNoSlides()
    {
        const QDir folder = makeFolder(QStringLiteral("jpeg"), record(""));
        writeFile(folder.filePath(QStringLiteral("timestamps_ms.txt")), "0007-0\n");
        Presentation presentation;
        QVERIFY(presentation.load(folder));
        QCOMPARE(presentation.slideFor(1, 10), QUrl::fromLocalFile(folder.absoluteFilePath(QStringLiteral("1-0007.jpg"))));

        Presentation empty;
        QVERIFY(empty.slideFor(0, 0).isEmpty());
    }

    // Every field is set to a non-default value and the saved file must equal the fixture byte for
    // byte. The title contains "<", which the record has to escape.
    void saveWritesTheRecordExactly()
    {
        const QDir folder = makeFolder(QStringLiteral("saved"), QByteArray());
        writeFile(folder.filePath(QStringLiteral("presentation.xml")), record(""));
        Presentation presentation;
        QVERIFY(presentation.load(folder));
        presentation.setTitle(QStringLiteral("Keynote – Brno 2021 <draft>"));
        presentation.setState(QStringLiteral("streamed"));
        presentation.setRecordingStart(QDateTime(QDate(2021, 3, 4), QTime(10, 11, 12)));
        presentation.setRecordingEnd(QDateTime(QDate(2021, 3, 4), QTime(10, 41, 13)));
        presentation.setBegin(1500);
        presentation.setEnd(-1);
        presentation.setScreen(1);
        presentation.setMergeVideo(true);
        presentation.setLengthMs(1801000);
        presentation.setUseApplicationBegin(true);
        presentation.setReplaceWithoutSync(true);
        presentation.setId(QStringLiteral("st-4711"));
        // The empty entry between the two sources is not kept, which is why the reloaded list
        // holds 2.
        presentation.setExternalSources({QStringLiteral("https://www.youtube.com/watch?v=abc&list=xyz"), QString(),
                                         QStringLiteral("/srv/talks/intro video.mp4")});
        QVERIFY(presentation.save());

        const QByteArray expected = readFile(sourceData(QStringLiteral("streamed-presentation.xml")));
        QVERIFY(!expected.isEmpty());
        QCOMPARE(readFile(folder.filePath(QStringLiteral("presentation.xml"))), expected);
        // No temporary file is left beside the record.
        QCOMPARE(folder.entryList(QDir::Files), QStringList{QStringLiteral("presentation.xml")});

        // Loading and saving again gives the same bytes.
        Presentation reloaded;
        QVERIFY(reloaded.load(folder));
        QCOMPARE(reloaded.id(), QStringLiteral("st-4711"));
        QCOMPARE(reloaded.externalSources().size(), 2);
        QCOMPARE(reloaded.lengthMs(), qint64(1801000));
        QVERIFY(reloaded.isStreamingEnabled());
        QVERIFY(reloaded.save());
        QCOMPARE(readFile(folder.filePath(QStringLiteral("presentation.xml"))), expected);
        // A second load of the same record does not add the sources again.
        QVERIFY(reloaded.load(folder));
        QCOMPARE(reloaded.externalSources().size(), 2);
    }

    // Saving with an empty title replaces it with "Presentation" and emits titleChanged once. No
    // externalSources element is written when the list is empty.
    void saveRules()
    {
        const QDir folder = makeFolder(QStringLiteral("rules"), record(""));
        Presentation presentation;
        QVERIFY(presentation.load(folder));
        presentation.setTitle(QString());
        presentation.setState(QStringLiteral("uploaded"));
        presentation.setId(QStringLiteral("up-1"));
        // The spy starts after setTitle(QString()), so the single count comes from save itself.
        QSignalSpy titleSpy(&presentation, &Presentation::titleChanged);
        QVERIFY(presentation.save());
        QCOMPARE(titleSpy.count(), 1);
        QCOMPARE(presentation.title(), QStringLiteral("Presentation"));
        const QByteArray xml = readFile(folder.filePath(QStringLiteral("presentation.xml")));
        QVERIFY(xml.contains("<name>Presentation</name>"));
        // An uploaded presentation's id is not kept in the record.
        QVERIFY(xml.contains("<id></id>") || xml.contains("<id/>"));
        Presentation reloaded;
        QVERIFY(reloaded.load(folder));
        // The empty id element loads as an empty id.
        QCOMPARE(reloaded.id(), QString());
        QVERIFY(!xml.contains("externalSources"));
    }

    // ensureCreationKey returns a UUID and writes it to the record at once. Later calls, and loads
    // of that record, return the same key until clearCreationKey and a save remove it.
    void aCreationKeyIsWrittenBeforeItIsUsed()
    {
        const QDir folder = makeFolder(QStringLiteral("keyed"), record(""));
        const QString path = folder.filePath(QStringLiteral("presentation.xml"));
        Presentation presentation;
        QVERIFY(presentation.load(folder));
        const QString key = presentation.ensureCreationKey();
        QVERIFY(!QUuid::fromString(key).isNull());
        // On disk at once, without a save of the caller's.
        QVERIFY(readFile(path).contains("<creationKey>" + key.toLatin1() + "</creationKey>"));
        QCOMPARE(presentation.ensureCreationKey(), key);
        // A program started anew asks with the same key.
        Presentation reloaded;
        QVERIFY(reloaded.load(folder));
        QCOMPARE(reloaded.ensureCreationKey(), key);
        reloaded.clearCreationKey();
        QVERIFY(reloaded.save());
        QVERIFY(!readFile(path).contains("creationKey"));
        // The next creation is one of its own.
        QVERIFY(reloaded.ensureCreationKey() != key);

        // A damaged key is replaced, not sent to be refused at every try.
        const QDir damaged = makeFolder(QStringLiteral("damaged-key"),
                                        readFile(path).replace(reloaded.ensureCreationKey().toLatin1(), "not a key"));
        Presentation broken;
        QVERIFY(broken.load(damaged));
        QVERIFY(!QUuid::fromString(broken.ensureCreationKey()).isNull());
    }

    // A save that fails partway must leave the earlier record's bytes and the folder's file list
    // unchanged.
    void saveFailureKeepsThePreviousRecord()
    {
        const QDir folder = makeFolder(QStringLiteral("fulldisk"), record(""));
        Presentation presentation;
        QVERIFY(presentation.load(folder));
        presentation.setTitle(QStringLiteral("first"));
        QVERIFY(presentation.save());
        const QByteArray before = readFile(folder.filePath(QStringLiteral("presentation.xml")));

        // 4000 characters is far more than the 200 bytes of headroom the limit leaves above the
        // old record.
        presentation.setTitle(QString(4000, QLatin1Char('x')));
        {
            // The limit applies to every file the process writes, so writing the larger record
            // fails with EFBIG.
            FileSizeLimit limit(before.size() + 200);
            // Declares the warning that save issues on failure as expected, so the test checks for
            // it instead of printing it.
            QTest::ignoreMessage(QtWarningMsg, "Cannot save presentation details into presentation.xml.");
            QVERIFY(!presentation.save());
        }
        QCOMPARE(readFile(folder.filePath(QStringLiteral("presentation.xml"))), before);
        QCOMPARE(folder.entryList(QDir::Files), QStringList{QStringLiteral("presentation.xml")});

        Presentation unplaced; // neither initialised nor loaded: no folder to write into
        QTest::ignoreMessage(QtWarningMsg, "Cannot save presentation details into presentation.xml.");
        QVERIFY(!unplaced.save());
        // remove fails as well when there is no folder.
        QVERIFY(!unplaced.remove());
    }

    void removeDeletesTheFolder()
    {
        const QDir folder = makeFolder(QStringLiteral("gone"), record(""));
        writePicture(folder.filePath(QStringLiteral("0-0001.png")), 4, 4);
        Presentation presentation;
        QVERIFY(presentation.load(folder));
        QVERIFY(presentation.remove());
        // The folder goes even though it still holds a picture.
        QVERIFY(!QFileInfo::exists(folder.absolutePath()));
    }

    // A folder in the list is replaced by its media files, a link is kept as it stands, and the
    // empty entry is dropped. One signal is emitted for the whole change.
    void externalSourcesExpandFolders()
    {
        QTemporaryDir media;
        writeFile(media.filePath(QStringLiteral("a.mp4")), "a");
        writeFile(media.filePath(QStringLiteral("b.mp3")), "b");
        QDir(media.path()).mkdir(QStringLiteral("nested"));
        writeFile(media.filePath(QStringLiteral("nested/c.mp4")), "c");

        Presentation presentation;
        QSignalSpy spy(&presentation, &Presentation::externalSourcesChanged);
        const QString link = QStringLiteral("https://vimeo.com/12345");
        presentation.setExternalSources({link, QString(), media.path()});
        QCOMPARE(spy.count(), 1);
        QStringList stored;
        for (const QVariant& v : presentation.externalSources())
            stored.append(v.toString());
        // The link keeps its place at the front; the expanded files are sorted before comparing,
        // since directory order is not fixed.
        QCOMPARE(stored.first(), link);
        stored.removeFirst();
        stored.sort();
        // nested/c.mp4 is missing, so the expansion takes only the folder's own files and does not
        // descend into subfolders.
        QCOMPARE(stored, (QStringList{media.filePath(QStringLiteral("a.mp4")), media.filePath(QStringLiteral("b.mp3"))}));

        presentation.setExternalSources(presentation.externalSources()); // the same list: no signal
        QCOMPARE(spy.count(), 1);
    }

    // On an uploaded presentation, editing the title, screen, begin or length turns the state into
    // recorded_uploaded. Slide count, error text and upload progress leave it uploaded.
    void onChangedMarksEditedUploads_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("state");
        QTest::newRow("title") << "title" << "recorded_uploaded";
        QTest::newRow("screen") << "screen" << "recorded_uploaded";
        QTest::newRow("begin") << "begin" << "recorded_uploaded";
        QTest::newRow("length") << "length" << "recorded_uploaded";
        QTest::newRow("slide count") << "slideCount" << "uploaded";
        QTest::newRow("error string") << "errorString" << "uploaded";
        QTest::newRow("upload progress") << "uploadProgress" << "uploaded";
    }

    void onChangedMarksEditedUploads()
    {
        QFETCH(QString, change);
        QFETCH(QString, state);
        Presentation presentation;
        presentation.setState(QStringLiteral("uploaded"));
        const QHash<QString, QVariant> values = {{QStringLiteral("title"), QStringLiteral("new")},
                                                 {QStringLiteral("screen"), 3},
                                                 {QStringLiteral("begin"), 250},
                                                 {QStringLiteral("length"), 4000},
                                                 {QStringLiteral("slideCount"), 9},
                                                 {QStringLiteral("errorString"), QStringLiteral("oops")},
                                                 {QStringLiteral("uploadProgress"), 0.5}};
        // QObject::setProperty returns true only for a declared property that accepted the value,
        // so each name must be a real property.
        QVERIFY(presentation.setProperty(change.toLatin1(), values.value(change)));
        QCOMPARE(presentation.state(), state);
    }

    void lengthTextAndItsSignal()
    {
        // 3723000 ms is 1 h 2 min 3 s. 359999000 ms is 99:59:59, so two hour digits hold up to 99
        // hours.
        QCOMPARE(Presentation::lengthText(3723000), QStringLiteral("01:02:03"));
        QCOMPARE(Presentation::lengthText(0), QStringLiteral("00:00:00"));
        QCOMPARE(Presentation::lengthText(359999000), QStringLiteral("99:59:59"));

        Presentation presentation;
        QSignalSpy length(&presentation, &Presentation::lengthChanged);
        QSignalSpy text(&presentation, &Presentation::lengthStringChanged);
        // Starting from length 0 ("00:00:00"), 400 and 900 leave the text unchanged. 1000, 61000
        // and 3661000 each change it, which gives 3 text signals. The five distinct values give 5
        // length signals, and the repeated 1000 gives none.
        presentation.setLength(400); // same second
        presentation.setLength(900);
        presentation.setLength(1000); // next second
        presentation.setLength(1000); // no change
        presentation.setLength(61000); // same seconds part (1), one minute later
        presentation.setLength(3661000); // same seconds and minutes, one hour later
        QCOMPARE(length.count(), 5);
        // The text signal compares the whole text: 61000 and 3661000 keep seconds 01 but still
        // emit.
        QCOMPARE(text.count(), 3);
        QCOMPARE(text.at(0).first().toString(), QStringLiteral("00:00:01"));
        QCOMPARE(text.at(1).first().toString(), QStringLiteral("00:01:01"));
        QCOMPARE(text.at(2).first().toString(), QStringLiteral("01:01:01"));
        QCOMPARE(presentation.property("lengthString").toString(), QStringLiteral("01:01:01"));
    }

    // A change of 0.00005 from zero is too small to emit.
    void uploadProgressThreshold()
    {
        Presentation presentation;
        QSignalSpy spy(&presentation, &Presentation::uploadProgressChanged);
        presentation.setUploadProgress(0.00005);
        QCOMPARE(spy.count(), 0);
        presentation.setUploadProgress(0.5);
        // 750 of 1000 bytes gives 0.75.
        presentation.updateUploadProgress(750, 1000);
        // A zero total is ignored, so there is no division by zero and no signal.
        presentation.updateUploadProgress(10, 0); // no total: unchanged
        presentation.setUploadProgress(1.0);
        // The signal carries the fraction itself, for the row's bar and its
        // percentage.
        QCOMPARE(spy.count(), 3);
        QCOMPARE(spy.at(0).first().toDouble(), 0.5);
        QCOMPARE(spy.at(1).first().toDouble(), 0.75);
        QCOMPARE(spy.at(2).first().toDouble(), 1.0);
    }

    // The directory and audioPath properties must notify, because they are empty before init() or
    // load() and only then take their values.
    void folderAndAudioAreReadableByName()
    {
        // The scenes read both by name; they follow init() and load().
        Presentation made;
        // Before init there is no folder, so the property is an empty string.
        QVERIFY(made.property("directory").toString().isEmpty());
        QSignalSpy moved(&made, &Presentation::directoryChanged);
        QVERIFY(made.init(false));
        QCOMPARE(moved.count(), 1);
        const QString folder = made.directory().absolutePath();
        QCOMPARE(made.property("directory").toString(), folder);
        QCOMPARE(made.property("audioPath").toUrl(), QUrl::fromLocalFile(folder + QStringLiteral("/audio.wav")));
        QVERIFY(made.save());

        Presentation loaded;
        QSignalSpy loadedMoved(&loaded, &Presentation::directoryChanged);
        QVERIFY(loaded.load(QDir(folder)));
        QCOMPARE(loadedMoved.count(), 1);
        QCOMPARE(loaded.property("directory").toString(), folder);
        QVERIFY(loaded.load(QDir(folder)));
        // Loading the folder the object already has emits nothing.
        QCOMPARE(loadedMoved.count(), 1); // the same folder again: no change

        const QMetaObject* meta = loaded.metaObject();
        for (const char* name : {"directory", "audioPath"}) {
            const QMetaProperty property = meta->property(meta->indexOfProperty(name));
            QVERIFY2(!property.isConstant(), name);
            QVERIFY2(property.hasNotifySignal(), name);
        }
    }

    // Enabling streaming takes its screens from the platform's screen list, so the count depends
    // on the machine running the test.
    void streamingFillsScreensFromThePlatform()
    {
        Presentation presentation;
        QSignalSpy spy(&presentation, &Presentation::streamingEnabledChanged);
        presentation.setStreamingEnabled(true);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(presentation.screenCount(), QGuiApplication::screens().size());
        QCOMPARE(presentation.screen(), 0); // the primary screen comes first
        // Setting the same value again emits nothing.
        presentation.setStreamingEnabled(true);
        QCOMPARE(spy.count(), 1);
    }

    void workerThreadsReportScreensAndSlides()
    {
        // Pool threads report screens and slide counts while the main thread
        // reads them; each new screen is announced once.
        Presentation presentation;
        // Emitted on the workers' threads; QSignalSpy is not thread-safe.
        std::atomic<int> announced {0};
        // DirectConnection runs the lambda on the emitting worker thread; the atomic counter keeps
        // the eight threads from losing increments.
        connect(&presentation, &Presentation::screensChanged, this, [&announced] { ++announced; }, Qt::DirectConnection);
        QList<QThread*> threads;
        // Eight threads each report indexes 0 to 15 two hundred times, with widths that differ per
        // thread. Only the first sight of each index counts as a new screen, so exactly 16
        // announcements are expected.
        for (int t = 0; t < 8; ++t) {
            threads.append(QThread::create([&presentation, t] {
                for (int i = 0; i < 200; ++i) {
                    presentation.updateScreen(i % 16, QSize(100 + t, 100));
                    // Writes the same count back to mix writes with reads while the value stays
                    // the same.
                    presentation.setSlideCount(presentation.slideCount() + 0);
                }
            }));
        }
        for (QThread* thread : threads)
            thread->start();
        // The main thread keeps reading until every worker is done, so reads overlap the writes.
        do {
            QVERIFY(presentation.screenCount() <= 16);
            presentation.screenSizeString(3);
        } while (std::any_of(threads.cbegin(), threads.cend(), [](QThread* t) { return !t->isFinished(); }));
        for (QThread* thread : threads) {
            thread->wait();
            delete thread;
        }
        QCOMPARE(presentation.screenCount(), 16);
        QCOMPARE(presentation.screens().size(), 16);
        // Size changes to known screens are not announced again; only the 16 new indexes are.
        QCOMPARE(announced.load(), 16);
    }

    void concurrentSlidesAreCountedAndAnnouncedInOrder()
    {
        // Save tasks of a capture add slides to the index at once, on many
        // threads, while the main thread reads the count: none is lost, the
        // count never goes back, and the announcements come one per slide in
        // rising order, so the last one heard is the true count.
        Presentation presentation;
        // The index is shared and written directly by the threads, bypassing the Presentation's
        // own setters.
        const std::shared_ptr<SlideIndex> index = presentation.slideIndex();
        QMutex heardMutex;
        QList<int> heard;
        connect(&presentation, &Presentation::slideCountChanged, this, [&](int count) {
            // A receiver that takes its time lets other writers run meanwhile.
            QThread::yieldCurrentThread();
            QMutexLocker lock(&heardMutex);
            heard.append(count);
        }, Qt::DirectConnection);
        // 8 threads times 1000 slides give 8000, and each thread writes only its own screen, which
        // gives 8 screens.
        constexpr int kThreads = 8;
        constexpr int kSlidesEach = 1000;
        QList<QThread*> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Capturing the shared_ptr by value gives each thread its own reference to the index.
            threads.append(QThread::create([index, t] {
                for (int i = 0; i < kSlidesEach; ++i) {
                    index->addSlide();
                    index->updateScreen(t, QSize(10 + t, 10));
                }
            }));
        }
        for (QThread* thread : threads)
            thread->start();
        int seen = 0;
        do {
            const int now = presentation.slideCount();
            // The count read by the main thread never goes down between polls.
            QVERIFY(now >= seen);
            seen = now;
        } while (std::any_of(threads.cbegin(), threads.cend(), [](QThread* t) { return !t->isFinished(); }));
        for (QThread* thread : threads) {
            thread->wait();
            delete thread;
        }
        QCOMPARE(presentation.slideCount(), kThreads * kSlidesEach);
        QCOMPARE(presentation.screenCount(), kThreads);
        // Only thread 3 writes screen 3, with width 10 + 3.
        QCOMPARE(presentation.screenSizeString(3), QStringLiteral("13x10"));
        QMutexLocker lock(&heardMutex);
        QCOMPARE(heard.size(), kThreads * kSlidesEach);
        // The announcements are exactly 1, 2, ..., 8000 in order, so none was lost, repeated or
        // reordered.
        for (int i = 0; i < heard.size(); ++i)
            QCOMPARE(heard.at(i), i + 1);
    }

    void slideIndexOutlivesItsPresentation()
    {
        // A save task still running when its presentation is deleted keeps
        // writing to the index it was given; nothing reaches the deleted
        // object.
        auto* presentation = new Presentation;
        // The index starts at 2 slides, which is why 500 added slides give 502.
        presentation->setSlideCount(2);
        const std::shared_ptr<SlideIndex> index = presentation->slideIndex();
        QSignalSpy destroyed(presentation, &QObject::destroyed);
        // The writer holds its own shared_ptr, so the index outlives the deleted Presentation.
        QThread* writer = QThread::create([index] {
            for (int i = 0; i < 500; ++i) {
                index->addSlide();
                index->updateScreen(i % 4, QSize(20, 20));
            }
        });
        writer->start();
        // Deleted while the writer is most likely still adding slides.
        delete presentation;
        QVERIFY(writer->wait(60000));
        delete writer;
        QCOMPARE(destroyed.count(), 1);
        QCOMPARE(index->slideCount(), 502);
        // The writer used i % 4, so there are 4 screens.
        QCOMPARE(index->screens().size(), 4);
    }
};

// The moc include is needed because this Q_OBJECT class is declared in the .cpp file.
QTEST_MAIN(TestPresentation)
#include "tst_presentation.moc"

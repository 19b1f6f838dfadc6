// The presentation list over real folders on disk: the background loader,
// the model's rows, roles and change forwarding, the proxy's order, and
// removal. The recording controller is FakeRecorder (see its header).

#include "common/Log.h"
#include "presentation/PresentationModel.h"
#include "presentation/PresentationProxyModel.h"
#include "presentation/SignalMapper.h"
#include "tests/support/FakeRecorder.h"
#include "tests/support/PresentationFolders.h"

#include <QAbstractItemModelTester>
#include <QPointer>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Fixed start time that every made folder is dated from. Tests offset it by seconds so the proxy's
// newest-first order is known in advance; for example "Two" at kStart plus 60 s sorts above "One"
// at kStart.
const QDateTime kStart(QDate(2021, 3, 4), QTime(10, 11, 12));

// Returns the value of the most recent log entry with this name, or an invalid QVariant when no
// entry matches. The log created in initTestCase lives for the whole run, so entries pile up
// across test functions.
QVariant lastLogValue(const QString& name)
{
    const QList<Log::Entry> entries = Log::instance()->entries();
    // Scanning from the end makes the value logged by the current test win over an older one with
    // the same name from an earlier test.
    for (int i = entries.size() - 1; i >= 0; --i) {
        if (entries.at(i).name == name)
            return entries.at(i).value;
    }
    return QVariant();
}

// Collects the title role of each proxy row in row order, so comparing the result checks both
// which presentations are shown and the proxy's sort.
QStringList proxyTitles(const QAbstractItemModel& proxy)
{
    QStringList titles;
    for (int row = 0; row < proxy.rowCount(); ++row)
        titles << proxy.index(row, 0).data(PresentationModel::TitleRole).toString();
    return titles;
}

} // namespace

// Each test function gets its own temporary recordings root from init and removes it in cleanup.
// The root is handed over through the application's "directory" property, which both
// PresentationFolders::make and the model's loader work in.
class TestPresentationModel : public QObject
{
    Q_OBJECT

    // One model and its sorted proxy over a fresh recordings folder, wired
    // the way start-up wires them and checked by Qt's model tester.
    struct List
    {
        // Declared first so it is built before the proxy and the testers, which point at it, and
        // destroyed after them, since members are destroyed in reverse order.
        PresentationModel model;
        PresentationProxyModel proxy;
        // Qt's model tester checks every row insertion, removal and dataChanged the model emits
        // for consistency, and turns a violation into a failure of the running test.
        QAbstractItemModelTester modelTester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
        QAbstractItemModelTester proxyTester{&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest};
        // The proxy follows the model from before loading starts, so rows inserted by the loader
        // reach it through its own insertion handling.
        List() { proxy.setSourceModel(&model); }
    };

    // Owned between init and cleanup; deleting it removes every folder the test made.
    QTemporaryDir* m_root = nullptr;

    // Starts the background load and waits in a nested event loop for loadedChanged, for up to 20
    // s. Returns false on a timeout, or when the signal came but the model still does not report
    // loaded.
    bool loadList(List& list)
    {
        QSignalSpy loaded(&list.model, &PresentationModel::loadedChanged);
        list.model.load();
        return loaded.wait(20000) && list.model.isLoaded();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Created once before any test and parented to the test object, so both outlive every test
        // function; lastLogValue reads this log through Log::instance().
        new Log(this);
        new SignalMapper(this);
    }

    void init()
    {
        // A fresh root per test function keeps folders made by one test out of another test's
        // list.
        m_root = new QTemporaryDir();
        QVERIFY(m_root->isValid());
        // The loader scans the folder named by this property; the missing-folder case below points
        // it somewhere that does not exist.
        qApp->setProperty("directory", m_root->path());
    }

    void cleanup()
    {
        delete m_root;
        m_root = nullptr;
    }

    void loaderListsEveryPresentationThenReportsLoaded()
    {
        QVERIFY(!PresentationFolders::make(QStringLiteral("One"), kStart, 3).isEmpty());
        QVERIFY(!PresentationFolders::make(QStringLiteral("Two"), kStart.addSecs(60)).isEmpty());
        QVERIFY(!PresentationFolders::make(QStringLiteral("Three"), kStart.addSecs(120)).isEmpty());
        // Not presentations: a folder without a record and a hidden folder,
        // which the scan skips.
        QDir root(m_root->path());
        QVERIFY(root.mkdir(QStringLiteral("no_record")));
        // A folder holding only an unrelated file has no record, so it is not counted as a
        // presentation.
        QVERIFY(TestFolder::writeFile(root.filePath(QStringLiteral("no_record/notes.txt")), "x"));
        const QString hidden = PresentationFolders::make(QStringLiteral("Hidden"), kStart);
        // A valid presentation renamed to a dot name; only its hidden name keeps it out of the
        // list.
        QVERIFY(root.rename(QFileInfo(hidden).fileName(), QStringLiteral(".hidden")));

        List list;
        // Spies are attached before loading so emptiness changes made while rows arrive are
        // counted.
        QSignalSpy empty(&list.model, &PresentationModel::emptyChanged);
        QSignalSpy proxyEmpty(&list.proxy, &PresentationProxyModel::emptyChanged);
        int rowsWhenLoaded = -1;
        // Records the row count at the moment loading is reported, to prove the report comes after
        // every row is in, not after the first.
        connect(&list.model, &PresentationModel::loadedChanged, this,
                [&] { rowsWhenLoaded = list.model.rowCount(); });
        QVERIFY(!list.model.isLoaded());
        QVERIFY(list.model.isEmpty());
        QVERIFY(list.proxy.isEmpty());

        QVERIFY(loadList(list));
        // Three: the folder without a record and the hidden folder are both skipped.
        QCOMPARE(rowsWhenLoaded, 3);
        QCOMPARE(list.model.rowCount(), 3);
        QCOMPARE(list.proxy.rowCount(), 3);
        const QVariant count = lastLogValue(QStringLiteral("presentations_loded"));
        // The count is logged as an unsigned int, and the type is checked as well as the value.
        QCOMPARE(count.userType(), int(QMetaType::UInt));
        QCOMPARE(count.toUInt(), 3u);
        // Three rows go in, yet emptiness changes only once, to false: the signal follows the
        // transition, not each insertion.
        QCOMPARE(empty.count(), 1);
        QCOMPARE(empty.first().first().toBool(), false);
        QCOMPARE(proxyEmpty.count(), 1);
        QVERIFY(!list.proxy.isEmpty());
        // Newest start first: Three at kStart plus 120 s, Two at plus 60 s, One at kStart.
        QCOMPARE(proxyTitles(list.proxy), (QStringList{"Three", "Two", "One"}));

        // Every listed presentation lives on the main thread, owned by the model.
        for (int row = 0; row < 3; ++row) {
            // The presentations are read away from the main thread, but each object handed out has
            // been moved to the main thread and parented to the model, so deleting the model
            // deletes them.
            auto* p = list.model.index(row, 0).data(PresentationModel::PresentationObjectRole).value<Presentation*>();
            QVERIFY(p);
            QCOMPARE(p->thread(), thread());
            QCOMPARE(p->parent(), &list.model);
        }
    }

    // More folders than one thread reads at a time: several threads load
    // them, yet every folder is listed once, the model's rows keep the
    // folder listing's order (the last folder listed in row 0) however the
    // threads went, and loading is reported after the last row.
    void manyFoldersKeepTheListingsOrder()
    {
        // Seventy folders, one minute apart.
        const int count = 70;
        for (int i = 0; i < count; ++i)
            QVERIFY(!PresentationFolders::make(QStringLiteral("Talk %1").arg(i), kStart.addSecs(60 * i), 1).isEmpty());
        QStringList listing;
        const QDir root(m_root->path());
        // An unsorted listing gives the file system's own order; prepending reverses it, because
        // the model puts the last folder listed in row 0.
        for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted))
            listing.prepend(QDir(root.filePath(name)).absolutePath());

        // Three rounds, each with a fresh model over the same folders, because the threads may
        // finish in a different order each time while the rows must not change.
        for (int round = 0; round < 3; ++round) {
            List list;
            int rowsWhenLoaded = -1;
            connect(&list.model, &PresentationModel::loadedChanged, this,
                    [&] { rowsWhenLoaded = list.model.rowCount(); });
            QVERIFY(loadList(list));
            QCOMPARE(rowsWhenLoaded, count);
            QStringList rows;
            for (int row = 0; row < list.model.rowCount(); ++row) {
                auto* p = list.model.index(row, 0).data(PresentationModel::PresentationObjectRole).value<Presentation*>();
                QVERIFY(p);
                QCOMPARE(p->thread(), thread());
                QCOMPARE(p->parent(), &list.model);
                rows << p->directory().absolutePath();
            }
            QCOMPARE(rows, listing);
            QCOMPARE(lastLogValue(QStringLiteral("presentations_loded")).toUInt(), uint(count));
            // The proxy sorts by start time instead: Talk 69 at kStart plus 69 minutes comes
            // first, Talk 0 last.
            QCOMPARE(proxyTitles(list.proxy).first(), QStringLiteral("Talk %1").arg(count - 1));
            QCOMPARE(proxyTitles(list.proxy).last(), QStringLiteral("Talk 0"));
        }
    }

    void emptyOrMissingFolderIsLoadedWithoutRows_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("empty folder") << true;
        QTest::newRow("missing folder") << false;
    }

    void emptyOrMissingFolderIsLoadedWithoutRows()
    {
        QFETCH(bool, exists);
        if (!exists)
            qApp->setProperty("directory", m_root->filePath(QStringLiteral("missing")));
        List list;
        QSignalSpy empty(&list.model, &PresentationModel::emptyChanged);
        QVERIFY(loadList(list));
        QCOMPARE(list.model.rowCount(), 0);
        QVERIFY(list.model.isEmpty());
        // The model starts empty and stays empty, so no emptiness change is emitted.
        QCOMPARE(empty.count(), 0);
        QCOMPARE(lastLogValue(QStringLiteral("presentations_loded")).toUInt(), 0u);
    }

    // One hostile folder beside two good ones: the good ones are always
    // listed and loading ends; a folder whose record is damaged is listed
    // under its folder name with its slides, and nothing is changed on disk.
    void hostileFolderBesideGoodOnes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("listedAs"); // empty: not listed
        QTest::addColumn<int>("slides");
        // Each "hostile" row expects the damaged folder listed under its folder name, with two
        // slides.
        QTest::newRow("record nested 50 000 deep") << "deep" << "hostile" << 2;
        QTest::newRow("record far too large") << "large" << "hostile" << 2;
        QTest::newRow("empty record") << "empty" << "hostile" << 2;
        QTest::newRow("binary junk record") << "junk" << "hostile" << 2;
        QTest::newRow("directory as record") << "directory" << "hostile" << 2;
        QTest::newRow("pipe as record") << "pipe" << "hostile" << 2;
        // The record is good, so the title comes from it, but its time-stamp list is a pipe, and
        // no slides are expected.
        QTest::newRow("pipe as time-stamp list") << "pipe list" << "Piped" << 0;
        // Link rows list nothing beyond the two good folders.
        QTest::newRow("link to a listed folder") << "link" << "" << 0;
        QTest::newRow("link to itself") << "loop" << "" << 0;
    }

    void hostileFolderBesideGoodOnes()
    {
        QFETCH(QString, kind);
        QFETCH(QString, listedAs);
        QFETCH(int, slides);
        const QString good = PresentationFolders::make(QStringLiteral("Good one"), kStart, 2);
        QVERIFY(!good.isEmpty());
        QVERIFY(!PresentationFolders::make(QStringLiteral("Good two"), kStart.addSecs(60)).isEmpty());

        const QDir root(m_root->path());
        const QString folder = root.filePath(QStringLiteral("hostile"));
        const QString record = QDir(folder).filePath(QStringLiteral("presentation.xml"));
        if (kind == QLatin1String("pipe list")) {
            const QString piped = PresentationFolders::make(QStringLiteral("Piped"), kStart.addSecs(-60));
            // A blocking open of a FIFO for reading waits for a writer, so loading ending at all
            // shows that the loader never waits on this pipe.
            QCOMPARE(::mkfifo(QFile::encodeName(QDir(piped).filePath(QStringLiteral("timestamps_ms.txt"))), 0600), 0);
        } else if (kind == QLatin1String("link")) {
            // "hostile" becomes a symbolic link to Good one's folder; the expected list has no
            // extra entry, so that folder must not be listed twice.
            QVERIFY(QFile::link(good, folder));
        } else if (kind == QLatin1String("loop")) {
            // A symbolic link that points at itself; resolving it never reaches a real folder.
            QVERIFY(QFile::link(folder, folder));
        } else {
            // The slides survive whatever happened to the record.
            QVERIFY(TestFolder::writeFile(QDir(folder).filePath(QStringLiteral("timestamps_ms.txt")), "0001-0\n0002-900\n"));
            // Two time-stamp lines but a single picture, and the data rows expect two slides.
            QVERIFY(TestFolder::writeFile(QDir(folder).filePath(QStringLiteral("0-0001.png")),
                                          PresentationFolders::pictureBytes(4, 4)));
            QByteArray content;
            if (kind == QLatin1String("deep"))
                content = "<presentation>" + QByteArray("<a>").repeated(50000) + QByteArray("</a>").repeated(50000)
                    + "</presentation>";
            else if (kind == QLatin1String("large"))
                content = "<presentation><name>" + QByteArray(8 * 1024 * 1024, 'x') + "</name></presentation>";
            else if (kind == QLatin1String("junk"))
                content = QByteArray("\x89\x00\xff<<\x01\x02", 7);
            if (kind == QLatin1String("directory"))
                QVERIFY(QDir().mkpath(record));
            else if (kind == QLatin1String("pipe"))
                QCOMPARE(::mkfifo(QFile::encodeName(record), 0600), 0);
            else
                QVERIFY(TestFolder::writeFile(record, content));
        }

        List list;
        QVERIFY(loadList(list));
        // The two good folders are expected in every row; the hostile one is added only when the
        // data row names a title.
        QStringList expected{QStringLiteral("Good two"), QStringLiteral("Good one")};
        if (!listedAs.isEmpty())
            expected.append(listedAs);
        QStringList titles = proxyTitles(list.proxy);
        QCOMPARE(titles.size(), expected.size());
        // Checks membership only; the size comparison above already rules out duplicates and extra
        // rows.
        for (const QString& title : qAsConst(expected))
            QVERIFY2(titles.contains(title), qPrintable(titles.join(QLatin1String(", "))));
        for (int row = 0; row < list.model.rowCount(); ++row) {
            auto* p = list.model.index(row, 0).data(PresentationModel::PresentationObjectRole).value<Presentation*>();
            // Only the hostile or piped entry matches; it must count as recorded and carry the
            // expected slide count.
            if (p->title() == listedAs) {
                QCOMPARE(p->state(), QStringLiteral("recorded"));
                QCOMPARE(p->slideCount(), slides);
            }
        }
        // The junk record must still hold the same bytes after loading, so the loader did not
        // rewrite it.
        if (kind == QLatin1String("junk"))
            QCOMPARE(TestFolder::readFile(record), QByteArray("\x89\x00\xff<<\x01\x02", 7));
        // The damage is logged with the record's full path.
        if (listedAs == QLatin1String("hostile"))
            QCOMPARE(lastLogValue(QStringLiteral("presentation_record_damaged")).toString(), record);
    }

    void proxyShowsNewestFirstThenTitlesDescending()
    {
        // B, A and a share kStart, so only the title tie-break orders them.
        QVERIFY(!PresentationFolders::make(QStringLiteral("Older"), kStart.addSecs(-10)).isEmpty());
        QVERIFY(!PresentationFolders::make(QStringLiteral("B"), kStart).isEmpty());
        QVERIFY(!PresentationFolders::make(QStringLiteral("A"), kStart).isEmpty());
        QVERIFY(!PresentationFolders::make(QStringLiteral("a"), kStart).isEmpty());
        QVERIFY(!PresentationFolders::make(QStringLiteral("Newer"), kStart.addSecs(10)).isEmpty());
        List list;
        QVERIFY(loadList(list));
        // Code-unit order: lower-case "a" sorts after "B", so descending puts it first.
        QCOMPARE(proxyTitles(list.proxy), (QStringList{"Newer", "a", "B", "A", "Older"}));

        // Rows move when the data they are sorted by change.
        auto* older = list.proxy.index(4, 0).data(PresentationModel::PresentationObjectRole).value<Presentation*>();
        // The row moves from last to first once both its start time, now kStart plus 20 s, and its
        // title have changed.
        older->setRecordingStart(kStart.addSecs(20));
        older->setTitle(QStringLiteral("Older, renamed"));
        QCOMPARE(proxyTitles(list.proxy), (QStringList{"Older, renamed", "Newer", "a", "B", "A"}));
    }

    void rolesCarryThePresentationValues_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QVariant>("value");
        // Named roles run from Qt::UserRole plus 1, which is 257 and holds the object; role
        // numbers are written out so the numbers views rely on stay fixed.
        QTest::newRow("title") << 258 << QByteArray("title") << QVariant(QStringLiteral("Talk"));
        QTest::newRow("slide count") << 259 << QByteArray("slideCount") << QVariant(3);
        QTest::newRow("state") << 260 << QByteArray("presentationState") << QVariant(QStringLiteral("recorded"));
        QTest::newRow("upload progress") << 262 << QByteArray("uploadProgress") << QVariant(0.0);
        QTest::newRow("recorded at") << 263 << QByteArray("recordedAt") << QVariant(kStart);
        // A freshly loaded recorded folder has an empty id and error string, both of type QString.
        QTest::newRow("presentation id") << 264 << QByteArray("presentationId") << QVariant(QString());
        QTest::newRow("error string") << 265 << QByteArray("errorString") << QVariant(QString());
        // The display role and the gaps at 261 and 266 have no name and no data; the eight names
        // are 257 to 260 and 262 to 265.
        QTest::newRow("display role") << int(Qt::DisplayRole) << QByteArray() << QVariant();
        QTest::newRow("role 261") << 261 << QByteArray() << QVariant();
        QTest::newRow("role 266") << 266 << QByteArray() << QVariant();
    }

    void rolesCarryThePresentationValues()
    {
        QFETCH(int, role);
        QFETCH(QByteArray, name);
        QFETCH(QVariant, value);
        QVERIFY(!PresentationFolders::make(QStringLiteral("Talk"), kStart, 3, 2,
                                           PresentationFolders::pictureBytes(8, 6)).isEmpty());
        List list;
        QVERIFY(loadList(list));
        // Exactly eight role names, so a new role must be added to this table.
        QCOMPARE(list.model.roleNames().size(), 8);
        QCOMPARE(list.model.roleNames().value(role), name);
        const QVariant data = list.model.index(0, 0).data(role);
        QCOMPARE(data, value);
        // The type is compared as well, so a value that is equal only after conversion, such as a
        // string for the slide count, still fails.
        if (value.isValid())
            QCOMPARE(data.userType(), value.userType());
        // A row beyond the list has no index and no data.
        QVERIFY(!list.model.index(1, 0).isValid());
        QVERIFY(!list.model.data(list.model.index(1, 0), role).isValid());
    }

    void presentationObjectRoleHoldsTheObject()
    {
        QVERIFY(!PresentationFolders::make(QStringLiteral("Talk"), kStart).isEmpty());
        List list;
        QVERIFY(loadList(list));
        const QVariant object = list.model.index(0, 0).data(257);
        QCOMPARE(list.model.roleNames().value(257), QByteArray("presentationObject"));
        // The variant holds the Presentation pointer type itself, so the receiver can take the
        // object out directly.
        QCOMPARE(object.userType(), qMetaTypeId<Presentation*>());
        QCOMPARE(object.value<Presentation*>()->title(), QStringLiteral("Talk"));
    }

    void changesAreForwardedWithTheirRole_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("role"); // 0: no change is announced
        QTest::newRow("title") << "title" << QVariant(QStringLiteral("Renamed")) << 258;
        QTest::newRow("state") << "state" << QVariant(QStringLiteral("waiting")) << 260;
        QTest::newRow("upload progress") << "uploadProgress" << QVariant(0.5) << 262;
        QTest::newRow("slide count") << "slideCount" << QVariant(7) << 259;
        QTest::newRow("error string") << "errorString" << QVariant(QStringLiteral("Lost")) << 265;
        QTest::newRow("recording start") << "recordingStart" << QVariant(kStart.addDays(1)) << 0;
        QTest::newRow("id") << "id" << QVariant(QStringLiteral("abc")) << 0;
    }

    void changesAreForwardedWithTheirRole()
    {
        QFETCH(QString, property);
        QFETCH(QVariant, value);
        QFETCH(int, role);
        QVERIFY(!PresentationFolders::make(QStringLiteral("First"), kStart).isEmpty());
        QVERIFY(!PresentationFolders::make(QStringLiteral("Second"), kStart.addSecs(5)).isEmpty());
        List list;
        QVERIFY(loadList(list));
        // Any fixed row works here; the change must be reported for that row alone.
        const QModelIndex index = list.model.index(1, 0);
        auto* p = index.data(PresentationModel::PresentationObjectRole).value<Presentation*>();
        // Attached after loading, so only the change below is counted.
        QSignalSpy changed(&list.model, &PresentationModel::dataChanged);
        // Goes through the meta-object, so each property named in the data must be writable, or
        // setProperty returns false.
        QVERIFY(p->setProperty(property.toLatin1(), value));
        QCOMPARE(p->property(property.toLatin1()), value);
        // The start time and the id do change, as the read-back shows, but the model announces
        // nothing for them.
        if (role == 0) {
            QCOMPARE(changed.count(), 0);
            return;
        }
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex(), index);
        QCOMPARE(changed.first().at(1).toModelIndex(), index);
        // Exactly one role is named, so a view refreshes only the field that changed.
        QCOMPARE(changed.first().at(2).value<QVector<int>>(), QVector<int>{role});
    }

    void recordingJoinsAtTheTopWithoutAnnouncingItsSlides()
    {
        QVERIFY(!PresentationFolders::make(QStringLiteral("Old"), kStart).isEmpty());
        List list;
        QVERIFY(loadList(list));
        FakeRecorder recorder;
        QSignalSpy empty(&list.model, &PresentationModel::emptyChanged);

        auto* recording = new Presentation();
        // init creates the presentation's folder on disk, as the stray case below shows.
        QVERIFY(recording->init(false));
        recording->setRecordingStart(QDateTime::currentDateTime());
        recording->setState(QStringLiteral("recording"));
        recorder.start(recording);
        // Added after loading, yet it takes row 0: new presentations join at the top.
        list.model.addPresentation(recording);
        QCOMPARE(recording->parent(), &list.model);
        QCOMPARE(list.model.rowOf(recording), 0);
        QCOMPARE(list.proxy.index(0, 0).data(PresentationModel::PresentationObjectRole).value<Presentation*>(),
                 recording);
        // "Old" was already listed, so emptiness does not change.
        QCOMPARE(empty.count(), 0);

        QSignalSpy changed(&list.model, &PresentationModel::dataChanged);
        // Slide count changes made while the recorder is active are not announced, yet reading the
        // role still gives the current value, 3.
        for (int slide = 1; slide <= 3; ++slide)
            recording->setSlideCount(slide);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(list.model.index(0, 0).data(PresentationModel::SlideCountRole).toInt(), 3);

        // The count held back during the recording is announced once it is
        // over, so the row shows the slides without waiting for a new change.
        recorder.setActive(false);
        // Three held-back changes produce a single announcement, not three.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex(), list.model.index(0, 0));
        QCOMPARE(changed.first().at(2).value<QVector<int>>(), QVector<int>{PresentationModel::SlideCountRole});
        QCOMPARE(list.proxy.index(0, 0).data(PresentationModel::SlideCountRole).toInt(), 3);

        // Once the recording is over, each change is announced at once.
        recording->setSlideCount(4);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.last().at(2).value<QVector<int>>(), QVector<int>{PresentationModel::SlideCountRole});

        // A presentation removed during a recording is not announced afterwards.
        recorder.start(recording);
        recording->setSlideCount(5);
        // Removed while a slide count change is still held back.
        list.model.removePresentation(recording);
        // Clears the earlier announcements, so only one made after the recording would be counted.
        changed.clear();
        recorder.setActive(false);
        QCOMPARE(changed.count(), 0);
    }

    void removingDeletesTheFolderAndReportsEmptiness()
    {
        const QString first = PresentationFolders::make(QStringLiteral("First"), kStart);
        const QString second = PresentationFolders::make(QStringLiteral("Second"), kStart.addSecs(5));
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        List list;
        QVERIFY(loadList(list));
        QSignalSpy empty(&list.model, &PresentationModel::emptyChanged);
        QSignalSpy proxyEmpty(&list.proxy, &PresentationProxyModel::emptyChanged);

        // QPointer clears itself when the object is destroyed, which lets the test watch the
        // object go.
        const auto take = [&](int row) {
            return QPointer<Presentation>(
                list.model.index(row, 0).data(PresentationModel::PresentationObjectRole).value<Presentation*>());
        };
        QPointer<Presentation> p = take(0);
        const QString folder = p->directory().absolutePath();
        // The folder is gone as soon as removePresentation returns, without an event-loop turn.
        list.model.removePresentation(p);
        QCOMPARE(list.model.rowCount(), 1);
        QVERIFY(!QFileInfo::exists(folder));
        // One row is left, so emptiness does not change.
        QCOMPARE(empty.count(), 0);

        p = take(0);
        const QString lastFolder = p->directory().absolutePath();
        list.model.removePresentation(p);
        QCOMPARE(list.model.rowCount(), 0);
        QVERIFY(!QFileInfo::exists(lastFolder));
        // Removing the last row flips emptiness to true exactly once, and the proxy forwards it
        // once.
        QCOMPARE(empty.count(), 1);
        QCOMPARE(empty.first().first().toBool(), true);
        QCOMPARE(proxyEmpty.count(), 1);
        QVERIFY(list.proxy.isEmpty());
        // The object goes on the next event-loop turn, not at once.
        QVERIFY(p);
        // QTRY_VERIFY keeps running the event loop until the pointer is cleared or the timeout
        // passes.
        QTRY_VERIFY(!p);

        // An unlisted presentation still loses its folder, and the list's
        // emptiness does not change.
        auto* stray = new Presentation();
        QVERIFY(stray->init(false));
        const QString strayFolder = stray->directory().absolutePath();
        QVERIFY(QFileInfo::exists(strayFolder));
        list.model.removePresentation(stray);
        QVERIFY(!QFileInfo::exists(strayFolder));
        QCOMPARE(empty.count(), 1);
    }

    void proxyWithoutPresentationModelIsNeverEmpty()
    {
        PresentationProxyModel proxy;
        // With no source at all, the proxy reports not empty.
        QVERIFY(!proxy.isEmpty());
        QStringListModel other;
        proxy.setSourceModel(&other);
        // A source that is not a PresentationModel leaves it not empty as well.
        QVERIFY(!proxy.isEmpty());
        PresentationModel model;
        QSignalSpy empty(&proxy, &PresentationProxyModel::emptyChanged);
        proxy.setSourceModel(&model);
        // Only a PresentationModel source makes the proxy follow the model's emptiness; attaching
        // an empty one emits emptyChanged(true) once.
        QVERIFY(proxy.isEmpty());
        QCOMPARE(empty.count(), 1);
        QCOMPARE(empty.first().first().toBool(), true);
    }
};

// Creates the application object and runs every private slot as a test. The class is declared in
// this .cpp file, so its moc output is included at the end.
QTEST_MAIN(TestPresentationModel)
#include "tst_presentationmodel.moc"

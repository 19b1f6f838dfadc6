// "My presentations" and the live-stream screen in a real window on the
// harness's X server, on real presentation folders, against the local
// service: rows by state, a recording joining the list, the empty list,
// uploads from the list with the login they may need, and live streaming.

#include "tests/support/EditorFolders.h"
#include "tests/support/RealParts.h"
#include "tests/support/SceneFixture.h"
#include "tests/support/SceneFolders.h"
#include "tests/support/SceneInput.h"
#include "tests/support/SceneTest.h"
#include "tests/support/SceneTestTools.h"
#include "tests/support/ServiceControl.h"

#include "common/Log.h"
#include "presentation/Presentation.h"
#include "presentation/PresentationModel.h"
#include "presentation/SignalMapper.h"
#include "recording/Recorder.h"
#include "webapi/WebApi.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Two minutes for the whole login and upload of a presentation with about 2 MB of audio.
constexpr int kUploadTimeoutMs = 120000;

// Form for an item already in hand, such as a row part. The scene-and-name form is called
// elsewhere.
bool shown(const QQuickItem* item) { return SceneFixture::isShown(item); }

} // namespace

// Covers the list's rows, its empty state, a recording, uploads and live streaming. The service
// tests need the local service.
class TestPresentationList : public SceneTest
{
    Q_OBJECT

    SceneFolders m_folders;

    // Same as in the editor tests: one folder per plan, and folders.at(i) belongs to plans.at(i).
    bool start(SceneFixture& scene, const QList<EditorFolders::FolderPlan>& plans, QStringList* folders = nullptr)
    {
        return m_folders.start(scene, plans, folders);
    }

    // The row is found by the objectName presentationRow_ plus the title, and then the named part
    // inside it.
    static QQuickItem* rowPart(SceneFixture& scene, const QString& title, const char* part)
    {
        QQuickItem* row = scene.item(QStringLiteral("presentationRow_") + title);
        return SceneInput::childNamed(row, QString::fromLatin1(part));
    }

    // False if the part cannot be found. Otherwise it clicks the part's centre and reports whether
    // the click worked.
    static bool clickRowPart(SceneFixture& scene, const QString& title, const char* part)
    {
        QQuickItem* item = rowPart(scene, title, part);
        return item && scene.clickAt(item, QPointF(item->width() / 2, item->height() / 2));
    }

private Q_SLOTS:
    // Nine presentations, one per state, each titled with its state name.
    void rowsShowWhatTheirStateOffers()
    {
        struct Case
        {
            const char* state;
            // Every part from allParts that is not in this list must be hidden.
            QStringList parts; // shown; every other part of the list is hidden
            // True if the title is #0F74E8 and the row's background is not white.
            bool blueTitle;
        };
        // The ten parts every row has to contain, whatever its state.
        const QStringList allParts = {"rowUpload", "rowEdit", "rowWatch", "rowStop", "rowUploadLabel",
                                      "rowPercent", "rowProgress", "rowDot", "rowLiveLabel", "rowScreens"};
        const QList<Case> cases = {
            {"recorded", {"rowUpload", "rowEdit"}, false},
            {"recorded_uploaded", {"rowUpload", "rowEdit"}, false},
            {"streamed", {"rowUpload", "rowEdit"}, false},
            {"uploaded", {"rowEdit", "rowWatch"}, true},
            {"waiting", {"rowStop", "rowUploadLabel"}, false},
            {"uploading", {"rowStop", "rowUploadLabel", "rowPercent", "rowProgress"}, false},
            {"uploading_again", {"rowStop", "rowUploadLabel", "rowPercent", "rowProgress"}, false},
            {"recording", {"rowDot", "rowLiveLabel"}, false},
            {"streaming", {"rowDot", "rowLiveLabel", "rowWatch", "rowScreens"}, false},
        };
        // Plans start 60 s apart in case order, so the last case is the newest. Two screens let
        // rowScreens show.
        QList<EditorFolders::FolderPlan> specs;
        for (int i = 0; i < cases.size(); ++i) {
            EditorFolders::FolderPlan plan;
            plan.title = QString::fromLatin1(cases.at(i).state);
            plan.start = plan.start.addSecs(i * 60);
            plan.screens = 2;
            specs << plan;
        }
        SceneFixture scene;
        QVERIFY(start(scene, specs));
        // Collects the URLs the application asks to open. It is checked after Watch Online.
        UrlCatcher urls;
        for (const Case& c : cases) {
            Presentation* p = presentationTitled(scene, QString::fromLatin1(c.state));
            // The state is set straight on the Presentation. Progress 0.42 must show as 42%
            // wherever a percentage is shown.
            p->setState(QString::fromLatin1(c.state));
            p->setUploadProgress(0.42);
        }
        // No hover highlight: the pointer is left where an earlier test put it.
        QVERIFY(scene.movePointerAway());
        // The list is sorted newest first: scroll each row into view.
        QQuickItem* view = scene.item(QStringLiteral("presentationListView"));
        // Row i of the view is case cases.size() - 1 - i, because the newest row comes first.
        for (int i = 0; i < cases.size(); ++i) {
            const Case& c = cases.at(i);
            const QString title = QString::fromLatin1(c.state);
            QQuickItem* row = scene.item(QStringLiteral("presentationRow_") + title);
            QVERIFY2(row, c.state);
            // Newest first: the last case is the first row.
            QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, int(cases.size()) - 1 - i), Q_ARG(int, 0));
            // Lets the view lay out and show the row before its parts are checked.
            scene.settle();
            // Each part exists and is shown exactly when its state lists it.
            for (const QString& part : allParts) {
                QQuickItem* item = SceneInput::childNamed(row, part);
                QVERIFY2(item, qPrintable(title + QLatin1Char(' ') + part));
                QVERIFY2(shown(item) == c.parts.contains(part), qPrintable(title + QLatin1Char(' ') + part));
            }
            // Read at once. The background is waited for below, because it animates.
            const QColor titleColour = rowPart(scene, title, "rowTitle")->property("color").value<QColor>();
            QCOMPARE(titleColour == QColor(QStringLiteral("#0F74E8")), c.blueTitle);
            // Colours change in a 300 ms animation.
            QTRY_COMPARE(row->property("color").value<QColor>() != QColor(Qt::white), c.blueTitle);
            if (c.parts.contains(QStringLiteral("rowPercent")))
                QCOMPARE(rowPart(scene, title, "rowPercent")->property("text").toString(), QStringLiteral("42%"));
            // The waiting row's label starts with Waiting, and the uploading rows' labels with
            // UPLOADING.
            if (c.parts.contains(QStringLiteral("rowUploadLabel"))) {
                const QString label = rowPart(scene, title, "rowUploadLabel")->property("text").toString();
                QVERIFY2(label.startsWith(title == QLatin1String("waiting") ? QLatin1String("Waiting") : QLatin1String("UPLOADING")),
                         qPrintable(label));
            }
            // The default plan has three slides in every state.
            QCOMPARE(rowPart(scene, title, "rowSlides")->property("text").toString(), QStringLiteral("(3 slides)"));
        }
        // The dots of "Waiting" move on.
        QQuickItem* waitingLabel = rowPart(scene, QStringLiteral("waiting"), "rowUploadLabel");
        // Samples the label every 100 ms for 2.5 s. All four dot stages have to appear, and no
        // other text.
        QSet<QString> texts;
        QElapsedTimer watched;
        watched.start();
        while (watched.elapsed() < 2500) {
            texts.insert(waitingLabel->property("text").toString());
            QTest::qWait(100);
        }
        QCOMPARE(texts, QSet<QString>({"Waiting", "Waiting.", "Waiting..", "Waiting..."}));

        // Watch Online opens the presentation's page.
        Presentation* uploaded = presentationTitled(scene, QStringLiteral("uploaded"));
        // Setting the id moves the state to recorded_uploaded, hence the setState right after it.
        uploaded->setId(QStringLiteral("abc123"));
        uploaded->setState(QStringLiteral("uploaded")); // a new id made it "recorded_uploaded"
        // Scrolls so the uploaded row can be reached before its Watch part is clicked.
        QMetaObject::invokeMethod(view, "positionViewAtEnd");
        scene.settle();
        QVERIFY(clickRowPart(scene, QStringLiteral("uploaded"), "rowWatch"));
        QTRY_COMPARE(urls.urls.size(), 1);
        // The URL is the site URL of the id, with the list's ref parameter.
        QCOMPARE(urls.urls.first().toString(), scene.webApi()->siteUrl(QStringLiteral("/abc123?ref=app_presentation_list")));
        QVERIFY(urls.urls.first().toString().startsWith(QLatin1String("https://")));
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("presentation_list_watch")));

        // The small selector writes the streamed screen at once.
        Presentation* streaming = presentationTitled(scene, QStringLiteral("streaming"));
        // Streaming is the newest case, so it is the first row.
        QMetaObject::invokeMethod(view, "positionViewAtBeginning");
        scene.settle();
        // The small screen selector inside the streaming row sets screen 1 straight away, without
        // opening the editor.
        QVERIFY(clickRowPart(scene, QStringLiteral("streaming"), "smallScreen1"));
        QCOMPARE(streaming->screen(), 1);
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("presentation_list_screen")));

        // A double click opens the editor where Edit is shown, and only there.
        QVERIFY(SceneInput::doubleClick(rowPart(scene, QStringLiteral("recording"), "rowTitle")));
        // The recording row shows no Edit, so its double click must not open the editor.
        QVERIFY(!shown(scene, "editor"));
        QMetaObject::invokeMethod(view, "positionViewAtEnd");
        scene.settle();
        // The recorded row shows Edit, so its double click opens the editor.
        QVERIFY(SceneInput::doubleClick(rowPart(scene, QStringLiteral("recorded"), "rowTitle")));
        QTRY_VERIFY(shown(scene, "editor"));
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("presentation_list_double_click")));
        QVERIFY(scene.click(QStringLiteral("editorBack")));
        QTRY_VERIFY(!shown(scene, "editor"));
    }

    // No folders at all, so the cover with its three steps replaces the list.
    void anEmptyListShowsTheThreeSteps()
    {
        SceneFixture scene;
        // An empty plan list gives a scene with no presentations.
        QVERIFY(start(scene, {}));
        QTRY_VERIFY(shown(scene, "presentationListCover"));
        QVERIFY(!shown(scene, "presentationListView"));
        QVERIFY(!shown(scene, "presentationListDots"));
        QVERIFY(shown(scene, "presentationListArrow"));
        QVERIFY(shown(scene, "presentationListSteps"));
        for (const char* step : {"presentationListStep1", "presentationListStep2", "presentationListStep3"})
            QVERIFY2(shown(scene, step), step);
        QCOMPARE(scene.item(QStringLiteral("presentationListHint"))->property("text").toString(),
                 QStringLiteral("Go ahead,<br><b>push that button!</b>"));
    }

    // Starts from one older presentation, so the new recording has a row to sort above and to
    // cover.
    void aRecordingJoinsAtTheTopCoversTheOthersAndCountsItsSlides()
    {
        SceneFixture scene;
        EditorFolders::FolderPlan old;
        old.title = QStringLiteral("Old talk");
        QVERIFY(start(scene, {old}));
        // Pressing record starts the recorder, which makes its own Presentation with a row of its
        // own.
        QVERIFY(scene.click(QStringLiteral("recordButton")));
        QElapsedTimer recording;
        recording.start();
        QTRY_VERIFY(scene.recorder()->isActive());
        Presentation* recorded = scene.recorder()->presentation();
        QVERIFY(recorded);
        QTRY_VERIFY(scene.item(QStringLiteral("presentationRow_") + recorded->title()));
        QQuickItem* newRow = scene.item(QStringLiteral("presentationRow_") + recorded->title());
        QQuickItem* oldRow = scene.item(QStringLiteral("presentationRow_Old talk"));
        // Newest first: the recording's row lies above the old one.
        QVERIFY(newRow->y() < oldRow->y());
        // While recording, the list and the old rows are disabled and covered, and only the new
        // row stays uncovered.
        QVERIFY(!scene.item(QStringLiteral("presentationListView"))->isEnabled());
        QVERIFY(!oldRow->isEnabled());
        QVERIFY(SceneInput::childNamed(oldRow, QStringLiteral("rowCover"))->isVisible());
        QVERIFY(!SceneInput::childNamed(newRow, QStringLiteral("rowCover"))->isVisible());
        QCOMPARE(SceneInput::childNamed(newRow, QStringLiteral("rowLiveLabel"))->property("text").toString(),
                 QStringLiteral("RECORDING"));
        QCOMPARE(scene.item(QStringLiteral("presentationListHint"))->property("text").toString(),
                 QStringLiteral("<b>Now we're recording</b><br>your voice and screen."));

        // Clicks anywhere make slides.
        for (int i = 0; i < 2; ++i) {
            // Waits between clicks; each click on the recording time item makes a slide.
            QTest::qWait(1200);
            scene.clickAt(scene.item(QStringLiteral("recordingTime")), QPointF(5, 5));
        }
        // Keeps recording until 300 ms past Recorder::kMinRecordingMs before stopping.
        while (recording.elapsed() < Recorder::kMinRecordingMs + 300)
            QTest::qWait(50);
        QVERIFY(scene.click(QStringLiteral("stopRecordingButton")));
        // Stopping opens the editor on the recording, which can take up to a minute.
        QTRY_VERIFY_WITH_TIMEOUT(shown(scene, "editor"), 60000);
        // The recording overlay lies above the editor until it has faded.
        QTRY_VERIFY_WITH_TIMEOUT(!shown(scene, "recordingOverlay"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(valueOf(scene, "editor", "loaded").toBool(), 20000);
        QVERIFY(!valueOf(scene, "editor", "changed").toBool());
        QVERIFY(scene.click(QStringLiteral("editorBack")));
        QTRY_VERIFY(!shown(scene, "editor"));
        // The two clicks left at least one slide.
        QVERIFY(recorded->slideCount() > 0);
        // The count held back while recording shows once it is over.
        QTRY_COMPARE(SceneInput::childNamed(newRow, QStringLiteral("rowSlides"))->property("text").toString(),
                     QStringLiteral("(%1 slide%2)").arg(recorded->slideCount()).arg(recorded->slideCount() == 1 ? "" : "s"));
        // Once the recording is over the list is enabled again, the old row uncovered, and the new
        // row offers Upload.
        QVERIFY(scene.item(QStringLiteral("presentationListView"))->isEnabled());
        QVERIFY(!SceneInput::childNamed(oldRow, QStringLiteral("rowCover"))->isVisible());
        QVERIFY(shown(SceneInput::childNamed(newRow, QStringLiteral("rowUpload"))));
    }

    // Runs against the local service. Any faults left over from earlier tests are cleared first.
    void uploadFromTheListLogsInAndEndsUploaded()
    {
        ServiceControl service;
        QString reason;
        // Without the service the test cannot run; the reason is handed to VC_REQUIRE_PART.
        VC_REQUIRE_PART(service.isAvailable(&reason), reason);
        service.clearFaults();
        SceneFixture scene;
        EditorFolders::FolderPlan plan;
        plan.title = QStringLiteral("To upload");
        plan.audioMs = 120000; // about 2 MB, so the progress has steps
        QStringList folders;
        QVERIFY(start(scene, {plan}, &folders));
        Presentation* p = presentationTitled(scene, plan.title);
        // Not logged in, so Upload must first show the login screen.
        QVERIFY(!scene.webApi()->isLoggedIn());

        QVERIFY(clickRowPart(scene, plan.title, "rowUpload"));
        QTRY_VERIFY(shown(scene, "loginScreen"));
        // The state does not change while the login is open.
        QCOMPARE(p->state(), QStringLiteral("recorded"));
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("presentation_list_upload")));

        // Each state, each progress fraction and each percentage text the row showed during the
        // upload.
        QStringList states;
        QList<double> progress;
        QStringList percents;
        connect(p, &Presentation::stateChanged, this, [&](const QString& state) { states << state; });
        // After each progress step the scene settles, so the row's percentage text can be read at
        // that moment.
        connect(p, &Presentation::uploadProgressChanged, this, [&](double fraction) {
            progress << fraction;
            scene.settle();
            if (QQuickItem* percent = rowPart(scene, plan.title, "rowPercent"))
                percents << percent->property("text").toString();
        });
        // The demo account. Return submits the login, and the upload then goes on by itself.
        QVERIFY(scene.click(QStringLiteral("loginEmail")));
        QVERIFY(scene.type(QStringLiteral("demo@vellumcast.test")));
        QVERIFY(scene.click(QStringLiteral("loginPassword")));
        QVERIFY(scene.type(QStringLiteral("demo-password")));
        QVERIFY(scene.key(QStringLiteral("Return")));
        // The login screen must close before the state reaches uploaded.
        QTRY_VERIFY_WITH_TIMEOUT(!shown(scene, "loginScreen"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(p->state(), QStringLiteral("uploaded"), kUploadTimeoutMs);
        QVERIFY(!shown(scene, "loginScreen"));

        // The first two states are waiting and then uploading, and the last one is uploaded.
        QCOMPARE(states.mid(0, 2), QStringList({"waiting", "uploading"}));
        QCOMPARE(states.last(), QStringLiteral("uploaded"));
        QVERIFY2(progress.size() >= 2, qPrintable(QString::number(progress.size())));
        // Progress never goes down. It must end above 0.5 and show at least one step strictly
        // between 0 and 1.
        for (int i = 1; i < progress.size(); ++i)
            QVERIFY(progress.at(i) >= progress.at(i - 1));
        QVERIFY2(progress.last() > 0.5, qPrintable(QString::number(progress.last())));
        QVERIFY(std::any_of(progress.begin(), progress.end(), [](double f) { return f > 0.0 && f < 1.0; }));
        QVERIFY2(!percents.isEmpty(), "the row showed no percentage");

        scene.settle();
        // After the upload the row offers Watch instead of Upload and shows its title in blue.
        QVERIFY(shown(rowPart(scene, plan.title, "rowWatch")));
        QVERIFY(!shown(rowPart(scene, plan.title, "rowUpload")));
        QCOMPARE(rowPart(scene, plan.title, "rowTitle")->property("color").value<QColor>(), QColor(QStringLiteral("#0F74E8")));

        // The store holds the folder's files as they are.
        const QDir folder(folders.first());
        for (const QString& name : folder.entryList(QDir::Files)) {
            const QString key = QStringLiteral("upload/%1/%2").arg(p->id(), name);
            const QJsonObject answer = service.call(
                "GET", QStringLiteral("/__test/store/object?key=") + QString::fromLatin1(QUrl::toPercentEncoding(key)));
            const QByteArray stored = QByteArray::fromBase64(answer.value(QStringLiteral("content_base64")).toString().toLatin1());
            // presentation.xml only has to be present. Every other file must match the folder's
            // copy byte for byte.
            if (name == QLatin1String("presentation.xml"))
                QVERIFY2(!stored.isEmpty(), qPrintable(name)); // saved again when the upload ended
            else
                QVERIFY2(stored == TestFolder::readFile(folder.filePath(name)), qPrintable(name));
        }
    }

    // Logs in first, so the upload starts as soon as Upload is clicked.
    void theStopButtonStopsARunningUpload()
    {
        ServiceControl service;
        QString reason;
        VC_REQUIRE_PART(service.isAvailable(&reason), reason);
        SceneFixture scene;
        EditorFolders::FolderPlan plan;
        plan.title = QStringLiteral("To stop");
        QVERIFY(start(scene, {plan}));
        Presentation* p = presentationTitled(scene, plan.title);
        // Logs in through WebApi rather than the login screen and waits for one loginSuccess.
        QSignalSpy loggedIn(scene.webApi(), &WebApi::loginSuccess);
        scene.webApi()->login(QStringLiteral("demo@vellumcast.test"), QStringLiteral("demo-password"));
        QTRY_COMPARE_WITH_TIMEOUT(loggedIn.count(), 1, 30000);
        // The service never answers the first file's signing request, so the
        // upload stays running until it is stopped.
        service.setFault(QStringLiteral("simple_upload"), {{"mode", "stall"}});

        // The stalled request keeps the state at uploading, with Stop shown.
        QVERIFY(clickRowPart(scene, plan.title, "rowUpload"));
        QTRY_COMPARE_WITH_TIMEOUT(p->state(), QStringLiteral("uploading"), 30000);
        scene.settle();
        QVERIFY(shown(rowPart(scene, plan.title, "rowStop")));
        // Stop puts the state back to recorded, and the row offers Upload again.
        QVERIFY(clickRowPart(scene, plan.title, "rowStop"));
        QTRY_COMPARE(p->state(), QStringLiteral("recorded"));
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("presentation_list_stop_upload")));
        scene.settle();
        QVERIFY(shown(rowPart(scene, plan.title, "rowUpload")));
        // Clears the stall fault for the tests that follow; the call has to report success.
        QVERIFY(service.clearFaultsOnceLetGo());
    }

    // Three tries at starting a stream: a wrong password, one service error, and then success.
    void liveStreamStartsWithTheDemoAccount()
    {
        ServiceControl service;
        QString reason;
        VC_REQUIRE_PART(service.isAvailable(&reason), reason);
        service.clearFaults();
        SceneFixture scene;
        QVERIFY(start(scene, {}));
        QVERIFY(scene.click(QStringLiteral("menuLiveStream")));
        QTRY_VERIFY(shown(scene, "liveStreamPage"));
        // The e-mail field has the focus; Tab goes on to password and link and back.
        QVERIFY(scene.type(QStringLiteral("demo@vellumcast.test")));
        // Each Tab moves to the next field, so the three texts end up in e-mail, password and
        // link.
        QVERIFY(scene.key(QStringLiteral("Tab")));
        QVERIFY(scene.type(QStringLiteral("wrong")));
        QVERIFY(scene.key(QStringLiteral("Tab")));
        QVERIFY(scene.type(QStringLiteral("https://youtu.be/live1")));
        QCOMPARE(scene.item(QStringLiteral("streamingEmail"))->property("text").toString(), QStringLiteral("demo@vellumcast.test"));
        QCOMPARE(scene.item(QStringLiteral("streamingPassword"))->property("text").toString(), QStringLiteral("wrong"));
        QCOMPARE(scene.item(QStringLiteral("streamingLink"))->property("text").toString(), QStringLiteral("https://youtu.be/live1"));
        // From the link field, Tab wraps back to the e-mail field, which the added x shows.
        // BackSpace removes the x again.
        QVERIFY(scene.key(QStringLiteral("Tab")));
        QVERIFY(scene.type(QStringLiteral("x")));
        QCOMPARE(scene.item(QStringLiteral("streamingEmail"))->property("text").toString(), QStringLiteral("demo@vellumcast.testx"));
        QVERIFY(scene.key(QStringLiteral("BackSpace")));
        // Shift+Tab goes back to the link field, where Return starts.
        QVERIFY(scene.key(QStringLiteral("shift+Tab")));

        // A wrong password marks the e-mail and password fields.
        QVERIFY(scene.key(QStringLiteral("Return")));
        // Return in the link field starts the stream, which is logged as streaming_start.
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("streaming_start")));
        QTRY_VERIFY_WITH_TIMEOUT(shown(scene, "streamingError"), 30000);
        // A wrong password marks only the e-mail and password fields, and nothing starts
        // recording.
        QVERIFY(scene.item(QStringLiteral("streamingEmail"))->property("error").toBool());
        QVERIFY(scene.item(QStringLiteral("streamingPassword"))->property("error").toBool());
        QVERIFY(!scene.item(QStringLiteral("streamingLink"))->property("error").toBool());
        QVERIFY(!scene.recorder()->isActive());

        // A service error for the stream marks the link field.
        service.setFault(QStringLiteral("presentations"), {{"mode", "status"}, {"status", 503}, {"count", 1}});
        // The fault makes the presentations call fail once, with status 503.
        QVERIFY(scene.click(QStringLiteral("streamingPassword")));
        QVERIFY(scene.key(QStringLiteral("ctrl+a")));
        QVERIFY(scene.type(QStringLiteral("demo-password")));
        // The service error marks only the link field, and again nothing records.
        QVERIFY(scene.click(QStringLiteral("streamingStart")));
        QTRY_VERIFY_WITH_TIMEOUT(shown(scene, "streamingError"), 30000);
        QTRY_VERIFY(scene.item(QStringLiteral("streamingLink"))->property("error").toBool());
        QVERIFY(!scene.item(QStringLiteral("streamingEmail"))->property("error").toBool());
        QVERIFY(!scene.recorder()->isActive());

        // Then it starts.
        QSignalSpy started(scene.signalMapper(), &SignalMapper::streamingStarted);
        // The fault is used up, so this start succeeds and the recording is streamed under a new
        // id.
        QVERIFY(scene.click(QStringLiteral("streamingStart")));
        QTRY_VERIFY_WITH_TIMEOUT(scene.recorder()->isActive(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 30000);
        Presentation* streamed = scene.recorder()->presentation();
        QVERIFY(streamed && streamed->isStreamingEnabled());
        QVERIFY(!streamed->id().isEmpty());
        // The waiting dots disappear once the stream is running.
        QTRY_VERIFY(!shown(scene, "streamingDots"));
        QElapsedTimer since;
        since.start();
        // The stream must last past the minimum recording length before it is stopped.
        while (since.elapsed() < Recorder::kMinRecordingMs + 300)
            QTest::qWait(50);
        QVERIFY(scene.click(QStringLiteral("stopRecordingButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!scene.recorder()->isActive(), 60000);
    }
};

// One QApplication and one test object for every slot, each of which starts its own scene.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TestPresentationList test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_presentationlist.moc"

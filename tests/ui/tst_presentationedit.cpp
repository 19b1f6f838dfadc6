// The editor in a real window on the harness's X server, on real folders
// with PNG slides and a WAV played through the harness's PulseAudio, driven
// by X input at the items' places.

#include "tests/support/EditorFolders.h"
#include "tests/support/SceneFixture.h"
#include "tests/support/SceneFolders.h"
#include "tests/support/SceneInput.h"
#include "tests/support/SceneTest.h"

#include "common/Log.h"
#include "presentation/Presentation.h"
#include "presentation/PresentationModel.h"
#include "presentation/SignalMapper.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Upper bound for any wait that depends on the audio backend, such as opening the WAV or playback
// reaching a position.
constexpr int kAudioTimeoutMs = 20000;

} // namespace

// Each slot builds its own SceneFixture and presentation folders through m_folders. It reaches the
// editor only through openEditor, which leaves the editor shown with its audio either loaded or
// reported missing.
class TestPresentationEdit : public SceneTest
{
    Q_OBJECT

    SceneFolders m_folders;

    // Builds one presentation folder per plan and starts the scene on them. The tests take
    // folders.at(i) to be the folder of plans.at(i), for example folders.at(1) for the second
    // plan.
    bool start(SceneFixture& scene, const QList<EditorFolders::FolderPlan>& plans, QStringList* folders = nullptr)
    {
        return m_folders.start(scene, plans, folders);
    }

    // Opens the editor with the row's Edit and waits until its audio is
    // open (or found missing).
    static bool openEditor(SceneFixture& scene, const QString& title)
    {
        // Rows still move while the list sorts what the loader delivers: a
        // person clicks where the button stays, and so does the test.
        QQuickItem* edit = nullptr;
        // Starts at a point no item sits at, so the first sample can never count as steady.
        QPointF last(-1, -1);
        // Number of consecutive polls at which the Edit button was visible and had not moved.
        int steady = 0;
        // qWaitFor polls the lambda until it returns true or 5000 ms pass. A false result only
        // means the row never held still; edit may still hold the button found at the last poll.
        const bool settled = QTest::qWaitFor(
            [&] {
                // Looked up again on every poll, because the row item for a title can be replaced
                // while the list sorts.
                edit = SceneInput::childNamed(scene.item(QStringLiteral("presentationRow_") + title),
                                              QStringLiteral("rowEdit"));
                if (!edit)
                    return false;
                const QPointF now = edit->mapToScene(QPointF(0, 0));
                // Any move or hidden state resets the count. For example, positions A, B, B, B, B
                // give counts 0, 0, 1, 2, 3, so the wait ends at the fifth poll.
                steady = (now == last && edit->isVisible()) ? steady + 1 : 0;
                last = now;
                return steady >= 3;
            },
            5000);
        // Only a missing button fails here. A row that kept moving still gets clicked, at its last
        // position.
        if (!edit) {
            qWarning("the list shows no row titled %s with an Edit", qPrintable(title));
            return false;
        }
        if (!settled)
            qWarning("the row of %s kept moving", qPrintable(title));
        // The click goes to the centre of Edit, in the button's own coordinates.
        if (!scene.clickAt(edit, QPointF(edit->width() / 2, edit->height() / 2)))
            return false;
        // Loaded and noAudio both count as opened, so each caller checks which one it expects.
        return QTest::qWaitFor(
            [&] {
                return shown(scene, "editor")
                    && (valueOf(scene, "editor", "loaded").toBool() || valueOf(scene, "editor", "noAudio").toBool());
            },
            kAudioTimeoutMs);
    }

private Q_SLOTS:
    // plan.end = -1 stores no end. Opening the editor has to take the end from the 8000 ms audio
    // and write it back into the Presentation.
    void openingTakesTheAudioLengthAndUntouchedBackClosesAtOnce()
    {
        SceneFixture scene;
        EditorFolders::FolderPlan plan;
        plan.audioMs = 8000;
        plan.end = -1;
        QVERIFY(start(scene, {plan}));
        Presentation* p = presentationTitled(scene, plan.title);
        QVERIFY(p);
        // The end is -1 before the editor opens, so the later value can only come from opening it.
        QCOMPARE(p->end(), qint64(-1));

        QVERIFY(openEditor(scene, plan.title));
        QVERIFY(valueOf(scene, "editor", "loaded").toBool());
        // Allows 50 ms between the planned length and the length the decoder reports.
        QVERIFY(qAbs(p->end() - 8000) <= 50);
        QCOMPARE(valueOf(scene, "editorPlayer", "audioEnd").toLongLong(), p->end());
        QCOMPARE(valueOf(scene, "editorPlayer", "audioBegin").toLongLong(), qint64(0));
        QVERIFY(!valueOf(scene, "editor", "changed").toBool());
        QCOMPARE(valueOf(scene, "editorTitleField", "text").toString(), plan.title);
        // The middle slide shows first: slides at 0, 2 and 4 s, middle at 4 s.
        QCOMPARE(valueOf(scene, "editorPreview", "source").toUrl(), p->slideFor(0, int(p->end() / 2)));
        // A fresh open shows the teaser, with neither the sources panel nor the no-audio notice.
        QVERIFY(shown(scene, "editorTeaser"));
        QVERIFY(!shown(scene, "editorSources"));
        QVERIFY(!shown(scene, "editorNoAudio"));

        // Nothing was changed, so Back closes the editor without asking first.
        QVERIFY(scene.click(QStringLiteral("editorBack")));
        QTRY_VERIFY(!shown(scene, "editor"));
        QVERIFY(!shown(scene, "editorCloseQuestion"));
        // presentation_list_edit comes from the click in openEditor, and edit_back from the Back
        // button.
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("edit_back")));
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("presentation_list_edit")));
    }

    // The audio is 10000 ms long, so one pixel on the bar is worth 10000 / bar width in ms.
    void draggingTheBeginHandleAndSavingKeepsTheNewBegin()
    {
        SceneFixture scene;
        EditorFolders::FolderPlan plan;
        plan.audioMs = 10000;
        plan.end = 10000;
        QStringList folders;
        QVERIFY(start(scene, {plan}, &folders));
        QVERIFY(openEditor(scene, plan.title));
        QQuickItem* handle = scene.item(QStringLiteral("playerBegin"));
        QQuickItem* bar = scene.item(QStringLiteral("playerBar"));
        QVERIFY(handle && bar);
        // The drag both presses and starts at the handle's centre, in the handle's coordinates.
        const QPointF centre(handle->width() / 2, handle->height() / 2);
        // Moves 30% of the bar's width to the right, about 3000 ms of 10000. The begin is accepted
        // anywhere from 2500 to 3500 ms.
        QVERIFY(SceneInput::drag(handle, centre, centre + QPointF(bar->width() * 0.3, 0)));
        const qint64 begin = valueOf(scene, "editorPlayer", "audioBegin").toLongLong();
        QVERIFY2(begin > 2500 && begin < 3500, qPrintable(QString::number(begin)));
        // The position follows the begin while it is dragged.
        QCOMPARE(valueOf(scene, "editorPlayer", "audioPosition").toLongLong(), begin);
        // Moving a handle marks the editor as changed and logs edit_player_begin.
        QVERIFY(valueOf(scene, "editor", "changed").toBool());
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("edit_player_begin")));

        // The end handle cannot come closer than two handle widths.
        QQuickItem* end = scene.item(QStringLiteral("playerEnd"));
        // Drags the end handle a full bar width to the left, further than it can go, so it stops
        // at the smallest gap.
        QVERIFY(SceneInput::drag(end, centre, centre - QPointF(bar->width(), 0)));
        const qint64 endTime = valueOf(scene, "editorPlayer", "audioEnd").toLongLong();
        // 38 px turned into ms for this 10000 ms audio. For a 380 px bar the gap is 1000 ms. The
        // end must lie within 60 ms of begin plus that gap.
        const double minGapMs = 38.0 / bar->width() * 10000;
        QVERIFY2(qAbs(endTime - begin - minGapMs) < 60, qPrintable(QStringLiteral("%1 %2").arg(begin).arg(endTime)));

        // Save closes the editor and writes both times, in ms, into the folder's presentation.xml.
        QVERIFY(scene.click(QStringLiteral("editorSave")));
        QTRY_VERIFY(!shown(scene, "editor"));
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("edit_save")));
        // folders.first() is the only plan's folder.
        const QByteArray record = TestFolder::readFile(folders.first() + QStringLiteral("/presentation.xml"));
        QVERIFY2(record.contains(QStringLiteral("<audioBegin>%1</audioBegin>").arg(begin).toUtf8()), record.constData());
        QVERIFY2(record.contains(QStringLiteral("<audioEnd>%1</audioEnd>").arg(endTime).toUtf8()), record.constData());

        // Reopening reads the saved begin and end back and starts unchanged.
        QVERIFY(openEditor(scene, plan.title));
        QCOMPARE(valueOf(scene, "editorPlayer", "audioBegin").toLongLong(), begin);
        QCOMPARE(valueOf(scene, "editorPlayer", "audioEnd").toLongLong(), endTime);
        QVERIFY(!valueOf(scene, "editor", "changed").toBool());
        QVERIFY(scene.click(QStringLiteral("editorBack")));
        QTRY_VERIFY(!shown(scene, "editor"));
    }

    // The plan sets its title, so its row can be found as presentationRow_Old title.
    void anEmptiedTitleKeepsTheOldOneAndANewOneIsSaved()
    {
        SceneFixture scene;
        EditorFolders::FolderPlan plan;
        plan.title = QStringLiteral("Old title");
        QStringList folders;
        QVERIFY(start(scene, {plan}, &folders));
        Presentation* p = presentationTitled(scene, plan.title);

        QVERIFY(openEditor(scene, plan.title));
        // ctrl+a selects the whole field and BackSpace removes it, leaving an empty text.
        QVERIFY(scene.click(QStringLiteral("editorTitleField")));
        QVERIFY(scene.key(QStringLiteral("ctrl+a")));
        QVERIFY(scene.key(QStringLiteral("BackSpace")));
        QCOMPARE(valueOf(scene, "editorTitleField", "text").toString(), QString());
        // Saving with an empty title keeps the previous one in the same Presentation object.
        QVERIFY(scene.click(QStringLiteral("editorSave")));
        QTRY_VERIFY(!shown(scene, "editor"));
        QCOMPARE(p->title(), plan.title);

        // The row is still found under the old title, which shows the empty title was not taken.
        QVERIFY(openEditor(scene, plan.title));
        QVERIFY(scene.click(QStringLiteral("editorTitleField")));
        QVERIFY(scene.key(QStringLiteral("ctrl+a")));
        // Typing after ctrl+a replaces the selection, so the field holds only the new title.
        QVERIFY(scene.type(QStringLiteral("New title")));
        QVERIFY(valueOf(scene, "editor", "changed").toBool());
        QVERIFY(scene.click(QStringLiteral("editorSave")));
        QTRY_VERIFY(!shown(scene, "editor"));
        QCOMPARE(p->title(), QStringLiteral("New title"));
        // The new title is stored in presentation.xml in its name element.
        QVERIFY(TestFolder::readFile(folders.first() + QStringLiteral("/presentation.xml")).contains("<name>New title</name>"));
        // The row follows the new title.
        QTRY_VERIFY(scene.item(QStringLiteral("presentationRow_New title")));
    }

    // Four slides, one every 1500 ms, over 6000 ms of audio.
    void playingAdvancesAndThePreviewFollowsTheSlides()
    {
        SceneFixture scene;
        EditorFolders::FolderPlan plan;
        plan.slides = 4;
        plan.slideEveryMs = 1500;
        plan.audioMs = 6000;
        plan.end = 6000;
        QVERIFY(start(scene, {plan}));
        Presentation* p = presentationTitled(scene, plan.title);
        QVERIFY(openEditor(scene, plan.title));
        // The veil covers the preview while nothing plays.
        QVERIFY(shown(scene, "editorVeil"));

        QQuickItem* preview = scene.item(QStringLiteral("editorPreview"));
        QQuickItem* player = scene.item(QStringLiteral("editorPlayer"));
        QList<QUrl> pictures;
        QList<qint64> positions;
        // Each picture the preview shows, with the position at that moment.
        // The Image's notify signal is known by its property only; it is
        // relayed by previewSourceChanged() while `noting` exists.
        const QMetaObject* image = preview->metaObject();
        // The source property's notify signal is looked up at run time and connected to this
        // object's own signal. The QMetaMethod form of connect makes this signal-to-signal relay
        // possible.
        connect(preview, image->property(image->indexOfProperty("source")).notifySignal(), this,
                QMetaMethod::fromSignal(&TestPresentationEdit::previewSourceChanged));
        // Context object for the lambda below. It is destroyed when the slot returns, which breaks
        // that connection before the captured locals go out of scope.
        QObject noting;
        // Records each picture together with the player position at the moment it changed.
        connect(this, &TestPresentationEdit::previewSourceChanged, &noting, [&] {
            pictures.append(preview->property("source").toUrl());
            positions.append(player->property("audioPosition").toLongLong());
        });

        // A click on the preview starts playback. The click is logged as edit_current_slide.
        QVERIFY(scene.click(QStringLiteral("editorPreviewMouse")));
        QTRY_VERIFY_WITH_TIMEOUT(valueOf(scene, "editor", "playing").toBool(), kAudioTimeoutMs);
        QVERIFY(!shown(scene, "editorVeil"));
        // Waits until playback is past 3200 ms, so both slide changes at 1500 and 3000 ms have
        // happened.
        QTRY_VERIFY_WITH_TIMEOUT(valueOf(scene, "editorPlayer", "audioPosition").toLongLong() > 3200, kAudioTimeoutMs);
        // Each picture shown is the slide of the position at that moment.
        QVERIFY(pictures.size() >= 2);
        // Every picture shown must be the one slideFor gives at the position recorded with it.
        for (int i = 0; i < pictures.size(); ++i)
            QCOMPARE(pictures.at(i), p->slideFor(0, int(positions.at(i))));
        // 1600 and 3100 ms lie just after the changes at 1500 and 3000 ms, so both of those slides
        // must have been shown.
        QVERIFY(pictures.contains(p->slideFor(0, 1600)));
        QVERIFY(pictures.contains(p->slideFor(0, 3100)));

        // A click pauses; the position stays.
        QVERIFY(scene.click(QStringLiteral("editorPreviewMouse")));
        // The second click pauses playback, and the veil comes back.
        QTRY_VERIFY(!valueOf(scene, "editor", "playing").toBool());
        QVERIFY(shown(scene, "editorVeil"));
        // Exactly two: the click that started playback and the click that paused it.
        QVERIFY(scene.logged(Log::Click).count(QStringLiteral("edit_current_slide")) == 2);
    }

    // audioMs = -1 gives a folder without audio, so opening ends on noAudio rather than loaded.
    void withoutAudioTheMiddleIsTheFirstSlideAndNoTimeline()
    {
        SceneFixture scene;
        EditorFolders::FolderPlan plan;
        plan.audioMs = -1;
        QVERIFY(start(scene, {plan}));
        Presentation* p = presentationTitled(scene, plan.title);
        QVERIFY(openEditor(scene, plan.title));
        // The notice takes the player's place, so there is no timeline to show.
        QTRY_VERIFY(shown(scene, "editorNoAudio"));
        QVERIFY(!shown(scene, "editorPlayer"));
        // Without audio the middle is time 0, which is the first slide of screen 0.
        QCOMPARE(valueOf(scene, "editorPreview", "source").toUrl(), p->slideFor(0, 0));
        QVERIFY(valueOf(scene, "editorPreview", "source").toUrl().toString().endsWith(QLatin1String("0-0001.png")));
        // Nothing to play.
        QVERIFY(scene.click(QStringLiteral("editorPreviewMouse")));
        // With nothing to play, the click neither starts playback nor logs edit_current_slide.
        QVERIFY(!valueOf(scene, "editor", "playing").toBool());
        QVERIFY(!scene.logged(Log::Click).contains(QStringLiteral("edit_current_slide")));
    }

    // Uses the default plan. Sources live in the editor until Save, which stores them on the
    // Presentation.
    void sourcesAreAddedUpToTwentyAndDropped()
    {
        SceneFixture scene;
        EditorFolders::FolderPlan plan;
        QVERIFY(start(scene, {plan}));
        Presentation* p = presentationTitled(scene, plan.title);
        QVERIFY(openEditor(scene, plan.title));
        // The plus on the teaser opens the sources panel.
        QVERIFY(scene.click(QStringLiteral("teaserPlus")));
        QTRY_VERIFY(shown(scene, "editorSources"));

        // A link typed and sent with Return.
        QVERIFY(scene.click(QStringLiteral("sourcesLink")));
        // Typed into sourcesLink after the click gave it focus. Return adds the link as the first
        // source and clears the field.
        QVERIFY(scene.type(QStringLiteral("https://www.youtube.com/watch?v=abc")));
        QVERIFY(scene.key(QStringLiteral("Return")));
        QTRY_COMPARE(valueOf(scene, "editorSources", "count").toInt(), 1);
        QCOMPARE(valueOf(scene, "sourcesLink", "text").toString(), QString());
        QVERIFY(valueOf(scene, "editor", "changedSources").toBool());
        // Adding a source shows the add-ok confirmation image.
        QTRY_VERIFY(shown(scene, "editorConfirmation"));
        QVERIFY(valueOf(scene, "editorConfirmation", "source").toUrl().toString().endsWith(QLatin1String("add-ok.png")));

        // Dropped files. Xvfb has no program that can start an XDND drag, so
        // the drop events are sent to the window as Qt's X connection would.
        QStringList files;
        // Twenty plain files in the test's folder. Together with the link they make 21 sources,
        // one more than fits.
        for (int i = 0; i < 20; ++i) {
            files << m_folders.filePath(QStringLiteral("clip%1.txt").arg(i));
            QVERIFY(TestFolder::writeFile(files.last(), "not a video"));
        }
        // Carries the files as local file URLs, as a file manager's drag would.
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& file : files)
            urls << QUrl::fromLocalFile(file);
        mime.setUrls(urls);
        QQuickItem* area = scene.item(QStringLiteral("editorDropArea"));
        // A point inside the drop area, in scene coordinates, which are also the window's
        // coordinates.
        const QPoint inside = area->mapToScene(QPointF(area->width() / 2, area->height() / 3)).toPoint();
        // The enter event shows the drop layer. The drop event after it hands over the URLs.
        QDragEnterEvent enter(inside, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(scene.window(), &enter);
        QTRY_VERIFY(shown(scene, "editorDropLayer"));
        QDropEvent dropped(inside, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(scene.window(), &dropped);
        // The drop layer hides again after the drop.
        QTRY_VERIFY(!valueOf(scene, "editorDropLayer", "visible").toBool());
        // Twenty at most: the 21st source is not added.
        QTRY_COMPARE(valueOf(scene, "editorSources", "count").toInt(), 20);
        // A drop is logged as an event, not as a click.
        QVERIFY(scene.logged(Log::Event).contains(QStringLiteral("edit_drop")));
        // With twenty tiles the merge control and the right scroll arrow appear.
        QVERIFY(shown(scene, "sourcesMerge"));
        QVERIFY(shown(scene, "sourcesScrollRight"));

        // Only Save writes the sources into the Presentation.
        QVERIFY(scene.click(QStringLiteral("editorSave")));
        QTRY_VERIFY(!shown(scene, "editor"));
        // Stored last tile first.
        const QVariantList stored = p->externalSources();
        // The link came first, so only files 0 to 18 fit and file 19 was not added. Stored last
        // tile first, the list begins with files.at(18) and ends with the link.
        QCOMPARE(stored.size(), 20);
        QCOMPARE(stored.first().toString(), files.at(18));
        QCOMPARE(stored.last().toString(), QStringLiteral("https://www.youtube.com/watch?v=abc"));
    }

    // Two presentations, with Doomed starting 60 s after Keep, so folders.at(1) belongs to Doomed.
    void deleteRemovesTheFolderAndTheRow()
    {
        SceneFixture scene;
        EditorFolders::FolderPlan keep;
        keep.title = QStringLiteral("Keep");
        EditorFolders::FolderPlan doomed;
        doomed.title = QStringLiteral("Doomed");
        doomed.start = keep.start.addSecs(60);
        QStringList folders;
        QVERIFY(start(scene, {keep, doomed}, &folders));
        QVERIFY(openEditor(scene, doomed.title));

        // Asked first; Cancel keeps everything.
        QVERIFY(scene.click(QStringLiteral("editorDelete")));
        // While the question is shown, Save is hidden.
        QTRY_VERIFY(shown(scene, "editorDeleteQuestion"));
        QVERIFY(!shown(scene, "editorSave"));
        // Cancel hides the question and leaves the folder on disk.
        QVERIFY(scene.click(QStringLiteral("editorDeleteCancel")));
        QTRY_VERIFY(!valueOf(scene, "editorDeleteQuestion", "visible").toBool());
        QVERIFY(QDir(folders.at(1)).exists());

        // The second time Yes is chosen, which removes the folder, the model row and the list row.
        QVERIFY(scene.click(QStringLiteral("editorDelete")));
        QTRY_VERIFY(shown(scene, "editorDeleteQuestion"));
        QVERIFY(scene.click(QStringLiteral("editorDeleteYes")));
        QTRY_VERIFY(!shown(scene, "editor"));
        // Waited for, since the folder may be removed after the editor has closed.
        QTRY_VERIFY(!QDir(folders.at(1)).exists());
        QVERIFY(QDir(folders.at(0)).exists());
        // Only Keep's row remains, and its folder is untouched.
        QCOMPARE(scene.presentationModel()->rowCount(), 1);
        QTRY_VERIFY(!scene.item(QStringLiteral("presentationRow_Doomed")));
        // All three clicks of the two rounds are logged.
        const QStringList clicks = scene.logged(Log::Click);
        for (const char* key : {"edit_delete", "edit_delete_cancel", "edit_delete_yes"})
            QVERIFY2(clicks.contains(QString::fromLatin1(key)), key);
    }

    // Each row names the button that answers the close question and whether the screen choice must
    // end up saved.
    void theCloseQuestion_data()
    {
        // answer is the objectName of the button to click.
        QTest::addColumn<QString>("answer");
        // saved tells whether screen 1 must be stored afterwards.
        QTest::addColumn<bool>("saved");
        QTest::newRow("no") << "editorCloseNo" << false;
        QTest::newRow("save changes") << "editorCloseYes" << true;
    }

    // Two screens, so choosing screen 1 is a change that Back has to ask about.
    void theCloseQuestion()
    {
        QFETCH(QString, answer);
        QFETCH(bool, saved);
        SceneFixture scene;
        EditorFolders::FolderPlan plan;
        // Two screens make the screen selector show.
        plan.screens = 2;
        QVERIFY(start(scene, {plan}));
        Presentation* p = presentationTitled(scene, plan.title);
        QVERIFY(openEditor(scene, plan.title));
        QVERIFY(shown(scene, "editorScreens"));
        QVERIFY(scene.click(QStringLiteral("screen1")));
        QVERIFY(valueOf(scene, "editor", "changed").toBool());
        // The preview follows the chosen screen, at the middle of the audio.
        QCOMPARE(valueOf(scene, "editorPreview", "source").toUrl(), p->slideFor(1, int(p->end() / 2)));

        // With a change pending, Back shows the question over the still-shown editor.
        QVERIFY(scene.click(QStringLiteral("editorBack")));
        QTRY_VERIFY(shown(scene, "editorCloseQuestion"));
        QVERIFY(shown(scene, "editor"));
        // Either answer closes the editor. Only editorCloseYes keeps screen 1; otherwise the
        // screen stays 0.
        QVERIFY(scene.click(answer));
        QTRY_VERIFY(!shown(scene, "editor"));
        QCOMPARE(p->screen(), saved ? 1 : 0);
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("edit_back_confirm")));
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("edit_screen")));
    }

    // Both plans have two screens, and only the first one is saved with screen 1.
    void theNextPresentationShowsItsOwnScreen()
    {
        SceneFixture scene;
        EditorFolders::FolderPlan first;
        first.title = QStringLiteral("First");
        first.screens = 2;
        // A copy of the first plan with its own title, so the two differ only by name.
        EditorFolders::FolderPlan second = first;
        second.title = QStringLiteral("Second");
        QVERIFY(start(scene, {first, second}));
        Presentation* p = presentationTitled(scene, first.title);
        QVERIFY(openEditor(scene, first.title));
        QVERIFY(scene.click(QStringLiteral("screen1")));
        // Saving stores screen 1 on the first presentation only.
        QVERIFY(scene.click(QStringLiteral("editorSave")));
        QTRY_VERIFY(!shown(scene, "editor"));
        QCOMPARE(p->screen(), 1);

        // The editor is one object for every presentation: the second one
        // (screen 0) lights its own screen, and its preview and Save use it.
        Presentation* q = presentationTitled(scene, second.title);
        QCOMPARE(q->screen(), 0);
        // The same editor object now gets the second presentation.
        QVERIFY(openEditor(scene, second.title));
        // Moves the pointer off the screen buttons before their state is read.
        QVERIFY(scene.movePointerAway());
        // Waited for, as the selection may update after the editor has opened.
        QTRY_COMPARE(valueOf(scene, "editorScreens", "selected").toInt(), 0);
        QVERIFY(valueOf(scene, "screen0", "on").toBool());
        QVERIFY(!valueOf(scene, "screen1", "on").toBool());
        QCOMPARE(valueOf(scene, "editorPreview", "source").toUrl(), q->slideFor(0, int(q->end() / 2)));
        // Showing the second presentation's own screen is not a change.
        QVERIFY(!valueOf(scene, "editor", "changed").toBool());
    }

    // Changes are made on the advanced page and saved from the main editor.
    void advancedSettingsAreBackedOutOfAndSaved()
    {
        SceneFixture scene;
        EditorFolders::FolderPlan plan;
        QVERIFY(start(scene, {plan}));
        Presentation* p = presentationTitled(scene, plan.title);
        QVERIFY(openEditor(scene, plan.title));
        QVERIFY(scene.click(QStringLiteral("teaserAdvanced")));
        // While the advanced page is shown, Save and advancedAlwaysCreate are hidden.
        QTRY_VERIFY(shown(scene, "editorAdvanced"));
        QVERIFY(!shown(scene, "editorSave"));
        QVERIFY(!shown(scene, "advancedAlwaysCreate"));
        // Both toggles mark the editor as changed.
        QVERIFY(scene.click(QStringLiteral("advancedAudio")));
        QVERIFY(scene.click(QStringLiteral("advancedReplaceVideo")));
        QVERIFY(valueOf(scene, "editor", "changed").toBool());
        // Back leaves the settings first, then asks.
        QVERIFY(scene.click(QStringLiteral("editorBack")));
        // Back only hides the advanced page. The editor stays open and no close question comes.
        QTRY_VERIFY(!valueOf(scene, "editorAdvanced", "visible").toBool());
        QVERIFY(shown(scene, "editor"));
        QVERIFY(scene.click(QStringLiteral("editorSave")));
        QTRY_VERIFY(!shown(scene, "editor"));
        // The two toggled settings are saved and the untouched one stays false.
        QVERIFY(p->useApplicationAudio());
        QVERIFY(p->replaceWithoutSync());
        QVERIFY(!p->useApplicationBegin());
        const QStringList clicks = scene.logged(Log::Click);
        // Includes edit_advanced_back, from the Back press that left the advanced page.
        for (const char* key : {"edit_advanced", "edit_advanced_audio", "edit_advanced_replace_video", "edit_advanced_back"})
            QVERIFY2(clicks.contains(QString::fromLatin1(key)), key);
    }

Q_SIGNALS:
    // Relay for the preview Image's source notify signal, connected in
    // playingAdvancesAndThePreviewFollowsTheSlides.
    void previewSourceChanged();
};

// The application object must exist before the test object. qExec then runs each private slot, and
// each data row of theCloseQuestion.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TestPresentationEdit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_presentationedit.moc"

// Pictures of every screen, dialog and banner of the main window, for people
// to look at: scripts/screenshots.sh runs this on a virtual X server, once at
// scale 1 and once at QT_SCALE_FACTOR=2.
//
//   scene_screenshots OUTPUT_FOLDER

#include "tests/support/EditorFolders.h"
#include "tests/support/SceneFixture.h"
#include "tests/support/SceneFolders.h"
#include "tests/support/SceneInput.h"
#include "tests/support/SceneTestTools.h"

#include "app/QuitHandler.h"
#include "common/AccessibilityHelper.h"
#include "presentation/Presentation.h"
#include "presentation/PresentationModel.h"
#include "presentation/SignalMapper.h"
#include "recording/Recorder.h"
#include "webapi/WebApi.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// s_folder is the output folder from the command line; s_failures counts failed starts and unsaved
// pictures and decides the exit code.
QString s_folder;
int s_failures = 0;

void shoot(SceneFixture& scene, const QString& name)
{
    // Settles, waits 900 ms, then settles again, so that changes started by the animations are
    // laid out before the grab.
    scene.settle();
    // Fades and slides come to rest.
    QTest::qWait(900);
    scene.settle();
    // The grab is the window's own rendering, not the X screen, so the pointer is not in it.
    const QImage picture = scene.window()->grabWindow();
    // With the folder "out" and the name "05-how-it-works" the file is "out/05-how-it-works.png".
    const QString path = s_folder + QLatin1Char('/') + name + QStringLiteral(".png");
    if (picture.isNull() || !picture.save(path)) {
        qWarning("cannot save %s", qPrintable(path));
        ++s_failures;
        return;
    }
    // Each saved path is printed, and a failed save is counted without stopping the run.
    qInfo("%s", qPrintable(path));
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    QElapsedTimer waited;
    waited.start();
    // Polls every 50 ms and returns the condition's last value; the callers take their picture
    // either way.
    while (!condition() && waited.elapsed() < timeoutMs)
        QTest::qWait(50);
    return condition();
}

bool start(SceneFixture& scene, SceneFixture::Options options)
{
    if (!scene.start(std::move(options))) {
        qWarning("%s", qPrintable(scene.error()));
        ++s_failures;
        return false;
    }
    // The pointer leaves the window so that no hover state shows in the first picture.
    scene.movePointerAway();
    return true;
}

void pages()
{
    // One scene for the whole sequence: each step starts from the state the previous one left.
    SceneFixture scene;
    if (!start(scene, SceneFixture::Options()))
        return;
    // The start window as it is while the main scene loads.
    scene.item(QStringLiteral("main"))->setVisible(false);
    scene.item(QStringLiteral("initLoadingDots"))->setVisible(true);
    shoot(scene, QStringLiteral("01-start-window"));
    scene.item(QStringLiteral("initLoadingDots"))->setVisible(false);
    scene.item(QStringLiteral("main"))->setVisible(true);

    shoot(scene, QStringLiteral("02-main-my-presentations"));
    scene.hover(QStringLiteral("logo"));
    shoot(scene, QStringLiteral("03-logo-tooltip"));
    scene.hover(QStringLiteral("panelMeter"));
    shoot(scene, QStringLiteral("04-meter-tooltip"));
    scene.click(QStringLiteral("menuHowItWorks"));
    scene.movePointerAway();
    shoot(scene, QStringLiteral("05-how-it-works"));
    scene.click(QStringLiteral("menuSettings"));
    scene.movePointerAway();
    shoot(scene, QStringLiteral("06-settings"));
    scene.click(QStringLiteral("proxySocks5"));
    scene.click(QStringLiteral("proxyHost"));
    scene.type(QStringLiteral("proxy.example"));
    scene.movePointerAway();
    shoot(scene, QStringLiteral("07-settings-custom-proxy"));
    // Switches the proxy back to none before leaving the settings page.
    scene.click(QStringLiteral("proxyNone"));
    scene.click(QStringLiteral("menuLiveStream"));
    scene.movePointerAway();
    shoot(scene, QStringLiteral("08-live-stream"));
    scene.click(QStringLiteral("menuMyPresentations"));

    // Emitting the signal directly opens the login dialog; the wrong password typed next produces
    // the error picture.
    Q_EMIT scene.signalMapper()->showLogin(nullptr);
    scene.movePointerAway();
    shoot(scene, QStringLiteral("09-login"));
    scene.click(QStringLiteral("loginEmail"));
    scene.type(QStringLiteral("demo@vellumcast.test"));
    scene.key(QStringLiteral("Tab"));
    scene.type(QStringLiteral("wrong"));
    scene.click(QStringLiteral("loginButton"));
    waitFor([&] { return shown(scene, "loginError"); });
    scene.movePointerAway();
    shoot(scene, QStringLiteral("10-login-error"));
    scene.click(QStringLiteral("loginBack"));

    // Emitting the signal directly shows the update dialog without an update check.
    Q_EMIT scene.webApi()->updateAvailable(QStringLiteral("27.1"));
    scene.movePointerAway();
    shoot(scene, QStringLiteral("11-update-dialog"));
    scene.click(QStringLiteral("updateRemindButton"));
    // Removes the reminder key from the settings so it does not carry into later scenes.
    QSettings().remove(SignalMapper::remindLaterKey());

    scene.click(QStringLiteral("recordButton"));
    // Timed from the click so the recording lasts at least 3.5 s before it is stopped, even with
    // the quit dialog in between.
    QElapsedTimer recording;
    recording.start();
    waitFor([&] { return scene.recorder()->isActive(); });
    scene.movePointerAway();
    shoot(scene, QStringLiteral("12-recording"));
    // Closing while recording brings up the quit question, which quitNoButton declines, so the
    // recording goes on.
    scene.quitHandler()->close();
    shoot(scene, QStringLiteral("13-quit-dialog"));
    scene.click(QStringLiteral("quitNoButton"));
    while (recording.elapsed() < 3500)
        QTest::qWait(50);
    scene.click(QStringLiteral("stopRecordingButton"));
    waitFor([&] { return shown(scene, "progressDialog"); });
    scene.movePointerAway();
    shoot(scene, QStringLiteral("14-saving"));
    // Saving can take up to 60 s before the editor opens.
    waitFor([&] { return shown(scene, "editor"); }, 60000);
    shoot(scene, QStringLiteral("15-editor-slot"));
    scene.click(QStringLiteral("editorBack"));

    scene.webApi()->login(QStringLiteral("demo@vellumcast.test"), QStringLiteral("demo-password"));
    waitFor([&] { return scene.webApi()->isLoggedIn(); });
    // The streaming picture is only taken when the recorder becomes active after the login;
    // otherwise that step is skipped.
    scene.recorder()->startStreaming(QString(), false);
    if (waitFor([&] { return scene.recorder()->isActive(); })) {
        recording.restart();
        scene.movePointerAway();
        shoot(scene, QStringLiteral("16-streaming"));
        while (recording.elapsed() < 3500)
            QTest::qWait(50);
        scene.click(QStringLiteral("stopRecordingButton"));
        // Waits until both the recording and its overlay are gone, so the banner picture is not
        // covered.
        waitFor([&] { return !scene.recorder()->isActive() && !shown(scene, "recordingOverlay"); }, 60000);
    }

    // Read-only mode is switched on for the banner and off again right after.
    scene.signalMapper()->setReadOnly(true);
    shoot(scene, QStringLiteral("17-read-only-banner"));
    scene.signalMapper()->setReadOnly(false);
}

void permissions(bool old, bool secureInput, bool screenRecordingOff, const QString& name)
{
    // The permission is trusted only for a current system with secure input or screen recording
    // off: (false, false, false) gives false and the permission dialog, (false, true, false) gives
    // true and the secure-input banner.
    auto trusted = std::make_shared<std::atomic<bool>>(!(old || (!secureInput && !screenRecordingOff)));
    auto platform = std::make_unique<SwitchablePermissions>(trusted);
    platform->old = old;
    platform->secureInput = secureInput;
    platform->screenRecording = !screenRecordingOff;
    SceneFixture::Options options;
    options.permissions = std::move(platform);
    SceneFixture scene;
    if (!start(scene, std::move(options)))
        return;
    // The helper is asked to check at once, so the banner is in place before the picture.
    if (screenRecordingOff)
        scene.accessibilityHelper()->checkScreenRecordingDisabled();
    if (secureInput)
        scene.accessibilityHelper()->checkSecureInputEnabled();
    shoot(scene, name);
}

// What an X server without the input extension shows: the X11 guidance.
void x11Guidance()
{
    SceneFixture::Options options;
    // The trust flag stays false, so the X11 guidance shows.
    options.permissions = std::make_unique<X11WithoutInputExtension>(std::make_shared<std::atomic<bool>>(false));
    SceneFixture scene;
    if (!start(scene, std::move(options)))
        return;
    shoot(scene, QStringLiteral("18-permission-guidance-x11"));
}

// The keyboard's focus ring on a menu entry, and the notice of a link that
// nothing on this machine opens (the harness has no chat application).
void keyboardAndLinks()
{
    // Each of these functions builds its own SceneFixture, whose destructor stops it, so the next
    // one starts fresh.
    SceneFixture scene;
    if (!start(scene, SceneFixture::Options()))
        return;
    scene.click(QStringLiteral("menuHowItWorks"));
    scene.movePointerAway();
    // The pointer is already away, so only the keyboard focus moves.
    for (int i = 0; i < 3; ++i)
        scene.key(QStringLiteral("Tab"));
    shoot(scene, QStringLiteral("43-keyboard-focus"));
    scene.click(QStringLiteral("howItWorksSkype"));
    waitFor([&] { return shown(scene, "linkNotice"); });
    scene.movePointerAway();
    shoot(scene, QStringLiteral("44-link-notice"));
}

void noMicrophone()
{
    auto* audio = new LevelAudioCapture;
    SceneFixture::Options options;
    options.audio = audio;
    SceneFixture scene;
    if (!start(scene, std::move(options)))
        return;
    // The level is changed after start, so it reaches the capture the recorder already uses.
    audio->setLevel(-120);
    waitFor([&] { return shown(scene, "noMicrophoneBanner"); });
    shoot(scene, QStringLiteral("21-no-microphone-banner"));
}

// "My presentations" in every state, the editor with its layers, and the
// live-stream screen with an error.
void presentations()
{
    QTemporaryDir root;
    SceneFixture scene;
    // The presentation folders are made under root before start, so the model finds all six when
    // it loads.
    scene.useFolders(root.path());
    struct Row
    {
        const char* title;
        const char* state;
        double progress;
        const char* error;
    };
    const QList<Row> rows = {
        {"Quarterly review", "recorded", 0, ""},
        {"Team kick-off", "uploaded", 1, ""},
        {"Design critique", "recorded_uploaded", 0, "The service did not answer in time."},
        {"Product demo", "waiting", 0, ""},
        {"Customer workshop", "uploading", 0.42, ""},
        {"Conference keynote", "streaming", 0, ""},
    };
    for (int i = 0; i < rows.size(); ++i) {
        EditorFolders::FolderPlan plan;
        plan.title = QString::fromLatin1(rows.at(i).title);
        // Each folder starts a minute after the previous one; the third row starts 120 s after the
        // first.
        plan.start = plan.start.addSecs(i * 60);
        plan.screens = 2;
        // The slide counts run from 5 for the first row to 10 for the last.
        plan.slides = 5 + i;
        plan.pictureSize = QSize(640, 480);
        EditorFolders::make(plan);
    }
    if (!start(scene, SceneFixture::Options()))
        return;
    // The states are set only once all six rows exist.
    waitFor([&] { return scene.presentationModel()->rowCount() == rows.size(); });
    for (const Row& row : rows) {
        Presentation* p = presentationTitled(scene, QString::fromLatin1(row.title));
        // State, progress and error are set directly rather than reached by uploading.
        p->setState(QString::fromLatin1(row.state));
        p->setUploadProgress(row.progress);
        p->setErrorString(QString::fromLatin1(row.error));
    }
    scene.movePointerAway();
    shoot(scene, QStringLiteral("30-list-states"));
    // Every row has an error icon, shown only where there is an error.
    QQuickItem* errorIcon = SceneInput::childNamed(scene.item(QStringLiteral("presentationRow_Design critique")),
                                                   QStringLiteral("rowError"));
    scene.clickAt(errorIcon, QPointF(errorIcon->width() / 2, errorIcon->height() / 2));
    shoot(scene, QStringLiteral("31-list-error-tooltip"));

    // The editor, without and with sources and with each of its layers.
    Presentation* edited = presentationTitled(scene, QStringLiteral("Quarterly review"));
    scene.signalMapper()->editPresentation(QVariant::fromValue(edited));
    waitFor([&] { return scene.item(QStringLiteral("editor"))->property("loaded").toBool(); });
    scene.movePointerAway();
    shoot(scene, QStringLiteral("32-editor"));
    scene.hover(QStringLiteral("editorPreview"));
    shoot(scene, QStringLiteral("33-editor-preview-hover"));
    scene.click(QStringLiteral("teaserAdvanced"));
    scene.movePointerAway();
    shoot(scene, QStringLiteral("34-editor-advanced"));
    scene.click(QStringLiteral("editorBack"));
    scene.click(QStringLiteral("editorDelete"));
    scene.movePointerAway();
    shoot(scene, QStringLiteral("35-editor-delete-question"));
    scene.click(QStringLiteral("editorDeleteCancel"));
    // Gives the question 400 ms to close before the sources are dropped.
    QTest::qWait(400);

    const QString video = root.filePath(QStringLiteral("talk.mp4"));
    // The empty file makes talk.mp4 exist, while missing.mov does not, so the drop mixes a web
    // link, a missing file and a present one.
    QFile(video).open(QIODevice::WriteOnly);
    scene.signalMapper()->dropExternalSources({QUrl(QStringLiteral("https://www.youtube.com/watch?v=abc")),
                                               QUrl::fromLocalFile(root.filePath(QStringLiteral("missing.mov"))),
                                               QUrl::fromLocalFile(video)});
    // Gives the dropped sources 2.5 s to show in the editor.
    QTest::qWait(2500);
    scene.movePointerAway();
    shoot(scene, QStringLiteral("36-editor-sources"));
    scene.hover(QStringLiteral("sourceTile1"));
    shoot(scene, QStringLiteral("37-editor-source-tooltip"));

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(video)});
    QQuickItem* area = scene.item(QStringLiteral("editorDropArea"));
    // The drag is sent straight to the window in scene coordinates, without the X server; the
    // leave event after the picture hides the drop layer again.
    QDragEnterEvent enter(area->mapToScene(QPointF(area->width() / 2, area->height() / 2)).toPoint(), Qt::CopyAction,
                          &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(scene.window(), &enter);
    shoot(scene, QStringLiteral("38-editor-drop-layer"));
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(scene.window(), &leave);
    QTest::qWait(400);

    scene.click(QStringLiteral("editorBack"));
    scene.movePointerAway();
    shoot(scene, QStringLiteral("39-editor-close-question"));
    scene.click(QStringLiteral("editorCloseNo"));

    EditorFolders::FolderPlan silent;
    silent.title = QStringLiteral("No sound");
    silent.audioMs = -1;
    silent.start = silent.start.addDays(1);
    const QString folder = EditorFolders::make(silent);
    // Loaded from the folder make() returned and added to the model before the editor opens it.
    auto* quiet = new Presentation;
    quiet->load(QDir(folder));
    scene.presentationModel()->addPresentation(quiet);
    scene.signalMapper()->editPresentation(QVariant::fromValue(quiet));
    // The picture waits for the editor's noAudio property.
    waitFor([&] { return scene.item(QStringLiteral("editor"))->property("noAudio").toBool(); });
    scene.movePointerAway();
    shoot(scene, QStringLiteral("40-editor-no-audio"));
    scene.click(QStringLiteral("editorBack"));

    scene.click(QStringLiteral("menuLiveStream"));
    scene.click(QStringLiteral("streamingEmail"));
    scene.type(QStringLiteral("demo@vellumcast.test"));
    scene.click(QStringLiteral("streamingPassword"));
    scene.type(QStringLiteral("wrong"));
    // A wrong password makes the live-stream screen show its error.
    scene.click(QStringLiteral("streamingStart"));
    waitFor([&] { return shown(scene, "streamingError"); });
    scene.movePointerAway();
    shoot(scene, QStringLiteral("41-live-stream-error"));
}

void emptyList()
{
    // A fresh, empty root, so the list has no rows.
    QTemporaryDir root;
    SceneFixture scene;
    scene.useFolders(root.path());
    if (!start(scene, SceneFixture::Options()))
        return;
    // Waits for isLoaded rather than a row count, since the count is zero from the start.
    waitFor([&] { return scene.presentationModel()->isLoaded(); });
    shoot(scene, QStringLiteral("42-list-empty"));
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        qWarning("usage: scene_screenshots OUTPUT_FOLDER");
        // Exits with 2 on a missing argument.
        return 2;
    }
    s_folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(s_folder);
    QTemporaryDir root;
    // Every scene runs with its settings, presentations and logs under a temporary folder for the
    // whole run.
    SceneFixture().useFolders(root.path());
    // The handler is in place before the first engine, so warnings from loading are collected too.
    QmlWarnings::install();

    // The scenes run in this order, each with a fresh fixture; the names carry their own numbers.
    pages();
    permissions(false, false, false, QStringLiteral("18-permission-dialog"));
    x11Guidance();
    permissions(true, false, false, QStringLiteral("19-permission-dialog-old"));
    permissions(false, true, false, QStringLiteral("20-secure-input-banner"));
    noMicrophone();
    permissions(false, false, true, QStringLiteral("22-screen-recording-banner"));
    presentations();
    emptyList();
    keyboardAndLinks();

    const QStringList warnings = QmlWarnings::take();
    for (const QString& warning : warnings)
        qWarning("scene warning: %s", qPrintable(warning));
    // Exit code 1 when any start or save failed or any scene warning was collected.
    return s_failures == 0 && warnings.isEmpty() ? 0 : 1;
}

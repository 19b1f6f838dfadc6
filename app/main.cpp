// Start-up and shut-down of the application: identity, the long-lived
// objects in their fixed order, the first scene, the thread pools, and the
// orderly exit that lets background saving finish before anything is
// destroyed.

#include "AccessibilityHelper.h"
#include "AppPaths.h"
#include "AudioSettings.h"
#include "BuildInfo.h"
#include "LinuxOpenFileDialog.h"
#include "Log.h"
#include "NetworkSettings.h"
#include "OsInfo.h"
#include "Presentation.h"
#include "PresentationModel.h"
#include "PresentationProxyModel.h"
#include "QuitHandler.h"
#include "Recorder.h"
#include "RecordingSettings.h"
#include "StreamUpload.h"
#include "StreamingServiceAdapter.h"
#include "UploadManager.h"
#include "UploadScreenshotRunnable.h"
#include "SignalMapper.h"
#include "SingleInstance.h"
#include "StepClock.h"
#include "ThreadPools.h"
#include "TrayIcon.h"
#include "UnixSignalQuit.h"
#include "X11WindowActivation.h"
#include "WebApi.h"
#include "WebApiLogUploader.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTextCodec>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

void addFonts(QApplication& app)
{
    const int regular = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/OpenSans-Regular.ttf"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/OpenSans-Semibold.ttf"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/OpenSans-Bold.ttf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(regular);
    if (!families.isEmpty())
        app.setFont(QFont(families.first()));
}

// How long the exit sequence waits for slides still being saved or streamed.
// A session log-out gives a program some 90 s before it kills it.
constexpr int kDrainMs = 30000;

// VELLUMCAST_AUTOSTART starts a recording ("recording") or a live stream
// ("streaming", after logging in with VELLUMCAST_AUTOSTART_EMAIL and
// VELLUMCAST_AUTOSTART_PASSWORD) once the window is up, as the record button
// would: for scripted sessions, demonstrations and tests of the whole
// program.
void startScriptedNow(Recorder* recorder, WebApi* webApi);

// The main scene loads in the background; a scripted start waits for it, as
// a person waits for the record button, so that nothing of start-up competes
// with the first seconds of the recording.
void startScripted(QObject* window, Recorder* recorder, WebApi* webApi)
{
    if (qEnvironmentVariableIsEmpty("VELLUMCAST_AUTOSTART"))
        return;
    QObject* loader = window ? window->findChild<QObject*>(QStringLiteral("mainLoader")) : nullptr;
    auto* poll = new QTimer(recorder);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, recorder, [poll, loader, recorder, webApi] {
        constexpr int loaderReady = 1; // Loader.Ready
        if (loader && loader->property("status").toInt() != loaderReady)
            return;
        poll->deleteLater();
        startScriptedNow(recorder, webApi);
    });
    poll->start();
}

void startScriptedNow(Recorder* recorder, WebApi* webApi)
{
    const QString what = qEnvironmentVariable("VELLUMCAST_AUTOSTART");
    if (what == QLatin1String("recording")) {
        QTimer::singleShot(0, recorder, [recorder] {
            qInfo() << "main: scripted start of a recording";
            recorder->start();
        });
    } else if (what == QLatin1String("streaming")) {
        QObject::connect(webApi, &WebApi::loginSuccess, recorder, [recorder] {
            qInfo() << "main: scripted start of a live stream";
            recorder->startStreaming(QString(), false);
        });
        QObject::connect(webApi, &WebApi::loginError, recorder,
                         [](const QString& error) { qWarning() << "main: scripted login failed:" << error; });
        QTimer::singleShot(0, webApi, [webApi] {
            webApi->login(qEnvironmentVariable("VELLUMCAST_AUTOSTART_EMAIL"),
                          qEnvironmentVariable("VELLUMCAST_AUTOSTART_PASSWORD"));
        });
    } else if (!what.isEmpty()) {
        qWarning() << "main: VELLUMCAST_AUTOSTART must be \"recording\" or \"streaming\", not" << what;
    }
}

} // namespace

int main(int argc, char* argv[])
{
    StepClock clock;

    QCoreApplication::setApplicationName(QStringLiteral("Vellumcast"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vellumcast"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("vellumcast.app"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(BuildInfo::version));
    // Ties the windows to the installed desktop entry (its icon and name).
    QGuiApplication::setDesktopFileName(QStringLiteral("app.vellumcast.Vellumcast"));
    clock.step(0);

    // The web login window's Chromium wants shared GL contexts set before the
    // application object exists, and cannot run its sandbox as root.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    auto app = std::make_unique<QApplication>(argc, argv);
    UnixSignalQuit signalQuit;
    clock.step(1);

    QLocale::setDefault(QLocale(QLocale::English));
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    clock.step(2);

    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QStringLiteral(":/localizations/en.qm")))
        app->installTranslator(translator.get());
    clock.step(3);

    auto quitHandler = std::make_unique<QuitHandler>();
    auto log = std::make_unique<Log>();
    auto signalMapper = std::make_unique<SignalMapper>();
    signalMapper->setFileChooser(&LinuxOpenFileDialog::getOpenFileName);
    // Sees the main window's close, so a running recording is never lost.
    app->installEventFilter(quitHandler.get());
    // A termination signal is a confirmed close of the window.
    signalQuit.setQuitAction([handler = quitHandler.get()] { handler->quitBySignal(); });
    clock.step(4);

    const QString executableDir = QCoreApplication::applicationDirPath();
    const QString dataLocation = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const AppPaths::Result presentations = AppPaths::resolve(executableDir, QStringLiteral("Presentations"), dataLocation);
    app->setProperty("directory", presentations.path);
    if (!presentations.usable)
        signalMapper->setReadOnly(true);
    clock.step(5);
    const AppPaths::Result logs = AppPaths::resolve(executableDir, QStringLiteral("Logs"), dataLocation);
    app->setProperty("logs", logs.path);
    qInfo().noquote() << "main: presentations in" << presentations.path << (presentations.usable ? "" : "(read-only)");
    qInfo().noquote() << "main: logs in" << logs.path;

    // One recorder per session and recordings folder: a second start raises
    // the running one's window and ends.
    SingleInstance singleInstance(SingleInstance::keyFor(qEnvironmentVariable("DISPLAY"), presentations.path),
                                  SingleInstance::defaultSocketDir());
    if (singleInstance.handOverToRunningInstance()) {
        std::fputs("Vellumcast is already running: its window was brought to the front.\n", stdout);
        std::fflush(stdout);
        return 0;
    }

    addFonts(*app);
    clock.step(6);

    auto networkSettings = std::make_unique<NetworkSettings>();
    networkSettings->load();
    quitHandler->addSettingsSaver([settings = networkSettings.get()] { settings->save(); });
    clock.step(7);

    auto recordingSettings = std::make_unique<RecordingSettings>();
    recordingSettings->load();
    quitHandler->addSettingsSaver([settings = recordingSettings.get()] { settings->save(); });
    auto uploadManager = std::make_unique<UploadManager>();
    clock.step(8);

    auto accessibilityHelper = std::make_unique<AccessibilityHelper>();
    clock.step(9);

    auto audioSettings = std::make_unique<AudioSettings>();
    clock.step(10);

    // Its capturers are created on the first turn of the event loop.
    auto recorder = std::make_unique<Recorder>();
    clock.step(11);
    auto presentationModel = std::make_unique<PresentationModel>();
    clock.step(12);
    auto presentationProxyModel = std::make_unique<PresentationProxyModel>();
    clock.step(13);
    auto webApi = std::make_unique<WebApi>();
    StreamingServiceAdapter streamingService(webApi.get());
    recorder->setStreamingService(&streamingService);
    UploadScreenshotRunnable::setStreamUploadFactory(
        [](Presentation* presentation, quint32 timestampMs, const QStringList& files) -> QObject* {
            return new StreamUpload(presentation, timestampMs, files);
        });
    WebApiLogUploader logUploader(webApi.get());
    log->setUploader(&logUploader);
    clock.step(14);
    auto trayIcon = std::make_unique<TrayIcon>();
    trayIcon->show();
    clock.step(15);

    log->logEvent(QStringLiteral("application_start"));
    presentationProxyModel->setSourceModel(presentationModel.get());
    clock.step(16);

    app->setProperty("version", QString::fromLatin1(BuildInfo::version));
    app->setProperty("buildNumber", BuildInfo::buildNumber);
    app->setProperty("buildDate", BuildInfo::buildDate());
    app->setProperty("buildTime", BuildInfo::buildTime());
    app->setProperty("os", OsInfo::name());
    app->setProperty("osVersionNumber", OsInfo::versionNumber());
    app->setProperty("osVersion", OsInfo::version());
    clock.step(17);

    qRegisterMetaType<QList<QPixmap>>("QList<QPixmap>");
    QObject::connect(recorder.get(), &Recorder::newPresentation, presentationModel.get(),
                     &PresentationModel::addPresentation);
    auto engine = std::make_unique<QQmlApplicationEngine>();
    clock.step(18);

    // One recorder per process: the scenes use the published one.
    qmlRegisterUncreatableType<Recorder>("Vellumcast.Recorder", 1, 0, "Recorder",
                                         QStringLiteral("Use the context property \"recorder\"."));
    qmlRegisterType<Presentation>("Vellumcast.Presentation", 1, 0, "Presentation");
    clock.step(19);

    QQmlContext* context = engine->rootContext();
    context->setContextProperty(QStringLiteral("quitHandler"), quitHandler.get());
    context->setContextProperty(QStringLiteral("log"), log.get());
    context->setContextProperty(QStringLiteral("accessibilityHelper"), accessibilityHelper.get());
    context->setContextProperty(QStringLiteral("recorder"), recorder.get());
    context->setContextProperty(QStringLiteral("presentationModel"), presentationProxyModel.get());
    context->setContextProperty(QStringLiteral("presentationModelOne"), presentationModel.get());
    context->setContextProperty(QStringLiteral("signalMapper"), signalMapper.get());
    context->setContextProperty(QStringLiteral("webApi"), webApi.get());
    context->setContextProperty(QStringLiteral("audioSettings"), audioSettings.get());
    context->setContextProperty(QStringLiteral("networkSettings"), networkSettings.get());
    context->setContextProperty(QStringLiteral("recordingSettings"), recordingSettings.get());
    context->setContextProperty(QStringLiteral("trayIcon"), trayIcon.get());
    clock.step(20);

    engine->load(QUrl(QStringLiteral("qrc:/ui/init")));
    clock.step(21);

    int exitCode = 1;
    if (!engine->rootObjects().isEmpty()) {
        auto* window = qobject_cast<QQuickWindow*>(engine->rootObjects().first());
        quitHandler->setWindow(window);
        if (window)
            QObject::connect(&singleInstance, &SingleInstance::raiseRequested, window, [window] {
                window->show();
                window->raise();
                window->requestActivate();
                if (QGuiApplication::platformName() == QLatin1String("xcb"))
                    X11WindowActivation::activate(quint32(window->winId()));
            });
        clock.step(22);
        ThreadPools::create(app.get());
        clock.step(23);

        QTimer::singleShot(8000, webApi.get(), &WebApi::checkUpdate);
        startScripted(window, recorder.get(), webApi.get());

        exitCode = app->exec();

        // The session's log is written and, with any earlier files, sent
        // while the service client still exists.
        log->save();

        // The upload queue ends first, and its thread is joined (bounded)
        // before anything it uses is destroyed.
        uploadManager->stop();

        // Slides still being saved or streamed finish before the objects
        // they refer to are destroyed. Work that is still running after the
        // wait would use them while they go: the process ends without
        // destroying anything (the recording was saved by the quit).
        if (!ThreadPools::drainAndDestroy(app.get(), kDrainMs)) {
            qWarning() << "main: background work did not finish within" << kDrainMs << "ms; exiting without clean-up";
            std::fflush(nullptr);
            ::_exit(exitCode);
        }
    }

    engine.reset();
    trayIcon.reset();
    log->setUploader(nullptr);
    webApi.reset();
    presentationProxyModel.reset();
    presentationModel.reset();
    recorder.reset();
    audioSettings.reset();
    accessibilityHelper.reset();
    uploadManager.reset();
    recordingSettings.reset();
    networkSettings.reset();
    signalMapper.reset();
    log.reset();
    quitHandler.reset();
    translator.reset();
    app.reset();
    return exitCode;
}

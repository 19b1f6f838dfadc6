// Start-up and shut-down of the application: identity, the long-lived
// objects in their fixed order, the first scene, the thread pools, and the
// orderly exit that lets background saving finish before anything is
// destroyed.

#include "app/linux/SingleInstance.h"
#include "app/linux/UnixSignalQuit.h"
#include "app/linux/X11WindowActivation.h"
#include "app/ProgramObjects.h"
#include "app/QuitHandler.h"
#include "common/AppPaths.h"
#include "common/Log.h"
#include "common/StepClock.h"
#include "presentation/SignalMapper.h"
#include "recording/Recorder.h"
#include "webapi/WebApi.h"

#include <QApplication>
#include <QFontDatabase>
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

// VELLUMCAST_REPORT_FRAMES prints a line for every frame the window shows,
// for the idle benchmark (bench/idle_cpu_bench.cpp), which counts the frames
// drawn while nothing on the screen changes. The line is written on the
// thread that swapped the frame, so counting wakes no other thread.
void reportFrames(QQuickWindow* window)
{
    if (!window || qEnvironmentVariableIsEmpty("VELLUMCAST_REPORT_FRAMES"))
        return;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [] {
            std::fputs("frame swapped\n", stdout);
            std::fflush(stdout);
        },
        Qt::DirectConnection);
}

} // namespace

int main(int argc, char* argv[])
{
    StepClock clock;
    const ProgramObjects::StepDone stepDone = [&clock](int step) { clock.step(step); };

    ProgramObjects::setIdentity();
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

    std::unique_ptr<QTranslator> translator = ProgramObjects::installTranslation(app.get());
    clock.step(3);

    auto objects = std::make_unique<ProgramObjects>();
    objects->createFirst(app.get());
    // A termination signal is a confirmed close of the window.
    signalQuit.setQuitAction([handler = objects->quitHandler()] { handler->quitBySignal(); });
    clock.step(4);

    const QString executableDir = QCoreApplication::applicationDirPath();
    const QString dataLocation = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const AppPaths::Result presentations = AppPaths::resolve(executableDir, QStringLiteral("Presentations"), dataLocation);
    app->setProperty("directory", presentations.path);
    if (!presentations.usable)
        objects->signalMapper()->setReadOnly(true);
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

    // Steps 7 to 21: the settings, the recorder, the service client, the
    // tray, the models and the start window.
    int exitCode = 1;
    if (objects->createRest({}, stepDone)) {
        QQuickWindow* window = objects->window();
        reportFrames(window);
        if (window)
            QObject::connect(&singleInstance, &SingleInstance::raiseRequested, window, [window] {
                window->show();
                window->raise();
                window->requestActivate();
                if (QGuiApplication::platformName() == QLatin1String("xcb"))
                    X11WindowActivation::activate(quint32(window->winId()));
            });
        clock.step(22);
        objects->startBackgroundWork();
        clock.step(23);

        Recorder* recorder = objects->recorder();
        WebApi* webApi = objects->webApi();
        QTimer::singleShot(8000, webApi, &WebApi::checkUpdate);
        startScripted(window, recorder, webApi);

        exitCode = app->exec();

        // The session's log is written and, with any earlier files, sent
        // while the service client still exists.
        objects->log()->save();

        // The upload queue ends first, and its thread is joined (bounded)
        // before anything it uses is destroyed. Slides still being saved or
        // streamed finish before the objects they refer to are destroyed.
        // Work that is still running after the wait would use them while
        // they go: the process ends without destroying anything (the
        // recording was saved by the quit).
        if (!objects->stopBackgroundWork(kDrainMs)) {
            qWarning() << "main: background work did not finish within" << kDrainMs << "ms; exiting without clean-up";
            std::fflush(nullptr);
            ::_exit(exitCode);
        }
    }

    objects.reset();
    translator.reset();
    app.reset();
    return exitCode;
}

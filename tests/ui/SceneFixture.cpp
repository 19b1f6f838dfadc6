/*
 * Runs the application's QML main window in a test process. start builds the application's objects
 * in start-up order, registers them as context properties, loads the start scene and polls until
 * the main scene's loader is ready; stop tears the objects down again so the next start begins
 * fresh. Clicks, hovers and keys go through the X server with xdotool, so item positions are
 * mapped to native pixels and a frame is let through before each action. QmlWarnings installs a
 * process-wide message handler that collects QML and Quick warnings in a mutex-guarded list until
 * take() empties it.
 */
#include "SceneFixture.h"

#include "AccessibilityHelper.h"
#include "AudioCapture.h"
#include "AudioSettings.h"
#include "BuildInfo.h"
#include "LinuxOpenFileDialog.h"
#include "Log.h"
#include "NetworkSettings.h"
#include "OsInfo.h"
#include "PermissionPlatform.h"
#include "Presentation.h"
#include "PresentationModel.h"
#include "PresentationProxyModel.h"
#include "QuitHandler.h"
#include "Recorder.h"
#include "RecordingSettings.h"
#include "SignalMapper.h"
#include "StreamUpload.h"
#include "StreamingServiceAdapter.h"
#include "ThreadPools.h"
#include "TrayIcon.h"
#include "UploadManager.h"
#include "UploadScreenshotRunnable.h"
#include "WebApi.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QPixmap>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

namespace {

// Used both for the window's first exposure and for the main scene's loader to become ready.
constexpr int kLoadTimeoutMs = 30000;

bool xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    // Success means xdotool finished within 30 s with a normal exit and exit code 0.
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Depth-first: the item itself, then its visual children in order, then the QObject children; the
// first match wins.
QQuickItem* findItem(QObject* root, const QString& objectName)
{
    if (!root)
        return nullptr;
    // Loaders and repeaters put items below other items, not below QObject
    // children only: walk the visual tree too.
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        if (item->objectName() == objectName)
            return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = findItem(child, objectName))
                return found;
        }
    }
    // Covers roots that are not items and items reachable only as QObject children.
    return root->findChild<QQuickItem*>(objectName);
}

// Qt may call a message handler from any thread, so the collected list is guarded by this mutex.
QMutex s_warningsMutex;
QStringList s_warnings;
QtMessageHandler s_previousHandler = nullptr;

// Every message is passed on to the previous handler; only warnings, criticals and fatals from the
// scenes are also recorded.
void warningHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString file = QString::fromUtf8(context.file ? context.file : "");
    const QString category = QString::fromUtf8(context.category ? context.category : "");
    // A message counts as coming from the scenes when its file is a qrc: URL, its text mentions
    // qrc:/, or its category is qml, js, or starts with qt.qml or qt.quick; a "qt.quick.layouts"
    // warning is recorded, while a debug message from the same category is not.
    const bool fromScenes = file.startsWith(QLatin1String("qrc:")) || message.contains(QLatin1String("qrc:/"))
        || category == QLatin1String("qml") || category.startsWith(QLatin1String("qt.qml"))
        || category.startsWith(QLatin1String("qt.quick")) || category == QLatin1String("js");
    const bool warning = type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
    if (warning && fromScenes) {
        QMutexLocker lock(&s_warningsMutex);
        s_warnings.append(message);
    }
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}

} // namespace

SceneFixture::SceneFixture() = default;

// A test that returns early still tears the scene down.
SceneFixture::~SceneFixture() { stop(); }

void SceneFixture::useFolders(const QString& root)
{
    // The default format is set so that QSettings() without arguments uses the path set next.
    QSettings::setDefaultFormat(QSettings::NativeFormat);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root + QStringLiteral("/config"));
    QDir().mkpath(root + QStringLiteral("/Presentations"));
    QDir().mkpath(root + QStringLiteral("/Logs"));
    // scene_screenshots calls this before start, so the objects built there see these folders.
    qApp->setProperty("directory", root + QStringLiteral("/Presentations"));
    qApp->setProperty("logs", root + QStringLiteral("/Logs"));
}

bool SceneFixture::start() { return start(Options()); }

bool SceneFixture::start(Options options)
{
    // A second start without stop is refused; stop resets the engine, so a later start is allowed.
    if (m_engine) {
        m_error = QStringLiteral("already started");
        return false;
    }
    QCoreApplication::setApplicationName(QStringLiteral("Vellumcast"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vellumcast"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("vellumcast.app"));
    // The translator is loaded once per fixture and kept across stop and start; it is installed
    // only when the file loads.
    if (!m_translator) {
        m_translator = std::make_unique<QTranslator>();
        if (m_translator->load(QStringLiteral(":/localizations/en.qm")))
            qApp->installTranslator(m_translator.get());
    }

    // The order of start-up: later objects find earlier ones through their
    // process-wide instances.
    m_quitHandler = std::make_unique<QuitHandler>();
    m_log = std::make_unique<Log>();
    m_signalMapper = std::make_unique<SignalMapper>();
    m_signalMapper->setFileChooser(&LinuxOpenFileDialog::getOpenFileName);
    qApp->installEventFilter(m_quitHandler.get());
    m_networkSettings = std::make_unique<NetworkSettings>();
    m_networkSettings->load();
    // The saver lambdas hold raw pointers to this fixture's settings objects, which stop resets.
    m_quitHandler->addSettingsSaver([settings = m_networkSettings.get()] { settings->save(); });
    m_recordingSettings = std::make_unique<RecordingSettings>();
    m_recordingSettings->load();
    m_quitHandler->addSettingsSaver([settings = m_recordingSettings.get()] { settings->save(); });
    m_uploadManager = std::make_unique<UploadManager>();
    // The permission platform is moved out, so an Options value serves one start only.
    m_accessibilityHelper = std::make_unique<AccessibilityHelper>(std::move(options.permissions));
    m_audioSettings = std::make_unique<AudioSettings>();
    m_recorder = std::make_unique<Recorder>();
    // Without an audio capture in the options the Recorder keeps its own.
    if (options.audio)
        m_recorder->setAudioCapture(options.audio);
    m_presentationModel = std::make_unique<PresentationModel>();
    m_presentationProxyModel = std::make_unique<PresentationProxyModel>();
    m_webApi = std::make_unique<WebApi>();
    // The streaming adapter takes the WebApi, so it has to be created after it.
    m_streamingService = std::make_unique<StreamingServiceAdapter>(m_webApi.get());
    m_recorder->setStreamingService(m_streamingService.get());
    // The factory is process-wide, and each start sets it again.
    UploadScreenshotRunnable::setStreamUploadFactory(
        [](Presentation* presentation, quint32 timestampMs, const QStringList& files) -> QObject* {
            return new StreamUpload(presentation, timestampMs, files);
        });
    m_trayIcon = std::make_unique<TrayIcon>();
    m_presentationProxyModel->setSourceModel(m_presentationModel.get());

    qApp->setProperty("version", QString::fromLatin1(BuildInfo::version));
    qApp->setProperty("buildNumber", BuildInfo::buildNumber);
    qApp->setProperty("buildDate", BuildInfo::buildDate());
    qApp->setProperty("buildTime", BuildInfo::buildTime());
    qApp->setProperty("os", OsInfo::name());
    qApp->setProperty("osVersionNumber", OsInfo::versionNumber());
    qApp->setProperty("osVersion", OsInfo::version());

    // Registered so that QList<QPixmap> can travel through queued signals and QVariant.
    qRegisterMetaType<QList<QPixmap>>("QList<QPixmap>");
    // Every presentation the recorder reports is added to the source model behind the proxy.
    QObject::connect(m_recorder.get(), &Recorder::newPresentation, m_presentationModel.get(),
                     &PresentationModel::addPresentation);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    // QML type registration is process-wide, so a static flag limits it to the first start in the
    // process.
    static bool typesRegistered = false;
    if (!typesRegistered) {
        qmlRegisterUncreatableType<Recorder>("Vellumcast.Recorder", 1, 0, "Recorder", QStringLiteral("context property"));
        qmlRegisterType<Presentation>("Vellumcast.Presentation", 1, 0, "Presentation");
        typesRegistered = true;
    }
    QQmlContext* context = m_engine->rootContext();
    context->setContextProperty(QStringLiteral("quitHandler"), m_quitHandler.get());
    context->setContextProperty(QStringLiteral("log"), m_log.get());
    context->setContextProperty(QStringLiteral("accessibilityHelper"), m_accessibilityHelper.get());
    context->setContextProperty(QStringLiteral("recorder"), m_recorder.get());
    // QML sees the proxy as presentationModel and the unfiltered source model as
    // presentationModelOne.
    context->setContextProperty(QStringLiteral("presentationModel"), m_presentationProxyModel.get());
    context->setContextProperty(QStringLiteral("presentationModelOne"), m_presentationModel.get());
    context->setContextProperty(QStringLiteral("signalMapper"), m_signalMapper.get());
    context->setContextProperty(QStringLiteral("webApi"), m_webApi.get());
    context->setContextProperty(QStringLiteral("audioSettings"), m_audioSettings.get());
    context->setContextProperty(QStringLiteral("networkSettings"), m_networkSettings.get());
    context->setContextProperty(QStringLiteral("recordingSettings"), m_recordingSettings.get());
    context->setContextProperty(QStringLiteral("trayIcon"), m_trayIcon.get());

    m_engine->load(QUrl(QStringLiteral("qrc:/ui/init")));
    // No root objects means the start scene failed to load.
    if (m_engine->rootObjects().isEmpty()) {
        m_error = QStringLiteral("the start window did not load");
        return false;
    }
    // The first root object is taken as the window that later input and grabs use.
    m_window = qobject_cast<QQuickWindow*>(m_engine->rootObjects().first());
    m_quitHandler->setWindow(m_window);
    // The thread pools live from here until stop drains them.
    ThreadPools::create(qApp);

    if (!QTest::qWaitForWindowExposed(m_window, kLoadTimeoutMs)) {
        m_error = QStringLiteral("the window was not shown");
        return false;
    }
    m_window->requestActivate();
    QElapsedTimer waited;
    waited.start();
    // Ready, not only created: until the asynchronous load completes, some
    // bindings of the main scene are not in place yet and the engine holds
    // back the warnings of other components.
    const auto loaded = [this] {
        QQuickItem* loader = item(QStringLiteral("mainLoader"));
        return loader && loader->property("status").toInt() == 1 /* Loader.Ready */ && item(QStringLiteral("main"));
    };
    // Polls every 20 ms for up to kLoadTimeoutMs.
    while (!loaded() && waited.elapsed() < kLoadTimeoutMs)
        QTest::qWait(20);
    if (!loaded()) {
        m_error = QStringLiteral("the main scene did not load");
        return false;
    }
    // The first layout pass places the items where the X server will find them.
    QTest::qWait(100);
    return true;
}

void SceneFixture::stop()
{
    // A no-op when not started, so the destructor after an explicit stop does nothing.
    if (!m_engine)
        return;
    // Uploads are stopped and the thread pools drained before the engine and the objects they were
    // given are destroyed.
    m_uploadManager->stop();
    ThreadPools::drainAndDestroy(qApp);
    m_engine.reset();
    m_window = nullptr;
    m_trayIcon.reset();
    m_streamingService.reset();
    m_webApi.reset();
    m_presentationProxyModel.reset();
    m_presentationModel.reset();
    m_recorder.reset();
    m_audioSettings.reset();
    m_accessibilityHelper.reset();
    m_uploadManager.reset();
    m_recordingSettings.reset();
    m_networkSettings.reset();
    m_signalMapper.reset();
    m_log.reset();
    // The event filter is removed before the quit handler it points to is destroyed.
    qApp->removeEventFilter(m_quitHandler.get());
    m_quitHandler.reset();
}

QQuickItem* SceneFixture::item(const QString& objectName) const
{
    return m_window ? findItem(m_window->contentItem(), objectName) : nullptr;
}

bool SceneFixture::isShown(const QQuickItem* item)
{
    // An item counts as hidden when it has zero opacity, has no window, or sits in a window that
    // is not visible.
    return item && item->isVisible() && item->opacity() > 0.0 && item->window() && item->window()->isVisible();
}

bool SceneFixture::click(const QString& objectName)
{
    QQuickItem* target = item(objectName);
    if (!target) {
        qWarning("SceneFixture::click: no item %s", qPrintable(objectName));
        return false;
    }
    // Clicks the item's centre; a missing item is logged and gives false.
    return clickAt(target, QPointF(target->width() / 2, target->height() / 2));
}

bool SceneFixture::clickAt(QQuickItem* target, QPointF at)
{
    // Lets a frame through first so that the item's position reflects the current layout.
    settle();
    const QPointF global = nativePosition(target, at);
    // --sync makes xdotool wait until the pointer has arrived before pressing button 1.
    const bool sent = xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(qRound(global.x())),
                               QString::number(qRound(global.y())), QStringLiteral("click"), QStringLiteral("1")});
    // The press and release travel through the X server back to this process.
    QTest::qWait(150);
    // Reports only whether xdotool succeeded, not whether the scene reacted.
    return sent;
}

bool SceneFixture::hover(const QString& objectName)
{
    QQuickItem* target = item(objectName);
    if (!target)
        return false;
    settle();
    const QPointF global = nativePosition(target, QPointF(target->width() / 2, target->height() / 2));
    const bool sent = xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(qRound(global.x())),
                               QString::number(qRound(global.y()))});
    QTest::qWait(100);
    return sent;
}

QPointF SceneFixture::nativePosition(QQuickItem* target, QPointF at) const
{
    // Qt's coordinates are device-independent; with a scale factor (for
    // example QT_SCALE_FACTOR=2) the X server's pixels are that many times
    // finer.
    const qreal ratio = m_window ? m_window->devicePixelRatio() : 1.0;
    // An item point at global (110, 70) in Qt's coordinates becomes (220, 140) at a ratio of 2.
    return target->mapToGlobal(at) * ratio;
}

void SceneFixture::settle()
{
    // Rows and columns place their children when the next frame is prepared:
    // until then an item that has just appeared sits at its old place.
    if (!m_window)
        return;
    // The spy exists before update() so the swap cannot be missed; it waits at most 1 s, and a
    // timeout is ignored.
    QSignalSpy frames(m_window, &QQuickWindow::frameSwapped);
    m_window->update();
    frames.wait(1000);
}

bool SceneFixture::type(const QString& text)
{
    // Types with 15 ms between keystrokes.
    const bool sent = xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text});
    QTest::qWait(100);
    return sent;
}

bool SceneFixture::key(const QString& keyName)
{
    // The name uses xdotool's key syntax, for example "Tab".
    const bool sent = xdotool({QStringLiteral("key"), keyName});
    QTest::qWait(100);
    return sent;
}

bool SceneFixture::movePointerAway()
{
    if (!m_window)
        return false;
    // Takes the window's bottom-right corner in native pixels, then moves 200 to the right and 100
    // down, outside the window.
    const QPointF corner = nativePosition(m_window->contentItem(), QPointF(m_window->width(), m_window->height()));
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(qRound(corner.x()) + 200),
                    QString::number(qRound(corner.y()) + 100)});
}

QStringList SceneFixture::logged(int type) const
{
    QStringList names;
    if (!m_log)
        return names;
    // Collects the names of the log's entries of the given type, in log order; the result is empty
    // before start.
    for (const Log::Entry& entry : m_log->entries()) {
        if (entry.type == type)
            names.append(entry.name);
    }
    return names;
}

void QmlWarnings::install()
{
    // Installing twice would return warningHandler itself; without the check the chain would call
    // itself without end.
    QtMessageHandler previous = qInstallMessageHandler(warningHandler);
    if (previous != warningHandler)
        s_previousHandler = previous;
}

QStringList QmlWarnings::take()
{
    QMutexLocker lock(&s_warningsMutex);
    // Copies and clears under the lock, so each warning is taken once.
    QStringList taken = s_warnings;
    s_warnings.clear();
    return taken;
}

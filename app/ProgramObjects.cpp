/*
 * Builds, publishes and tears down the program's long-lived objects. createFirst() makes the quit
 * handler, log and signal mapper and installs the quit handler as the application's event filter.
 * createRest() makes the rest in sequence, reporting each numbered step, and wires the recorder,
 * models, web API and log uploader together. It also sets the application properties the log file
 * reads, publishes the objects as QML context properties and loads the start window. destroy()
 * resets them in reverse, detaching links before the objects they point at go.
 */
#include "app/ProgramObjects.h"

#include "app/linux/LinuxOpenFileDialog.h"
#include "app/QuitHandler.h"
#include "app/TrayIcon.h"
#include "app/WindowExposure.h"
#include "common/AccessibilityHelper.h"
#include "common/BuildInfo.h"
#include "common/Log.h"
#include "common/OsInfo.h"
#include "common/PermissionPlatform.h"
#include "common/ThreadPools.h"
#include "presentation/Presentation.h"
#include "presentation/PresentationModel.h"
#include "presentation/PresentationProxyModel.h"
#include "presentation/SignalMapper.h"
#include "recording/AudioCapture.h"
#include "recording/AudioSettings.h"
#include "recording/Recorder.h"
#include "recording/RecordingSettings.h"
#include "upload/StreamingServiceAdapter.h"
#include "upload/StreamUpload.h"
#include "upload/UploadManager.h"
#include "webapi/NetworkSettings.h"
#include "webapi/WebApi.h"
#include "webapi/WebApiLogUploader.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTranslator>

#include <utility>

namespace {

// Used when the caller passes no step callback, so each step(n) call below needs no check.
void noStep(int) {}

// The scenes' types are registered once per process, however often the
// objects are made (the scene tests make them for every case).
void registerTypes()
{
    // A function-local static is initialised once per process, so the lambda's registrations run
    // only on the first call.
    static const bool registered = [] {
        // One recorder per process: the scenes use the published one.
        qmlRegisterUncreatableType<Recorder>("Vellumcast.Recorder", 1, 0, "Recorder",
                                             QStringLiteral("Use the context property \"recorder\"."));
        qmlRegisterType<Presentation>("Vellumcast.Presentation", 1, 0, "Presentation");
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

ProgramObjects::ProgramObjects() = default;

ProgramObjects::~ProgramObjects() { destroy(); }

void ProgramObjects::setIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vellumcast"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vellumcast"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("vellumcast.app"));
    QCoreApplication::setApplicationVersion(BuildInfo::version());
    // Ties the windows to the installed desktop entry (its icon and name).
    QGuiApplication::setDesktopFileName(QStringLiteral("app.vellumcast.Vellumcast"));
}

std::unique_ptr<QTranslator> ProgramObjects::installTranslation(QCoreApplication* app)
{
    auto translator = std::make_unique<QTranslator>();
    // If the file cannot be loaded, nothing is installed, but the empty translator is still
    // returned. The application does not own an installed translator, so the caller must keep it
    // alive.
    if (translator->load(QStringLiteral(":/localizations/en.qm")))
        app->installTranslator(translator.get());
    return translator;
}

void ProgramObjects::createFirst(QCoreApplication* app)
{
    m_app = app;
    m_quitHandler = std::make_unique<QuitHandler>();
    m_log = std::make_unique<Log>();
    m_signalMapper = std::make_unique<SignalMapper>();
    m_signalMapper->setFileChooser(&LinuxOpenFileDialog::getOpenFileName);
    // Installed on the application, the filter sees the close events of every window, including
    // the ones the quit handler itself sends through QCoreApplication::sendEvent.
    app->installEventFilter(m_quitHandler.get());
}

bool ProgramObjects::createRest(StandIns standIns, const StepDone& stepDone)
{
    const StepDone& step = stepDone ? stepDone : StepDone(noStep);

    m_networkSettings = std::make_unique<NetworkSettings>();
    m_networkSettings->load();
    // Savers run on the way out in the order added: network settings first, then recording
    // settings. Each lambda holds a raw pointer that is valid while that settings object lives.
    m_quitHandler->addSettingsSaver([settings = m_networkSettings.get()] { settings->save(); });
    step(7);

    m_recordingSettings = std::make_unique<RecordingSettings>();
    m_recordingSettings->load();
    m_quitHandler->addSettingsSaver([settings = m_recordingSettings.get()] { settings->save(); });
    m_uploadManager = std::make_unique<UploadManager>();
    step(8);

    m_accessibilityHelper = std::make_unique<AccessibilityHelper>(std::move(standIns.permissions));
    step(9);

    m_audioSettings = std::make_unique<AudioSettings>();
    step(10);

    // Its capturers are created on the first turn of the event loop.
    m_recorder = std::make_unique<Recorder>();
    // Before the recorder's first event-loop turn, which hands it to the
    // screen recorder; streamed slides wait as presentation uploads do.
    m_recorder->setStreamUploadFactory(StreamUpload::factory(m_uploadManager->timings()));
    // Only a test's microphone replaces the recorder's own capture.
    if (standIns.audio)
        m_recorder->setAudioCapture(standIns.audio);
    step(11);
    m_presentationModel = std::make_unique<PresentationModel>();
    step(12);
    m_presentationProxyModel = std::make_unique<PresentationProxyModel>();
    step(13);
    m_webApi = std::make_unique<WebApi>();
    // The streaming adapter and the log uploader both use the web API, which is why it is made
    // before them and destroyed after them.
    m_streamingService = std::make_unique<StreamingServiceAdapter>(m_webApi.get());
    m_recorder->setStreamingService(m_streamingService.get());
    m_logUploader = std::make_unique<WebApiLogUploader>(m_webApi.get());
    // From here on, Log::save() sends log files through the web API; before this, they stay in the
    // folder.
    m_log->setUploader(m_logUploader.get());
    step(14);
    m_trayIcon = std::make_unique<TrayIcon>();
    m_trayIcon->show();
    step(15);

    m_log->logEvent(QStringLiteral("application_start"));
    // The scenes' "presentationModel" is this proxy over the source model, which is also published
    // directly as "presentationModelOne".
    m_presentationProxyModel->setSourceModel(m_presentationModel.get());
    step(16);

    // Log::toJson() reads these properties into each log's os and version objects. A log saved
    // before this point carries empty strings and zeros there.
    m_app->setProperty("version", BuildInfo::version());
    m_app->setProperty("buildNumber", BuildInfo::buildNumber);
    m_app->setProperty("buildDate", BuildInfo::buildDate());
    m_app->setProperty("buildTime", BuildInfo::buildTime());
    m_app->setProperty("os", OsInfo::name());
    m_app->setProperty("osVersionNumber", OsInfo::versionNumber());
    m_app->setProperty("osVersion", OsInfo::version());
    step(17);

    // Registered by name so that lists of pixmaps can travel in variants and queued signals.
    qRegisterMetaType<QList<QPixmap>>("QList<QPixmap>");
    // Every presentation the recorder announces is appended to the source model and so appears
    // through the proxy.
    QObject::connect(m_recorder.get(), &Recorder::newPresentation, m_presentationModel.get(),
                     &PresentationModel::addPresentation);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    step(18);

    registerTypes();
    step(19);

    // The names the scenes know the objects by.
    const std::pair<const char*, QObject*> published[] = {
        {"quitHandler", m_quitHandler.get()},
        {"log", m_log.get()},
        {"accessibilityHelper", m_accessibilityHelper.get()},
        {"recorder", m_recorder.get()},
        {"presentationModel", m_presentationProxyModel.get()},
        {"presentationModelOne", m_presentationModel.get()},
        {"signalMapper", m_signalMapper.get()},
        {"webApi", m_webApi.get()},
        {"audioSettings", m_audioSettings.get()},
        {"networkSettings", m_networkSettings.get()},
        {"recordingSettings", m_recordingSettings.get()},
        {"trayIcon", m_trayIcon.get()},
    };
    QQmlContext* context = m_engine->rootContext();
    for (const auto& [name, object] : published)
        context->setContextProperty(QString::fromLatin1(name), object);
    step(20);

    m_engine->load(QUrl(QStringLiteral("qrc:/ui/init")));
    step(21);

    // On failure the objects already made stay; destroy() or the destructor removes them.
    if (m_engine->rootObjects().isEmpty())
        return false;
    // The cast yields null when the root object is not a window. The quit handler then has no
    // window, and the exposure watch is skipped.
    m_window = qobject_cast<QQuickWindow*>(m_engine->rootObjects().first());
    m_quitHandler->setWindow(m_window);
    // The level meter is the only reason to read the microphone between
    // recordings: while the window is minimised nobody sees it. The watch
    // goes with the window.
    if (m_window) {
        auto* exposure = new WindowExposure(m_window, m_window);
        QObject::connect(exposure, &WindowExposure::exposedChanged, m_recorder.get(), &Recorder::setMeterShown);
    }
    return true;
}

void ProgramObjects::startBackgroundWork() { ThreadPools::create(m_app); }

bool ProgramObjects::stopBackgroundWork(int drainMs)
{
    if (m_uploadManager)
        m_uploadManager->stop();
    return ThreadPools::drainAndDestroy(m_app, drainMs);
}

void ProgramObjects::destroy()
{
    // The engine goes first, so the scenes release their bindings to the objects below. The window
    // belonged to the engine, so its pointer is cleared right after.
    m_engine.reset();
    m_window = nullptr;
    m_trayIcon.reset();
    // The log is detached from its uploader before that uploader is destroyed, so a later save
    // leaves its files in the folder instead of reaching a destroyed object.
    if (m_log)
        m_log->setUploader(nullptr);
    m_logUploader.reset();
    m_streamingService.reset();
    m_webApi.reset();
    // The proxy goes before the source model it reads.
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
    // The filter is removed before its object is destroyed. On a second call every pointer is
    // already empty and nothing happens.
    if (m_app && m_quitHandler)
        m_app->removeEventFilter(m_quitHandler.get());
    m_quitHandler.reset();
}

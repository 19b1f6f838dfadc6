#pragma once

#include "common/PermissionPlatform.h"

#include <functional>
#include <memory>

class AccessibilityHelper;
class AudioCapture;
class AudioSettings;
class Log;
class NetworkSettings;
class PresentationModel;
class PresentationProxyModel;
class QCoreApplication;
class QQmlApplicationEngine;
class QQuickWindow;
class QTranslator;
class QuitHandler;
class Recorder;
class RecordingSettings;
class SignalMapper;
class StreamingServiceAdapter;
class TrayIcon;
class UploadManager;
class WebApi;
class WebApiLogUploader;

// The program's long-lived objects, made in start-up's fixed order,
// published to the scenes under fixed names, and destroyed in the reverse
// order. The program (main.cpp) and the scene tests both start through this
// class, so the scenes under test see the objects a user's scenes see.
//
// The order matters: later objects find earlier ones through their
// process-wide instances (SignalMapper::instance(), RecordingSettings::
// instance(), ...), and the scenes bind to every context property as they
// load. The folders (the application's "directory" and "logs" properties)
// are set before createRest(): the recorder finishes interrupted recordings
// there as it is made.
//
// Threads: main thread only.
class ProgramObjects
{
public:
    // Stand-ins for what a test machine cannot produce: a permission
    // platform that refuses, a microphone at an exact level (taken over by
    // the recorder). The program gives none.
    struct StandIns
    {
        std::unique_ptr<PermissionPlatform> permissions;
        AudioCapture* audio = nullptr;
    };
    // Called with the number of each step of start-up once it is done (the
    // program prints how long each took).
    using StepDone = std::function<void(int step)>;

    ProgramObjects();
    ~ProgramObjects();
    ProgramObjects(const ProgramObjects&) = delete;
    ProgramObjects& operator=(const ProgramObjects&) = delete;

    // The name and organisation that settings and folders follow, and the
    // desktop entry the windows belong to. Before or after the application
    // object exists.
    static void setIdentity();
    // The scenes' texts, installed into `app` when they load; kept until the
    // application goes.
    static std::unique_ptr<QTranslator> installTranslation(QCoreApplication* app);

    // The quit handler, the event log and the signal mapper; the quit
    // handler sees the application's events, so a close of the main window
    // never loses a running recording.
    void createFirst(QCoreApplication* app);
    // Everything else, from the settings to the loaded start window (steps
    // 7 to 21). False when the start window did not load.
    bool createRest(StandIns standIns, const StepDone& stepDone = {});
    // The pools the capture, save and upload work runs on; once the window
    // is up.
    void startBackgroundWork();
    // The upload queue ends first (its thread joined), then slides still
    // being saved or streamed finish. False when work still ran after
    // `drainMs` (-1: no limit): it would use the objects while they go, so
    // nothing may be destroyed then.
    bool stopBackgroundWork(int drainMs = -1);
    // Destroys the objects, the last made first; the destructor does the
    // same.
    void destroy();

    // The start window; nullptr before createRest() or when it did not load.
    QQuickWindow* window() const { return m_window; }
    QQmlApplicationEngine* engine() const { return m_engine.get(); }
    QuitHandler* quitHandler() const { return m_quitHandler.get(); }
    Log* log() const { return m_log.get(); }
    SignalMapper* signalMapper() const { return m_signalMapper.get(); }
    NetworkSettings* networkSettings() const { return m_networkSettings.get(); }
    RecordingSettings* recordingSettings() const { return m_recordingSettings.get(); }
    AccessibilityHelper* accessibilityHelper() const { return m_accessibilityHelper.get(); }
    AudioSettings* audioSettings() const { return m_audioSettings.get(); }
    Recorder* recorder() const { return m_recorder.get(); }
    PresentationModel* presentationModel() const { return m_presentationModel.get(); }
    WebApi* webApi() const { return m_webApi.get(); }
    TrayIcon* trayIcon() const { return m_trayIcon.get(); }

private:
    QCoreApplication* m_app = nullptr;
    std::unique_ptr<QuitHandler> m_quitHandler;
    std::unique_ptr<Log> m_log;
    std::unique_ptr<SignalMapper> m_signalMapper;
    std::unique_ptr<NetworkSettings> m_networkSettings;
    std::unique_ptr<RecordingSettings> m_recordingSettings;
    std::unique_ptr<UploadManager> m_uploadManager;
    std::unique_ptr<AccessibilityHelper> m_accessibilityHelper;
    std::unique_ptr<AudioSettings> m_audioSettings;
    std::unique_ptr<Recorder> m_recorder;
    std::unique_ptr<PresentationModel> m_presentationModel;
    std::unique_ptr<PresentationProxyModel> m_presentationProxyModel;
    std::unique_ptr<WebApi> m_webApi;
    std::unique_ptr<StreamingServiceAdapter> m_streamingService;
    std::unique_ptr<WebApiLogUploader> m_logUploader;
    std::unique_ptr<TrayIcon> m_trayIcon;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QQuickWindow* m_window = nullptr;
};

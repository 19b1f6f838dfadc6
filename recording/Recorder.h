#pragma once

#include "common/RecordingState.h"
#include "recording/SlideUpload.h"

#include <QAudioDeviceInfo>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class AudioCapture;
class CameraCapture;
class Presentation;
struct SlideScan;
class QThread;
class QTimer;
class ScreenRecorder;
class StreamingService;

// Starts and stops a recording: creates the presentation, starts the slide
// capture (screen or camera) and the microphone recording, waits until every
// capturer has finished its pending work, finalises the presentation record
// and hands it to the presentation list. A streaming recording begins with
// the service creating the presentation and ends with telling the service.
//
// init() (the first event-loop turn) makes the microphone recorder
// (AudioRecorder, a child) and the camera recorder (CameraRecorder, no
// parent, deleted with the recorder) unless stand-ins were given through the
// set…() calls before; the microphone meters between recordings and records
// into the presentation's "audio.wav" during one. The service client is
// given by its subsystem; without it streaming reports a network error. So is
// what sends streamed slides (setStreamUploadFactory()); without it they are
// saved but not sent. Each presentation it makes lists the displays its
// screen recorder photographs.
//
// The shell (quit handler, tray icon) and the presentation list see it
// through its base RecordingState, which also declares the properties
// active and timeElapsedString with their change signals, and stopped().
//
// Threads: main thread. The screen recorder lives in the capture thread this
// object owns and is reached only by queued calls.
class Recorder : public RecordingState
{
    Q_OBJECT
    Q_PROPERTY(qint64 secsElapsed READ secsElapsed NOTIFY secsElapsedChanged)
    Q_PROPERTY(Presentation* presentation READ presentation NOTIFY presentationChanged)
    Q_PROPERTY(double audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(bool followsScreenChanges READ followsScreenChanges NOTIFY followsScreenChangesChanged)
    // From Stop Recording until the recording is saved: the elapsed time
    // stands still at the moment of the stop.
    Q_PROPERTY(bool stopping READ isStopping NOTIFY stoppingChanged)
public:
    static constexpr int kNotifyMs = 1000;
    static constexpr int kMinRecordingMs = 3000;
    static constexpr int kCaptureThreadWaitMs = 10000;

    explicit Recorder(QObject* parent = nullptr);
    ~Recorder() override;

    static Recorder* instance();

    // Replaces ScreenRecorder::create() (tests use a fake display).
    void setScreenRecorderFactory(std::function<ScreenRecorder*()> factory);
    // What sends streamed slides (the upload subsystem's, which this library
    // does not link); handed to the screen recorder. Main thread.
    void setStreamUploadFactory(StreamUploadFactory uploads);
    // Taken over as a child of the recorder. Before init() only.
    void setAudioCapture(AudioCapture* audio);
    // Not owned; must outlive the recorder. Before init() only.
    void setCameraCapture(CameraCapture* camera);
    void setStreamingService(StreamingService* service);

    bool isActive() const override { return m_active; }
    QObject* presentationObject() const override;
    bool isStopping() const { return m_stopping; }
    qint64 secsElapsed() const;
    QString timeElapsedString() const override;
    Presentation* presentation() const { return m_presentation; }
    double audioLevel() const;
    // The recording finds its slides in what the screens show, so the
    // window keeps still while it runs: its own changes would look like
    // slides on a shared screen.
    bool followsScreenChanges() const { return m_followsScreenChanges; }
    ScreenRecorder* screenRecorder() const { return m_screenRecorder; }
    AudioCapture* audioCapture() const { return m_audio; }
    CameraCapture* cameraCapture() const { return m_camera; }

    // Whether the level meter can be seen (the window shows on the screen).
    // Between recordings the microphone is open only for the meter: when
    // nobody can see it, it is closed, so that a program waiting in the
    // tray does not read the microphone all day. A recording is not touched.
    // On by default.
    void setMeterShown(bool shown);
    bool isMeterShown() const { return m_meterShown; }

    // "hh:mm:ss.zzz" of a duration; hours are not wrapped (common/TimeFormat).
    static QString elapsedText(qint64 ms);

public Q_SLOTS:
    void toggle();
    void start();
    void stop() override;
    void startStreaming(QString video, bool resumeStream);
    void onAudioDeviceChanged(QAudioDeviceInfo device);

Q_SIGNALS:
    void newPresentation(Presentation* presentation);
    void secsElapsedChanged(qint64 secs);
    void presentationChanged(Presentation* presentation);
    void audioLevelChanged(double audioLevel);
    void saveProgressChanged(double progress);
    void started();
    void followsScreenChangesChanged(bool followsScreenChanges);
    void stoppingChanged(bool stopping);

private Q_SLOTS:
    void init();
    void onNotify();
    void onCreatePresentationFinished(int error, const QJsonObject& reply);
    void onAppAboutToQuit();
    void onRecorderStopped();
    void onPresentationStreamFinished();
    void onAudioCopyProgressChanged(qint64 done, qint64 total);
    void onPendingScreenshotsSaved(int saved, int total);

private:
    Presentation* createPresentation();
    enum class CaptureMode { InputEvents, Interval, ScreenChanges };
    // The slide trigger the settings choose.
    static CaptureMode settingCaptureMode();
    // Notes and the end of a recording from the Wayland screen cast.
    void connectScreenCast();
    void startCapture(Presentation* presentation, CaptureMode mode, bool camera);
    // The microphone and the slide capture start on the announced
    // presentation, the elapsed time ticks, and the recording is active.
    void startRunning(Presentation* presentation, CaptureMode mode, bool camera);
    void finish();
    // The end of a stop, once the folder's slides have been read.
    void onSlidesRead(Presentation* presentation, const SlideScan& scan);
    void restartAudio(Presentation* presentation);
    void reportStreamingError(const QString& message);
    qint64 msElapsed() const;

    static Recorder* s_instance;
    bool m_active = false;
    bool m_followsScreenChanges = false;
    bool m_stopping = false;
    bool m_meterShown = true;
    // The elapsed time when the stop came; what msElapsed() says from then on.
    qint64 m_stoppedAtMs = 0;
    QTimer* m_notifyTimer;
    Presentation* m_presentation = nullptr;
    QThread* m_captureThread = nullptr;
    ScreenRecorder* m_screenRecorder = nullptr;
    std::function<ScreenRecorder*()> m_screenRecorderFactory;
    StreamUploadFactory m_streamUploads;
    CameraCapture* m_camera = nullptr;
    // The camera recorder made by init(); it has no parent.
    std::unique_ptr<CameraCapture> m_ownCamera;
    AudioCapture* m_audio = nullptr;
    QPointer<StreamingService> m_streaming;
    // Which source the running recording started, so that stop ends the same.
    bool m_cameraSource = false;
    // Stop was sent to the screen recorder and its stopped() has not come.
    bool m_awaitingScreen = false;
    double m_screensProgress = 0.0;
    double m_audioProgress = 0.0;
};

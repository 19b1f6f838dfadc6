#include "recording/Recorder.h"

#include "common/AccessibilityHelper.h"
#include "common/Log.h"
#include "common/TimeFormat.h"
#include "presentation/Presentation.h"
#include "presentation/SignalMapper.h"
#include "recording/AudioCapture.h"
#include "recording/AudioRecorder.h"
#include "recording/AudioRepairRunnable.h"
#include "recording/AudioSettings.h"
#include "recording/CameraCapture.h"
#include "recording/CameraRecorder.h"
#include "recording/MonotonicClock.h"
#include "recording/RecordingSettings.h"
#include "recording/ScreenRecorder.h"
#include "recording/StreamingService.h"
#include "recording/wayland/WaylandScreenCast.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

Recorder* Recorder::s_instance = nullptr;

namespace {
void logEvent(const char* key)
{
    if (Log* log = Log::instance())
        log->logEvent(QString::fromLatin1(key));
}

bool settingRecordScreen() { return !RecordingSettings::instance() || RecordingSettings::instance()->recordScreen(); }
} // namespace

Recorder::Recorder(QObject* parent) : RecordingState(parent), m_notifyTimer(new QTimer(this))
{
    s_instance = this;
    // The presentation travels to the capture thread by queued meta-call.
    qRegisterMetaType<Presentation*>();
    m_notifyTimer->setInterval(kNotifyMs);
    connect(m_notifyTimer, &QTimer::timeout, this, &Recorder::onNotify);
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &Recorder::onAppAboutToQuit);
    // Recordings that a crash interrupted are finished before this process
    // records anything and before the presentation list reads them.
    AudioRepairRunnable::repairRecordings();
    QTimer::singleShot(0, this, &Recorder::init);
}

Recorder::~Recorder()
{
    // Normally done at quit; a recorder destroyed earlier (tests) ends its
    // capture thread the same way.
    onAppAboutToQuit();
    if (s_instance == this)
        s_instance = nullptr;
}

Recorder* Recorder::instance() { return s_instance; }

QObject* Recorder::presentationObject() const { return m_presentation; }

void Recorder::setScreenRecorderFactory(std::function<ScreenRecorder*()> factory)
{
    m_screenRecorderFactory = std::move(factory);
}

void Recorder::setStreamUploadFactory(StreamUploadFactory uploads)
{
    m_streamUploads = std::move(uploads);
    if (!m_screenRecorder)
        return; // init() hands it over before the screen recorder moves
    // The screen recorder lives in the capture thread by now: the factory
    // is set there, between its captures.
    QMetaObject::invokeMethod(
        m_screenRecorder, [recorder = m_screenRecorder, uploads = m_streamUploads] {
            recorder->setStreamUploadFactory(uploads);
        },
        Qt::QueuedConnection);
}

void Recorder::setAudioCapture(AudioCapture* audio)
{
    m_audio = audio;
    if (m_audio)
        m_audio->setParent(this);
}

void Recorder::setCameraCapture(CameraCapture* camera) { m_camera = camera; }

void Recorder::setStreamingService(StreamingService* service)
{
    if (m_streaming)
        disconnect(m_streaming, nullptr, this, nullptr);
    m_streaming = service;
    if (!service)
        return;
    connect(service, &StreamingService::presentationForStreamingCreated, this,
            &Recorder::onCreatePresentationFinished);
    connect(service, &StreamingService::streamingFinished, this, &Recorder::onPresentationStreamFinished);
}

void Recorder::init()
{
    if (m_captureThread)
        return; // a start before the first event-loop turn already ran it
    if (!m_audio)
        setAudioCapture(new AudioRecorder(this));
    if (!m_camera) {
        m_ownCamera = std::make_unique<CameraRecorder>();
        m_camera = m_ownCamera.get();
    }
    if (m_audio) {
        connect(m_audio, &AudioCapture::audioLevelChanged, this, [this](qreal level) { Q_EMIT audioLevelChanged(level); });
        connect(m_audio, &AudioCapture::stopped, this, &Recorder::onRecorderStopped);
        connect(m_audio, &AudioCapture::progressChanged, this, &Recorder::onAudioCopyProgressChanged);
    }

    m_captureThread = new QThread(this);
    m_captureThread->setObjectName(QStringLiteral("capture"));
    m_screenRecorder = m_screenRecorderFactory ? m_screenRecorderFactory() : ScreenRecorder::create(nullptr);
    // Still in this thread: set before the move below.
    if (m_streamUploads)
        m_screenRecorder->setStreamUploadFactory(m_streamUploads);
    connect(m_screenRecorder, &ScreenRecorder::pendingScreenshotsSaved, this, &Recorder::onPendingScreenshotsSaved);
    connect(m_screenRecorder, &ScreenRecorder::frameSourceFailed, this, [](const QString& message) {
        if (Log* log = Log::instance())
            log->warning(QStringLiteral("screen_change_frames_failed"), message);
    });
    connectScreenCast();
    connect(m_screenRecorder, &ScreenRecorder::stopped, this, [this] {
        m_awaitingScreen = false;
        onRecorderStopped();
    });
    connect(m_captureThread, &QThread::started, m_screenRecorder, &ScreenRecorder::init);
    connect(m_captureThread, &QThread::finished, m_screenRecorder, &ScreenRecorder::deinit);

    if (m_camera) {
        connect(m_camera, &CameraCapture::pendingFramesSaved, this, &Recorder::onPendingScreenshotsSaved);
        connect(m_camera, &CameraCapture::stopped, this, &Recorder::onRecorderStopped);
    }

    m_screenRecorder->moveToThread(m_captureThread);
    restartAudio(nullptr);
    m_captureThread->start();
    if (AudioSettings* settings = AudioSettings::instance())
        // Queued: the settings announce the device before its format.
        connect(settings, &AudioSettings::deviceChanged, this, &Recorder::onAudioDeviceChanged, Qt::QueuedConnection);
}

Presentation* Recorder::createPresentation()
{
    // The presentation list takes it over when it is announced.
    auto* presentation = new Presentation(this);
    // It lists the displays the capture photographs. The screen recorder's
    // source is set before it moved to the capture thread and is a
    // thread-safe function.
    if (m_screenRecorder)
        presentation->setScreenLayoutSource(m_screenRecorder->screenLayoutSource());
    if (!presentation->init(false)) {
        delete presentation;
        return nullptr;
    }
    return presentation;
}

void Recorder::start()
{
    if (m_active || m_stopping)
        return;
    init();
    Presentation* presentation = createPresentation();
    if (!presentation)
        return;
    m_presentation = presentation;
    logEvent("recording_start");
    if (AccessibilityHelper* helper = AccessibilityHelper::instance())
        helper->startCheckScreenRecordingDisabled();

    presentation->setRecordingStart(QDateTime::currentDateTime());
    presentation->setRecordingClockStartMs(MonotonicClock::nowMs());
    presentation->setState(QStringLiteral("recording"));
    presentation->save();
    Q_EMIT newPresentation(presentation);
    Q_EMIT presentationChanged(presentation);
    startRunning(presentation, settingCaptureMode(), !settingRecordScreen());
}

void Recorder::startRunning(Presentation* presentation, CaptureMode mode, bool camera)
{
    restartAudio(presentation);
    startCapture(presentation, mode, camera);

    m_notifyTimer->start();
    m_active = true;
    Q_EMIT activeChanged(true);
    Q_EMIT started();
    onNotify();
}

Recorder::CaptureMode Recorder::settingCaptureMode()
{
    const RecordingSettings* settings = RecordingSettings::instance();
    if (!settings)
        return CaptureMode::InputEvents;
    // Screen changes win: the older key keeps the choice that a version
    // without this mode reads from the same settings.
    if (settings->captureOnScreenChanges())
        return CaptureMode::ScreenChanges;
    return settings->useGlobalEvents() ? CaptureMode::InputEvents : CaptureMode::Interval;
}

void Recorder::connectScreenCast()
{
    WaylandScreenCast* cast = WaylandScreenCast::instance();
    if (!cast)
        return;
    const auto note = [](const QString& text) {
        if (AccessibilityHelper* helper = AccessibilityHelper::instance())
            helper->setScreenSharingNote(text);
    };
    connect(cast, &WaylandScreenCast::started, this, [note] { note(QString()); });
    connect(cast, &WaylandScreenCast::notice, this, note);
    connect(cast, &WaylandScreenCast::monitorLost, this, [note](int, const QString& message) { note(message); });
    // The recording goes on with the microphone and the keys in this
    // window; it keeps what it has either way.
    connect(cast, &WaylandScreenCast::failed, this, [this, note](const QString& message) {
        if (Log* log = Log::instance())
            log->warning(QStringLiteral("screen_cast_failed"), message);
        if (m_active)
            note(tr("%1 No slides are recorded; stop and start again to share your screens.").arg(message));
    });
    // The person stopped sharing: the recording ends as Stop would end it.
    connect(cast, &WaylandScreenCast::lastStreamEnded, this, [this, note](const QString& message) {
        if (Log* log = Log::instance())
            log->warning(QStringLiteral("screen_cast_ended"), message);
        note(message);
        stop();
    });
}

void Recorder::startCapture(Presentation* presentation, CaptureMode mode, bool camera)
{
    // Where other programs' input cannot be seen, slides are found in what
    // the screens show.
    if (mode == CaptureMode::InputEvents && m_screenRecorder && !m_screenRecorder->canObserveInput())
        mode = CaptureMode::ScreenChanges;
    const bool follows = mode == CaptureMode::ScreenChanges && !camera;
    if (follows != m_followsScreenChanges) {
        m_followsScreenChanges = follows;
        Q_EMIT followsScreenChangesChanged(follows);
    }
    // The camera as slide source: started here and stopped by stop(), with
    // the choice fixed for the whole recording.
    // A camera recorder that refuses (still busy) leaves the screen as the
    // source, so that stop() ends what was started.
    m_cameraSource = false;
    if (camera && m_camera) {
        const QString cameraId = RecordingSettings::instance() ? RecordingSettings::instance()->selectedCamera() : QString();
        m_cameraSource = m_camera->startCapture(cameraId, presentation);
        if (m_cameraSource)
            return;
    }
    if (camera)
        qWarning() << "Recorder::startCapture: no camera recorder to start, capturing the screen";
    // The capture thread gets what it needs of the presentation as values,
    // taken here on the presentation's thread.
    ScreenRecorder* screenRecorder = m_screenRecorder;
    const CaptureTarget target = CaptureTarget::of(presentation);
    QMetaObject::invokeMethod(m_screenRecorder, [screenRecorder, target, mode] {
        switch (mode) {
        case CaptureMode::InputEvents:
            screenRecorder->startCapture(target);
            break;
        case CaptureMode::Interval:
            screenRecorder->startIntervalCapture(target);
            break;
        case CaptureMode::ScreenChanges:
            screenRecorder->startChangeCapture(target);
            break;
        }
    });
}

void Recorder::toggle()
{
    if (m_stopping)
        return;
    if (!m_active)
        start();
    else if (msElapsed() > kMinRecordingMs)
        stop();
}

void Recorder::stop()
{
    if (!m_active || m_stopping)
        return;
    // The talk ends when Stop Recording is pressed, not when saving is done.
    m_stoppedAtMs = msElapsed();
    m_stopping = true;
    Q_EMIT stoppingChanged(true);
    logEvent("recording_stop");

    m_screensProgress = 0.0;
    m_audioProgress = 0.0;
    if (SignalMapper* bridge = SignalMapper::instance())
        Q_EMIT bridge->showProgressDialog(QString(), QVariant::fromValue(m_presentation));
    Q_EMIT saveProgressChanged(0.0);

    m_notifyTimer->stop();
    if (m_presentation) {
        // Measured on the clock the audio follows; the end is the start plus
        // that length, so a step of the wall clock during the recording
        // leaves the record consistent.
        const qint64 lengthMs = msElapsed();
        m_presentation->setRecordingEnd(m_presentation->recordingStart().addMSecs(lengthMs));
        m_presentation->setLengthMs(lengthMs);
        if (Log* log = Log::instance())
            log->info(QStringLiteral("recorded_presentation_length_ms"), lengthMs);
    }

    if (m_cameraSource) {
        m_camera->stopCapture();
    } else {
        m_awaitingScreen = true;
        QMetaObject::invokeMethod(m_screenRecorder, &ScreenRecorder::stopCapture, Qt::QueuedConnection);
    }
    if (m_audio)
        m_audio->stop();
}

void Recorder::onRecorderStopped()
{
    if (!m_active)
        return;
    // The screen recorder's own isActive() turns false in the capture thread
    // before its last progress and stopped() have crossed to this one.
    const bool screenActive = m_awaitingScreen || (m_screenRecorder && m_screenRecorder->isActive());
    const bool cameraActive = m_camera && m_camera->isActive();
    const bool audioActive = m_audio && m_audio->isActive();
    qDebug() << "Recorder::onRecorderStopped" << (screenActive ? "true" : "false") << (cameraActive ? "true" : "false")
             << (audioActive ? "true" : "false");
    // The last capturer to stop finishes the recording.
    if (screenActive || cameraActive || audioActive)
        return;
    logEvent("recording_stopped");

    Presentation* presentation = m_presentation;
    if (!presentation) {
        finish();
        return;
    }
    // Counted among the displays the capture photographs.
    if (presentation->screen() < 0)
        presentation->setScreen(presentation->screenLayout().primary);
    const bool streaming = presentation->isStreamingEnabled();
    presentation->setState(streaming ? QStringLiteral("streamed") : QStringLiteral("recorded"));
    presentation->save();
    // Picks up the slides and time stamps that the capture wrote. The folder
    // is read on a pool thread: after a long talk it holds thousands of
    // pictures, and the window must not wait for their listing.
    const QDir folder = presentation->directory();
    const SlideScan known = presentation->knownSlides();
    QPointer<Recorder> self(this);
    QPointer<Presentation> target(presentation);
    QThreadPool::globalInstance()->start([self, target, folder, known] {
        const SlideScan scan = SlideScan::read(folder, known.screens, known.screen);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, target, scan] {
            if (self)
                self->onSlidesRead(target, scan);
        }, Qt::QueuedConnection);
    });
}

void Recorder::onSlidesRead(Presentation* presentation, const SlideScan& scan)
{
    if (!m_active)
        return;
    if (!presentation || presentation != m_presentation) {
        // The presentation went away while its folder was read.
        m_presentation = nullptr;
        Q_EMIT presentationChanged(nullptr);
        finish();
        return;
    }
    presentation->applySlides(scan);
    presentation->save();
    if (Log* log = Log::instance())
        log->info(QStringLiteral("recorded_presentation_slides"), presentation->slideCount());

    if (!presentation->isStreamingEnabled()) {
        m_presentation = nullptr;
        Q_EMIT presentationChanged(nullptr);
        finish();
        return;
    }
    if (m_streaming)
        m_streaming->finishStreaming(presentation);
    else
        onPresentationStreamFinished();
}

void Recorder::onPresentationStreamFinished()
{
    if (!m_active || !m_stopping || !m_presentation)
        return;
    m_presentation->setId(QString());
    m_presentation->save();
    m_presentation = nullptr;
    Q_EMIT presentationChanged(nullptr);
    finish();
}

void Recorder::finish()
{
    m_active = false;
    m_stopping = false;
    Q_EMIT stoppingChanged(false);
    Q_EMIT activeChanged(false);
    Q_EMIT stopped();
    if (SignalMapper* bridge = SignalMapper::instance())
        Q_EMIT bridge->hideProgressDialog();
    restartAudio(nullptr);
}

void Recorder::startStreaming(QString video, bool resumeStream)
{
    if (m_active || m_stopping)
        return;
    if (m_streaming) {
        m_streaming->createPresentationForStreaming(video, resumeStream);
    } else {
        qWarning() << "Recorder::startStreaming: no service client";
        QTimer::singleShot(0, this, [this] { onCreatePresentationFinished(-1, QJsonObject()); });
    }
    logEvent("streaming_start");
    if (AccessibilityHelper* helper = AccessibilityHelper::instance())
        helper->startCheckScreenRecordingDisabled();
}

void Recorder::onCreatePresentationFinished(int error, const QJsonObject& reply)
{
    qDebug() << "Recorder::onCreatePresentationFinished";
    // A reply that arrives after another recording has started is stale.
    if (m_active || m_stopping)
        return;
    if (error != 0 || !reply.value(QStringLiteral("success")).toBool()) {
        logEvent("streaming_creating_presentation_failed");
        const QJsonValue message = reply.value(QStringLiteral("message"));
        reportStreamingError(message.isString() ? message.toString() : tr("Network error."));
        return;
    }
    logEvent("streaming_presentation_created");
    init();
    Presentation* presentation = createPresentation();
    if (!presentation) {
        reportStreamingError(tr("Cannot create presentation."));
        return;
    }
    m_presentation = presentation;
    presentation->setRecordingStart(QDateTime::currentDateTime());
    presentation->setRecordingClockStartMs(MonotonicClock::nowMs());
    presentation->setState(QStringLiteral("streaming"));
    presentation->setScreen(presentation->screenLayout().primary);
    presentation->setTitle(reply.value(QStringLiteral("presentation_title")).toString());
    presentation->setId(reply.value(QStringLiteral("presentation_id")).toVariant().toString());
    presentation->setProperty("presignedUploadUrl", reply.value(QStringLiteral("presigned_upload_url")).toString());
    presentation->setProperty("presignedUploadFields",
                              reply.value(QStringLiteral("presigned_upload_fields")).toObject().toVariantMap());
    presentation->setStreamingEnabled(true);
    presentation->save();
    Q_EMIT newPresentation(presentation);
    Q_EMIT presentationChanged(presentation);
    // A stream is always captured on input events, whatever the settings say.
    startRunning(presentation, CaptureMode::InputEvents, false);
    if (SignalMapper* bridge = SignalMapper::instance())
        Q_EMIT bridge->streamingStarted();
}

qint64 Recorder::msElapsed() const
{
    if (!m_presentation)
        return 0;
    if (m_stopping)
        return m_stoppedAtMs;
    if (m_presentation->recordingClockStartMs() >= 0)
        return MonotonicClock::nowMs() - m_presentation->recordingClockStartMs();
    return m_presentation->recordingStart().msecsTo(QDateTime::currentDateTime());
}

qint64 Recorder::secsElapsed() const { return msElapsed() / 1000; }

QString Recorder::elapsedText(qint64 ms) { return hmsMillisText(ms); }

QString Recorder::timeElapsedString() const { return elapsedText(msElapsed()); }

void Recorder::onNotify()
{
    Q_EMIT secsElapsedChanged(secsElapsed());
    Q_EMIT timeElapsedStringChanged(timeElapsedString());
}

double Recorder::audioLevel() const { return m_audio ? m_audio->audioLevel() : -80.0; }

void Recorder::onPendingScreenshotsSaved(int saved, int total)
{
    m_screensProgress = saved == total ? 0.5 : double(saved) / total * 0.5;
    Q_EMIT saveProgressChanged(m_screensProgress + m_audioProgress);
}

void Recorder::onAudioCopyProgressChanged(qint64 done, qint64 total)
{
    m_audioProgress = total > 0 ? double(done) / double(total) * 0.5 : 0.5;
    Q_EMIT saveProgressChanged(m_screensProgress + m_audioProgress);
}

void Recorder::onAudioDeviceChanged(QAudioDeviceInfo device)
{
    if (m_active)
        return;
    qDebug() << "changed audio device" << device.deviceName();
    restartAudio(nullptr);
}

void Recorder::setMeterShown(bool shown)
{
    if (shown == m_meterShown)
        return;
    m_meterShown = shown;
    // Before init() the first metering follows the flag; a recording (or its
    // stop) restarts the metering when it ends.
    if (!m_captureThread || m_active || m_stopping)
        return;
    restartAudio(nullptr);
}

void Recorder::restartAudio(Presentation* presentation)
{
    if (!m_audio)
        return;
    // Stopping the metering emits stopped() at once; onRecorderStopped()
    // ignores it as no recording is active here (start sets active after).
    m_audio->stop();
    if (!presentation && !m_meterShown)
        return;
    if (!m_audio->start(presentation))
        qWarning() << "Recorder::restartAudio: the microphone did not start"
                   << (presentation ? "(recording without audio)" : "(no level meter)");
}

void Recorder::onAppAboutToQuit()
{
    if (m_audio) {
        // Stopping closes the file. The recorder and its audio inputs are
        // then left to the end of the process, not deleted: Qt's PulseAudio
        // input crashes when it is destroyed as the application quits (in a
        // deferred deletion as the loop ends, and also directly when an
        // input was stopped a moment before, as after a recording that a
        // quit has just stopped).
        m_audio->stop();
        m_audio->disconnect(this);
        m_audio->setParent(nullptr);
        m_audio = nullptr;
    }
    if (m_captureThread) {
        // finished() runs the screen recorder's deinit(), which deletes it.
        // Its loop schedules, books and makes first takes of a few
        // milliseconds, so it ends at once; a thread that does not is left
        // running rather than holding the quit.
        m_captureThread->exit(0);
        if (m_captureThread->wait(kCaptureThreadWaitMs)) {
            m_captureThread->deleteLater();
        } else {
            qWarning() << "Recorder::onAppAboutToQuit: the capture thread did not end within" << kCaptureThreadWaitMs << "ms";
            m_captureThread->setParent(nullptr);
        }
        m_captureThread = nullptr;
        m_screenRecorder = nullptr;
    }
}

void Recorder::reportStreamingError(const QString& message)
{
    if (SignalMapper* bridge = SignalMapper::instance())
        Q_EMIT bridge->streamingError(message);
}

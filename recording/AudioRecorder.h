#pragma once

#include "presentation/Presentation.h"
#include "recording/AudioCapture.h"

#include <QAudio>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

class AudioWriter;
class QAudioInput;

// Captures the chosen microphone (AudioSettings) into an AudioWriter: with a
// presentation into its "audio.wav", without one for the level meter only.
//
// States: idle -> start(nullptr) -> monitoring, idle -> start(presentation)
// -> recording; stop() -> closing; the writer's closed() (at once, or after
// the copy from the temporary file) -> idle, with stopped(). start() outside
// the idle state is refused (false) and changes nothing: stop first and wait
// for stopped().
//
// A watchdog looks at the bytes received every quarter second. After a
// second without data (Qt's PulseAudio input stays "active" with no data when
// its source disappears, and can stall) the level drops to -80 dB and the
// input is opened again on the current device of AudioSettings, once a
// second until data come; a recording goes on into the same file, the gap
// filled with silence.
//
// Its signals come from AudioCapture, the face the recording controller
// sees: audioLevelChanged, stopped() (when idle again) and progressChanged
// (the audio reaching the presentation folder: the copy's steps, or one step
// done == total when the file was written in place).
//
// Threads: main thread only (the audio input delivers on it).
class AudioRecorder : public AudioCapture
{
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
public:
    static constexpr int watchdogIntervalMs = 250;
    static constexpr int stallTimeoutMs = 1000;

    explicit AudioRecorder(QObject* parent = nullptr);
    ~AudioRecorder() override;

    // True while recording into a presentation's file (monitoring is not).
    bool isActive() const override { return m_active && m_presentation; }
    // The writer's level, -80 without a writer.
    double audioLevel() const override;
    // Monitoring or recording: the input runs.
    bool isRunning() const { return m_input != nullptr; }
    bool isIdle() const { return !m_input && !m_writer; }
    // The writer while running or closing, for progress and figures.
    AudioWriter* writer() const { return m_writer; }

public Q_SLOTS:
    // Logs "audio_recorder_device_null" and stays idle without a device;
    // returns false then, when not idle, or when the file cannot be opened.
    bool start(Presentation* presentation) override;
    void stop() override;

Q_SIGNALS:
    void activeChanged(bool active);

private Q_SLOTS:
    void onStateChanged(QAudio::State state);
    void onAudioWriterClosed();
    void onWatchdog();

private:
    bool startInput();
    void dropInput();

    bool m_active = false;
    QPointer<Presentation> m_presentation;
    AudioWriter* m_writer = nullptr;
    QAudioInput* m_input = nullptr;
    QTimer m_watchdog;
    QElapsedTimer m_sinceInputStart;
};

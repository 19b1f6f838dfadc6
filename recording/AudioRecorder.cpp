/*
 * Drives one QAudioInput into one AudioWriter. start() builds both, wires their signals, opens the
 * writer and then starts the input into it. stop() halts the watchdog, drops the input and closes
 * the writer; the writer's closed() reaches onAudioWriterClosed, which releases the writer and
 * emits stopped(). isIdle() tests that both pointers are null, so between stop() and closed() the
 * recorder is neither running nor idle. Every watchdogIntervalMs the watchdog checks the writer's
 * silence and replaces the input through startInput().
 */
#include "recording/AudioRecorder.h"

#include "common/Log.h"
#include "common/LogCategories.h"
#include "presentation/Presentation.h"
#include "recording/AudioSettings.h"
#include "recording/AudioWriter.h"

#include <QAudioInput>
#include <QFileInfo>

AudioRecorder::AudioRecorder(QObject* parent)
    : AudioCapture(parent)
{
    m_watchdog.setInterval(watchdogIntervalMs);
    connect(&m_watchdog, &QTimer::timeout, this, &AudioRecorder::onWatchdog);
}

AudioRecorder::~AudioRecorder()
{
    // The input is stopped and detached before the writer it feeds is deleted.
    dropInput();
    delete m_writer;
}

double AudioRecorder::audioLevel() const { return m_writer ? m_writer->audioLevel() : AudioWriter::noSignalLevel; }

bool AudioRecorder::start(Presentation* presentation)
{
    AudioSettings* settings = AudioSettings::instance();
    if (!settings || settings->device().isNull()) {
        if (Log* log = Log::instance())
            log->warning(QStringLiteral("audio_recorder_device_null"));
        return false;
    }
    if (!isIdle()) {
        qCWarning(logAudio) << "AudioRecorder::start: not idle, stop first";
        return false;
    }
    m_presentation = presentation;
    m_input = new QAudioInput(settings->device(), settings->format(), this);
    // The writer takes the input's format, so the file header matches what the input delivers.
    m_writer = new AudioWriter(m_input->format(), this);
    connect(m_input, &QAudioInput::stateChanged, this, &AudioRecorder::onStateChanged);
    connect(m_writer, &AudioWriter::progressChanged, this, &AudioRecorder::progressChanged);
    connect(m_writer, &AudioWriter::closed, this, &AudioRecorder::onAudioWriterClosed);
    if (presentation)
        m_writer->setOutputPath(presentation->audioPath().toLocalFile());
    // On failure, everything built here is deleted and the fields are reset, so the recorder is
    // idle again and m_active stays false.
    if (!m_writer->open(QIODevice::WriteOnly)) {
        m_presentation = nullptr;
        delete m_writer;
        m_writer = nullptr;
        delete m_input;
        m_input = nullptr;
        return false;
    }
    m_active = true;
    Q_EMIT activeChanged(isActive());
    Q_EMIT audioLevelChanged(m_writer->audioLevel());
    connect(m_writer, &AudioWriter::audioLevelChanged, this, &AudioRecorder::audioLevelChanged);
    m_input->start(m_writer);
    // The watchdog gives a fresh input stallTimeoutMs before it judges that input.
    m_sinceInputStart.start();
    m_watchdog.start();
    return true;
}

void AudioRecorder::stop()
{
    // While closing, m_input is already null, so a second stop() does nothing.
    if (!m_input)
        return;
    m_watchdog.stop();
    dropInput();
    // When writing in place, close() emits closed() at once on this thread, so onAudioWriterClosed
    // and stopped() run before stop() returns.
    m_writer->close();
}

void AudioRecorder::dropInput()
{
    if (!m_input)
        return;
    m_input->stop();
    // Disconnected first, so a late stateChanged from the dying input no longer reaches this
    // object.
    m_input->disconnect(this);
    m_input->deleteLater();
    m_input = nullptr;
}

void AudioRecorder::onStateChanged(QAudio::State state) { qCDebug(logAudio) << "AudioRecorder::onStateChanged" << state; }

void AudioRecorder::onAudioWriterClosed()
{
    qCDebug(logAudio) << "AudioRecorder::onAudioWriterClosed";
    // m_presentation is a QPointer, so a presentation destroyed meanwhile reads as null and no
    // progress is emitted.
    if (m_presentation && !m_writer->copyLater()) {
        // Written in place: the file is complete in the folder with nothing
        // left to copy, which the save progress shows as done.
        const qint64 size = QFileInfo(m_writer->outputPath()).size();
        Q_EMIT progressChanged(size, size);
    }
    m_writer->disconnect(this);
    m_writer->deleteLater();
    m_writer = nullptr;
    m_active = false;
    m_presentation = nullptr;
    Q_EMIT activeChanged(false);
    Q_EMIT audioLevelChanged(AudioWriter::noSignalLevel);
    Q_EMIT stopped();
}

void AudioRecorder::onWatchdog()
{
    if (!m_input || !m_writer)
        return;
    // Both ages must reach 1000 ms. With ticks of 250 ms, a restart happens at most about once a
    // second, because startInput() resets m_sinceInputStart.
    if (m_writer->msSinceLastData() < stallTimeoutMs || m_sinceInputStart.elapsed() < stallTimeoutMs)
        return;
    qCWarning(logAudio) << "AudioRecorder::onWatchdog: no audio data for" << m_writer->msSinceLastData()
                        << "ms, opening the input again";
    if (Log* log = Log::instance())
        log->warning(QStringLiteral("audio_input_stalled"), m_writer->msSinceLastData());
    // The writer is marked first, so its next block fills the gap with silence.
    m_writer->markStalled();
    startInput();
}

bool AudioRecorder::startInput()
{
    // The writer's format is fixed for the file: the new input must deliver
    // the same.
    AudioSettings* settings = AudioSettings::instance();
    const QAudioDeviceInfo device = settings ? settings->device() : QAudioDeviceInfo();
    // The clock restarts even when no device is found, so the retry waits another second.
    dropInput();
    m_sinceInputStart.start();
    if (device.isNull() || !device.isFormatSupported(m_writer->format())) {
        qCWarning(logAudio) << "AudioRecorder::startInput: no device for" << m_writer->format();
        // Keep a stopped input so that stop() still closes the writer.
        m_input = new QAudioInput(QAudioDeviceInfo(), m_writer->format(), this);
        return false;
    }
    m_input = new QAudioInput(device, m_writer->format(), this);
    connect(m_input, &QAudioInput::stateChanged, this, &AudioRecorder::onStateChanged);
    m_input->start(m_writer);
    return true;
}

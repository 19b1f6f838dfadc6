/*
 * Keeps the recording preferences in memory, announces each change through its signals, and moves
 * them to and from the "recording" settings group with load() and save(). Every setter returns
 * early when the value would not change, so a signal means a real change. Two pairs of properties
 * share one field each: interval recording is the inverse of useGlobalEvents, and camera recording
 * is the inverse of recordScreen. So a setter of either pair emits both signals of its pair.
 */
#include "recording/RecordingSettings.h"

#include "common/FileSync.h"

#include <QDebug>
#include <QSettings>

RecordingSettings* RecordingSettings::s_instance = nullptr;

// The most recently constructed object becomes what instance() returns.
RecordingSettings::RecordingSettings(QObject* parent) : QObject(parent) { s_instance = this; }

RecordingSettings::~RecordingSettings()
{
    // Clears the instance only while it is still this object, so destroying an older object leaves
    // a newer one registered.
    if (s_instance == this)
        s_instance = nullptr;
}

RecordingSettings* RecordingSettings::instance() { return s_instance; }

void RecordingSettings::setUseGlobalEvents(bool on)
{
    if (on == m_useGlobalEvents)
        return;
    m_useGlobalEvents = on;
    Q_EMIT useGlobalEventsChanged(on);
    Q_EMIT useIntervalRecordingChanged(!on);
}

// Compares with the derived value: with m_useGlobalEvents true, on=true differs, stores false,
// then emits false and true.
void RecordingSettings::setUseIntervalRecoding(bool on)
{
    if (on == useIntervalRecording())
        return;
    m_useGlobalEvents = !on;
    Q_EMIT useGlobalEventsChanged(m_useGlobalEvents);
    Q_EMIT useIntervalRecordingChanged(on);
}

void RecordingSettings::setCaptureOnScreenChanges(bool on)
{
    if (on == m_captureOnScreenChanges)
        return;
    m_captureOnScreenChanges = on;
    Q_EMIT captureOnScreenChangesChanged(on);
}

void RecordingSettings::setRecordScreen(bool on)
{
    if (on == m_recordScreen)
        return;
    m_recordScreen = on;
    Q_EMIT recordScreenChanged(on);
    Q_EMIT recordCameraChanged(!on);
}

void RecordingSettings::setSelectedCamera(const QString& id)
{
    // Returns early only when the camera is already the source with this id. With the screen as
    // the source, the same id still switches to the camera. Past this check all three signals
    // fire.
    if (!m_recordScreen && id == m_selectedCamera)
        return;
    m_recordScreen = false;
    m_selectedCamera = id;
    Q_EMIT recordScreenChanged(false);
    Q_EMIT recordCameraChanged(true);
    Q_EMIT selectedCameraChanged(id);
}

void RecordingSettings::setStreamingQuality(int quality)
{
    if (quality == m_streamingQuality)
        return;
    m_streamingQuality = quality;
    Q_EMIT streamingQualityChanged(quality);
}

void RecordingSettings::load()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("recording"));
    m_useGlobalEvents = settings.value(QStringLiteral("use_global_events"), true).toBool();
    m_captureOnScreenChanges = settings.value(QStringLiteral("capture_on_screen_changes"), false).toBool();
    m_recordScreen = true;
    m_selectedCamera = settings.value(QStringLiteral("selected_camera"), QString()).toString();
    // Each default applies when its key is absent, e.g. quality 1 on a first run.
    m_streamingQuality = settings.value(QStringLiteral("streaming_quality"), 1).toInt();
    settings.endGroup();
}

void RecordingSettings::save()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("recording"));
    settings.setValue(QStringLiteral("use_global_events"), m_useGlobalEvents);
    settings.setValue(QStringLiteral("capture_on_screen_changes"), m_captureOnScreenChanges);
    settings.setValue(QStringLiteral("record_screen"), m_recordScreen);
    settings.setValue(QStringLiteral("selected_camera"), m_selectedCamera);
    // The int() reads the atomic once, and QSettings stores that plain value.
    settings.setValue(QStringLiteral("streaming_quality"), int(m_streamingQuality));
    settings.endGroup();
    QString error;
    // A failed flush is only logged, and the in-memory values stay as they are.
    if (!FileSync::syncSettings(settings, &error))
        qWarning() << "RecordingSettings:" << error;
}

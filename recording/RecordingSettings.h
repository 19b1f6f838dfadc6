#pragma once

#include <QObject>

#include <atomic>

// The user's recording preferences, kept in the settings group "recording".
//
// The slide trigger is one of three: input events (useGlobalEvents), a fixed
// interval (useIntervalRecording), or screen changes
// (captureOnScreenChanges, key "capture_on_screen_changes"), which wins over
// the other two when set. It has a key of its own so that settings written
// before it read as before, and a version without it still finds the
// user's earlier choice of the other two.
//
// Threads: main thread, except streamingQuality(), which the capture thread
// reads for every capture and may be called from any thread.
class RecordingSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool useGlobalEvents READ useGlobalEvents WRITE setUseGlobalEvents NOTIFY useGlobalEventsChanged)
    Q_PROPERTY(bool useIntervalRecording READ useIntervalRecording WRITE setUseIntervalRecoding NOTIFY
                   useIntervalRecordingChanged)
    Q_PROPERTY(bool captureOnScreenChanges READ captureOnScreenChanges WRITE setCaptureOnScreenChanges NOTIFY
                   captureOnScreenChangesChanged)
    Q_PROPERTY(bool recordScreen READ recordScreen WRITE setRecordScreen NOTIFY recordScreenChanged)
    Q_PROPERTY(bool recordCamera READ recordCamera NOTIFY recordCameraChanged)
    Q_PROPERTY(QString selectedCamera READ selectedCamera WRITE setSelectedCamera NOTIFY selectedCameraChanged)
    Q_PROPERTY(int streamingQuality READ streamingQuality WRITE setStreamingQuality NOTIFY streamingQualityChanged)
public:
    explicit RecordingSettings(QObject* parent = nullptr);
    ~RecordingSettings() override;

    static RecordingSettings* instance();

    bool useGlobalEvents() const { return m_useGlobalEvents; }
    bool useIntervalRecording() const { return !m_useGlobalEvents; }
    bool captureOnScreenChanges() const { return m_captureOnScreenChanges; }
    bool recordScreen() const { return m_recordScreen; }
    bool recordCamera() const { return !m_recordScreen; }
    QString selectedCamera() const { return m_selectedCamera; }
    int streamingQuality() const { return m_streamingQuality; }

    void setUseGlobalEvents(bool on);
    void setUseIntervalRecoding(bool on);
    void setCaptureOnScreenChanges(bool on);
    void setRecordScreen(bool on);
    // Makes the camera the slide source, with this device id.
    void setSelectedCamera(const QString& id);
    void setStreamingQuality(int quality);

public Q_SLOTS:
    // The screen is always the slide source after loading: no scene offers
    // the choice of a camera, so a stored camera choice is not restored.
    void load();
    void save();

Q_SIGNALS:
    void useGlobalEventsChanged(bool useGlobalEvents);
    void useIntervalRecordingChanged(bool useIntervalRecording);
    void captureOnScreenChangesChanged(bool captureOnScreenChanges);
    void recordScreenChanged(bool recordScreen);
    void recordCameraChanged(bool recordCamera);
    void selectedCameraChanged(QString selectedCamera);
    void streamingQualityChanged(int streamingQuality);

private:
    static RecordingSettings* s_instance;
    bool m_useGlobalEvents = true;
    bool m_captureOnScreenChanges = false;
    bool m_recordScreen = true;
    QString m_selectedCamera;
    std::atomic<int> m_streamingQuality {1};
};

#pragma once

#include <QDateTime>
#include <QDir>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>
#include <QVariantList>

#include "presentation/PresentationRecord.h"
#include "presentation/SlideIndex.h"
#include "presentation/SlideScan.h"
#include "presentation/UploadJob.h"

#include <memory>

Q_DECLARE_METATYPE(QDir)

// One recording and its folder as the scenes see it: "presentation.xml"
// (a PresentationRecord), the slide pictures "%1-%2.png" of every screen and
// the two time-stamp lists (a SlideIndex), "audio.wav", and the state of its
// upload.
//
// Threads: the object belongs to the main thread. load() may run on a worker
// thread before the object is handed over. Other threads do not call it:
// a capture's tasks get the values they need when the capture starts and
// write slides and screens to slideIndex(), whose changes this object
// announces (slideCountChanged, screensChanged) on the writing thread; they
// reach objects of other threads through queued connections. updateScreen(),
// slideCount(), setSlideCount() and the screen queries only forward to the
// index and so may be called from any thread too.
class Presentation : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(double uploadProgress READ uploadProgress WRITE setUploadProgress NOTIFY uploadProgressChanged)
    Q_PROPERTY(int slideCount READ slideCount WRITE setSlideCount NOTIFY slideCountChanged)
    Q_PROPERTY(int length READ length WRITE setLength NOTIFY lengthChanged)
    Q_PROPERTY(QString lengthString READ lengthString NOTIFY lengthStringChanged)
    // The scenes cannot read a QDir: they see the folder's absolute path.
    // It changes when init() or load() picks the folder.
    Q_PROPERTY(QString directory READ directoryPath NOTIFY directoryChanged)
    Q_PROPERTY(QDateTime recordingStart READ recordingStart WRITE setRecordingStart NOTIFY recordingStartChanged)
    Q_PROPERTY(QDateTime recordingEnd READ recordingEnd WRITE setRecordingEnd NOTIFY recordingEndChanged)
    Q_PROPERTY(qint64 begin READ begin WRITE setBegin NOTIFY beginChanged)
    Q_PROPERTY(qint64 end READ end WRITE setEnd NOTIFY endChanged)
    Q_PROPERTY(int screen READ screen WRITE setScreen NOTIFY screenChanged)
    Q_PROPERTY(QUrl audioPath READ audioPath NOTIFY directoryChanged)
    Q_PROPERTY(QVariantList externalSources READ externalSources WRITE setExternalSources NOTIFY externalSourcesChanged)
    Q_PROPERTY(QString errorString READ errorString WRITE setErrorString NOTIFY errorStringChanged)
    Q_PROPERTY(bool streamingEnabled READ isStreamingEnabled WRITE setStreamingEnabled NOTIFY streamingEnabledChanged)
    Q_PROPERTY(bool slidoEnabled READ isSlidoEnabled WRITE setSlidoEnabled NOTIFY slidoEnabledChanged)
    Q_PROPERTY(bool mergeVideo READ mergeVideo WRITE setMergeVideo NOTIFY mergeVideoChanged)
    Q_PROPERTY(bool useApplicationAudio READ useApplicationAudio WRITE setUseApplicationAudio NOTIFY useApplicationAudioChanged)
    Q_PROPERTY(bool useApplicationBegin READ useApplicationBegin WRITE setUseApplicationBegin NOTIFY useApplicationBeginChanged)
    Q_PROPERTY(bool alwaysCreateNew READ alwaysCreateNew WRITE setAlwaysCreateNew NOTIFY alwaysCreateNewChanged)
    Q_PROPERTY(bool replaceWithoutSync READ replaceWithoutSync WRITE setReplaceWithoutSync NOTIFY replaceWithoutSyncChanged)

public:
    explicit Presentation(QObject* parent = nullptr);
    // Stops an upload still queued or running: nobody would follow it.
    ~Presentation() override;

    static QString recordFileName() { return PresentationRecord::fileName(); }
    static QString audioFileName() { return QStringLiteral("audio.wav"); }
    // Newly made folders and titles start from the current local time.
    static QString folderBaseName(bool streaming, const QDateTime& now);

    // The readable files directly in a folder (no subfolders), absolute, in
    // the file system's order: what a folder stands for as external source.
    static QStringList readableFilesIn(const QString& folder);

    // See PresentationRecord.
    static constexpr qint64 maxRecordBytes = PresentationRecord::maxBytes;
    static constexpr int maxRecordDepth = PresentationRecord::maxDepth;

    // The displays that capture sees, in capture order, and which of them is
    // the primary one (-1: none). Whoever makes a presentation to record
    // into hands it the source the capture reads pictures from (the screen
    // recorder's); without one, Qt's screen list stands in. A source is a
    // thread-safe function of the capture layer.
    struct ScreenLayout
    {
        QList<QSize> sizes;
        int primary = -1;
    };
    using ScreenLayoutSource = ScreenLayout (*)();
    void setScreenLayoutSource(ScreenLayoutSource source) { m_screenLayoutSource = source; }
    ScreenLayout screenLayout() const;

    bool init(bool streaming);
    // Reads the folder; false, with nothing changed, when the folder or its
    // record is missing or the record is damaged. error says why.
    bool load(const QDir& folder, QString* error = nullptr);
    // Lists a folder whose record is damaged: the title is the folder's name,
    // the state "recorded", slides and audio are what the folder holds.
    // Nothing on disk is changed.
    void loadWithoutRecord(const QDir& folder);
    // The slides as known now, and a fresh reading of the folder's slides
    // put in place (SlideScan::read reads them on any thread).
    SlideScan knownSlides() const;
    void applySlides(const SlideScan& scan);
    bool remove();
    QUrl audioPath() const;
    QList<int> slides() const { return m_slideIndex->slides().keys(); }
    QMap<int, QSize> screens() const { return m_slideIndex->screens(); }
    void setLengthMs(qint64 lengthMs) { m_record.lengthMs = lengthMs; }
    qint64 lengthMs() const { return m_record.lengthMs; }

    // The record as it stands (the values "presentation.xml" keeps).
    const PresentationRecord& record() const { return m_record; }
    // The slide index, shared with the tasks of a capture that write to it
    // from other threads.
    std::shared_ptr<SlideIndex> slideIndex() const { return m_slideIndex; }

    QString id() const { return m_record.id; }
    // The key of the presentation's creation on the service (see
    // PresentationRecord::creationKey): the one kept, or a new one written to
    // the record first. Main thread.
    QString ensureCreationKey();
    void clearCreationKey() { m_record.creationKey.clear(); }
    QString title() const { return m_record.title; }
    QString state() const { return m_record.state; }
    double uploadProgress() const { return m_uploadProgress; }
    int slideCount() const;
    int length() const { return m_length; }
    QString lengthString() const { return lengthText(m_length); }
    QDir directory() const { return m_directory; }
    // Empty until init() or load() has picked the folder.
    QString directoryPath() const { return m_hasDirectory ? m_directory.absolutePath() : QString(); }
    QDateTime recordingStart() const { return m_record.recordingStart; }
    QDateTime recordingEnd() const { return m_record.recordingEnd; }
    // The recording's start on the monotonic clock (milliseconds, see the
    // recorder), -1 when not known. The slides' times are counted from it, so
    // a step of the wall clock during the recording moves none of them. Not
    // stored; set before the capture starts and only read afterwards.
    qint64 recordingClockStartMs() const { return m_recordingClockStartMs; }
    void setRecordingClockStartMs(qint64 ms) { m_recordingClockStartMs = ms; }
    qint64 begin() const { return m_record.begin; }
    qint64 end() const { return m_record.end; }
    int screen() const { return m_record.screen; }
    QVariantList externalSources() const;
    QString errorString() const { return m_errorString; }
    bool isStreamingEnabled() const { return m_streamingEnabled; }
    bool isSlidoEnabled() const { return m_slidoEnabled; }
    bool mergeVideo() const { return m_record.mergeVideo; }
    bool useApplicationAudio() const { return m_record.useApplicationAudio; }
    bool useApplicationBegin() const { return m_record.useApplicationBegin; }
    bool alwaysCreateNew() const { return m_record.alwaysCreateNew; }
    bool replaceWithoutSync() const { return m_record.replaceWithoutSync; }

    void setId(const QString& id);
    void setTitle(const QString& title);
    void setState(const QString& state);
    void setUploadProgress(double progress);
    void setSlideCount(int count);
    void setLength(int lengthMs);
    void setRecordingStart(const QDateTime& start);
    void setRecordingEnd(const QDateTime& end);
    void setBegin(qint64 begin);
    void setEnd(qint64 end);
    void setScreen(int screen);
    void setExternalSources(const QVariantList& sources);
    void setErrorString(const QString& text);
    void setStreamingEnabled(bool on);
    void setSlidoEnabled(bool on);
    void setMergeVideo(bool on);
    void setUseApplicationAudio(bool on);
    void setUseApplicationBegin(bool on);
    void setAlwaysCreateNew(bool on);
    void setReplaceWithoutSync(bool on);

    // "hh:mm:ss" of a length in milliseconds (common/TimeFormat).
    static QString lengthText(int lengthMs);

public Q_SLOTS:
    bool save();
    int screenCount() const;
    bool isScreenValid(int screen) const;
    bool isScreenActive(int screen) const { return screen == m_record.screen; }
    QString screenSizeString(int screen) const;
    void updateScreen(int screen, const QSize& size);
    QUrl slideFor(int screen, int time) const;
    void onChanged();

    // The upload of this presentation (queued, running, stopped, finished).
    // Main thread; the upload's signals arrive here queued.
    void startUpload();
    void stopUpload();
    void updateUploadProgress(qint64 done, qint64 total);
    void onUploadWarning(const QString& warning);
    void onUploadError(const QString& error);
    void onUploadSuccess();
    void onUploadStateChanged(const QString& state);

Q_SIGNALS:
    void idChanged(QString);
    void titleChanged(QString);
    void stateChanged(QString);
    // The fraction done, 0.0 to 1.0.
    void uploadProgressChanged(double);
    void slideCountChanged(int);
    void lengthChanged(int);
    void lengthStringChanged(QString);
    void recordingStartChanged(QDateTime);
    void recordingEndChanged(QDateTime);
    void beginChanged(qint64);
    void endChanged(qint64);
    void screenChanged(int);
    void externalSourcesChanged(QStringList);
    void errorStringChanged(QString);
    void streamingEnabledChanged(bool);
    void slidoEnabledChanged(bool);
    void mergeVideoChanged(bool);
    void useApplicationAudioChanged(bool);
    void useApplicationBeginChanged(bool);
    void alwaysCreateNewChanged(bool);
    void replaceWithoutSyncChanged(bool);
    void screensChanged();
    void directoryChanged();

private:
    void setDirectory(const QDir& folder);
    void readSlides(const QDir& folder);
    // Lets go of the current upload, stopping it; no signal of it reaches
    // this object afterwards.
    void dropUpload();

    PresentationRecord m_record;
    // Created with the object and never replaced; shared with capture tasks.
    const std::shared_ptr<SlideIndex> m_slideIndex;
    QDir m_directory;
    bool m_hasDirectory = false;
    double m_uploadProgress = 0.0;
    int m_length = 0;
    qint64 m_recordingClockStartMs = -1;
    QString m_errorString;
    bool m_streamingEnabled = false;
    ScreenLayoutSource m_screenLayoutSource = nullptr;
    bool m_slidoEnabled = false;
    // The current upload; owned by the upload queue, which may dispose of it
    // when it shuts down while this presentation still exists.
    QPointer<UploadJob> m_upload;
};

/*
 * Keeps one recording's folder, its record and its slide index together for the scenes. init()
 * picks a fresh dated folder, while load() and loadWithoutRecord() read an existing one; all three
 * end in setDirectory(), which announces the path. The constructor wires the signals of the
 * record's values to onChanged(), so editing an uploaded presentation moves it to
 * "recorded_uploaded". Slide pictures are read through SlideScan and handed to the shared
 * SlideIndex, whose listener turns its changes into slideCountChanged or screensChanged. save()
 * writes the record into the folder, and ensureCreationKey() and remove() keep or discard it
 * around an upload.
 */
#include "presentation/Presentation.h"

#include "common/FileSync.h"
#include "common/PropertyUpdate.h"
#include "common/TimeFormat.h"
#include "presentation/SlideScan.h"
#include "presentation/TimestampList.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QUuid>

Presentation::Presentation(QObject* parent) : QObject(parent), m_slideIndex(std::make_shared<SlideIndex>())
{
    // The index tells of the changes the capture's tasks make on their
    // threads; the signals reach the scenes queued.
    m_slideIndex->setListener([this](SlideIndex::Change change, int slideCount) {
        // Every change kind other than SlideCount is reported as screensChanged, so a new kind
        // added to SlideIndex::Change lands there.
        if (change == SlideIndex::Change::SlideCount)
            Q_EMIT slideCountChanged(slideCount);
        else
            Q_EMIT screensChanged();
    });
    // Any change of a value the record keeps makes an uploaded presentation
    // differ from what the service has.
    connect(this, &Presentation::idChanged, this, &Presentation::onChanged);
    connect(this, &Presentation::titleChanged, this, &Presentation::onChanged);
    connect(this, &Presentation::lengthChanged, this, &Presentation::onChanged);
    connect(this, &Presentation::recordingStartChanged, this, &Presentation::onChanged);
    connect(this, &Presentation::recordingEndChanged, this, &Presentation::onChanged);
    connect(this, &Presentation::beginChanged, this, &Presentation::onChanged);
    connect(this, &Presentation::endChanged, this, &Presentation::onChanged);
    connect(this, &Presentation::screenChanged, this, &Presentation::onChanged);
    connect(this, &Presentation::externalSourcesChanged, this, &Presentation::onChanged);
    connect(this, &Presentation::mergeVideoChanged, this, &Presentation::onChanged);
    connect(this, &Presentation::useApplicationAudioChanged, this, &Presentation::onChanged);
    connect(this, &Presentation::useApplicationBeginChanged, this, &Presentation::onChanged);
    connect(this, &Presentation::alwaysCreateNewChanged, this, &Presentation::onChanged);
    // stateChanged is not among these, so the setState() inside onChanged() does not call
    // onChanged() again.
    connect(this, &Presentation::replaceWithoutSyncChanged, this, &Presentation::onChanged);
}

// The lowercased word, an underscore, then the ISO local time with each ':' made '-', since colons
// are not allowed in folder names on some file systems: a time part "T10:05:00" becomes
// "T10-05-00".
QString Presentation::folderBaseName(bool streaming, const QDateTime& now)
{
    const QString word = streaming ? QStringLiteral("Stream") : QStringLiteral("Presentation");
    return word.toLower() + QLatin1Char('_') + now.toString(Qt::ISODate).replace(QLatin1Char(':'), QLatin1Char('-'));
}

bool Presentation::init(bool streaming)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString baseTitle =
        (streaming ? QStringLiteral("Stream") : QStringLiteral("Presentation")) + QLatin1Char(' ') + now.toString(Qt::ISODate);
    const QString baseFolder = folderBaseName(streaming, now);
    // Without an application object the QDir gets an empty path, which is the current working
    // directory.
    const QDir root(QCoreApplication::instance() ? QCoreApplication::instance()->property("directory").toString() : QString());

    QString title = baseTitle;
    QString folder = baseFolder;
    // Title and folder share the suffix: if the base folder and "_1" both exist, n reaches 2 and
    // gives folder "<base>_2" and title "<base> 2".
    for (int n = 1; root.exists(folder); ++n) {
        title = QStringLiteral("%1 %2").arg(baseTitle).arg(n);
        folder = QStringLiteral("%1_%2").arg(baseFolder).arg(n);
    }
    // Assigned directly, so no titleChanged is emitted and onChanged() does not run.
    m_record.title = title;
    setDirectory(QDir(root.filePath(folder)));
    // Synced into its parent, so that a power cut keeps the folder (and with
    // it whatever was synced inside it). A failed sync leaves a usable folder.
    QString error;
    if (!FileSync::makeFolder(m_directory.absolutePath(), &error))
        qWarning() << "Presentation::init:" << error;
    // The result rests on the folder existing, not on makeFolder's report, so a failed sync alone
    // does not fail init().
    return QFileInfo(m_directory.absolutePath()).isDir();
}

// On the first call the old path is empty (m_hasDirectory was false), so directoryChanged always
// fires then; it also announces the new audioPath.
void Presentation::setDirectory(const QDir& folder)
{
    const QString before = directoryPath();
    m_directory = folder;
    m_hasDirectory = true;
    if (directoryPath() != before)
        Q_EMIT directoryChanged();
}

bool Presentation::load(const QDir& folder, QString* error)
{
    PresentationRecord record;
    // Read into a local record, so a failed read leaves m_record and the slides as they were.
    if (!PresentationRecord::read(folder, &record, error))
        return false;
    m_record = record;
    // Only the state "streamed" turns streaming on; any other state turns it off.
    m_streamingEnabled = m_record.state == QLatin1String("streamed");
    readSlides(folder);
    // Comes last, so receivers of directoryChanged find the record and slides already read.
    setDirectory(folder);
    return true;
}

void Presentation::loadWithoutRecord(const QDir& folder)
{
    // Only title and state are set; the record's other fields keep what this object held before.
    m_record.title = QFileInfo(folder.absolutePath()).fileName();
    m_record.state = QStringLiteral("recorded");
    readSlides(folder);
    setDirectory(folder);
}

SlideScan Presentation::knownSlides() const
{
    SlideScan known;
    known.slides = m_slideIndex->slides();
    known.screens = m_slideIndex->screens();
    known.screen = m_record.screen;
    return known;
}

void Presentation::readSlides(const QDir& folder)
{
    const SlideScan known = knownSlides();
    // The scan starts from the screens and chosen screen known now.
    applySlides(SlideScan::read(folder, known.screens, known.screen));
}

void Presentation::applySlides(const SlideScan& scan)
{
    // Set directly, so no screenChanged is emitted and the upload state is not touched.
    m_record.screen = scan.screen;
    m_slideIndex->apply(scan);
}

bool Presentation::save()
{
    if (m_record.title.isEmpty())
        setTitle(QStringLiteral("Presentation"));
    m_record.externalSources.removeAll(QString());
    // Without a folder nothing is written and false is returned.
    const bool written = m_hasDirectory && m_record.write(m_directory);
    if (!written)
        qWarning() << "Cannot save presentation details into presentation.xml.";
    return written;
}

QString Presentation::ensureCreationKey()
{
    // A key that is not a UUID (a record edited by hand or damaged) would be
    // refused by the service at every try: it is replaced.
    if (QUuid::fromString(m_record.creationKey).isNull()) {
        m_record.creationKey = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Kept before the request goes: an answer lost to a crash or a cut
        // connection is then asked for again under the same key. A record that
        // cannot be written still has the key for the tries of this run.
        save();
    }
    return m_record.creationKey;
}

bool Presentation::remove()
{
    // The upload stops before its files go: it must neither send stand-ins
    // for the vanished files nor tell the service that it is complete.
    dropUpload();
    // dropUpload() has already run, so the upload is stopped even when there is no folder to
    // delete.
    if (!m_hasDirectory)
        return false;
    return QDir(m_directory.absolutePath()).removeRecursively();
}

QUrl Presentation::audioPath() const { return QUrl::fromLocalFile(m_directory.absoluteFilePath(audioFileName())); }

int Presentation::slideCount() const { return m_slideIndex->slideCount(); }

void Presentation::setSlideCount(int count) { m_slideIndex->setSlideCount(count); }

int Presentation::screenCount() const { return m_slideIndex->screenCount(); }

bool Presentation::isScreenValid(int screen) const { return m_slideIndex->hasScreen(screen); }

QString Presentation::screenSizeString(int screen) const
{
    const QSize size = m_slideIndex->screenSize(screen);
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

void Presentation::updateScreen(int screen, const QSize& size) { m_slideIndex->updateScreen(screen, size); }

QUrl Presentation::slideFor(int screen, int time) const
{
    // No slide at that time gives an empty URL.
    const std::optional<int> slide = m_slideIndex->slideAt(time);
    if (!slide)
        return QUrl();
    QString name = TimestampList::pictureName(screen, *slide);
    // The PNG name is tried first; when it is missing the JPG name is used, and that URL is
    // returned whether or not the file exists.
    if (!m_directory.exists(name))
        name = TimestampList::pictureName(screen, *slide, QStringLiteral("jpg"));
    return QUrl::fromLocalFile(m_directory.absoluteFilePath(name));
}

void Presentation::onChanged()
{
    // Only "uploaded" moves; every other state is left as it is.
    if (m_record.state == QLatin1String("uploaded"))
        setState(QStringLiteral("recorded_uploaded"));
}

QString Presentation::lengthText(int lengthMs) { return hmsText(lengthMs); }

void Presentation::setId(const QString& id) { updateProperty<Presentation, QString>(this, m_record.id, id, &Presentation::idChanged); }
void Presentation::setTitle(const QString& title) { updateProperty<Presentation, QString>(this, m_record.title, title, &Presentation::titleChanged); }
void Presentation::setState(const QString& state) { updateProperty<Presentation, QString>(this, m_record.state, state, &Presentation::stateChanged); }
void Presentation::setRecordingStart(const QDateTime& start)
{
    updateProperty<Presentation, QDateTime>(this, m_record.recordingStart, start, &Presentation::recordingStartChanged);
}
void Presentation::setRecordingEnd(const QDateTime& end)
{
    updateProperty<Presentation, QDateTime>(this, m_record.recordingEnd, end, &Presentation::recordingEndChanged);
}
void Presentation::setBegin(qint64 begin) { updateProperty<Presentation, qint64>(this, m_record.begin, begin, &Presentation::beginChanged); }
void Presentation::setEnd(qint64 end) { updateProperty<Presentation, qint64>(this, m_record.end, end, &Presentation::endChanged); }
void Presentation::setScreen(int screen) { updateProperty<Presentation, int>(this, m_record.screen, screen, &Presentation::screenChanged); }
void Presentation::setErrorString(const QString& text)
{
    updateProperty<Presentation, QString>(this, m_errorString, text, &Presentation::errorStringChanged);
}
// The error text and the Slido flag are not in the record and their signals are not wired to
// onChanged(), so they are neither saved nor mark an upload as stale.
void Presentation::setSlidoEnabled(bool on) { updateProperty<Presentation, bool>(this, m_slidoEnabled, on, &Presentation::slidoEnabledChanged); }
void Presentation::setMergeVideo(bool on) { updateProperty<Presentation, bool>(this, m_record.mergeVideo, on, &Presentation::mergeVideoChanged); }
void Presentation::setUseApplicationAudio(bool on)
{
    updateProperty<Presentation, bool>(this, m_record.useApplicationAudio, on, &Presentation::useApplicationAudioChanged);
}
void Presentation::setUseApplicationBegin(bool on)
{
    updateProperty<Presentation, bool>(this, m_record.useApplicationBegin, on, &Presentation::useApplicationBeginChanged);
}
void Presentation::setAlwaysCreateNew(bool on) { updateProperty<Presentation, bool>(this, m_record.alwaysCreateNew, on, &Presentation::alwaysCreateNewChanged); }
void Presentation::setReplaceWithoutSync(bool on)
{
    updateProperty<Presentation, bool>(this, m_record.replaceWithoutSync, on, &Presentation::replaceWithoutSyncChanged);
}

void Presentation::setUploadProgress(double progress)
{
    // Small steps are not announced, so a busy upload does not flood the list.
    if (qAbs(progress - m_uploadProgress) <= 0.0001)
        return;
    m_uploadProgress = progress;
    Q_EMIT uploadProgressChanged(progress);
}

void Presentation::setLength(int lengthMs)
{
    if (lengthMs == m_length)
        return;
    // The text moves with every whole second, minutes and hours included.
    const bool textMoved = m_length / 1000 != lengthMs / 1000;
    // This is the displayed length, not the record's lengthMs, though lengthChanged still reaches
    // onChanged().
    m_length = lengthMs;
    Q_EMIT lengthChanged(lengthMs);
    if (textMoved)
        Q_EMIT lengthStringChanged(lengthString());
}

void Presentation::setExternalSources(const QVariantList& sources)
{
    QStringList expanded;
    for (const QVariant& element : sources) {
        const QString source = element.toString();
        // Empty entries are dropped here, as save() drops any that remain.
        if (source.isEmpty())
            continue;
        const QUrl url = QUrl::fromUserInput(source);
        if (!url.isLocalFile()) {
            // Remote sources and local non-folders are kept as the string given, not in the
            // normalized form.
            expanded.append(source);
            continue;
        }
        const QFileInfo info(url.toLocalFile());
        if (!info.isDir()) {
            expanded.append(source);
            continue;
        }
        // A folder is replaced by its readable files when set, so files added to it later are not
        // picked up.
        expanded.append(readableFilesIn(info.absoluteFilePath()));
    }
    // No signal when the expanded list equals the stored one, even if the given list differed.
    if (expanded == m_record.externalSources)
        return;
    m_record.externalSources = expanded;
    Q_EMIT externalSourcesChanged(expanded);
}

QStringList Presentation::readableFilesIn(const QString& folder)
{
    QStringList files;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Unsorted);
    for (const QFileInfo& entry : entries)
        files.append(entry.absoluteFilePath());
    return files;
}

QVariantList Presentation::externalSources() const
{
    QVariantList list;
    for (const QString& source : m_record.externalSources)
        list.append(source);
    return list;
}

Presentation::ScreenLayout Presentation::screenLayout() const
{
    // A source handed in wins over Qt's screen list.
    if (m_screenLayoutSource)
        return m_screenLayoutSource();
    ScreenLayout layout;
    // Without a GUI application the layout has no sizes and primary stays -1.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return layout;
    const QList<QScreen*> platformScreens = QGuiApplication::screens();
    for (QScreen* screen : platformScreens)
        layout.sizes.append(screen->size());
    // indexOf gives -1 when the primary screen is not in the list.
    layout.primary = int(platformScreens.indexOf(QGuiApplication::primaryScreen()));
    return layout;
}

void Presentation::setStreamingEnabled(bool on)
{
    const bool changed = on != m_streamingEnabled;
    m_streamingEnabled = on;
    // The fill runs whenever the index has no screens, even when the flag is unchanged or is being
    // turned off.
    if (m_slideIndex->screens().isEmpty()) {
        // The same displays the capture photographs, so a streamed
        // presentation lists the screens its slides will come from.
        const ScreenLayout layout = screenLayout();
        if (m_slideIndex->fillScreens(layout.sizes))
            m_record.screen = layout.primary;
    }
    if (changed)
        Q_EMIT streamingEnabledChanged(on);
}

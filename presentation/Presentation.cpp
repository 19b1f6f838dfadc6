#include "Presentation.h"

#include "AtomicFile.h"
#include "PropertyUpdate.h"
#include "RegularFile.h"
#include "SlideScan.h"
#include "TimestampList.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QGuiApplication>
#include <QMutexLocker>
#include <QScreen>
#include <QTextStream>
#include <QXmlStreamReader>

#include <atomic>

namespace {

// States that only make sense while the application runs: a folder found on
// disk in one of them was interrupted and is taken as recorded.
bool isTransientState(const QString& state)
{
    static const QStringList transient = {QStringLiteral("recording"), QStringLiteral("streaming"),
                                          QStringLiteral("uploading"), QStringLiteral("uploading_again"),
                                          QStringLiteral("waiting")};
    return state.isEmpty() || transient.contains(state);
}

QString childText(const QDomElement& root, const QString& name)
{
    return root.firstChildElement(name).text();
}

qint64 childInt64(const QDomElement& root, const QString& name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = childText(root, name).toLongLong(&ok);
    return ok ? value : fallback;
}

bool childFlag(const QDomElement& root, const QString& name) { return childText(root, name).toInt() != 0; }

void appendText(QDomDocument& doc, QDomElement& parent, const QString& name, const QString& text)
{
    QDomElement element = doc.createElement(name);
    element.appendChild(doc.createTextNode(text));
    parent.appendChild(element);
}

QString flagText(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

} // namespace

Presentation::Presentation(QObject* parent) : QObject(parent)
{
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
    connect(this, &Presentation::replaceWithoutSyncChanged, this, &Presentation::onChanged);
}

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
    const QDir root(QCoreApplication::instance() ? QCoreApplication::instance()->property("directory").toString() : QString());

    QString title = baseTitle;
    QString folder = baseFolder;
    for (int n = 1; root.exists(folder); ++n) {
        title = QStringLiteral("%1 %2").arg(baseTitle).arg(n);
        folder = QStringLiteral("%1_%2").arg(baseFolder).arg(n);
    }
    m_title = title;
    setDirectory(QDir(root.filePath(folder)));
    return QDir().mkpath(m_directory.absolutePath());
}

void Presentation::setDirectory(const QDir& folder)
{
    const QString before = directoryPath();
    m_directory = folder;
    m_hasDirectory = true;
    if (directoryPath() != before)
        Q_EMIT directoryChanged();
}

bool Presentation::checkRecord(const QByteArray& bytes, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (bytes.size() > maxRecordBytes)
        return fail(QStringLiteral("larger than %1 bytes").arg(maxRecordBytes));
    // The stream reader keeps no recursion, so a hostile nesting cannot
    // exhaust the stack here as the DOM parser would.
    QXmlStreamReader xml(bytes);
    int depth = 0;
    bool element = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            element = true;
            if (++depth > maxRecordDepth)
                return fail(QStringLiteral("nested deeper than %1 elements").arg(maxRecordDepth));
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::DTD:
            // Entity declarations could expand a small file into a huge one.
            return fail(QStringLiteral("contains a document type declaration"));
        default:
            break;
        }
    }
    if (xml.hasError())
        return fail(xml.errorString());
    if (!element)
        return fail(QStringLiteral("holds no element"));
    return true;
}

bool Presentation::load(const QDir& folder, QString* error)
{
    if (!folder.exists()) {
        if (error)
            *error = QStringLiteral("the folder does not exist");
        return false;
    }
    QFile file;
    if (!RegularFile::open(file, folder.filePath(recordFileName()), QIODevice::ReadOnly, maxRecordBytes, error))
        return false;
    const QByteArray bytes = file.read(maxRecordBytes + 1);
    file.close();
    if (!checkRecord(bytes, error))
        return false;
    QDomDocument document;
    QString parseError;
    if (!document.setContent(bytes, &parseError)) {
        if (error)
            *error = parseError;
        return false;
    }

    readRecord(document.documentElement());
    readSlides(folder);
    setDirectory(folder);
    return true;
}

void Presentation::loadWithoutRecord(const QDir& folder)
{
    m_title = QFileInfo(folder.absolutePath()).fileName();
    m_state = QStringLiteral("recorded");
    readSlides(folder);
    setDirectory(folder);
}

void Presentation::readRecord(const QDomElement& root)
{
    m_id = childText(root, QStringLiteral("id"));
    m_title = childText(root, QStringLiteral("name"));
    m_state = childText(root, QStringLiteral("state")).toLower();
    m_recordingStart = QDateTime::fromString(childText(root, QStringLiteral("start")), Qt::ISODate);
    m_recordingEnd = QDateTime::fromString(childText(root, QStringLiteral("end")), Qt::ISODate);
    if (isTransientState(m_state))
        m_state = QStringLiteral("recorded");

    m_lengthMs = childInt64(root, QStringLiteral("lengthMs"), -1);
    m_begin = childInt64(root, QStringLiteral("audioBegin"), 0);
    m_end = childInt64(root, QStringLiteral("audioEnd"), 0);
    const qint64 screen = childInt64(root, QStringLiteral("screen"), -1);
    m_screen = (screen >= INT_MIN && screen <= INT_MAX) ? int(screen) : -1;

    // The record holds the whole list: a reload replaces what was read before
    // instead of appending to it.
    m_externalSources.clear();
    const QDomNodeList urls = root.firstChildElement(QStringLiteral("externalSources")).childNodes();
    for (int i = 0; i < urls.size(); ++i) {
        const QDomNodeList content = urls.at(i).childNodes();
        if (content.size() != 1)
            continue;
        const QString text = content.at(0).isText() ? content.at(0).nodeValue() : content.at(0).toElement().text();
        if (!text.isEmpty())
            m_externalSources.append(text);
    }

    m_mergeVideo = childFlag(root, QStringLiteral("merge"));
    m_useApplicationAudio = childFlag(root, QStringLiteral("useApplicationAudio"));
    m_useApplicationBegin = childFlag(root, QStringLiteral("useApplicationBegin"));
    m_alwaysCreateNew = childFlag(root, QStringLiteral("alwaysCreateNew"));
    m_replaceWithoutSync = childFlag(root, QStringLiteral("replaceWithoutSync"));
    m_streamingEnabled = m_state == QLatin1String("streamed");
}

SlideScan Presentation::knownSlides() const
{
    SlideScan known;
    known.slides = m_slides;
    known.screen = m_screen;
    QMutexLocker lock(&m_mutex);
    known.screens = m_screens;
    return known;
}

void Presentation::readSlides(const QDir& folder)
{
    const SlideScan known = knownSlides();
    applySlides(SlideScan::read(folder, known.screens, known.screen));
}

void Presentation::applySlides(const SlideScan& scan)
{
    QMutexLocker lock(&m_mutex);
    m_slides = scan.slides;
    m_screen = scan.screen;
    m_screens = scan.screens;
    const int count = m_slides.size();
    if (count != m_slideCount) {
        m_slideCount = count;
        lock.unlock();
        Q_EMIT slideCountChanged(count);
    }
}

bool Presentation::save()
{
    if (m_title.isEmpty())
        setTitle(QStringLiteral("Presentation"));
    m_externalSources.removeAll(QString());

    QDomDocument doc;
    doc.appendChild(doc.createProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version='1.0' encoding='UTF-8'")));
    QDomElement root = doc.createElement(QStringLiteral("presentation"));
    doc.appendChild(root);
    appendText(doc, root, QStringLiteral("name"), m_title);
    appendText(doc, root, QStringLiteral("state"), m_state);
    appendText(doc, root, QStringLiteral("start"), m_recordingStart.toString(Qt::ISODate));
    appendText(doc, root, QStringLiteral("end"), m_recordingEnd.toString(Qt::ISODate));
    appendText(doc, root, QStringLiteral("audioBegin"), QString::number(m_begin));
    appendText(doc, root, QStringLiteral("audioEnd"), QString::number(m_end));
    appendText(doc, root, QStringLiteral("screen"), QString::number(m_screen));
    appendText(doc, root, QStringLiteral("merge"), flagText(m_mergeVideo));
    appendText(doc, root, QStringLiteral("lengthMs"), QString::number(m_lengthMs));
    appendText(doc, root, QStringLiteral("useApplicationAudio"), flagText(m_useApplicationAudio));
    appendText(doc, root, QStringLiteral("useApplicationBegin"), flagText(m_useApplicationBegin));
    appendText(doc, root, QStringLiteral("alwaysCreateNew"), flagText(m_alwaysCreateNew));
    appendText(doc, root, QStringLiteral("replaceWithoutSync"), flagText(m_replaceWithoutSync));
    if (!m_id.isEmpty()) {
        // Only a streamed presentation keeps its id in the record; an uploaded
        // one gets a new id from the service on every upload.
        const bool streamed = m_state == QLatin1String("streaming") || m_state == QLatin1String("streamed");
        appendText(doc, root, QStringLiteral("id"), streamed ? m_id : QString());
    }
    if (!m_externalSources.isEmpty()) {
        QDomElement sources = doc.createElement(QStringLiteral("externalSources"));
        for (const QString& source : qAsConst(m_externalSources))
            appendText(doc, sources, QStringLiteral("url"), source);
        root.appendChild(sources);
    }

    QByteArray text;
    {
        QTextStream stream(&text);
        stream.setCodec("UTF-8");
        doc.save(stream, 4);
    }
    // A crash or a full disk while writing leaves the previous record intact.
    const bool written = m_hasDirectory && AtomicFile::write(m_directory.filePath(recordFileName()), text);
    if (!written)
        qWarning() << "Cannot save presentation details into presentation.xml.";
    return written;
}

bool Presentation::remove()
{
    // The upload stops before its files go: it must neither send stand-ins
    // for the vanished files nor tell the service that it is complete.
    dropUpload();
    if (!m_hasDirectory)
        return false;
    return QDir(m_directory.absolutePath()).removeRecursively();
}

QUrl Presentation::audioPath() const { return QUrl::fromLocalFile(m_directory.absoluteFilePath(audioFileName())); }

QMap<int, QSize> Presentation::screens() const
{
    QMutexLocker lock(&m_mutex);
    return m_screens;
}

int Presentation::slideCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_slideCount;
}

void Presentation::setSlideCount(int count)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_slideCount == count)
            return;
        m_slideCount = count;
    }
    Q_EMIT slideCountChanged(count);
}

int Presentation::screenCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_screens.isEmpty() ? 0 : m_screens.lastKey() + 1;
}

bool Presentation::isScreenValid(int screen) const
{
    QMutexLocker lock(&m_mutex);
    return m_screens.contains(screen);
}

QString Presentation::screenSizeString(int screen) const
{
    QMutexLocker lock(&m_mutex);
    const QSize size = m_screens.value(screen, QSize(-1, -1));
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

void Presentation::updateScreen(int screen, const QSize& size)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_screens.contains(screen))
            return;
        m_screens.insert(screen, size);
    }
    Q_EMIT screensChanged();
}

QUrl Presentation::slideFor(int screen, int time) const
{
    if (m_slides.isEmpty())
        return QUrl();
    auto chosen = m_slides.constBegin();
    auto it = m_slides.constBegin();
    for (; it != m_slides.constEnd(); ++it) {
        if (it.value() >= time)
            break;
        chosen = it;
    }
    if (it == m_slides.constEnd())
        chosen = std::prev(m_slides.constEnd());
    QString name = TimestampList::pictureName(screen, chosen.key());
    if (!m_directory.exists(name))
        name = TimestampList::pictureName(screen, chosen.key(), QStringLiteral("jpg"));
    return QUrl::fromLocalFile(m_directory.absoluteFilePath(name));
}

void Presentation::onChanged()
{
    if (m_state == QLatin1String("uploaded"))
        setState(QStringLiteral("recorded_uploaded"));
}

QString Presentation::lengthText(int lengthMs)
{
    const auto two = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    return QStringLiteral("%1:%2:%3")
        .arg(two(lengthMs / 3600000), two((lengthMs / 1000 % 3600) / 60), two(lengthMs / 1000 % 60));
}

void Presentation::setId(const QString& id) { updateProperty<Presentation, QString>(this, m_id, id, &Presentation::idChanged); }
void Presentation::setTitle(const QString& title) { updateProperty<Presentation, QString>(this, m_title, title, &Presentation::titleChanged); }
void Presentation::setState(const QString& state) { updateProperty<Presentation, QString>(this, m_state, state, &Presentation::stateChanged); }
void Presentation::setRecordingStart(const QDateTime& start)
{
    updateProperty<Presentation, QDateTime>(this, m_recordingStart, start, &Presentation::recordingStartChanged);
}
void Presentation::setRecordingEnd(const QDateTime& end)
{
    updateProperty<Presentation, QDateTime>(this, m_recordingEnd, end, &Presentation::recordingEndChanged);
}
void Presentation::setBegin(qint64 begin) { updateProperty<Presentation, qint64>(this, m_begin, begin, &Presentation::beginChanged); }
void Presentation::setEnd(qint64 end) { updateProperty<Presentation, qint64>(this, m_end, end, &Presentation::endChanged); }
void Presentation::setScreen(int screen) { updateProperty<Presentation, int>(this, m_screen, screen, &Presentation::screenChanged); }
void Presentation::setErrorString(const QString& text)
{
    updateProperty<Presentation, QString>(this, m_errorString, text, &Presentation::errorStringChanged);
}
void Presentation::setSlidoEnabled(bool on) { updateProperty<Presentation, bool>(this, m_slidoEnabled, on, &Presentation::slidoEnabledChanged); }
void Presentation::setMergeVideo(bool on) { updateProperty<Presentation, bool>(this, m_mergeVideo, on, &Presentation::mergeVideoChanged); }
void Presentation::setUseApplicationAudio(bool on)
{
    updateProperty<Presentation, bool>(this, m_useApplicationAudio, on, &Presentation::useApplicationAudioChanged);
}
void Presentation::setUseApplicationBegin(bool on)
{
    updateProperty<Presentation, bool>(this, m_useApplicationBegin, on, &Presentation::useApplicationBeginChanged);
}
void Presentation::setAlwaysCreateNew(bool on) { updateProperty<Presentation, bool>(this, m_alwaysCreateNew, on, &Presentation::alwaysCreateNewChanged); }
void Presentation::setReplaceWithoutSync(bool on)
{
    updateProperty<Presentation, bool>(this, m_replaceWithoutSync, on, &Presentation::replaceWithoutSyncChanged);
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
        if (source.isEmpty())
            continue;
        const QUrl url = QUrl::fromUserInput(source);
        if (!url.isLocalFile()) {
            expanded.append(source);
            continue;
        }
        const QFileInfo info(url.toLocalFile());
        if (!info.isDir()) {
            expanded.append(source);
            continue;
        }
        expanded.append(readableFilesIn(info.absoluteFilePath()));
    }
    if (expanded == m_externalSources)
        return;
    m_externalSources = expanded;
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
    for (const QString& source : m_externalSources)
        list.append(source);
    return list;
}

namespace {
std::atomic<Presentation::ScreenLayoutSource> s_screenLayoutSource{nullptr};
} // namespace

void Presentation::setScreenLayoutSource(ScreenLayoutSource source) { s_screenLayoutSource.store(source); }

Presentation::ScreenLayout Presentation::screenLayout()
{
    if (const ScreenLayoutSource source = s_screenLayoutSource.load())
        return source();
    ScreenLayout layout;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return layout;
    const QList<QScreen*> platformScreens = QGuiApplication::screens();
    for (QScreen* screen : platformScreens)
        layout.sizes.append(screen->size());
    layout.primary = int(platformScreens.indexOf(QGuiApplication::primaryScreen()));
    return layout;
}

void Presentation::setStreamingEnabled(bool on)
{
    const bool changed = on != m_streamingEnabled;
    m_streamingEnabled = on;
    bool empty = false;
    {
        QMutexLocker lock(&m_mutex);
        empty = m_screens.isEmpty();
    }
    if (empty) {
        // The same displays the capture photographs, so a streamed
        // presentation lists the screens its slides will come from.
        const ScreenLayout layout = screenLayout();
        QMutexLocker lock(&m_mutex);
        if (m_screens.isEmpty() && !layout.sizes.isEmpty()) {
            for (int i = 0; i < layout.sizes.size(); ++i)
                m_screens.insert(i, layout.sizes.at(i));
            m_screen = layout.primary;
        }
    }
    if (changed)
        Q_EMIT streamingEnabledChanged(on);
}

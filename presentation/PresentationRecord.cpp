/*
 * Converts a presentation folder's record between PresentationRecord values and XML. Reading goes
 * from read to parse to check to fromXml. The bytes are capped and screened with a streaming
 * reader for size, nesting depth and document type declarations before any DOM is built. fromXml
 * then fills every field, using a fallback when an element is missing or unreadable. Writing goes
 * through toXml to write, which hands the document to AtomicFile.
 */
#include "presentation/PresentationRecord.h"

#include "common/AtomicFile.h"
#include "common/RegularFile.h"

#include <QDomDocument>
#include <QFile>
#include <QTextStream>
#include <QXmlStreamReader>

#include <climits>

namespace {

// States that only make sense while the application runs: a folder found on
// disk in one of them was interrupted and is taken as recorded.
bool isTransientState(const QString& state)
{
    static const QStringList transient = {QStringLiteral("recording"), QStringLiteral("streaming"),
                                          QStringLiteral("uploading"), QStringLiteral("uploading_again"),
                                          QStringLiteral("waiting")};
    // An empty state, which includes a record with no state element, also counts as interrupted.
    return state.isEmpty() || transient.contains(state);
}

QString childText(const QDomElement& root, const QString& name)
{
    // firstChildElement gives a null element when the child is missing, and its text is empty, so
    // a missing element reads as an empty string.
    return root.firstChildElement(name).text();
}

qint64 childInt64(const QDomElement& root, const QString& name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = childText(root, name).toLongLong(&ok);
    // Missing, empty or non-numeric text falls back: "abc" and "" both give fallback, while "42"
    // gives 42.
    return ok ? value : fallback;
}

// Any non-zero integer is on: "1" and "2" are on, while "0", "true", and an empty or missing
// element are off.
bool childFlag(const QDomElement& root, const QString& name) { return childText(root, name).toInt() != 0; }

void appendText(QDomDocument& doc, QDomElement& parent, const QString& name, const QString& text)
{
    QDomElement element = doc.createElement(name);
    element.appendChild(doc.createTextNode(text));
    parent.appendChild(element);
}

QString flagText(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

} // namespace

bool PresentationRecord::check(const QByteArray& bytes, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (bytes.size() > maxBytes)
        return fail(QStringLiteral("larger than %1 bytes").arg(maxBytes));
    // The stream reader keeps no recursion, so a hostile nesting cannot
    // exhaust the stack here as the DOM parser would.
    QXmlStreamReader xml(bytes);
    // depth counts the open elements; with maxDepth 8, the ninth nested start element fails at
    // once, before the rest is read.
    int depth = 0;
    // The document must contain at least one element; this records whether one was started.
    bool element = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            element = true;
            if (++depth > maxDepth)
                return fail(QStringLiteral("nested deeper than %1 elements").arg(maxDepth));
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
    // An error ends the loop through atEnd, and the reader's own message is reported here.
    if (xml.hasError())
        return fail(xml.errorString());
    if (!element)
        return fail(QStringLiteral("holds no element"));
    return true;
}

bool PresentationRecord::read(const QDir& folder, PresentationRecord* record, QString* error)
{
    if (!folder.exists()) {
        if (error)
            *error = QStringLiteral("the folder does not exist");
        return false;
    }
    QFile file;
    if (!RegularFile::open(file, folder.filePath(fileName()), QIODevice::ReadOnly, maxBytes, error))
        return false;
    // One byte more than the limit is read, so a longer file yields maxBytes + 1 bytes and check
    // refuses it, instead of a truncated prefix being parsed.
    const QByteArray bytes = file.read(maxBytes + 1);
    file.close();
    return parse(bytes, record, error);
}

bool PresentationRecord::parse(const QByteArray& bytes, PresentationRecord* record, QString* error)
{
    // The stream check runs first, so the DOM parser only sees documents that are within the
    // limits and have no DTD.
    if (!check(bytes, error))
        return false;
    QDomDocument document;
    QString parseError;
    if (!document.setContent(bytes, &parseError)) {
        if (error)
            *error = parseError;
        return false;
    }
    *record = fromXml(document.documentElement());
    return true;
}

PresentationRecord PresentationRecord::fromXml(const QDomElement& root)
{
    PresentationRecord record;
    record.id = childText(root, QStringLiteral("id"));
    record.title = childText(root, QStringLiteral("name"));
    record.creationKey = childText(root, QStringLiteral("creationKey"));
    // Lowercased before the transient check, so "Recording" is also taken as interrupted.
    record.state = childText(root, QStringLiteral("state")).toLower();
    // A missing or non-ISO date gives an invalid QDateTime rather than failing the read.
    record.recordingStart = QDateTime::fromString(childText(root, QStringLiteral("start")), Qt::ISODate);
    record.recordingEnd = QDateTime::fromString(childText(root, QStringLiteral("end")), Qt::ISODate);
    if (isTransientState(record.state))
        record.state = QStringLiteral("recorded");

    // A missing lengthMs stays -1; missing audio bounds below become 0.
    record.lengthMs = childInt64(root, QStringLiteral("lengthMs"), -1);
    record.begin = childInt64(root, QStringLiteral("audioBegin"), 0);
    record.end = childInt64(root, QStringLiteral("audioEnd"), 0);
    const qint64 screen = childInt64(root, QStringLiteral("screen"), -1);
    // A value outside the int range, such as 5000000000, becomes -1 rather than being truncated.
    record.screen = (screen >= INT_MIN && screen <= INT_MAX) ? int(screen) : -1;

    // A missing externalSources element gives a null element with no children, so the list stays
    // empty.
    const QDomNodeList urls = root.firstChildElement(QStringLiteral("externalSources")).childNodes();
    for (int i = 0; i < urls.size(); ++i) {
        const QDomNodeList content = urls.at(i).childNodes();
        // Each entry must have exactly one child node; an empty entry, or one that mixes text with
        // other nodes, is skipped, and the entry's own tag name is not checked.
        if (content.size() != 1)
            continue;
        // A single text child is taken as it is; a single element child contributes its text.
        const QString text = content.at(0).isText() ? content.at(0).nodeValue() : content.at(0).toElement().text();
        if (!text.isEmpty())
            record.externalSources.append(text);
    }

    record.mergeVideo = childFlag(root, QStringLiteral("merge"));
    record.useApplicationAudio = childFlag(root, QStringLiteral("useApplicationAudio"));
    record.useApplicationBegin = childFlag(root, QStringLiteral("useApplicationBegin"));
    record.alwaysCreateNew = childFlag(root, QStringLiteral("alwaysCreateNew"));
    record.replaceWithoutSync = childFlag(root, QStringLiteral("replaceWithoutSync"));
    return record;
}

QByteArray PresentationRecord::toXml() const
{
    QDomDocument doc;
    doc.appendChild(doc.createProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version='1.0' encoding='UTF-8'")));
    QDomElement root = doc.createElement(QStringLiteral("presentation"));
    doc.appendChild(root);
    appendText(doc, root, QStringLiteral("name"), title);
    appendText(doc, root, QStringLiteral("state"), state);
    appendText(doc, root, QStringLiteral("start"), recordingStart.toString(Qt::ISODate));
    appendText(doc, root, QStringLiteral("end"), recordingEnd.toString(Qt::ISODate));
    appendText(doc, root, QStringLiteral("audioBegin"), QString::number(begin));
    appendText(doc, root, QStringLiteral("audioEnd"), QString::number(end));
    appendText(doc, root, QStringLiteral("screen"), QString::number(screen));
    appendText(doc, root, QStringLiteral("merge"), flagText(mergeVideo));
    appendText(doc, root, QStringLiteral("lengthMs"), QString::number(lengthMs));
    appendText(doc, root, QStringLiteral("useApplicationAudio"), flagText(useApplicationAudio));
    appendText(doc, root, QStringLiteral("useApplicationBegin"), flagText(useApplicationBegin));
    appendText(doc, root, QStringLiteral("alwaysCreateNew"), flagText(alwaysCreateNew));
    appendText(doc, root, QStringLiteral("replaceWithoutSync"), flagText(replaceWithoutSync));
    if (!id.isEmpty()) {
        // Only a streamed presentation keeps its id in the record; an uploaded
        // one gets a new id from the service on every upload.
        const bool streamed = state == QLatin1String("streaming") || state == QLatin1String("streamed");
        // With a non-empty id and a state other than streaming or streamed, an empty id element is
        // written, so the record reads back with an empty id.
        appendText(doc, root, QStringLiteral("id"), streamed ? id : QString());
    }
    if (!creationKey.isEmpty())
        appendText(doc, root, QStringLiteral("creationKey"), creationKey);
    if (!externalSources.isEmpty()) {
        QDomElement sources = doc.createElement(QStringLiteral("externalSources"));
        for (const QString& source : externalSources)
            appendText(doc, sources, QStringLiteral("url"), source);
        root.appendChild(sources);
    }

    QByteArray text;
    {
        QTextStream stream(&text);
        stream.setCodec("UTF-8");
        // The text goes into the array as UTF-8 with four-space indentation; the stream's scope
        // ends before text is returned, so everything has been flushed into it.
        doc.save(stream, 4);
    }
    return text;
}

bool PresentationRecord::write(const QDir& folder) const
{
    // The result of AtomicFile::write is passed on unchanged.
    return AtomicFile::write(folder.filePath(fileName()), toXml());
}

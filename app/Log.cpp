/*
 * Keeps the event log in a mutex-guarded list and turns it into the upload format. Every entry
 * point funnels into add(), which stamps the time and appends under the lock. save() copies the
 * entries, builds the document with toJson() and writes it atomically as a new file into the
 * application's "logs" folder. It then offers every .log file there to the uploader, deleting each
 * one accepted, and posts saved() for a later event-loop turn.
 */
#include "Log.h"

#include "AtomicFile.h"
#include "LogUploader.h"
#include "MachineUUID.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QTimer>

// Set by the most recently constructed Log; only that same object's destructor clears it.
Log* Log::s_instance = nullptr;

namespace {

// Compact JSON of one value, with Qt's own number and string forms.
QByteArray jsonText(const QJsonValue& value)
{
    // Wrapping the value in a one-element array lets QJsonDocument serialise a bare value; the
    // brackets are then cut off, so 3 becomes "[3]" and then "3", and a string keeps its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// QJsonObject sorts its members; the log keeps them in a fixed order instead,
// so objects are written member by member.
QByteArray orderedObject(const QList<QPair<const char*, QJsonValue>>& members)
{
    QByteArray out("{");
    for (const auto& member : members) {
        // When only the opening brace has been written, this is the first member and it takes no
        // comma. Member names are copied verbatim, without JSON escaping.
        if (out.size() > 1)
            out += ',';
        out += '"';
        out += member.first;
        out += "\":";
        out += jsonText(member.second);
    }
    out += '}';
    return out;
}

// Without an application object the value is null, which later reads as an empty string or 0.
QJsonValue appProperty(const char* name) { return QJsonValue::fromVariant(QCoreApplication::instance() ? QCoreApplication::instance()->property(name) : QVariant()); }

const char* typeName(int type)
{
    switch (type) {
    case Log::Click: return "click";
    case Log::Event: return "event";
    case Log::Info: return "info";
    // Any type outside the three named ones is written as a warning.
    default: return "warning";
    }
}

} // namespace

Log::Log(QObject* parent) : QObject(parent) { s_instance = this; }

Log::~Log()
{
    if (s_instance == this)
        s_instance = nullptr;
}

Log* Log::instance() { return s_instance; }

void Log::setUploader(LogUploader* uploader) { m_uploader = uploader; }

// Returns a copy, so save() serialises without holding the lock while other threads keep adding.
QList<Log::Entry> Log::entries() const
{
    QMutexLocker lock(&m_mutex);
    return m_entries;
}

void Log::add(Type type, const QString& name, const QVariant& value)
{
    // The time is taken before the lock, so two threads adding at once can store entries out of
    // timestamp order.
    Entry entry{QDateTime::currentDateTime(), type, name, value};
    QMutexLocker lock(&m_mutex);
    m_entries.append(entry);
}

void Log::info(const QString& name, const QVariant& value) { add(Info, name, value); }
void Log::logEvent(const QString& name, const QVariant& value) { add(Event, name, value); }
void Log::click(const QString& target, const QVariant& value) { add(Click, target, value); }
void Log::warning(const QString& target, const QVariant& value) { add(Warning, target, value); }

void Log::send() {}

QByteArray Log::toJson(const QList<Entry>& entries)
{
    QByteArray log("[");
    for (const Entry& entry : entries) {
        if (log.size() > 1)
            log += ',';
        log += orderedObject({{"timestamp", entry.timestamp.toString(Qt::ISODate)},
                              {"name", entry.name},
                              {"value", QJsonValue::fromVariant(entry.value)},
                              {"type", QString::fromLatin1(typeName(entry.type))}});
    }
    log += ']';

    const QByteArray os = orderedObject({{"name", appProperty("os").toVariant().toString()},
                                         {"version", appProperty("osVersion").toVariant().toString()},
                                         {"version_number", appProperty("osVersionNumber").toVariant().toInt()}});
    const QByteArray version = orderedObject({{"version_string", appProperty("version").toVariant().toString()},
                                              {"number", appProperty("buildNumber").toVariant().toInt()},
                                              {"date", appProperty("buildDate").toVariant().toString()},
                                              {"time", appProperty("buildTime").toVariant().toString()}});
    // Top-level members come in the order machine_uuid, os, version, log.
    return "{\"machine_uuid\":" + jsonText(MachineUUID::uuid()) + ",\"os\":" + os + ",\"version\":" + version
        + ",\"log\":" + log + '}';
}

void Log::save()
{
    const QByteArray json = toJson(entries());
    const QString folder = QCoreApplication::instance() ? QCoreApplication::instance()->property("logs").toString() : QString();

    // Never a truncated log: a half-written one would be uploaded as garbage.
    const QString name = QStringLiteral("%1.log").arg(quint32(QDateTime::currentSecsSinceEpoch()));
    QString error;
    // With no logs folder, nothing is written or uploaded. A failed write is only reported, and
    // the older files are still uploaded.
    if (!folder.isEmpty() && !AtomicFile::write(QDir(folder).filePath(name), json, &error))
        qWarning() << "Log::save: cannot write log" << name << error;

    if (!folder.isEmpty())
        uploadFiles(folder);

    QTimer::singleShot(0, this, &Log::saved);
}

void Log::uploadFiles(const QString& folder)
{
    const QDir dir(folder);
    const QStringList files = dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Unsorted);
    for (const QString& name : files) {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            qDebug() << "Log::save: cannot open log for upload" << path;
            continue;
        }
        qDebug() << "Log::save: uploading log" << path;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        // Without an uploader, or at the first file the service refuses, the loop stops, and that
        // file and the rest stay for the next save. Files that cannot be opened are skipped and
        // kept. Unparsable content reaches the uploader as a null document.
        const bool sent = m_uploader && m_uploader->upload(document);
        file.close();
        if (!sent)
            break;
        QFile::remove(path);
    }
}

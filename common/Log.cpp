#include "common/Log.h"

#include "common/AtomicFile.h"
#include "common/LogUploader.h"
#include "common/MachineUUID.h"
#include "common/Redaction.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QTimer>

Log* Log::s_instance = nullptr;

namespace {

// Compact JSON of one value, with Qt's own number and string forms.
QByteArray jsonText(const QJsonValue& value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// QJsonObject sorts its members; the log keeps them in a fixed order instead,
// so objects are written member by member.
QByteArray orderedObject(const QList<QPair<const char*, QJsonValue>>& members)
{
    QByteArray out("{");
    for (const auto& member : members) {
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

QJsonValue appProperty(const char* name) { return QJsonValue::fromVariant(QCoreApplication::instance() ? QCoreApplication::instance()->property(name) : QVariant()); }

const char* typeName(int type)
{
    switch (type) {
    case Log::Click: return "click";
    case Log::Event: return "event";
    case Log::Info: return "info";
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

QList<Log::Entry> Log::entries() const
{
    QMutexLocker lock(&m_mutex);
    return m_entries;
}

void Log::add(Type type, const QString& name, const QVariant& value)
{
    // Whatever a caller passes, the log file never holds a credential: it is
    // uploaded, and after a TLS failure possibly by plain http.
    Entry entry{QDateTime::currentDateTime(), type, name, Redaction::value(value)};
    QMutexLocker lock(&m_mutex);
    m_entries.append(entry);
    if (m_entries.size() >= autoWriteEntries && !m_writeQueued) {
        m_writeQueued = true;
        // Written on the Log's own thread, whichever thread added the entry.
        QMetaObject::invokeMethod(this, &Log::writeEntries, Qt::QueuedConnection);
    }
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
    return "{\"machine_uuid\":" + jsonText(MachineUUID::uuid()) + ",\"os\":" + os + ",\"version\":" + version
        + ",\"log\":" + log + '}';
}

void Log::writeEntries()
{
    QList<Entry> taken;
    {
        QMutexLocker lock(&m_mutex);
        m_writeQueued = false;
        taken.swap(m_entries);
    }
    const QByteArray json = toJson(taken);
    const QString folder = QCoreApplication::instance() ? QCoreApplication::instance()->property("logs").toString() : QString();

    // Never a truncated log: a half-written one would be uploaded as garbage.
    // Each write gets a name of its own: two in one second must not
    // overwrite each other now that written entries leave memory.
    const QDir dir(folder);
    const QString stem = QString::number(quint32(QDateTime::currentSecsSinceEpoch()));
    QString name = stem + QStringLiteral(".log");
    for (int n = 1; dir.exists(name); ++n)
        name = QStringLiteral("%1_%2.log").arg(stem).arg(n);
    QString error;
    if (!folder.isEmpty() && AtomicFile::write(dir.filePath(name), json, &error))
        return;
    qWarning() << "Log::save: cannot write log" << name << error;
    // Kept for the next try, the newest first when something must go.
    QMutexLocker lock(&m_mutex);
    taken.append(m_entries);
    m_entries.swap(taken);
    if (m_entries.size() > maxKeptEntries)
        m_entries.erase(m_entries.begin(), m_entries.begin() + (m_entries.size() - maxKeptEntries));
}

void Log::save()
{
    writeEntries();
    const QString folder = QCoreApplication::instance() ? QCoreApplication::instance()->property("logs").toString() : QString();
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
        const LogUploader::Outcome outcome = m_uploader ? m_uploader->upload(document) : LogUploader::Unreachable;
        file.close();
        // A file the service refuses stays, but does not hold back the
        // files after it; without an answer at all, the rest wait too.
        if (outcome == LogUploader::Unreachable)
            break;
        if (outcome == LogUploader::Accepted)
            QFile::remove(path);
    }
}

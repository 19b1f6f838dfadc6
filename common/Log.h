#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QVariant>

class LogUploader;

// The event log: what the user did and what went wrong, kept in memory until
// it is written: save() writes the entries not written yet as one compact
// JSON file into the logs folder, then uploads every log file there. Once
// more than autoWriteEntries are waiting, they are written to a file of
// their own (not uploaded until the next save()), so a long session keeps
// its memory bounded. Start-up calls save() when the application quits.
//
// Threads: click(), logEvent(), info() and warning() may be called from any
// thread, also while save() runs; save() runs on the Log's thread (main).
class Log : public QObject
{
    Q_OBJECT
public:
    enum Type { Click = 0, Event = 1, Info = 2, Warning = 3 };

    struct Entry
    {
        QDateTime timestamp;
        int type = Click;
        QString name;
        QVariant value;
    };

    // Entries waiting in memory that start a write of their own.
    static constexpr int autoWriteEntries = 5000;
    // Entries kept at most while the logs folder cannot be written; the
    // oldest go first.
    static constexpr int maxKeptEntries = 50000;

    explicit Log(QObject* parent = nullptr);
    ~Log() override;

    static Log* instance();

    // The uploader is not owned; without one, log files stay in the folder.
    void setUploader(LogUploader* uploader);

    // The entries not written to a file yet.
    QList<Entry> entries() const;
    // The JSON text of a log file holding the given entries.
    static QByteArray toJson(const QList<Entry>& entries);

Q_SIGNALS:
    void saved();

public Q_SLOTS:
    void save();
    void send();
    void info(const QString& name, const QVariant& value);
    void info(const QString& name) { info(name, QVariant()); }
    void logEvent(const QString& name, const QVariant& value);
    void logEvent(const QString& name) { logEvent(name, QVariant()); }
    void click(const QString& target, const QVariant& value);
    void click(const QString& target) { click(target, QVariant()); }
    void warning(const QString& target, const QVariant& value);
    void warning(const QString& target) { warning(target, QVariant()); }

private:
    void add(Type type, const QString& name, const QVariant& value);
    // Writes the waiting entries to a new file; they stay in memory (up to
    // maxKeptEntries) when that fails.
    void writeEntries();
    void uploadFiles(const QString& folder);

    static Log* s_instance;
    mutable QMutex m_mutex; // guards m_entries
    QList<Entry> m_entries;
    bool m_writeQueued = false; // guarded by m_mutex
    LogUploader* m_uploader = nullptr;
};

#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QVariant>

class LogUploader;

// The event log: what the user did and what went wrong, kept in memory since
// start and written by save() as one compact JSON file into the logs folder,
// after which every log file there is uploaded.
//
// Threads: click(), logEvent(), info() and warning() may be called from any
// thread, also while save() runs; save() runs on the main thread.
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

    explicit Log(QObject* parent = nullptr);
    ~Log() override;

    static Log* instance();

    // The uploader is not owned; without one, log files stay in the folder.
    void setUploader(LogUploader* uploader);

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
    void uploadFiles(const QString& folder);

    static Log* s_instance;
    mutable QMutex m_mutex; // guards m_entries
    QList<Entry> m_entries;
    LogUploader* m_uploader = nullptr;
};

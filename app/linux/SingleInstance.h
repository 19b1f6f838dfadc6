#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One recorder per user session and recordings folder: a second start finds
// the first one's local socket, asks it to raise its window and ends, so that
// two recorders never capture the same slides into the same folder. A socket
// left behind by a crashed instance answers no one and is replaced.
//
// Threads: main thread only.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // `key` names the session and folder (see keyFor()); `socketDir` is where
    // the socket lives (the user's runtime folder).
    SingleInstance(const QString& key, const QString& socketDir, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's name for a user, display and recordings folder.
    static QString keyFor(const QString& display, const QString& presentationsDir);
    // XDG_RUNTIME_DIR, or the system's temporary folder without one.
    static QString defaultSocketDir();

    // Asks a running instance to raise its window. True when one answered:
    // this process should end. Otherwise it takes the socket over (removing a
    // stale one) and listens, and later starts raise this one.
    bool handOverToRunningInstance();

    QString socketPath() const { return m_path; }
    bool isListening() const;

Q_SIGNALS:
    // Another start asked for the window.
    void raiseRequested();

private:
    void onNewConnection();

    QString m_path;
    QLocalServer* m_server = nullptr;
};

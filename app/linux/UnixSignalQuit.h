#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (log-out, Ctrl+C in a terminal, kill) into an
// orderly QCoreApplication::quit(), so the exit sequence runs and background
// saving finishes instead of the process dying mid-write. The handler only
// writes a byte into a pipe; the quit happens on the main thread.
class UnixSignalQuit : public QObject
{
    Q_OBJECT
public:
    explicit UnixSignalQuit(QObject* parent = nullptr);
    ~UnixSignalQuit() override;

Q_SIGNALS:
    // Emitted on the main thread before quit() is called.
    void signalReceived(int signal);

private:
    static void handle(int signal);
    void onReadable();

    static int s_pipe[2];
    QSocketNotifier* m_notifier = nullptr;
};

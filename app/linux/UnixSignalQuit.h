#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (log-out, Ctrl+C in a terminal, kill) into an
// orderly quit on the main thread, so a running recording is stopped and
// saved and the exit sequence runs, instead of the process dying mid-write.
// The handler only writes a byte into a pipe. The quit is the action given
// by setQuitAction() (start-up gives the quit handler's), else
// QCoreApplication::quit().
class UnixSignalQuit : public QObject
{
    Q_OBJECT
public:
    explicit UnixSignalQuit(QObject* parent = nullptr);
    ~UnixSignalQuit() override;

    void setQuitAction(std::function<void()> quit) { m_quit = std::move(quit); }

Q_SIGNALS:
    // Emitted on the main thread before quit() is called.
    void signalReceived(int signal);

private:
    static void handle(int signal);
    void onReadable();

    static int s_pipe[2];
    QSocketNotifier* m_notifier = nullptr;
    std::function<void()> m_quit;
};

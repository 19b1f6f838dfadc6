/*
 * Carries a termination signal from its handler to the event loop through a pipe. The handler
 * writes the signal number as one byte, a socket notifier wakes the main thread, and onReadable()
 * emits each byte read before quitting once.
 */
#include "app/linux/UnixSignalQuit.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

int UnixSignalQuit::s_pipe[2] = {-1, -1};

namespace {
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
}

UnixSignalQuit::UnixSignalQuit(QObject* parent) : QObject(parent)
{
    // Non-blocking ends the handler's write when the pipe is full and the read loop when it is
    // empty; if the pipe cannot be made, no handler is installed.
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignalQuit::onReadable);
    struct sigaction action = {};
    action.sa_handler = &UnixSignalQuit::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals)
        ::sigaction(sig, &action, nullptr);
}

UnixSignalQuit::~UnixSignalQuit()
{
    // The default handlers come back before the pipe is closed.
    for (int sig : kSignals)
        ::signal(sig, SIG_DFL);
    delete m_notifier;
    for (int& fd : s_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void UnixSignalQuit::handle(int signal)
{
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (s_pipe[1] >= 0)
        (void)!::write(s_pipe[1], &byte, 1);
}

void UnixSignalQuit::onReadable()
{
    unsigned char byte = 0;
    bool received = false;
    while (::read(s_pipe[0], &byte, 1) == 1) {
        received = true;
        Q_EMIT signalReceived(byte);
    }
    if (!received)
        return;
    if (m_quit)
        m_quit();
    else
        QCoreApplication::quit();
}

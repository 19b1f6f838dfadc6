/*
 * Keeps one instance per key through a local socket in the given folder. A start calls
 * handOverToRunningInstance(): if it can connect, it sends one raise line, waits briefly and
 * reports that this process should end. Otherwise it clears the path and listens there itself. The
 * listener reads one line from each client, answers and emits raiseRequested() for a raise line,
 * then drops the client.
 */
#include "app/linux/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace {
const QByteArray raiseMessage = QByteArrayLiteral("raise\n");
// A running instance answers at once; one that does not within this time is
// still running (the kernel accepted the connection for it), only busy.
constexpr int answerWaitMs = 2000;
} // namespace

SingleInstance::SingleInstance(const QString& key, const QString& socketDir, QObject* parent)
    : QObject(parent)
    , m_path(QDir(socketDir).filePath(key + QStringLiteral(".socket")))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::keyFor(const QString& display, const QString& presentationsDir)
{
    // The uid, the display and the cleaned absolute folder are hashed, so "/x/P/" and "/x/P" give
    // one key while another user or display gets its own; the first 16 hex digits keep the socket
    // name short.
    const QByteArray identity = QByteArray::number(getuid()) + '\n' + display.toUtf8() + '\n'
                              + QDir::cleanPath(QDir(presentationsDir).absolutePath()).toUtf8();
    return QStringLiteral("vellumcast-")
         + QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(16));
}

QString SingleInstance::defaultSocketDir()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime;
    return QDir::tempPath();
}

bool SingleInstance::isListening() const { return m_server && m_server->isListening(); }

bool SingleInstance::handOverToRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    // Connecting alone counts as finding a running instance: the write and the wait for its answer
    // may time out without changing the result.
    if (socket.waitForConnected(answerWaitMs)) {
        socket.write(raiseMessage);
        socket.waitForBytesWritten(answerWaitMs);
        socket.waitForReadyRead(answerWaitMs);
        socket.disconnectFromServer();
        return true;
    }
    // Nobody listens: no socket, or one left by an instance that died.
    QLocalServer::removeServer(m_path);
    m_server = new QLocalServer(this);
    // Only the same user may connect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (!m_server->listen(m_path))
        qWarning() << "SingleInstance: cannot listen on" << m_path << m_server->errorString();
    return false;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket* client = m_server->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            // A partial line waits for the next readyRead; any other line gets no answer, only the
            // disconnect.
            if (!client->canReadLine())
                return;
            if (client->readLine() == raiseMessage) {
                client->write("ok\n");
                Q_EMIT raiseRequested();
            }
            client->disconnectFromServer();
        });
    }
}

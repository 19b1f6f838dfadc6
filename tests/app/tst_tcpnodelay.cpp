// The program's connect(): every TCP connection of the process leaves with
// Nagle's algorithm off, also one that Qt's HTTP stack opens where no option
// can be set, so that a small request body does not wait for the server's
// acknowledgement of the header; other sockets connect as before. And the
// program's executable exports the symbol, without which the libraries'
// calls would go past it.

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <memory>

class TestTcpNoDelay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void connectionsLeaveWithoutDelay()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket socket;
        QCOMPARE(socket.socketOption(QAbstractSocket::LowDelayOption).toInt(), 0);
        socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(socket.waitForConnected(10000));
        QCOMPARE(socket.socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
        QVERIFY(server.waitForNewConnection(10000));
        std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
        QVERIFY(socket.write("ping") == 4 && socket.waitForBytesWritten(10000));
        QVERIFY(accepted->bytesAvailable() > 0 || accepted->waitForReadyRead(10000));
        QCOMPARE(accepted->readAll(), QByteArray("ping"));

        QUdpSocket receiver;
        QVERIFY(receiver.bind(QHostAddress::LocalHost));
        QUdpSocket sender;
        sender.connectToHost(QHostAddress::LocalHost, receiver.localPort());
        QVERIFY(sender.waitForConnected(10000));
        QCOMPARE(sender.write("datagram"), qint64(8));
        QVERIFY(receiver.hasPendingDatagrams() || receiver.waitForReadyRead(10000));
        QCOMPARE(receiver.receiveDatagram().data(), QByteArray("datagram"));
    }

    void theProgramExportsIt_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::newRow("the program") << qEnvironmentVariable("VC_EXECUTABLE");
        QTest::newRow("the upload benchmark") << qEnvironmentVariable("VC_UPLOAD_BENCH");
    }

    void theProgramExportsIt()
    {
        QFETCH(QString, executable);
        QVERIFY2(!executable.isEmpty(), "the build names the executable");
        QProcess nm;
        nm.start(QStringLiteral("nm"), {QStringLiteral("--dynamic"), QStringLiteral("--defined-only"), executable});
        QVERIFY(nm.waitForFinished(60000));
        QCOMPARE(nm.exitCode(), 0);
        // "<address> T connect": defined in the executable's text and exported.
        const QList<QByteArray> lines = nm.readAllStandardOutput().split('\n');
        bool exported = false;
        for (const QByteArray& line : lines)
            exported = exported || line.endsWith(" T connect");
        QVERIFY2(exported, qPrintable(executable));
    }
};

QTEST_GUILESS_MAIN(TestTcpNoDelay)
#include "tst_tcpnodelay.moc"

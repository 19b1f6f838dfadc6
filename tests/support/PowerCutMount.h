#pragma once

// A folder on the file system that forgets what was not synced
// (powercut_fs.py beside this file): mount it, cut the power, unmount and
// mount it again for the next boot. Unmounted again whatever way the test
// ends: by the destructor here, and by the file system itself when the test
// process dies or after kMaxSeconds.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

class PowerCutMount
{
public:
    static constexpr int kMountMs = 20000;
    static constexpr int kMaxSeconds = 600;

    PowerCutMount(const QString& backing, const QString& mountpoint) : m_backing(backing), m_mountpoint(mountpoint)
    {
        QDir().mkpath(backing);
        QDir().mkpath(mountpoint);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~PowerCutMount() { unmount(); }

    // What this machine needs for it, or an empty string.
    static QString missingPart()
    {
        if (!QFile::exists(QStringLiteral("/dev/fuse")))
            return QStringLiteral("/dev/fuse");
        if (QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty())
            return QStringLiteral("fusermount3 (Debian package fuse3)");
        QProcess probe;
        probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import fusepy")});
        if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
            return QStringLiteral("python3's fusepy (Debian package python3-fusepy)");
        return QString();
    }

    QString output() const { return m_output; }

    bool mount()
    {
        m_output.clear();
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {qEnvironmentVariable("VC_SOURCE_DIR") + QStringLiteral("/tests/support/powercut_fs.py"), m_backing,
                         m_mountpoint, QStringLiteral("--max-seconds"), QString::number(kMaxSeconds)});
        return waitForLine(QStringLiteral("mounted"), kMountMs);
    }

    // Cuts the power: the file system fails everything from now on and its
    // disk holds only what was synced. True once that is done.
    bool cut()
    {
        // Creating the name is the command; it fails with EIO, the power
        // being off by then.
        QFile command(m_mountpoint + QStringLiteral("/.power-cut"));
        command.open(QIODevice::WriteOnly);
        return waitForLine(QStringLiteral("power cut"), kMountMs);
    }

    // Unmounts and waits for the file system to end; true when it did.
    bool unmount()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        // A plain unmount first; a lazy one when something still holds the
        // mount, so that the test never hangs on it.
        for (const QString& option : {QStringLiteral("-u"), QStringLiteral("-uz")}) {
            QProcess::execute(QStringLiteral("fusermount3"), {option, m_mountpoint});
            if (m_process.waitForFinished(5000))
                break;
        }
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        m_output += QString::fromLocal8Bit(m_process.readAll());
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

private:
    bool waitForLine(const QString& line, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_output.contains(line + QLatin1Char('\n'))) {
            if (timer.elapsed() > ms || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(50);
            m_output += QString::fromLocal8Bit(m_process.readAll());
        }
        return true;
    }

    QString m_backing;
    QString m_mountpoint;
    QProcess m_process;
    QString m_output;
};

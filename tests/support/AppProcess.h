#pragma once

// The real program as a person starts it: a copy of the executable (named by
// VC_EXECUTABLE) placed at <tree>/bin/app/vellumcast, so that its recordings
// go to <tree>/Presentations, run with its own home folder on the harness's X
// server and PulseAudio. Tests of the whole program share it.

#include "presentation/Presentation.h"
#include "tests/support/TestFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <functional>

// One run of the program.
class AppProcess
{
public:
    static constexpr int kStartMs = 90000; // a cold start of the sanitizer build on a busy machine
    static constexpr int kQuitMs = 10000;  // what a log-out may take

    AppProcess(const QString& tree, const QString& home) : m_tree(tree), m_home(home)
    {
        const QString folder = tree + QStringLiteral("/bin/app");
        QDir().mkpath(folder);
        m_executable = folder + QStringLiteral("/vellumcast");
        if (!QFile::exists(m_executable)) {
            QFile::copy(qEnvironmentVariable("VC_EXECUTABLE"), m_executable);
            QFile(m_executable).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~AppProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QDir presentations() const { return QDir(m_tree + QStringLiteral("/Presentations")); }
    QString output() const { return m_output; }
    QProcess& process() { return m_process; }

    bool start(const QMap<QString, QString>& extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/.local/share"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("VELLUMCAST_AUTOSTART"));
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            env.insert(it.key(), it.value());
        m_process.setProcessEnvironment(env);
        m_output.clear();
        m_process.start(m_executable, QStringList());
        return m_process.waitForStarted(10000);
    }

    // Serves the program's output while waiting for `done`, at most `ms`.
    bool waitFor(const std::function<bool()>& done, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > ms || m_process.state() == QProcess::NotRunning)
                return done();
            m_process.waitForReadyRead(20);
            m_output += QString::fromLocal8Bit(m_process.readAll());
        }
        return true;
    }

    void pause(int ms)
    {
        waitFor([] { return false; }, ms);
    }

    // The one presentation folder of this tree whose record says `state`.
    QDir folderIn(const QString& state) const
    {
        for (const QString& name : presentations().entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QDir folder(presentations().filePath(name));
            if (TestFolder::readFile(folder.filePath(QStringLiteral("presentation.xml"))).contains("<state>" + state.toUtf8() + "</state>"))
                return folder;
        }
        return QDir();
    }

    // The folder of the running recording (state `state`) once its audio
    // has begun, or after kStartMs what was found by then (the caller checks
    // for the audio).
    QDir waitForRecording(const QString& state)
    {
        QDir folder;
        waitFor([&] {
            folder = folderIn(state);
            return folder.exists(Presentation::audioFileName());
        }, kStartMs);
        return folder;
    }

    // SIGTERM, then the time the program took to end (-1: it did not).
    qint64 terminate()
    {
        QElapsedTimer timer;
        timer.start();
        m_process.terminate();
        const bool ended = waitFor([this] { return m_process.state() == QProcess::NotRunning; }, kQuitMs + 20000);
        m_output += QString::fromLocal8Bit(m_process.readAll());
        return ended ? timer.elapsed() : -1;
    }

private:
    QString m_tree;
    QString m_home;
    QString m_executable;
    QProcess m_process;
    QString m_output;
};


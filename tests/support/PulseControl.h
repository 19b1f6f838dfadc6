#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Plugs and unplugs PulseAudio sources with pactl on the server that
// PULSE_SERVER names, the way a microphone comes and goes.
namespace PulseControl {

// The module index, or -1 when pactl failed.
inline int loadModule(const QStringList& arguments)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), QStringList{QStringLiteral("load-module")} + arguments);
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return -1;
    bool ok = false;
    const int index = pactl.readAllStandardOutput().trimmed().toInt(&ok);
    return ok ? index : -1;
}

inline bool unloadModule(int index)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QString::number(index)});
    return pactl.waitForFinished(10000) && pactl.exitCode() == 0;
}

// Unloads every module whose sink or source name starts with the prefix.
inline void unloadModulesNamed(const QString& prefix)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
    if (!pactl.waitForFinished(10000))
        return;
    const QStringList lines = QString::fromLocal8Bit(pactl.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.contains(QStringLiteral("sink_name=") + prefix) || line.contains(QStringLiteral("source_name=") + prefix))
            unloadModule(line.section(QLatin1Char('\t'), 0, 0).toInt());
    }
}

} // namespace PulseControl

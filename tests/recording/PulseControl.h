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

} // namespace PulseControl

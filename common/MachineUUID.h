#pragma once

#include <QString>

// The machine identifier written into every log file: the systemd/D-Bus
// machine id, unchanged apart from the trailing line end.
class MachineUUID
{
public:
    static QString uuid();
    // Reads the first readable file of the list; empty when none is.
    static QString uuidFrom(const QStringList& paths);
};

#pragma once

#include <QString>

class QStringList;

// The machine identifier written into every log file. Not the machine id
// itself, which the system keeps private to the machine: an id of this
// application derived from it (HMAC-SHA256 keyed by the machine id over the
// application's own key, as systemd's app-specific ids are), so that logs
// cannot be matched with other programs' records of the same machine. The
// same machine always gives the same id.
//
// Threads: any.
class MachineUUID
{
public:
    // The application's id of this machine, 32 lower-case hex digits; empty
    // when the machine has no readable machine id.
    static QString uuid();
    // The first machine id (32 hex digits) of the first readable file of the
    // list; empty when none is.
    static QString uuidFrom(const QStringList& paths);
    // The application's id for a machine id; empty for anything that is not
    // 32 hex digits.
    static QString appSpecific(const QString& machineId);
};

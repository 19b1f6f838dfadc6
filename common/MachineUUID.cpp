#include "MachineUUID.h"

#include <QFile>
#include <QStringList>

QString MachineUUID::uuid()
{
    return uuidFrom({QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")});
}

QString MachineUUID::uuidFrom(const QStringList& paths)
{
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString id = QString::fromLatin1(file.readAll()).trimmed();
        if (!id.isEmpty())
            return id;
    }
    return QString();
}

#include "common/MachineUUID.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QStringList>

namespace {
// This application's key for ids derived from the machine id. Changing it
// changes every machine's id in the logs.
const char applicationKey[] = "5f0c8a2e9b7d4c61a3e27b9f04d16c58";
} // namespace

QString MachineUUID::uuid()
{
    return appSpecific(uuidFrom({QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")}));
}

QString MachineUUID::uuidFrom(const QStringList& paths)
{
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // A machine id is one line; a few bytes more are enough to refuse anything else.
        const QString id = QString::fromLatin1(file.read(64)).trimmed();
        if (!id.isEmpty())
            return id;
    }
    return QString();
}

QString MachineUUID::appSpecific(const QString& machineId)
{
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-fA-F]{32}$"));
    if (!hex32.match(machineId).hasMatch())
        return QString();
    QByteArray id = QMessageAuthenticationCode::hash(QByteArray::fromHex(applicationKey),
                                                     QByteArray::fromHex(machineId.toLatin1()),
                                                     QCryptographicHash::Sha256)
                        .left(16);
    // Marked as a random (version 4) UUID, as systemd does, so that the id
    // reads as one.
    id[6] = char((id[6] & 0x0F) | 0x40);
    id[8] = char((id[8] & 0x3F) | 0x80);
    return QString::fromLatin1(id.toHex());
}

/*
 * Reports the operating system: a fixed name, Qt's distribution type and version, and the running
 * kernel's release as one integer.
 */
#include "common/OsInfo.h"

#include <QRegularExpression>
#include <QSysInfo>

QString OsInfo::name() { return QStringLiteral("Linux"); }

QString OsInfo::version() { return QSysInfo::productType() + QLatin1Char(' ') + QSysInfo::productVersion(); }

int OsInfo::versionNumber() { return kernelVersionNumber(QSysInfo::kernelVersion()); }

int OsInfo::kernelVersionNumber(const QString& release)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = pattern.match(release);
    if (!match.hasMatch())
        return 0;
    // Minor and patch numbers are capped at 99 so one part never spills into the next.
    const int major = match.captured(1).toInt();
    const int minor = qMin(match.captured(2).toInt(), 99);
    const int patch = qMin(match.captured(3).toInt(), 99);
    // "6.1.0-18-amd64" gives 6*10000 + 1*100 + 0 = 60100; "5.4" gives 50400, because an absent
    // part is captured empty and toInt() makes it 0.
    return major * 10000 + minor * 100 + patch;
}

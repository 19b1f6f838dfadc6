/*
 * Formats by whole seconds; hmsMillisText adds the remainder, so 3723456 ms gives "01:02:03.456".
 */
#include "common/TimeFormat.h"

QString hmsText(qint64 ms)
{
    const qint64 secs = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(secs / 3600, 2, 10, QLatin1Char('0'))
        .arg((secs / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(secs % 60, 2, 10, QLatin1Char('0'));
}

QString hmsMillisText(qint64 ms)
{
    return QStringLiteral("%1.%2").arg(hmsText(ms)).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

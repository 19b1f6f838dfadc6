/*
 * Reads and writes the two time-stamp lists and names the slide pictures. Each line holds a
 * four-digit padded slide number, a dash and a time. parse() turns the lines into slide and
 * millisecond pairs, and the writers produce lines in the same form.
 */
#include "presentation/TimestampList.h"

#include <QRegularExpression>

#include <limits>

QVector<TimestampList::Line> TimestampList::parse(const QByteArray& data, bool inSeconds)
{
    static const QRegularExpression separators(QStringLiteral("[-\\s]"));
    // The slide number and the separators after it, which may hold one "-"
    // at most: a second one is the time's minus sign.
    static const QRegularExpression head(QStringLiteral("^\\s*([^-\\s]*)([-\\s]*)"));
    QVector<Line> lines;
    for (const QByteArray& raw : data.split('\n')) {
        // Local 8-bit, the same encoding the line writers use.
        const QString text = QString::fromLocal8Bit(raw);
        const QRegularExpressionMatch start = head.match(text);
        // "-0006-700" leaves group 1 empty; "0001--500" puts two dashes in group 2; both are
        // skipped.
        if (start.capturedLength(1) == 0 || start.captured(2).count(QLatin1Char('-')) > 1)
            continue;
        const QStringList pieces = text.split(separators, Qt::SkipEmptyParts);
        if (pieces.size() < 2)
            continue;
        bool slideOk = false;
        bool timeOk = false;
        const int slide = pieces.at(0).toInt(&slideOk);
        qint64 time = pieces.at(1).toLongLong(&timeOk);
        if (!slideOk || !timeOk)
            continue;
        if (inSeconds) {
            // Checked before multiplying so the product fits an int: 2147484 s is skipped.
            if (time > std::numeric_limits<int>::max() / 1000)
                continue;
            time *= 1000;
        }
        // Keeps millisecond times that do not fit an int out of Line.
        if (time > std::numeric_limits<int>::max() || time < std::numeric_limits<int>::min())
            continue;
        lines.append({slide, int(time)});
    }
    return lines;
}

// 12 gives "0012"; the width is a minimum, so 12345 stays "12345".
QString TimestampList::paddedSlide(int slide) { return QStringLiteral("%1").arg(slide, 4, 10, QLatin1Char('0')); }

QByteArray TimestampList::millisecondsLine(int slide, qint64 timeMs)
{
    return (paddedSlide(slide) + QLatin1Char('-') + QString::number(timeMs) + QLatin1Char('\n')).toLocal8Bit();
}

QByteArray TimestampList::secondsLine(int slide, qint64 timeMs)
{
    // Rounds to the nearest second: 83 400 ms gives 83, and 83 500 ms gives 84.
    return (paddedSlide(slide) + QLatin1Char('-') + QString::number((timeMs + 500) / 1000) + QLatin1Char('\n'))
        .toLocal8Bit();
}

QString TimestampList::pictureName(int screen, int slide, const QString& suffix)
{
    // pictureName(1, 12) gives "1-0012.png".
    return QStringLiteral("%1-%2.%3").arg(screen).arg(paddedSlide(slide), suffix);
}

#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// The two time-stamp lists of a presentation folder, "timestamps_ms.txt"
// (milliseconds) and "timestamps.txt" (whole seconds): one line per slide,
// "%1-%2\n" with the slide number padded to four digits. Writers append a
// line per slide, so a slide number can occur more than once.
class TimestampList
{
public:
    struct Line
    {
        int slide = 0;
        int timeMs = 0;
    };

    static QString millisecondsFileName() { return QStringLiteral("timestamps_ms.txt"); }
    static QString secondsFileName() { return QStringLiteral("timestamps.txt"); }

    // A list larger than this is not read (about five million slides).
    static constexpr qint64 maxFileBytes = 64 * 1024 * 1024;

    // The lines of a list in file order. Each line is split at "-" and white
    // space; a line without two numbers, or whose time does not fit in
    // 32 bits once in milliseconds, is skipped. So is a line whose numbers
    // carry a minus sign: "-0006-700" or "0001--500" is damage, not slide 6
    // or a time of +500 ms.
    static QVector<Line> parse(const QByteArray& data, bool inSeconds);

    // "0012-83400\n" for slide 12 at 83 400 ms; seconds are rounded to the
    // nearest one ("0012-83\n").
    static QByteArray millisecondsLine(int slide, qint64 timeMs);
    static QByteArray secondsLine(int slide, qint64 timeMs);

    // "%1-%2.png": screen index unpadded, slide number padded to four digits.
    static QString pictureName(int screen, int slide, const QString& suffix = QStringLiteral("png"));
    // The name filter (QDir) of every file named by pictureName(), whatever
    // its suffix: the pictures ("png", "jpg") and the markers left in place
    // of a picture that could not be taken or written ("log").
    static QString pictureNameFilter() { return QStringLiteral("[0-9]*-[0-9]*.*"); }
    static QString paddedSlide(int slide);
};

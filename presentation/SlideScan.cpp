/*
 * Reads a presentation folder's slides off the main thread. It opens the millisecond list if
 * present, else the seconds list, and lists the png pictures once, grouped by slide. For each list
 * line, it records the slide's time, reads header sizes for screens not yet known and picks the
 * screen to show.
 */
#include "presentation/SlideScan.h"

#include "common/RegularFile.h"
#include "presentation/TimestampList.h"

#include <QFile>
#include <QHash>
#include <QImageReader>

SlideScan SlideScan::read(const QDir& folder, const QMap<int, QSize>& knownScreens, int screen)
{
    SlideScan scan;
    scan.screens = knownScreens;
    scan.screen = screen;
    const bool haveMs = folder.exists(TimestampList::millisecondsFileName());
    QFile list;
    const QString listPath =
        folder.filePath(haveMs ? TimestampList::millisecondsFileName() : TimestampList::secondsFileName());
    // A list that cannot be opened gives the known screens and the given screen, with no slides.
    if (!RegularFile::open(list, listPath, QIODevice::ReadOnly, TimestampList::maxFileBytes))
        return scan;
    const QVector<TimestampList::Line> lines = TimestampList::parse(list.readAll(), !haveMs);
    list.close();

    // One listing of the folder's pictures, grouped by the padded slide number
    // after the last "-", in the order the file system gives them.
    QHash<QString, QStringList> picturesBySlide;
    const QStringList pictures = folder.entryList({QStringLiteral("[0-9]*-*.png")}, QDir::Files, QDir::Unsorted);
    for (const QString& name : pictures) {
        const int dash = name.lastIndexOf(QLatin1Char('-'));
        // For "1-0012.png", dash is 1 and the length is 10 − 1 − 5 = 4, giving "0012".
        picturesBySlide[name.mid(dash + 1, name.size() - dash - 5)].append(name);
    }

    for (const TimestampList::Line& line : lines) {
        // When a slide number repeats, the later line's time wins.
        scan.slides.insert(line.slide, line.timeMs);
        int candidate = -1;
        int candidateWidth = 0;
        for (const QString& name : picturesBySlide.value(TimestampList::paddedSlide(line.slide))) {
            bool ok = false;
            // The screen index is the text before the first dash: "1-0012.png" gives 1.
            const int index = name.left(name.indexOf(QLatin1Char('-'))).toInt(&ok);
            if (!ok || scan.screens.contains(index))
                continue;
            // QImageReader reads only the header.
            const QSize size = QImageReader(folder.filePath(name)).size();
            scan.screens.insert(index, size);
            // Replaced by a picture whose index is lower, or whose width is smaller, than the
            // current candidate's.
            if (candidate < 0 || index < candidate || size.width() < candidateWidth) {
                candidate = index;
                candidateWidth = size.width();
            }
        }
        // A screen already set and having pictures is kept; otherwise this line's candidate, or 0
        // when it has none.
        if (scan.screen == -1 || !scan.screens.contains(scan.screen))
            scan.screen = candidate >= 0 ? candidate : 0;
    }
    return scan;
}

#pragma once

// Builds real presentation folders for tests and benchmarks through
// Presentation itself (init, setters, save), plus the slide files the capture
// pipeline would have written: "timestamps_ms.txt" and one small PNG per
// screen and slide.

#include "presentation/Presentation.h"
#include "tests/support/TestFolder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>

namespace PresentationFolders {

// The bytes of a small PNG, encoded once and copied into every folder.
inline QByteArray pictureBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A recorded presentation in the application's "directory"; returns its
// folder, empty on failure.
inline QString make(const QString& title, const QDateTime& start, int slides = 0, int screens = 1,
                    const QByteArray& picture = QByteArray())
{
    Presentation p;
    if (!p.init(false))
        return QString();
    p.setTitle(title);
    p.setRecordingStart(start);
    p.setRecordingEnd(start.addSecs(60));
    p.setState(QStringLiteral("recorded"));
    if (!p.save())
        return QString();
    const QDir folder = p.directory();
    QByteArray stamps;
    for (int slide = 1; slide <= slides; ++slide) {
        const QString number = QStringLiteral("%1").arg(slide, 4, 10, QLatin1Char('0'));
        stamps += QStringLiteral("%1-%2\n").arg(number).arg(slide * 1000).toLatin1();
        for (int screen = 0; screen < screens; ++screen) {
            if (!TestFolder::writeFile(folder.filePath(QStringLiteral("%1-%2.png").arg(screen).arg(number)), picture))
                return QString();
        }
    }
    if (slides > 0 && !TestFolder::writeFile(folder.filePath(QStringLiteral("timestamps_ms.txt")), stamps))
        return QString();
    return folder.absolutePath();
}

} // namespace PresentationFolders

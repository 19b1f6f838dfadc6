#pragma once

// Presentation folders as a recording leaves them, for the list and editor
// scenes: "presentation.xml" written by Presentation itself, one PNG per
// screen and slide in a colour of its own (so a test can tell the pictures
// apart), "timestamps_ms.txt", and a real 16-bit PCM "audio.wav".

#include "presentation/Presentation.h"
#include "tests/support/TestFolder.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QtMath>

namespace EditorFolders {

struct FolderPlan
{
    QString title = QStringLiteral("Talk");
    QDateTime start = QDateTime(QDate(2024, 5, 6), QTime(10, 0, 0));
    int slides = 3;
    int screens = 1;
    int slideEveryMs = 2000; // slide n starts at (n - 1) * slideEveryMs
    int audioMs = 8000; // no audio file when negative
    qint64 begin = 0;
    qint64 end = -1;
    QString state = QStringLiteral("recorded");
    QSize pictureSize = QSize(320, 240);
};

// The colour of a slide's picture on a screen.
inline QColor colourOf(int screen, int slide)
{
    return QColor::fromHsv((slide * 47 + screen * 150) % 360, 200, 200);
}

// Mono 16-bit PCM at 8 kHz with a quiet tone, header included.
inline QByteArray wav(int durationMs)
{
    const int rate = 8000;
    const qint32 samples = qint32(qint64(rate) * durationMs / 1000);
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << qint32(36 + samples * 2);
    out.writeRawData("WAVEfmt ", 8);
    out << qint32(16) << qint16(1) << qint16(1) << qint32(rate) << qint32(rate * 2) << qint16(2) << qint16(16);
    out.writeRawData("data", 4);
    out << qint32(samples * 2);
    for (qint32 i = 0; i < samples; ++i)
        out << qint16(2000 * qSin(2 * M_PI * 440 * i / rate));
    return bytes;
}

// Makes the folder in the application's "directory"; empty on failure.
inline QString make(const FolderPlan& plan)
{
    Presentation p;
    if (!p.init(false))
        return QString();
    p.setTitle(plan.title);
    p.setRecordingStart(plan.start);
    p.setRecordingEnd(plan.start.addMSecs(qMax(plan.audioMs, 0)));
    p.setState(plan.state);
    p.setBegin(plan.begin);
    p.setEnd(plan.end);
    p.setScreen(0);
    if (!p.save())
        return QString();
    const QDir folder = p.directory();
    QByteArray stamps;
    for (int slide = 1; slide <= plan.slides; ++slide) {
        const QString number = QStringLiteral("%1").arg(slide, 4, 10, QLatin1Char('0'));
        stamps += QStringLiteral("%1-%2\n").arg(number).arg((slide - 1) * plan.slideEveryMs).toLatin1();
        for (int screen = 0; screen < plan.screens; ++screen) {
            // The second screen is wider, as a projector next to a laptop.
            QImage image(plan.pictureSize.width() * (screen + 1), plan.pictureSize.height(), QImage::Format_RGB32);
            image.fill(colourOf(screen, slide));
            if (!image.save(folder.filePath(QStringLiteral("%1-%2.png").arg(screen).arg(number)), "PNG"))
                return QString();
        }
    }
    if (plan.slides > 0 && !TestFolder::writeFile(folder.filePath(QStringLiteral("timestamps_ms.txt")), stamps))
        return QString();
    if (plan.audioMs >= 0 && !TestFolder::writeFile(folder.filePath(Presentation::audioFileName()), wav(plan.audioMs)))
        return QString();
    return folder.absolutePath();
}

} // namespace EditorFolders

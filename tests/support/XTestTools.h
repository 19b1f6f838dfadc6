#pragma once

// Helpers for tests that run against the harness's X server: put a picture on
// the screen and send input, with the real programs (ImageMagick's display,
// xdotool). Header-only; the X server itself is started by harness.sh.

#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

class XTestTools
{
public:
    static constexpr int kProgramTimeoutMs = 30000;

    static bool run(const QString& program, const QStringList& arguments, bool checkExitCode = true)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(kProgramTimeoutMs))
            return false;
        return process.exitStatus() == QProcess::NormalExit && (!checkExitCode || process.exitCode() == 0);
    }

    static bool xdotool(const QStringList& arguments) { return run(QStringLiteral("xdotool"), arguments); }

    // A key pressed in another application of the session, as a speaker
    // changes slides in the presentation program. With no window manager the
    // X server gives the keyboard to the window under the pointer, and the
    // program opens its window at the top left of the first monitor: a press
    // there would reach the program's own controls (Space stops a recording
    // on the focused Stop button). The pointer goes to the second monitor's
    // middle first, where no window of the program is.
    static bool pressKeyElsewhere(const QString& key)
    {
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("2880"), QStringLiteral("540")})
            && xdotool({QStringLiteral("key"), key});
    }

    // Makes the picture the root window's background, where every monitor
    // shows its part of it.
    static bool showOnRoot(const QImage& picture)
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("root.png"));
        // display exits with 1 after setting the background, which is what
        // it was asked to do; the tests compare what the screen shows.
        return picture.save(path)
            && run(QStringLiteral("display"), {QStringLiteral("-window"), QStringLiteral("root"), path}, false);
    }

    // A picture with detail everywhere (blocks of random colours), different
    // for every seed, so that a wrong offset or a wrong monitor shows.
    static QImage pattern(QSize size, quint32 seed)
    {
        QRandomGenerator random(seed);
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); y += 8) {
            for (int x = 0; x < size.width(); x += 8) {
                const QRgb colour = 0xff000000u | (random.generate() & 0xffffffu);
                for (int dy = 0; dy < 8 && y + dy < size.height(); ++dy) {
                    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y + dy));
                    for (int dx = 0; dx < 8 && x + dx < size.width(); ++dx)
                        line[x + dx] = colour;
                }
            }
        }
        return image;
    }
};

// CPU of the slide change detector: two 1080p monitors at 30 frames a second
// for a stretch of a talk (default 60 s), beside the cost of one plain
// conversion of the same frames to greyscale with Qt
// (QImage::convertToFormat(Format_Grayscale8)), the least any detector
// looking at every pixel would pay.
//
//   detector_bench [seconds]
//
// The left monitor shows slides drawn with QPainter (a new slide every 8 s,
// a new bullet line 4 s into each), a panel clock with seconds and a moving
// pointer; the right one shows speaker notes that follow the slides and a
// video playing in a corner. Frames are drawn before they are timed; only
// the detector's calls (and the conversions) are timed, in CPU time of the
// process (all its threads: Qt converts on a thread pool). The detector is also asked every 100 ms, as the trigger asks it.
//
// Ends with "RESULT detector-cpu-per-monitor ours=<%> peer=<%> ratio=<n>
// unit=%" (percent of one core per monitor) and a line with the slides
// found against the changes drawn. Not a test: nothing passes or fails on a
// number.

#include "recording/SlideChangeDetector.h"
#include "tests/support/SyntheticScreens.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <ctime>

using namespace SyntheticScreens;

namespace {
constexpr int kFps = 30;
constexpr int kMonitors = 2;
constexpr int kSlideMs = 8000;
constexpr int kBuildMs = 4000;
const QSize kSize(1920, 1080);

// CPU time of the whole process: Qt converts large images on its thread
// pool, so this thread's time alone would miss most of the peer's work.
qint64 cpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The pictures of the talk, each state painted once.
class Talk
{
public:
    QImage frame(int monitor, int ms)
    {
        const int slideNumber = 1 + ms / kSlideMs;
        const int bullets = ms % kSlideMs >= kBuildMs ? 4 : 3;
        if (monitor == 0) {
            const QString clock = clockText(10 * 3600 + ms / 1000, true);
            const QString key = QStringLiteral("%1/%2/%3").arg(slideNumber).arg(bullets).arg(clock);
            QImage image = cached(m_left, key, [&](QPainter& p) {
                drawSlide(p, kSize, slideNumber, bullets);
                drawPanel(p, kSize, clock);
            });
            // The pointer wanders for two seconds out of every five.
            if (ms % 5000 < 2000) {
                image = image.copy();
                QPainter p(&image);
                drawPointer(p, QPoint(600 + int(400 * std::sin(ms / 700.0)), 500 + int(250 * std::cos(ms / 450.0))));
            }
            return image;
        }
        const int videoFrame = ms * kFps / 1000 % 30;
        const QString key = QStringLiteral("%1/%2").arg(slideNumber + 100).arg(videoFrame);
        return cached(m_right, key, [&](QPainter& p) {
            drawSlide(p, kSize, slideNumber + 100, 6);
            p.drawImage(kSize.width() - 360, kSize.height() - 220, m_video.at(videoFrame));
        });
    }

    Talk()
    {
        for (int i = 0; i < 30; ++i)
            m_video.append(noise(QSize(320, 180), quint32(500 + i)));
    }

private:
    template<typename Paint>
    QImage cached(QHash<QString, QImage>& cache, const QString& key, Paint paint)
    {
        auto found = cache.constFind(key);
        if (found != cache.cend())
            return *found;
        if (cache.size() > 64)
            cache.clear();
        QImage image(kSize, QImage::Format_RGB32);
        QPainter painter(&image);
        paint(painter);
        painter.end();
        cache.insert(key, image);
        return image;
    }

    QHash<QString, QImage> m_left;
    QHash<QString, QImage> m_right;
    QVector<QImage> m_video;
};
} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(10, atoi(argv[1])) : 60;
    const int durationMs = seconds * 1000;

    Talk talk;
    SlideChangeDetector detector;
    qint64 detectorNs = 0;
    qint64 greyNs = 0;
    qint64 checksum = 0;
    int frames = 0;
    QList<qint64> slides;
    const qint64 baseMs = 1000000;
    int nextFrame = 0;
    for (int ms = 0; ms < durationMs; ++ms) {
        if (ms == nextFrame * 1000 / kFps) {
            ++nextFrame;
            for (int monitor = 0; monitor < kMonitors; ++monitor) {
                const QImage image = talk.frame(monitor, ms);
                qint64 startNs = cpuNs();
                const std::optional<qint64> change = detector.addFrame(monitor, image, baseMs + ms);
                detectorNs += cpuNs() - startNs;
                if (change)
                    slides.append(*change - baseMs);
                startNs = cpuNs();
                const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
                greyNs += cpuNs() - startNs;
                checksum += grey.constBits()[grey.sizeInBytes() / 2];
                ++frames;
            }
        }
        if (ms % 100 == 0) {
            const qint64 startNs = cpuNs();
            const std::optional<qint64> change = detector.check(baseMs + ms);
            detectorNs += cpuNs() - startNs;
            if (change)
                slides.append(*change - baseMs);
        }
    }

    // Percent of one core per monitor: CPU seconds per second of talk, per
    // monitor.
    const auto percent = [&](qint64 ns) { return double(ns) / 1e9 / seconds / kMonitors * 100.0; };
    const double ours = percent(detectorNs);
    const double peer = percent(greyNs);
    int changesDrawn = 0;
    for (int ms = kBuildMs; ms < durationMs; ms += kBuildMs)
        ++changesDrawn; // a new slide on both monitors, or a new bullet line
    std::printf("%d frames of %dx%d on %d monitors at %d fps over %d s (grey checksum %lld)\n", frames, kSize.width(),
                kSize.height(), kMonitors, kFps, seconds, checksum);
    std::printf("detector: %.3f ms a frame; greyscale conversion: %.3f ms a frame\n", detectorNs / 1e6 / frames,
                greyNs / 1e6 / frames);
    QStringList stamps;
    for (qint64 stamp : slides)
        stamps << QString::number(stamp);
    std::printf("slides found: %d (changes drawn: %d; slide every %d ms, bullet at +%d ms): %s\n", int(slides.size()),
                changesDrawn, kSlideMs, kBuildMs, qPrintable(stamps.join(QLatin1Char(' '))));
    std::printf("RESULT detector-cpu-per-monitor ours=%.2f peer=%.2f ratio=%.3f unit=%%\n", ours, peer, ours / peer);
    return 0;
}

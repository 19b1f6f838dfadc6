// The slide change detector on frame sequences drawn with QPainter
// (SyntheticScreens): which changes count, with which time, and which do not.
// Each row plays a scene through the detector as a capture would: frames at a
// steady rate (or only when the picture changes, as PipeWire delivers them)
// and check() every 100 ms as the trigger's timer calls it. Times are the
// scene's own, so nothing here depends on the machine's speed.

#include "recording/SlideChangeDetector.h"
#include "tests/support/SyntheticScreens.h"

#include <QPainter>
#include <QTest>

#include <cmath>
#include <functional>
#include <map>

using namespace SyntheticScreens;

namespace {

// Far from zero, so that no time in a scene is special to the detector.
constexpr qint64 kBaseMs = 987654321;
constexpr int kCheckIntervalMs = 100;

// The pictures of a scene, painted once per state: a scene names what its
// monitor shows at a time (the key) and how to paint it; the same key gives
// the same picture again, as a screen that did not change does.
class Frames
{
public:
    using Paint = std::function<void(QPainter&)>;

    QImage get(int monitor, QSize size, const QString& key, const Paint& paint)
    {
        Cached& cached = m_cache[monitor];
        if (cached.key != key || cached.image.size() != size) {
            cached.key = key;
            cached.image = QImage(size, QImage::Format_RGB32);
            QPainter painter(&cached.image);
            paint(painter);
        }
        return cached.image;
    }

private:
    struct Cached
    {
        QString key;
        QImage image;
    };
    std::map<int, Cached> m_cache;
};

struct Scene
{
    int monitors = 1;
    QSize size = QSize(1920, 1080);
    int durationMs = 8000;
    // What monitor `monitor` shows at `ms`.
    std::function<QImage(Frames&, int monitor, int ms)> frame;
};

struct Decision
{
    int ms;       // the stamp, on the scene's time
    int atMs;     // when it was made
    bool byCheck; // by check(), not by a frame
};

// Plays the scene: frames every 1000/fps ms (with `onChangeOnly`, only those
// that differ from the monitor's last one), check() every 100 ms.
QList<Decision> play(const Scene& scene, int fps, bool onChangeOnly, SlideChangeDetector& detector)
{
    Frames frames;
    QList<Decision> decisions;
    std::map<int, qint64> lastKeys;
    const auto take = [&](std::optional<qint64> stamp, int atMs, bool byCheck) {
        if (stamp)
            decisions.append({int(*stamp - kBaseMs), atMs, byCheck});
    };
    int nextFrame = 0;
    for (int ms = 0; ms <= scene.durationMs; ++ms) {
        if (ms == nextFrame * 1000 / fps) {
            ++nextFrame;
            for (int monitor = 0; monitor < scene.monitors; ++monitor) {
                const QImage image = scene.frame(frames, monitor, ms);
                if (onChangeOnly && lastKeys.count(monitor) && lastKeys[monitor] == image.cacheKey())
                    continue;
                lastKeys[monitor] = image.cacheKey();
                take(detector.addFrame(monitor, image, kBaseMs + ms), ms, false);
            }
        }
        if (ms % kCheckIntervalMs == 0)
            take(detector.check(kBaseMs + ms), ms, true);
    }
    return decisions;
}

QString describe(const QList<Decision>& decisions)
{
    QStringList parts;
    for (const Decision& d : decisions)
        parts << QStringLiteral("%1 (at %2%3)").arg(d.ms).arg(d.atMs).arg(d.byCheck ? QStringLiteral(", check") : QString());
    return QStringLiteral("[%1]").arg(parts.join(QStringLiteral(", ")));
}

// A scene that paints one state per key.
Scene painted(std::function<QString(int monitor, int ms)> key, std::function<void(QPainter&, QSize, int monitor, int ms)> paint,
              int durationMs, QSize size = QSize(1920, 1080), int monitors = 1)
{
    Scene scene;
    scene.monitors = monitors;
    scene.size = size;
    scene.durationMs = durationMs;
    scene.frame = [key, paint, size](Frames& frames, int monitor, int ms) {
        return frames.get(monitor, size, key(monitor, ms), [&](QPainter& p) { paint(p, size, monitor, ms); });
    };
    return scene;
}

// The slide and bullet count shown at `ms` by a list of (from ms, slide,
// bullets) steps.
struct Step
{
    int fromMs;
    int slide;
    int bullets;
};
Step stepAt(const QList<Step>& steps, int ms)
{
    Step current = steps.first();
    for (const Step& step : steps)
        if (ms >= step.fromMs)
            current = step;
    return current;
}

Scene slides(const QList<Step>& steps, int durationMs, QSize size = QSize(1920, 1080))
{
    return painted(
        [steps](int, int ms) {
            const Step s = stepAt(steps, ms);
            return QStringLiteral("%1/%2").arg(s.slide).arg(s.bullets);
        },
        [steps](QPainter& p, QSize size, int, int ms) {
            const Step s = stepAt(steps, ms);
            drawSlide(p, size, s.slide, s.bullets);
        },
        durationMs, size);
}

// Noise tiles for a video, one per frame of a 30 fps clip, made once.
const QVector<QImage>& noiseClip()
{
    static const QVector<QImage> clip = [] {
        QVector<QImage> tiles;
        for (int i = 0; i < 30; ++i)
            tiles.append(noise(QSize(320, 180), quint32(100 + i)));
        return tiles;
    }();
    return clip;
}

QMap<QString, Scene> scenes()
{
    QMap<QString, Scene> all;
    all[QStringLiteral("slide change")] = slides({{0, 1, 4}, {2000, 2, 4}}, 5000);
    all[QStringLiteral("build steps")] = slides({{0, 3, 2}, {2000, 3, 3}, {5000, 3, 4}}, 8000);
    all[QStringLiteral("slide change 1280x800")] = slides({{0, 1, 4}, {2000, 2, 4}, {4000, 2, 5}}, 6000, QSize(1280, 800));
    all[QStringLiteral("slides flipped every second")] =
        slides({{0, 1, 4}, {1000, 2, 4}, {2000, 3, 4}, {3000, 4, 4}, {4000, 5, 4}, {5000, 6, 4}, {6000, 7, 4},
                {7000, 8, 4}, {8000, 9, 4}},
               10000);

    // Slide 1 cross-fades into slide 2 from 2000 ms on.
    for (const int fadeMs : {500, 2000}) {
        Scene scene;
        scene.durationMs = 6000;
        scene.frame = [fadeMs](Frames& frames, int monitor, int ms) {
            const double alpha = qBound(0.0, (ms - 2000) / double(fadeMs), 1.0);
            return frames.get(monitor, QSize(1920, 1080), QString::number(alpha), [alpha](QPainter& p) {
                static const QImage from = slide(QSize(1920, 1080), 1);
                static const QImage to = slide(QSize(1920, 1080), 2);
                p.drawImage(0, 0, from);
                p.setOpacity(alpha);
                p.drawImage(0, 0, to);
            });
        };
        all[QStringLiteral("fade-in over %1 ms").arg(fadeMs)] = scene;
    }

    // A text field with a cursor that blinks every 530 ms.
    all[QStringLiteral("blinking text cursor")] = painted(
        [](int, int ms) { return QString::number(ms / 530 % 2); },
        [](QPainter& p, QSize size, int, int ms) {
            drawSlide(p, size, 1, 4);
            p.fillRect(QRect(120, 700, 700, 40), Qt::white);
            p.setPen(Qt::black);
            p.setFont(font(24));
            p.drawText(QPoint(130, 730), QStringLiteral("speaker notes"));
            if (ms / 530 % 2 == 0)
                drawTextCursor(p, QPoint(300, 710));
        },
        12000);

    // A panel clock with seconds from 13:59:25 on, past a new hour.
    all[QStringLiteral("seconds clock in a panel")] = painted(
        [](int, int ms) { return clockText(13 * 3600 + 59 * 60 + 25 + ms / 1000, true); },
        [](QPainter& p, QSize size, int, int ms) {
            drawSlide(p, size, 1, 4);
            drawPanel(p, size, clockText(13 * 3600 + 59 * 60 + 25 + ms / 1000, true));
        },
        75000);

    all[QStringLiteral("minute clock changing once")] = painted(
        [](int, int ms) { return QString::number(ms >= 3000); },
        [](QPainter& p, QSize size, int, int ms) {
            drawSlide(p, size, 1, 4);
            drawPanel(p, size, clockText(ms >= 3000 ? 14 * 3600 : 13 * 3600 + 59 * 60, false));
        },
        6000);

    // The pointer crosses the slide, rests, circles over the chart, rests,
    // and darts about.
    all[QStringLiteral("moving mouse pointer")] = painted(
        [](int, int ms) { return QString::number(ms); },
        [](QPainter& p, QSize size, int, int ms) {
            drawSlide(p, size, 1, 4);
            QPoint tip;
            if (ms < 3000)
                tip = QPoint(100 + ms * 600 / 1000, 300 + ms / 20);
            else if (ms < 4000)
                tip = QPoint(1900, 450);
            else if (ms < 8000)
                tip = QPoint(1450 + int(200 * std::cos(ms * 2 * M_PI / 1000)), 500 + int(200 * std::sin(ms * 2 * M_PI / 1000)));
            else if (ms < 9000)
                tip = QPoint(1650, 500);
            else
                tip = QPoint(200 + (ms * 37) % 1500, 200 + (ms * 13) % 700);
            drawPointer(p, tip);
        },
        12000);

    // The pointer wanders over the slide without pause while it changes at
    // 3000 ms: the blocks of its trail were moving before the change.
    all[QStringLiteral("slide change under a wandering pointer")] = painted(
        [](int, int ms) { return QString::number(ms); },
        [](QPainter& p, QSize size, int, int ms) {
            drawSlide(p, size, ms >= 3000 ? 2 : 1, 4);
            drawPointer(p, QPoint(600 + int(400 * std::sin(ms / 300.0)), 500 + int(250 * std::cos(ms / 200.0))));
        },
        6000);

    // A video in a 320x180 corner; with a slide change at 6000 ms or not.
    for (const bool withChange : {false, true}) {
        Scene scene;
        scene.durationMs = 12000;
        scene.frame = [withChange](Frames& frames, int monitor, int ms) {
            const int slideNumber = withChange && ms >= 6000 ? 2 : 1;
            const int tile = ms * 30 / 1000 % 30;
            return frames.get(monitor, QSize(1920, 1080), QStringLiteral("%1/%2").arg(slideNumber).arg(ms * 30 / 1000),
                              [&](QPainter& p) {
                                  drawSlide(p, QSize(1920, 1080), slideNumber, 4);
                                  p.drawImage(1920 - 320 - 40, 1080 - 180 - 40, noiseClip().at(tile));
                              });
        };
        all[withChange ? QStringLiteral("slide change while a corner video plays") : QStringLiteral("video in a corner")] = scene;
    }

    // Slide 1, then a video full screen from 1000 to 11000 ms, then slide 1
    // again.
    {
        Scene scene;
        scene.durationMs = 14000;
        auto video = std::make_shared<PanningVideo>(QSize(1920, 1080));
        scene.frame = [video](Frames& frames, int monitor, int ms) {
            const bool playing = ms >= 1000 && ms < 11000;
            return frames.get(monitor, QSize(1920, 1080), playing ? QString::number(ms * 30 / 1000) : QStringLiteral("slide"),
                              [&](QPainter& p) {
                                  if (playing)
                                      p.drawImage(0, 0, video->frame(ms * 30 / 1000));
                                  else
                                      drawSlide(p, QSize(1920, 1080), 1, 4);
                              });
        };
        all[QStringLiteral("full-screen video for 10 s")] = scene;
    }

    // Two monitors: the slide on the left changes at 3000, the notes on the
    // right one frame later; or only the right one changes.
    all[QStringLiteral("two monitors change together")] = painted(
        [](int monitor, int ms) { return QString::number(ms >= (monitor == 0 ? 3000 : 3033)); },
        [](QPainter& p, QSize size, int monitor, int ms) {
            drawSlide(p, size, (monitor == 0 ? 1 : 11) + (ms >= (monitor == 0 ? 3000 : 3033) ? 1 : 0), 4);
        },
        6000, QSize(1920, 1080), 2);
    all[QStringLiteral("one of two monitors changes")] = painted(
        [](int monitor, int ms) { return QString::number(monitor == 1 && ms >= 3000); },
        [](QPainter& p, QSize size, int monitor, int ms) { drawSlide(p, size, monitor == 1 && ms >= 3000 ? 5 : 4 - monitor, 4); },
        6000, QSize(1920, 1080), 2);

    // A box as large as a bullet line appears for 200 ms and goes again, or
    // stays.
    for (const int shownMs : {200, 100000}) {
        all[shownMs == 200 ? QStringLiteral("box shown for 200 ms") : QStringLiteral("box that stays")] = painted(
            [shownMs](int, int ms) { return QString::number(ms >= 2000 && ms < 2000 + shownMs); },
            [shownMs](QPainter& p, QSize size, int, int ms) {
                drawSlide(p, size, 1, 4);
                if (ms >= 2000 && ms < 2000 + shownMs) {
                    p.fillRect(QRect(600, 600, 360, 140), QColor(0xff, 0xf8, 0xc0));
                    p.setPen(Qt::black);
                    p.drawRect(QRect(600, 600, 360, 140));
                    p.setFont(font(20));
                    p.drawText(QPoint(620, 660), QStringLiteral("Saved to /home/speaker"));
                }
            },
            5000);
    }
    return all;
}

} // namespace

class TestSlideChangeDetector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decisions_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<int>("fps");
        QTest::addColumn<bool>("onChangeOnly");
        // The stamps expected, each within one frame after the given time;
        // with maxSlides >= 0 instead: at most that many, at any time.
        QTest::addColumn<QList<int>>("expectedMs");
        QTest::addColumn<int>("maxSlides");
        // Frames a stamp may lie after the expected time (default 1): the
        // first frames of a slow fade change too little to show.
        QTest::addColumn<int>("slackFrames");

        const int settleMs = SlideChangeSettings().settleMs;
        const QList<int> none;
        QTest::newRow("slide change") << "slide change" << 30 << false << QList<int> {2000} << -1 << 1;
        QTest::newRow("slide change, 10 frames a second") << "slide change" << 10 << false << QList<int> {2000} << -1 << 1;
        QTest::newRow("slide change, frames only on change") << "slide change" << 30 << true << QList<int> {2000} << -1 << 1;
        QTest::newRow("slide change and a new bullet at 1280x800")
            << "slide change 1280x800" << 30 << false << QList<int> {2000, 4000} << -1 << 1;
        QTest::newRow("build steps: new bullet lines") << "build steps" << 30 << false << QList<int> {2000, 5000} << -1 << 1;
        QTest::newRow("slides flipped every second")
            << "slides flipped every second" << 30 << false << QList<int> {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000} << -1 << 1;
        QTest::newRow("fade-in over 500 ms") << "fade-in over 500 ms" << 30 << false << QList<int> {2000} << -1 << 1;
        QTest::newRow("fade-in over 500 ms, 10 frames a second") << "fade-in over 500 ms" << 10 << false << QList<int> {2000} << -1 << 1;
        QTest::newRow("fade-in over 2 s") << "fade-in over 2000 ms" << 30 << false << QList<int> {2000} << -1 << 2;
        QTest::newRow("blinking text cursor") << "blinking text cursor" << 30 << false << none << -1 << 1;
        QTest::newRow("seconds clock in a panel") << "seconds clock in a panel" << 30 << false << none << -1 << 1;
        QTest::newRow("seconds clock, frames only on change") << "seconds clock in a panel" << 30 << true << none << -1 << 1;
        QTest::newRow("minute clock changing once") << "minute clock changing once" << 30 << false << none << -1 << 1;
        QTest::newRow("moving mouse pointer") << "moving mouse pointer" << 30 << false << none << -1 << 1;
        QTest::newRow("moving mouse pointer, 10 frames a second") << "moving mouse pointer" << 10 << false << none << -1 << 1;
        QTest::newRow("slide change under a wandering pointer")
            << "slide change under a wandering pointer" << 30 << false << QList<int> {3000} << -1 << 1;
        QTest::newRow("video in a corner") << "video in a corner" << 30 << false << none << -1 << 1;
        QTest::newRow("video in a corner, frames only on change") << "video in a corner" << 30 << true << none << -1 << 1;
        QTest::newRow("slide change while a corner video plays")
            << "slide change while a corner video plays" << 30 << false << QList<int> {6000} << -1 << 1;
        QTest::newRow("full-screen video for 10 s") << "full-screen video for 10 s" << 30 << false << none << 10000 / settleMs << 1;
        QTest::newRow("two monitors change together") << "two monitors change together" << 30 << false << QList<int> {3000} << -1 << 1;
        QTest::newRow("one of two monitors changes") << "one of two monitors changes" << 30 << false << QList<int> {3000} << -1 << 1;
        QTest::newRow("box shown for 200 ms") << "box shown for 200 ms" << 30 << false << none << -1 << 1;
        QTest::newRow("box that stays") << "box that stays" << 30 << false << QList<int> {2000} << -1 << 1;
    }

    void decisions()
    {
        QFETCH(QString, scene);
        QFETCH(int, fps);
        QFETCH(bool, onChangeOnly);
        QFETCH(QList<int>, expectedMs);
        QFETCH(int, maxSlides);
        QFETCH(int, slackFrames);

        static const QMap<QString, Scene> all = scenes();
        QVERIFY2(all.contains(scene), qPrintable(scene));
        SlideChangeDetector detector;
        const QList<Decision> decisions = play(all.value(scene), fps, onChangeOnly, detector);
        qInfo("%s at %d fps%s: %s", qPrintable(scene), fps, onChangeOnly ? " (on change)" : "", qPrintable(describe(decisions)));

        // Whatever the scene, a decision comes after what it stamps, once
        // the settle time has passed, and in order.
        const int settleMs = detector.settings().settleMs;
        for (int i = 0; i < decisions.size(); ++i) {
            QVERIFY2(decisions.at(i).atMs - decisions.at(i).ms >= settleMs, qPrintable(describe(decisions)));
            if (i > 0)
                QVERIFY2(decisions.at(i).ms > decisions.at(i - 1).ms, qPrintable(describe(decisions)));
        }
        if (maxSlides >= 0) {
            QVERIFY2(decisions.size() <= maxSlides, qPrintable(describe(decisions)));
            return;
        }
        QVERIFY2(decisions.size() == expectedMs.size(), qPrintable(describe(decisions)));
        const int slackMs = slackFrames * 1000 / fps + 1;
        for (int i = 0; i < expectedMs.size(); ++i) {
            const int stamp = decisions.at(i).ms;
            QVERIFY2(stamp >= expectedMs.at(i) && stamp <= expectedMs.at(i) + slackMs, qPrintable(describe(decisions)));
        }
    }

    // PipeWire sends no frame while nothing changes: the change that the
    // last frame brought is settled by check() alone.
    void checkSettlesWhenFramesStop()
    {
        SlideChangeDetector detector;
        const QImage first = slide(QSize(1920, 1080), 1);
        const QImage second = slide(QSize(1920, 1080), 2);
        QVERIFY(!detector.addFrame(0, first, kBaseMs));
        QVERIFY(!detector.addFrame(0, second, kBaseMs + 5000));
        const int settleMs = detector.settings().settleMs;
        QVERIFY(!detector.check(kBaseMs + 5000 + settleMs - 1));
        QCOMPARE(detector.check(kBaseMs + 5000 + settleMs), std::optional<qint64>(kBaseMs + 5000));
        // Counted once: the new picture is the reference now.
        QVERIFY(!detector.check(kBaseMs + 9000));
        QVERIFY(!detector.addFrame(0, second, kBaseMs + 9100));
        QVERIFY(!detector.check(kBaseMs + 20000));
    }

    // The corner video's blocks become restless within a few seconds of
    // playing, and only they; once it stops they calm down again.
    void restlessBlocksFollowTheVideo()
    {
        SlideChangeDetector detector;
        const QImage base = slide(QSize(1920, 1080), 1);
        const QRect corner(1920 - 360, 1080 - 220, 320, 180);
        // The blocks the corner touches: 16 px blocks, the corner not on the
        // grid.
        const int cornerBlocks = ((corner.right() / 16) - (corner.left() / 16) + 1)
            * ((corner.bottom() / 16) - (corner.top() / 16) + 1);
        int ms = 0;
        for (; ms <= 4000; ms += 33) {
            QImage frame = base.copy();
            QPainter(&frame).drawImage(corner.topLeft(), noiseClip().at(ms / 33 % 30));
            QVERIFY(!detector.addFrame(0, frame, kBaseMs + ms));
        }
        const int restless = detector.restlessBlocks(0);
        QVERIFY2(restless > cornerBlocks * 9 / 10 && restless <= cornerBlocks, qPrintable(QString::number(restless)));
        for (; ms <= 14000; ms += 33)
            detector.addFrame(0, base, kBaseMs + ms);
        QCOMPARE(detector.restlessBlocks(0), 0);
    }

    // reset() makes the next frames the reference again: a recording starts
    // on whatever is shown, which is not a change.
    void resetTakesTheNextFramesAsReference()
    {
        SlideChangeDetector detector;
        QVERIFY(!detector.addFrame(0, slide(QSize(1920, 1080), 1), kBaseMs));
        detector.reset();
        QVERIFY(!detector.addFrame(0, slide(QSize(1920, 1080), 2), kBaseMs + 100));
        QVERIFY(!detector.check(kBaseMs + 5000));
    }

    // A monitor that changes size has nothing to compare with: one change
    // once it settles. Frames of any 32-bit format and of other formats
    // count alike; a null frame or a wrong monitor index is ignored.
    void sizesFormatsAndBadInput()
    {
        SlideChangeDetector detector;
        QVERIFY(!detector.addFrame(0, slide(QSize(1920, 1080), 1), kBaseMs));
        QVERIFY(!detector.addFrame(0, slide(QSize(1280, 1024), 1), kBaseMs + 1000));
        QCOMPARE(detector.check(kBaseMs + 2000), std::optional<qint64>(kBaseMs + 1000));

        SlideChangeDetector formats;
        QVERIFY(!formats.addFrame(0, slide(QSize(1920, 1080), 1).convertToFormat(QImage::Format_ARGB32), kBaseMs));
        QVERIFY(!formats.addFrame(0, slide(QSize(1920, 1080), 1).convertToFormat(QImage::Format_RGB888), kBaseMs + 100));
        QVERIFY(!formats.check(kBaseMs + 1000)); // the same picture in another format
        QVERIFY(!formats.addFrame(0, slide(QSize(1920, 1080), 2).convertToFormat(QImage::Format_RGB888), kBaseMs + 2000));
        QCOMPARE(formats.check(kBaseMs + 3000), std::optional<qint64>(kBaseMs + 2000));

        QVERIFY(!formats.addFrame(-1, slide(QSize(64, 64), 3), kBaseMs + 4000));
        QVERIFY(!formats.addFrame(100000, slide(QSize(64, 64), 3), kBaseMs + 4000));
        QVERIFY(!formats.addFrame(0, QImage(), kBaseMs + 4000));
        QVERIFY(!formats.check(kBaseMs + 6000));
    }
};

QTEST_MAIN(TestSlideChangeDetector)
#include "tst_slidechangedetector.moc"

// The shared monitors' video in a real Wayland session: sway with three
// headless outputs, the screen-cast portal with its wlroots backend, and
// PipeWire (tests/support/wayland/harness.sh). Runs inside that session
// through tests/support/wayland/run-in-session.sh.
#include "common/linux/ScreenCastGrant.h"
#include "common/linux/ScreenCastSession.h"
#include "common/linux/WaylandPermissionPlatform.h"
#include "recording/MonotonicClock.h"
#include "recording/wayland/WaylandScreenCast.h"

#include <QColor>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

namespace {
struct Output
{
    QString name;
    QSize size;
};

QByteArray runOrFail(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << program << arguments << "failed:" << process.readAllStandardError();
        return QByteArray();
    }
    return process.readAllStandardOutput();
}

QVector<Output> outputs()
{
    QVector<Output> list;
    const QJsonArray array =
        QJsonDocument::fromJson(runOrFail(QStringLiteral("swaymsg"), {"-t", "get_outputs", "-r"})).array();
    for (const QJsonValue& value : array) {
        const QJsonObject mode = value[QStringLiteral("current_mode")].toObject();
        list.append({value[QStringLiteral("name")].toString(),
                     QSize(mode[QStringLiteral("width")].toInt(), mode[QStringLiteral("height")].toInt())});
    }
    return list;
}

bool paintOutput(const QString& name, const QColor& color)
{
    QProcess process;
    process.start(QStringLiteral("swaymsg"), {"output", name, "bg", color.name(), "solid_color"});
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

// Gives every output a new colour. The desktop's backend shares one capture
// per output between sessions, and a cast started while an earlier one's
// sessions are still closing may be handed such a capture, whose next frame
// waits for the output to change: this change sends it.
bool repaintOutputs(const QStringList& names, quint32 round)
{
    bool painted = true;
    for (int i = 0; i < names.size(); ++i)
        painted = paintOutput(names[i], QColor::fromHsv(int((round * 97 + quint32(i) * 131) % 360), 160, 160)) && painted;
    return painted;
}

int chooserCalls()
{
    QFile log(qEnvironmentVariable("VC_WAYLAND_CHOOSER_LOG"));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return log.readAll().count('\n');
}

// The colour in the middle of a picture.
QColor middle(const QImage& image)
{
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// The monitor whose frames have this size, or -1.
int monitorOfSize(const std::shared_ptr<WaylandScreenCast>& cast, const QSize& size)
{
    const Presentation::ScreenLayout layout = cast->screenLayout();
    return layout.sizes.indexOf(size);
}
} // namespace

class TestWaylandScreenCast : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariable("VC_WAYLAND_ENV").isEmpty() || ScreenCastSession::isWaylandSession(),
                 "Run inside the test Wayland session: tests/support/wayland/run-in-session.sh");
        QVERIFY(ScreenCastSession::isWaylandSession());
        QVERIFY2(ScreenCastSession::portalVersion() > 0, "No screen-cast portal on the session bus");
        m_outputs = outputs();
        QCOMPARE(m_outputs.size(), 3);
        QCoreApplication::setOrganizationName(QStringLiteral("VellumcastTests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_waylandscreencast"));
        QSettings().clear();
    }

    // Every output is shared at its own size, whatever order the sessions
    // shared them in, and a take reads what each one shows.
    void sharesEveryOutputAtItsSize()
    {
        const QVector<QColor> colors {QColor("#c0392b"), QColor("#27ae60"), QColor("#2980b9")};
        for (int i = 0; i < m_outputs.size(); ++i)
            QVERIFY(paintOutput(m_outputs[i].name, colors[i]));

        auto cast = std::make_shared<WaylandScreenCast>();
        QSignalSpy started(cast.get(), &WaylandScreenCast::started);
        QSignalSpy failed(cast.get(), &WaylandScreenCast::failed);
        cast->start(m_outputs.size());
        QVERIFY2(started.wait(20000), qPrintable(failed.isEmpty() ? QString("no answer") : failed[0][0].toString()));
        QCOMPARE(started[0][0].toInt(), 3);
        QVERIFY(cast->waitForFrames(10000));

        std::unique_ptr<DisplayCapture> capture = cast->displayCapture()();
        const QVector<quint32> displays = capture->activeDisplays(100);
        QCOMPARE(displays.size(), 3);
        QSet<QString> seen;
        for (quint32 display : displays) {
            const QImage picture = capture->grab(display);
            QVERIFY(!picture.isNull());
            QCOMPARE(picture.format(), QImage::Format_RGB32);
            const auto output = std::find_if(m_outputs.cbegin(), m_outputs.cend(),
                                             [&](const Output& o) { return o.size == picture.size(); });
            QVERIFY2(output != m_outputs.cend(), qPrintable(QStringLiteral("a picture of %1x%2")
                                                                 .arg(picture.width())
                                                                 .arg(picture.height())));
            QCOMPARE(middle(picture), colors[int(output - m_outputs.cbegin())]);
            seen.insert(output->name);
        }
        QCOMPARE(seen.size(), 3);
        QCOMPARE(cast->screenLayout().primary, 0);
        cast->stop();
        QVERIFY(capture->grab(0).isNull());
    }

    // A change of what an output shows reaches the frames, stamped on the
    // monotonic clock between the change and its arrival.
    void framesFollowTheScreen()
    {
        auto cast = std::make_shared<WaylandScreenCast>();
        QSignalSpy started(cast.get(), &WaylandScreenCast::started);
        struct Seen
        {
            QMutex mutex;
            QVector<std::pair<QColor, qint64>> frames;
        };
        auto seen = std::make_shared<Seen>();
        std::atomic<int> watched {-1};
        cast->setFrameHandler([seen, &watched](int monitor, const QImage& frame, qint64 frameMs) {
            if (monitor != watched)
                return;
            QMutexLocker lock(&seen->mutex);
            seen->frames.append({middle(frame), frameMs});
        });
        cast->start(m_outputs.size());
        QVERIFY(started.wait(20000));
        // It starts right after the previous case's cast stopped.
        QVERIFY(repaintOutputs(outputNames(), 3));
        QVERIFY(cast->waitForFrames(10000));
        watched = monitorOfSize(cast, m_outputs[1].size);
        QVERIFY(watched >= 0);

        const QColor color("#8e44ad");
        const qint64 beforeMs = MonotonicClock::nowMs();
        QVERIFY(paintOutput(m_outputs[1].name, color));
        QTRY_VERIFY_WITH_TIMEOUT(middle(cast->displayCapture()()->grab(quint32(int(watched)))) == color, 5000);
        const qint64 afterMs = MonotonicClock::nowMs();
        QMutexLocker lock(&seen->mutex);
        const auto first = std::find_if(seen->frames.cbegin(), seen->frames.cend(),
                                        [&](const auto& frame) { return frame.first == color; });
        QVERIFY(first != seen->frames.cend());
        QVERIFY2(first->second >= beforeMs - 5 && first->second <= afterMs,
                 qPrintable(QStringLiteral("frame at %1, change between %2 and %3")
                                .arg(first->second)
                                .arg(beforeMs)
                                .arg(afterMs)));
        lock.unlock();
        cast->stop();
    }

    // The tokens of the first recording let the next one start without the
    // desktop asking anyone.
    void restoreTokensSkipTheQuestion()
    {
        {
            auto cast = std::make_shared<WaylandScreenCast>();
            QSignalSpy started(cast.get(), &WaylandScreenCast::started);
            cast->start(m_outputs.size());
            QVERIFY(started.wait(20000));
            cast->stop();
        }
        QCOMPARE(ScreenCastGrant::restoreTokens().size(), 3);
        const int asked = chooserCalls();
        auto cast = std::make_shared<WaylandScreenCast>();
        QSignalSpy started(cast.get(), &WaylandScreenCast::started);
        cast->start(m_outputs.size());
        QVERIFY(started.wait(20000));
        QCOMPARE(started[0][0].toInt(), 3);
        QVERIFY(repaintOutputs(outputNames(), 2));
        QVERIFY(cast->waitForFrames(10000));
        QCOMPARE(chooserCalls(), asked);
        QCOMPARE(ScreenCastGrant::outcome(), ScreenCastGrant::Outcome::Granted);
        cast->stop();
    }

    // A person who stops sharing one screen loses that screen's pictures
    // (a null picture keeps its place); stopping the last one ends the cast.
    void stoppedSharingEndsTheStreams()
    {
        auto cast = std::make_shared<WaylandScreenCast>();
        QSignalSpy started(cast.get(), &WaylandScreenCast::started);
        QSignalSpy lost(cast.get(), &WaylandScreenCast::monitorLost);
        QSignalSpy ended(cast.get(), &WaylandScreenCast::lastStreamEnded);
        cast->start(m_outputs.size());
        QVERIFY(started.wait(20000));
        // It starts right after the previous case's cast stopped.
        QVERIFY(repaintOutputs(outputNames(), 1));
        QVERIFY(cast->waitForFrames(10000));
        const int stopped = monitorOfSize(cast, m_outputs[1].size);
        QVERIFY(stopped >= 0);

        QVERIFY(stopSharing(m_outputs[1].name));
        QVERIFY(lost.wait(10000));
        QCOMPARE(lost[0][0].toInt(), stopped);
        QVERIFY(!lost[0][1].toString().isEmpty());
        std::unique_ptr<DisplayCapture> capture = cast->displayCapture()();
        QCOMPARE(capture->activeDisplays(100).size(), 3);
        for (int monitor = 0; monitor < 3; ++monitor)
            QCOMPARE(capture->grab(quint32(monitor)).isNull(), monitor == stopped);
        QVERIFY(ended.isEmpty());

        QVERIFY(stopSharing(QString()));
        QVERIFY(ended.wait(10000));
        QCOMPARE(lost.size(), 2);
        cast->stop();
    }

    // A person who declines: nothing is shared, the cast says so, and the
    // permission checks report it until the person shares again.
    void declinedSharingFails()
    {
        // Without tokens the desktop asks.
        QSettings().remove(QStringLiteral("screen_cast"));
        QVERIFY(setChooser(QStringLiteral("refuse")));
        auto cast = std::make_shared<WaylandScreenCast>();
        QSignalSpy started(cast.get(), &WaylandScreenCast::started);
        QSignalSpy failed(cast.get(), &WaylandScreenCast::failed);
        cast->start(m_outputs.size());
        QVERIFY(failed.wait(20000));
        QVERIFY(started.isEmpty());
        QCOMPARE(failed[0][0].toString(), QStringLiteral("Screen sharing was declined."));
        QCOMPARE(ScreenCastGrant::outcome(), ScreenCastGrant::Outcome::Refused);
        QVERIFY(!WaylandPermissionPlatform().isScreenRecordingEnabled());
        QVERIFY(cast->displayCapture()()->activeDisplays(100).isEmpty());
        QVERIFY(!cast->isRunning());

        QVERIFY(setChooser(QStringLiteral("0")));
        cast->start(m_outputs.size());
        QVERIFY(started.wait(20000));
        QCOMPARE(ScreenCastGrant::outcome(), ScreenCastGrant::Outcome::Granted);
        QVERIFY(WaylandPermissionPlatform().isScreenRecordingEnabled());
        cast->stop();
    }

private:
    static bool setChooser(const QString& state)
    {
        QFile file(qEnvironmentVariable("VC_WAYLAND_CHOOSER_STATE"));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(state.toUtf8() + '\n') > 0;
    }

    QStringList outputNames() const
    {
        QStringList names;
        for (const Output& output : m_outputs)
            names << output.name;
        return names;
    }

    static bool stopSharing(const QString& output)
    {
        QStringList arguments {qEnvironmentVariable("VC_SOURCE_DIR") + "/tests/support/wayland/stop-sharing.sh"};
        if (!output.isEmpty())
            arguments.append(output);
        return !runOrFail(QStringLiteral("bash"), arguments).isNull();
    }

    QVector<Output> m_outputs;
};

QTEST_GUILESS_MAIN(TestWaylandScreenCast)
#include "tst_waylandscreencast.moc"

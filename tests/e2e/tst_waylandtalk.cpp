// The whole program in a real Wayland session, as a speaker uses it: sway
// with three headless outputs of different sizes, the screen-cast portal and
// PipeWire (tests/support/wayland/harness.sh). The program runs as the
// native Wayland client it chooses by default there. The speaker drives it
// with the keyboard, through a virtual keyboard (wtype): the headless
// compositor has no pointer device for sway's seat commands to move, and a
// virtual pointer lives only as long as the one command that makes it.
// What a slide program does to the screens, the test does to the outputs'
// pictures (swaymsg output NAME bg COLOUR).
#include "recording/MonotonicClock.h"
#include "tests/support/AppProcess.h"
#include "tests/support/ItemProbeClient.h"
#include "tests/support/TestFolder.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {
constexpr int kStepMs = 20000;
// The window's output: the others change as slides do.
const QString kWindowOutput = QStringLiteral("HEADLESS-3");

struct Output
{
    QString name;
    QSize size;
};

bool run(const QString& program, const QStringList& arguments, QByteArray* out = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << program << arguments << "failed:" << process.readAllStandardError();
        return false;
    }
    if (out)
        *out = process.readAllStandardOutput();
    return true;
}

bool swaymsg(const QStringList& arguments, QByteArray* out = nullptr)
{
    return run(QStringLiteral("swaymsg"), arguments, out);
}

QVector<Output> outputs()
{
    QByteArray json;
    QVector<Output> list;
    if (!swaymsg({"-t", "get_outputs", "-r"}, &json))
        return list;
    for (const QJsonValue& value : QJsonDocument::fromJson(json).array()) {
        const QJsonObject mode = value[QStringLiteral("current_mode")].toObject();
        list.append({value[QStringLiteral("name")].toString(),
                     QSize(mode[QStringLiteral("width")].toInt(), mode[QStringLiteral("height")].toInt())});
    }
    return list;
}

// Where sway shows the content of the window whose app id contains `appId`
// (the program's by default), in its layout's pixels; invalid while it shows
// none.
QRect windowContent(const QString& appId = QStringLiteral("ellumcast"))
{
    QByteArray json;
    if (!swaymsg({"-t", "get_tree", "-r"}, &json))
        return QRect();
    std::function<QRect(const QJsonObject&)> find = [&](const QJsonObject& node) -> QRect {
        if (node[QStringLiteral("app_id")].toString().contains(appId)) {
            const QJsonObject rect = node[QStringLiteral("rect")].toObject();
            const QJsonObject inner = node[QStringLiteral("window_rect")].toObject();
            return QRect(rect[QStringLiteral("x")].toInt() + inner[QStringLiteral("x")].toInt(),
                         rect[QStringLiteral("y")].toInt() + inner[QStringLiteral("y")].toInt(),
                         inner[QStringLiteral("width")].toInt(), inner[QStringLiteral("height")].toInt());
        }
        for (const QString& key : {QStringLiteral("nodes"), QStringLiteral("floating_nodes")}) {
            for (const QJsonValue& child : node[key].toArray()) {
                const QRect found = find(child.toObject());
                if (found.isValid())
                    return found;
            }
        }
        return QRect();
    };
    return find(QJsonDocument::fromJson(json).object());
}

int chooserCalls()
{
    QFile log(qEnvironmentVariable("VC_WAYLAND_CHOOSER_LOG"));
    return log.open(QIODevice::ReadOnly) ? log.readAll().count('\n') : 0;
}

QColor middle(const QImage& image)
{
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}
} // namespace

class TestWaylandTalk : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    std::unique_ptr<AppProcess> m_app;
    std::unique_ptr<ItemProbeClient> m_probe;
    QVector<Output> m_outputs;

    bool waitFor(const std::function<bool()>& done, int ms = kStepMs) { return m_app->waitFor(done, ms); }

    bool paint(const QString& output, const QColor& color)
    {
        return swaymsg({"output", output, "bg", color.name(), "solid_color"});
    }

    // A key pressed in the program's window, as the speaker would.
    bool press(const QString& key)
    {
        // wtype's keyboard is new to the seat: the window binds it a moment
        // after it appears, and a key sent before that reaches nobody.
        return swaymsg({"[app_id=\".*ellumcast.*\"]", "focus"})
            && run(QStringLiteral("wtype"), {"-s", "800", "-k", key, "-s", "200"});
    }

    int slideCount() { return m_probe->slidesShown(); }

    // The newest presentation folder and its record's state.
    QDir newestFolder() const
    {
        const QFileInfoList folders =
            m_app->presentations().entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
        return folders.isEmpty() ? QDir() : QDir(folders.first().absoluteFilePath());
    }
    static QString stateOf(const QDir& folder)
    {
        QFile record(folder.filePath(QStringLiteral("presentation.xml")));
        if (!record.open(QIODevice::ReadOnly))
            return QString();
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("<state>([^<]*)</state>")).match(QString::fromUtf8(record.readAll()));
        return match.captured(1);
    }
    // Slide number -> its time stamp in milliseconds.
    static QMap<int, qint64> stamps(const QDir& folder)
    {
        QMap<int, qint64> map;
        QFile file(folder.filePath(QStringLiteral("timestamps_ms.txt")));
        if (!file.open(QIODevice::ReadOnly))
            return map;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> parts = line.trimmed().split('-');
            if (parts.size() == 2)
                map.insert(parts[0].toInt(), parts[1].toLongLong());
        }
        return map;
    }

    // The slides' times, for a failure's message; the folder is kept.
    QString describe(const QMap<int, qint64>& times, const QDir& folder)
    {
        m_root.setAutoRemove(false);
        QStringList list;
        for (auto it = times.cbegin(); it != times.cend(); ++it)
            list << QStringLiteral("%1 at %2 ms").arg(it.key()).arg(it.value());
        return QStringLiteral("slides %1 in %2").arg(list.join(QStringLiteral(", ")), folder.path());
    }

    bool startRecording()
    {
        return waitFor([&] { return m_probe->isShown(QStringLiteral("recordButton")); }) && press(QStringLiteral("space"))
            && waitFor([&] { return slideCount() >= 1; });
    }
    bool stopRecording(const QDir& folder)
    {
        return press(QStringLiteral("space"))
            && waitFor([&] { return stateOf(folder) == QLatin1String("recorded"); }, 60000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariable("VC_WAYLAND_ENV").isEmpty() && !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty(),
                 "runs inside the test Wayland session (tests/support/wayland/run-in-session.sh)");
        QVERIFY(QFileInfo::exists(qEnvironmentVariable("VC_EXECUTABLE")));
        QVERIFY(m_root.isValid());
        m_outputs = outputs();
        QCOMPARE(m_outputs.size(), 3);
        for (const Output& output : qAsConst(m_outputs))
            QVERIFY(paint(output.name, QColor("#34495e")));

        m_probe = std::make_unique<ItemProbeClient>(m_root.filePath(QStringLiteral("probe")));
    }

    // Each case starts the program as the speaker does, with the same home
    // folder: what the desktop let it keep stays from one start to the next.
    void init()
    {
        m_app = std::make_unique<AppProcess>(m_root.filePath(QStringLiteral("tree")), m_root.filePath(QStringLiteral("home")));
        QVERIFY(m_app->start({{QStringLiteral("QT_PLUGIN_PATH"), qEnvironmentVariable("VC_ITEM_PROBE_DIR")},
                              {QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("vcitemprobe")},
                              {QStringLiteral("VC_ITEM_PROBE_SOCKET"), m_root.filePath(QStringLiteral("probe"))}}));
        QVERIFY2(waitFor([&] { return m_probe->isShown(QStringLiteral("recordButton")) && windowContent().isValid(); },
                         AppProcess::kStartMs),
                 qPrintable(m_app->output()));
        // The program is a client of the compositor, not of an X server.
        QVERIFY(!m_app->output().contains(QStringLiteral("xcb")));
        QVERIFY(swaymsg({"[app_id=\".*ellumcast.*\"]", "move", "container", "to", "output", kWindowOutput}));
        QVERIFY(waitFor([&] { return windowContent().left() >= 1920 + 1280; }));
    }

    void cleanup()
    {
        m_app->process().terminate();
        QVERIFY(m_app->process().waitForFinished(AppProcess::kQuitMs));
        m_app.reset();
    }

    // Every output is recorded at its own size; each slide shows its
    // picture on every output, stamped when its screen changed.
    void recordsEveryOutputFromTheWindow()
    {
        const int askedBefore = chooserCalls();
        QVERIFY(startRecording());
        QVERIFY(chooserCalls() > askedBefore);
        const QDir folder = newestFolder();
        QVERIFY(folder.exists());

        const QVector<std::pair<QString, QColor>> changes {
            {QStringLiteral("HEADLESS-1"), QColor("#c0392b")},
            {QStringLiteral("HEADLESS-2"), QColor("#f1c40f")},
            {QStringLiteral("HEADLESS-1"), QColor("#16a085")},
        };
        QVector<qint64> changedMs;
        for (const auto& change : changes) {
            const int before = slideCount();
            m_app->pause(1200);
            changedMs.append(MonotonicClock::nowMs());
            QVERIFY(paint(change.first, change.second));
            QVERIFY2(waitFor([&] { return slideCount() > before; }, 5000),
                     qPrintable(QStringLiteral("no slide for %1").arg(change.second.name())));
        }
        m_app->pause(1500);
        QVERIFY(stopRecording(folder));

        // The first slide at the start, one for each change, and one for
        // the key that stopped the recording, a key in the window (as the
        // click on Stop is on X11): the window's own clock and counter made
        // none.
        const QMap<int, qint64> times = stamps(folder);
        QVERIFY2(times.size() == 1 + changes.size() + 1, qPrintable(describe(times, folder)));
        QCOMPARE(times.first(), 0);
        const QList<int> slides = times.keys();
        for (int k = 2; k <= changes.size(); ++k) {
            const qint64 stampGap = times[slides[k]] - times[slides[k - 1]];
            const qint64 changeGap = changedMs[k - 1] - changedMs[k - 2];
            QVERIFY2(qAbs(stampGap - changeGap) <= 100,
                     qPrintable(QStringLiteral("slides %1 apart, changes %2 apart").arg(stampGap).arg(changeGap)));
        }

        // Each slide has a picture of every output at that output's size,
        // showing what it showed then.
        QMap<QString, QColor> shown;
        for (const Output& output : qAsConst(m_outputs))
            shown[output.name] = QColor("#34495e");
        for (int k = 0; k < slides.size(); ++k) {
            if (k > 0 && k <= changes.size())
                shown[changes[k - 1].first] = changes[k - 1].second;
            QSet<QString> seen;
            for (int screen = 0; screen < 3; ++screen) {
                const QImage picture(folder.filePath(QStringLiteral("%1-%2.png").arg(screen).arg(slides[k], 4, 10, QLatin1Char('0'))));
                QVERIFY2(!picture.isNull(), qPrintable(QStringLiteral("slide %1 screen %2").arg(slides[k]).arg(screen)));
                const auto output = std::find_if(m_outputs.cbegin(), m_outputs.cend(),
                                                 [&](const Output& o) { return o.size == picture.size(); });
                QVERIFY(output != m_outputs.cend());
                seen.insert(output->name);
                if (output->name != kWindowOutput && middle(picture) != shown[output->name])
                    QFAIL(qPrintable(QStringLiteral("slide %1 shows %2 on %3, where the output showed %4; %5")
                                         .arg(slides[k]).arg(middle(picture).name(), output->name,
                                                             shown[output->name].name(), describe(times, folder))));
            }
            QCOMPARE(seen.size(), 3);
        }
    }

    // The desktop keeps the choice: the next recording starts without
    // asking.
    void secondRecordingStartsWithoutAsking()
    {
        const int asked = chooserCalls();
        QVERIFY(startRecording());
        const QDir folder = newestFolder();
        m_app->pause(3200);
        QVERIFY(stopRecording(folder));
        QCOMPARE(chooserCalls(), asked);
        // The start's slide and the stop key's.
        QVERIFY2(stamps(folder).size() == 2, qPrintable(describe(stamps(folder), folder)));
    }

    // A screen that changes without showing a new slide: a blinking caret,
    // a clock showing the seconds, the pointer moving over it.
    void calmChangesMakeNoSlides()
    {
        QProcess scene;
        scene.start(qEnvironmentVariable("VC_DESK_SCENE"), QStringList());
        QVERIFY(scene.waitForStarted());
        QVERIFY(waitFor([&] { return windowContent(QStringLiteral("vc-deskscene")).isValid(); }));
        QVERIFY(swaymsg({"[app_id=\"vc-deskscene\"]", "move", "container", "to", "output", "HEADLESS-2"}));
        QVERIFY(swaymsg({"[app_id=\"vc-deskscene\"]", "fullscreen", "enable"}));
        QVERIFY(waitFor([&] { return windowContent(QStringLiteral("vc-deskscene")).size() == QSize(1280, 720); }));
        m_app->pause(1000);

        QVERIFY(startRecording());
        const QDir folder = newestFolder();
        // wlroots' own example client makes a pointer for each move.
        for (int i = 0; i < 12; ++i) {
            QVERIFY(run(QStringLiteral("/usr/lib/wlroots/virtual-pointer"), {"motion", "37", "23"}));
            m_app->pause(500);
        }
        QVERIFY(stopRecording(folder));
        scene.kill();
        scene.waitForFinished();

        // The start's slide and the stop key's, nothing between.
        const QMap<int, qint64> times = stamps(folder);
        QVERIFY2(times.size() == 2, qPrintable(describe(times, folder)));
        bool sceneRecorded = false;
        for (int screen = 0; screen < 3; ++screen) {
            const QImage picture(folder.filePath(QStringLiteral("%1-0001.png").arg(screen)));
            if (picture.size() == QSize(1280, 720))
                sceneRecorded = middle(picture).lightness() > 240;
        }
        QVERIFY(sceneRecorded);
    }

    // The person stops sharing from outside: the recording ends as Stop
    // would end it, keeps what it has, and the window says why.
    void stoppedSharingEndsTheRecording()
    {
        QVERIFY(startRecording());
        const QDir folder = newestFolder();
        m_app->pause(1000);
        QVERIFY(run(QStringLiteral("bash"),
                    {qEnvironmentVariable("VC_SOURCE_DIR") + QStringLiteral("/tests/support/wayland/stop-sharing.sh")}));
        QVERIFY(waitFor([&] { return stateOf(folder) == QLatin1String("recorded"); }, 60000));
        QCOMPARE(stamps(folder).size(), 1);
        QVERIFY(QFileInfo(folder.filePath(QStringLiteral("audio.wav"))).size() > 44);
        const ItemProbeClient::Item note = m_probe->find(QStringLiteral("screenSharingNote"), QStringLiteral("recordingPanel"));
        QVERIFY(note.found);
        QCOMPARE(note.text, QStringLiteral("Screen sharing ended; the recording was stopped."));
    }

};

QTEST_GUILESS_MAIN(TestWaylandTalk)
#include "tst_waylandtalk.moc"

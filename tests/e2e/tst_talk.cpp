// A talk given with the real program, the way a speaker gives it, and what
// the audience gets: the real vellumcast executable on the harness's X
// server (two monitors), a PulseAudio and the local service.
//
// The "talk" is a slide show of eight generated pictures shown full screen
// by feh on the left monitor, a picture on the right monitor where the
// program's window sits, and a voice (espeak-ng) played into the feed sink
// of a PulseAudio that the test starts as the harness starts its own, in
// place of the harness's tone. Everything done to the program is X
// input (xdotool): the record button, the slide show's next key seven times
// with a mouse click before each, Stop Recording, the editor's title and end handle, Save,
// Upload & Sync, the login, Watch Online. Items are found by objectName
// through ItemProbe, a generic Qt plugin that only reports where the
// program's named items are shown and what text they show.
//
// Checks: the folder passes the program's own format checks; slide k's
// picture of the left monitor shows what the slide show showed at slide k;
// presentation.xml holds the typed title and the new end; every file of the
// folder is in the store with its SHA-256, the completion marker last; Watch
// Online opened the local service's page of the presentation.
//
// Stand-in: the program opens addresses through the desktop (xdg-open), and
// there is no desktop here. An xdg-open on PATH records the address; the
// watch-page test (watch-page.test.js) opens it in Chromium.
//
// Left in the build tree: one screenshot per step (tests/e2e/artifacts) and
// talk.json, which tells the watch-page test what this upload holds.

#include "tests/support/AppProcess.h"
#include "tests/support/ItemProbeClient.h"
#include "tests/support/SceneInput.h"
#include "tests/support/ServiceControl.h"

#include "presentation/Presentation.h"
#include "presentation/TimestampList.h"
#include "recording/WavFileHeader.h"
#include "tests/support/XTestTools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTransform>
#include <QUrl>

#include <cmath>
#include <memory>

namespace {

constexpr int kSlides = 8;
// What one step may take on a busy machine: the slide is saved after its
// retakes, the editor opens once the audio is closed.
constexpr int kStepMs = 60000;
constexpr int kUploadMs = 180000;
// The least time between two inputs of the speaker: the app takes one
// picture per 700 ms at most.
constexpr int kPaceMs = 1500;
const QSize kMonitor(1920, 1080);

const QString kTitle = QStringLiteral("A talk, step by step");
const QString kEmail = QStringLiteral("demo@vellumcast.test");
const QString kPassword = QStringLiteral("demo-password");
const char* const kVoice =
    "Good morning, and thank you for coming. Today I will show you how a talk becomes a page on the web. "
    "First we record the slides and the voice. Then we trim the end, and upload everything. ";

QString e2eDir() { return qEnvironmentVariable("VC_BINARY_DIR") + QStringLiteral("/tests/e2e"); }

bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(XTestTools::kProgramTimeoutMs))
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Slide k of the talk: its own colour and its number, big.
QImage slidePicture(int number)
{
    static const QColor colours[kSlides] = {"#1d4e89", "#7d2e68", "#2f7d32", "#b3541e",
                                            "#4a4e69", "#00798c", "#9a031e", "#5f0f40"};
    QImage image(kMonitor, QImage::Format_RGB32);
    image.fill(colours[(number - 1) % kSlides]);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    QFont font;
    font.setBold(true);
    font.setPixelSize(640);
    painter.setFont(font);
    painter.drawText(image.rect().adjusted(0, 80, 0, 0), Qt::AlignCenter, QString::number(number));
    font.setPixelSize(72);
    painter.setFont(font);
    painter.drawText(image.rect().adjusted(0, 60, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                     QStringLiteral("Slide %1 of %2").arg(number).arg(kSlides));
    return image;
}

QImage small(const QImage& image, QSize size)
{
    const QTransform scale = QTransform::fromScale(double(size.width()) / image.width(), double(size.height()) / image.height());
    return image.convertToFormat(QImage::Format_RGB32).transformed(scale, Qt::SmoothTransformation).copy(QRect(QPoint(0, 0), size));
}

// Mean difference per colour channel (0 to 255) of two pictures brought to
// one small size, so that a monitor's scaling does not count.
double difference(const QImage& a, const QImage& b)
{
    const QSize size(96, 54);
    const QImage x = small(a, size).convertToFormat(QImage::Format_RGB32);
    const QImage y = small(b, size).convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < size.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < size.width(); ++col) {
            sum += qAbs(qRed(p[col]) - qRed(q[col])) + qAbs(qGreen(p[col]) - qGreen(q[col])) + qAbs(qBlue(p[col]) - qBlue(q[col]));
        }
    }
    return sum / (size.width() * size.height() * 3);
}

QByteArray sha256Of(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex(); }

QString xmlText(const QByteArray& xml, const char* element)
{
    const QRegularExpression re(QStringLiteral("<%1>([^<]*)</%1>").arg(QLatin1String(element)));
    return re.match(QString::fromUtf8(xml)).captured(1);
}

} // namespace

class TestTalk : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    std::unique_ptr<AppProcess> m_app;
    std::unique_ptr<ItemProbeClient> m_probe;
    QProcess m_slideShow;
    QProcess m_voice;
    QString m_pulseServer;
    QString m_slideShowWindow;
    QString m_appWindow;
    int m_step = 0;

    // Filled as the talk goes on, read by the checks.
    QDir m_folder;
    QMap<int, int> m_shownAtSlide; // slide count seen after an input -> slide show's number then
    int m_slideCount = 0;
    qint64 m_endMs = -1;
    QString m_endLabel;
    QString m_openedUrl;
    QString m_id;

    QString openedUrlsFile() const { return m_root.filePath(QStringLiteral("opened-urls.txt")); }

    bool waitFor(const std::function<bool()>& done, int ms) { return m_app->waitFor(done, ms); }
    bool waitShown(const QString& name, const QString& within = QString(), int ms = kStepMs)
    {
        return waitFor([&] { return m_probe->isShown(name, within); }, ms);
    }

    bool clickAt(QPointF point)
    {
        return SceneInput::xdotool(QStringList{QStringLiteral("mousemove"), QStringLiteral("--sync")} + SceneInput::at(point)
                                   + QStringList{QStringLiteral("click"), QStringLiteral("1")});
    }

    // A click at the centre of a shown item, once the item has stopped
    // moving (rows and panels slide in).
    bool click(const QString& name, const QString& within = QString())
    {
        ItemProbeClient::Item item;
        ItemProbeClient::Item before;
        const bool settled = waitFor([&] {
            before = item;
            item = m_probe->find(name, within);
            return item.shown && before.shown && item.rect == before.rect;
        }, kStepMs);
        if (!settled) {
            qWarning("TestTalk::click: %s is not shown", qPrintable(name));
            return false;
        }
        return clickAt(item.centre());
    }

    bool typeText(const QString& text)
    {
        return SceneInput::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    }

    // One picture of both monitors, and one of the program's window.
    void screenshot(const QString& what)
    {
        ++m_step;
        const QString base = QStringLiteral("%1/artifacts/%2-%3").arg(e2eDir()).arg(m_step, 2, 10, QLatin1Char('0')).arg(what);
        if (!run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), base + QStringLiteral(".png")})) {
            qWarning("TestTalk: no screenshot %s", qPrintable(base));
            return;
        }
        QByteArray geometry;
        if (!m_appWindow.isEmpty()
            && run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), m_appWindow}, &geometry)) {
            QMap<QString, int> g;
            for (const QByteArray& line : geometry.split('\n')) {
                const QList<QByteArray> parts = line.split('=');
                if (parts.size() == 2)
                    g.insert(QString::fromLatin1(parts.at(0)), parts.at(1).toInt());
            }
            const QRect window(g.value(QStringLiteral("X")), g.value(QStringLiteral("Y")), g.value(QStringLiteral("WIDTH")),
                               g.value(QStringLiteral("HEIGHT")));
            QImage(base + QStringLiteral(".png")).copy(window).save(base + QStringLiteral("-window.png"));
        }
    }

    QString searchWindow(const QStringList& how)
    {
        QString found;
        QElapsedTimer timer;
        timer.start();
        while (found.isEmpty() && timer.elapsed() < kStepMs) {
            QByteArray out;
            run(QStringLiteral("xdotool"), QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + how, &out);
            found = QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
            if (found.isEmpty())
                m_app ? m_app->pause(200) : QTest::qWait(200);
        }
        return found;
    }

    // The service's presentations (with this title), oldest first.
    static QStringList presentationIds(const QString& title = QString())
    {
        QStringList ids;
        const QJsonObject state = ServiceControl().call("GET", QStringLiteral("/__test/state"));
        for (const QJsonValue& p : state.value(QStringLiteral("presentations")).toArray()) {
            if (title.isEmpty() || p.toObject().value(QStringLiteral("title")).toString() == title)
                ids << p.toObject().value(QStringLiteral("id")).toVariant().toString();
        }
        return ids;
    }

    // The slide show takes the keys: no window manager gives it the focus
    // when the pointer is over it.
    bool focusSlideShow()
    {
        if (!SceneInput::xdotool({QStringLiteral("windowfocus"), m_slideShowWindow}))
            return false;
        return waitFor([&] {
            QByteArray focused;
            run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}, &focused);
            return focused.trimmed() == m_slideShowWindow.toLatin1();
        }, kStepMs);
    }

    // After one input of the speaker: the overlay counts one slide more.
    bool nextSlideCounted(int* count)
    {
        const int before = *count;
        return waitFor([&] {
            *count = m_probe->slidesShown();
            return *count > before;
        }, kStepMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariable("DISPLAY").isEmpty(), "runs on the harness's X server (tests/support/harness.sh)");
        QString reason;
        QVERIFY2(ServiceControl().isAvailable(&reason), qPrintable(reason));
        QVERIFY(QFileInfo::exists(qEnvironmentVariable("VC_EXECUTABLE")));
        QVERIFY(QFileInfo::exists(qEnvironmentVariable("VC_ITEM_PROBE_DIR") + QStringLiteral("/generic")));
        QVERIFY(m_root.isValid());
        QDir(e2eDir() + QStringLiteral("/artifacts")).removeRecursively();
        QVERIFY(QDir().mkpath(e2eDir() + QStringLiteral("/artifacts")));
        QFile::remove(e2eDir() + QStringLiteral("/talk.json"));

        // The right monitor shows a picture of its own around the window.
        QImage background = XTestTools::pattern(QSize(2 * kMonitor.width(), kMonitor.height()), 16);
        QVERIFY(XTestTools::showOnRoot(background));

        // The slide show, full screen on the left monitor.
        QStringList slides;
        for (int k = 1; k <= kSlides; ++k) {
            slides << m_root.filePath(QStringLiteral("slide-%1.png").arg(k));
            QVERIFY(slidePicture(k).save(slides.last()));
        }
        m_slideShow.start(QStringLiteral("feh"), QStringList{QStringLiteral("--geometry"), QStringLiteral("1920x1080+0+0"),
                                                             QStringLiteral("--borderless"), QStringLiteral("--hide-pointer"),
                                                             QStringLiteral("--title"), QStringLiteral("Slide show %u")}
                                                     + slides);
        QVERIFY(m_slideShow.waitForStarted());
        m_slideShowWindow = searchWindow({QStringLiteral("--name"), QStringLiteral("^Slide show")});
        QVERIFY2(!m_slideShowWindow.isEmpty(), "feh shows no window");

        // The voice, instead of the tone: a PulseAudio of this test, made
        // as the harness makes its own (tests/support/harness.sh), whose
        // microphone hears espeak-ng's speech played into its feed sink, over
        // and over. The harness's tone goes on for the other tests.
        const QString voice = m_root.filePath(QStringLiteral("voice.wav"));
        const QString voices = m_root.filePath(QStringLiteral("voices.wav"));
        QVERIFY(run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), voice, QString::fromLatin1(kVoice)}));
        QVERIFY(run(QStringLiteral("sox"), {voice, QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("1"),
                                             voices, QStringLiteral("repeat"), QStringLiteral("30")}));
        const QString pulseDir = m_root.filePath(QStringLiteral("pulse"));
        QVERIFY(run(QStringLiteral("bash"),
                    {QStringLiteral("-c"), QStringLiteral("source \"$0\" && HARNESS_DIR=\"$1\" && harness_start_pulse_server voice \"$2\""),
                     qEnvironmentVariable("VC_SOURCE_DIR") + QStringLiteral("/tests/support/harness.sh"), pulseDir,
                     QStringLiteral("load-module module-null-sink sink_name=feed rate=44100 channels=1 sink_properties=device.description=Feed\n"
                                    "load-module module-remap-source source_name=mic master=feed.monitor source_properties=device.description=Microphone\n"
                                    "set-default-sink feed\nset-default-source mic")}));
        m_pulseServer = QStringLiteral("unix:%1/pulse-voice/native").arg(pulseDir);
        QProcessEnvironment voiceEnvironment = QProcessEnvironment::systemEnvironment();
        voiceEnvironment.insert(QStringLiteral("PULSE_SERVER"), m_pulseServer);
        m_voice.setProcessEnvironment(voiceEnvironment);
        m_voice.start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("feed"), voices});
        QVERIFY(m_voice.waitForStarted());

        // The stand-in for the desktop's address opener.
        const QString bin = m_root.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        QVERIFY(TestFolder::writeFile(bin + QStringLiteral("/xdg-open"),
                                      "#!/bin/sh\n# Records the address the program opened.\nprintf '%s\\n' \"$1\" >> \"$VC_OPENED_URLS\"\n"));
        QFile(bin + QStringLiteral("/xdg-open")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        m_app = std::make_unique<AppProcess>(m_root.filePath(QStringLiteral("tree")), m_root.filePath(QStringLiteral("home")));
        const QString socket = m_root.filePath(QStringLiteral("probe"));
        m_probe = std::make_unique<ItemProbeClient>(socket);
        QVERIFY(m_app->start({{QStringLiteral("PATH"), bin + QLatin1Char(':') + qEnvironmentVariable("PATH")},
                              {QStringLiteral("VC_OPENED_URLS"), openedUrlsFile()},
                              {QStringLiteral("PULSE_SERVER"), m_pulseServer},
                              {QStringLiteral("QT_PLUGIN_PATH"), qEnvironmentVariable("VC_ITEM_PROBE_DIR")},
                              {QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("vcitemprobe")},
                              {QStringLiteral("VC_ITEM_PROBE_SOCKET"), socket}}));
        QVERIFY2(waitShown(QStringLiteral("recordButton"), QString(), AppProcess::kStartMs), qPrintable(m_app->output()));

        // The speaker puts the window on the right monitor.
        m_appWindow = searchWindow({QStringLiteral("--pid"), QString::number(m_app->process().processId())});
        QVERIFY(!m_appWindow.isEmpty());
        QVERIFY(SceneInput::xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), m_appWindow, QStringLiteral("2080"),
                                     QStringLiteral("80")}));
        QVERIFY(waitFor([&] {
            return m_probe->find(QStringLiteral("recordButton")).rect.left() > kMonitor.width()
                && !m_probe->isShown(QStringLiteral("initLoadingDots"));
        }, kStepMs));
        // The moved window draws itself again (only for the picture).
        m_app->pause(500);
        screenshot(QStringLiteral("main-window"));
    }

    void cleanupTestCase()
    {
        if (m_app && m_app->process().state() != QProcess::NotRunning) {
            const qint64 quitMs = m_app->terminate();
            QVERIFY2(quitMs >= 0, qPrintable(m_app->output()));
            QCOMPARE(m_app->process().exitCode(), 0);
            // The scenes warned of nothing on the whole way.
            const QRegularExpression sceneWarning(QStringLiteral("qrc:/ui/\\S+\\.qml:\\d+"));
            QStringList warnings;
            for (const QString& line : m_app->output().split(QLatin1Char('\n'))) {
                if (sceneWarning.match(line).hasMatch())
                    warnings << line;
            }
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
        }
        for (QProcess* process : {&m_slideShow, &m_voice}) {
            process->kill();
            process->waitForFinished(5000);
        }
        if (!m_pulseServer.isEmpty()) {
            QProcess pactl;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("PULSE_SERVER"), m_pulseServer);
            pactl.setProcessEnvironment(environment);
            pactl.start(QStringLiteral("pactl"), {QStringLiteral("exit")});
            pactl.waitForFinished(10000);
        }
    }

    void record()
    {
        QVERIFY(click(QStringLiteral("recordButton")));
        m_folder = m_app->waitForRecording(QStringLiteral("recording"));
        QVERIFY2(m_folder.exists(Presentation::audioFileName()), qPrintable(m_app->output()));
        QVERIFY(waitShown(QStringLiteral("stopRecordingButton")));
        int count = m_probe->slidesShown();
        screenshot(QStringLiteral("recording"));

        // Seven times the slide show's next key, with a click on the other
        // monitor before each; every input is a slide of its own. The first
        // click catches the slide show's first picture.
        QElapsedTimer pace;
        pace.start();
        for (int shown = 2; shown <= kSlides; ++shown) {
            // Each at another place: xdotool's wait for the pointer to move
            // lasts long when it is already there.
            QVERIFY(clickAt(QPointF(kMonitor.width() + 40 + 20 * shown, kMonitor.height() - 40)));
            QVERIFY2(nextSlideCounted(&count), qPrintable(m_app->output()));
            m_shownAtSlide.insert(count, shown - 1);
            pace.start();
            m_app->waitFor([&] { return pace.elapsed() >= kPaceMs; }, kPaceMs);
            QVERIFY(focusSlideShow());
            QVERIFY(SceneInput::xdotool({QStringLiteral("key"), QStringLiteral("Right")}));
            QVERIFY2(nextSlideCounted(&count), qPrintable(m_app->output()));
            m_shownAtSlide.insert(count, shown);
            pace.start();
            m_app->waitFor([&] { return pace.elapsed() >= kPaceMs; }, kPaceMs);
        }
        screenshot(QStringLiteral("recording-slides"));

        QVERIFY(click(QStringLiteral("stopRecordingButton")));
        QVERIFY2(waitShown(QStringLiteral("editor")), qPrintable(m_app->output()));
        QVERIFY(waitShown(QStringLiteral("editorSave")));
    }

    void edit()
    {
        QVERIFY(m_probe->isShown(QStringLiteral("editor")));
        // The player shows the whole recording until the end handle moves.
        const QString endLabel = m_probe->find(QStringLiteral("playerEndLabel")).text;
        screenshot(QStringLiteral("editor"));

        QVERIFY(click(QStringLiteral("editorTitleField")));
        QVERIFY(SceneInput::xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}));
        QVERIFY(typeText(kTitle));
        QVERIFY(waitFor([&] { return m_probe->find(QStringLiteral("editorTitleField")).text == kTitle; }, kStepMs));

        const ItemProbeClient::Item handle = m_probe->find(QStringLiteral("playerEnd"));
        const ItemProbeClient::Item bar = m_probe->find(QStringLiteral("playerBar"));
        QVERIFY(handle.shown && bar.shown);
        QVERIFY(SceneInput::dragBetween(handle.centre(), handle.centre() - QPointF(bar.rect.width() * 0.12, 0)));
        QVERIFY(waitFor([&] { return m_probe->find(QStringLiteral("playerEndLabel")).text != endLabel; }, kStepMs));
        m_endLabel = m_probe->find(QStringLiteral("playerEndLabel")).text;
        screenshot(QStringLiteral("editor-trimmed"));

        QVERIFY(click(QStringLiteral("editorSave")));
        QVERIFY(waitFor([&] { return !m_probe->isShown(QStringLiteral("editor")); }, kStepMs));
    }

    void uploadAndWatch()
    {
        const QString row = QStringLiteral("presentationRow_") + kTitle;
        if (!waitShown(row, QString(), 5000))
            QVERIFY(click(QStringLiteral("menuMyPresentations")));
        QVERIFY(waitShown(row));
        screenshot(QStringLiteral("list"));

        const QStringList before = presentationIds();
        QVERIFY(click(QStringLiteral("rowUpload"), row));
        QVERIFY(waitShown(QStringLiteral("loginScreen")));
        screenshot(QStringLiteral("login"));
        QVERIFY(click(QStringLiteral("loginEmail")));
        QVERIFY(typeText(kEmail));
        QVERIFY(click(QStringLiteral("loginPassword")));
        QVERIFY(typeText(kPassword));
        QVERIFY(click(QStringLiteral("loginButton")));

        // The row tells how far the upload is; a picture of it while it
        // runs, if the machine is slow enough to see one.
        bool pictured = false;
        QVERIFY2(waitFor([&] {
            if (!pictured && m_probe->isShown(QStringLiteral("rowPercent"), row) && !m_probe->isShown(QStringLiteral("loginScreen"))) {
                screenshot(QStringLiteral("list-uploading"));
                pictured = true;
            }
            return m_probe->isShown(QStringLiteral("rowWatch"), row);
        }, kUploadMs),
                 qPrintable(m_app->output()));
        QVERIFY(!m_probe->isShown(QStringLiteral("loginScreen")));
        QVERIFY(!m_probe->isShown(QStringLiteral("rowUpload"), row));
        if (!pictured)
            qInfo("The upload ended before the row could be pictured while uploading.");
        screenshot(QStringLiteral("list-uploaded"));

        QVERIFY(click(QStringLiteral("rowWatch"), row));
        QVERIFY(waitFor([&] { return !TestFolder::readFile(openedUrlsFile()).isEmpty(); }, kStepMs));
        m_openedUrl = QString::fromUtf8(TestFolder::readFile(openedUrlsFile())).trimmed();
        // An uploaded (not streamed) presentation keeps its id out of the
        // record: it is the one the service made for this upload.
        const QStringList after = presentationIds(kTitle);
        for (const QString& id : after) {
            if (!before.contains(id))
                m_id = id;
        }
        QVERIFY(!m_id.isEmpty());
    }

    void folderPassesTheFormatChecks()
    {
        QVERIFY(m_folder.exists());
        Presentation saved;
        QVERIFY(saved.load(m_folder));
        QCOMPARE(saved.state(), QStringLiteral("uploaded"));
        m_slideCount = saved.slides().size();
        // Fourteen inputs, and maybe the press on Stop Recording.
        QVERIFY2(m_slideCount >= 2 * (kSlides - 1), qPrintable(QString::number(m_slideCount)));
        QCOMPARE(saved.screens().keys(), QList<int>({0, 1}));
        for (const QSize& size : saved.screens())
            QCOMPARE(size, kMonitor);

        const QVector<TimestampList::Line> ms
            = TimestampList::parse(TestFolder::readFile(m_folder.filePath(TimestampList::millisecondsFileName())), false);
        const QVector<TimestampList::Line> seconds
            = TimestampList::parse(TestFolder::readFile(m_folder.filePath(TimestampList::secondsFileName())), true);
        QCOMPARE(ms.size(), m_slideCount);
        QCOMPARE(seconds.size(), m_slideCount);
        for (int i = 0; i < ms.size(); ++i) {
            QCOMPARE(ms.at(i).slide, i + 1);
            QCOMPARE(seconds.at(i).slide, i + 1);
            QCOMPARE(seconds.at(i).timeMs, (ms.at(i).timeMs + 500) / 1000 * 1000);
            if (i > 0)
                QVERIFY(ms.at(i).timeMs > ms.at(i - 1).timeMs);
            for (int screen : {0, 1})
                QVERIFY2(m_folder.exists(TimestampList::pictureName(screen, i + 1)), qPrintable(TimestampList::pictureName(screen, i + 1)));
        }
        QCOMPARE(m_folder.entryList({QStringLiteral("*.png")}, QDir::Files).size(), 2 * m_slideCount);
        QVERIFY(m_folder.entryList({QStringLiteral("*.log")}, QDir::Files).isEmpty());

        QFile audio(m_folder.filePath(Presentation::audioFileName()));
        QVERIFY(audio.open(QIODevice::ReadOnly));
        WavFileHeader header;
        QVERIFY(header.read(&audio));
        QCOMPARE(qint64(header.length()), audio.size() - WavFileHeader::headerSize);
        const qint64 lengthMs = xmlText(TestFolder::readFile(m_folder.filePath(QStringLiteral("presentation.xml"))), "lengthMs").toLongLong();
        QVERIFY2(qAbs(header.millis() - lengthMs) < 1500, qPrintable(QStringLiteral("%1 %2").arg(header.millis()).arg(lengthMs)));
        // Every slide falls within the recording; the press on Stop Recording
        // may come after the last whole block of audio.
        const QString times = QStringLiteral("audio %1 ms, recorded %2 ms, last slides at %3 and %4 ms")
                                  .arg(header.millis()).arg(lengthMs).arg(ms.at(ms.size() - 2).timeMs).arg(ms.last().timeMs);
        qInfo("%s", qPrintable(times));
        QVERIFY2(ms.at(ms.size() - 2).timeMs < header.millis() && ms.last().timeMs < lengthMs + 1000, qPrintable(times));

        // The microphone heard the voice: speech, not silence and not the
        // steady tone, whose level never changes.
        audio.seek(WavFileHeader::headerSize);
        const QByteArray samples = audio.readAll();
        const auto* s = reinterpret_cast<const qint16*>(samples.constData());
        const int blockSamples = 4410; // 100 ms
        int loud = 0;
        int quiet = 0;
        for (int at = 0; at + blockSamples <= samples.size() / 2; at += blockSamples) {
            double sum = 0;
            for (int i = 0; i < blockSamples; ++i)
                sum += double(s[at + i]) * s[at + i];
            const double rms = std::sqrt(sum / blockSamples);
            if (rms > 1000)
                ++loud;
            else if (rms < 300)
                ++quiet;
        }
        QVERIFY2(loud > 20 && quiet > 5, qPrintable(QStringLiteral("%1 loud, %2 quiet blocks").arg(loud).arg(quiet)));
    }

    void slidesShowTheSlideShow()
    {
        QVERIFY(m_slideCount > 0);
        QVector<QImage> generated;
        for (int k = 1; k <= kSlides; ++k)
            generated << QImage(m_root.filePath(QStringLiteral("slide-%1.png").arg(k)));
        for (int slide = 1; slide <= m_slideCount; ++slide) {
            // The slide show's picture at this slide: that of the last input
            // counted at or before it (before the first: slide 1; the press on
            // Stop Recording: the last).
            int expected = 1;
            for (auto it = m_shownAtSlide.cbegin(); it != m_shownAtSlide.cend() && it.key() <= slide; ++it)
                expected = it.value();
            const QImage picture(m_folder.filePath(TimestampList::pictureName(0, slide)));
            QVERIFY(!picture.isNull());
            QVector<double> scores;
            for (const QImage& g : std::as_const(generated))
                scores << difference(picture, g);
            const int best = int(std::min_element(scores.begin(), scores.end()) - scores.begin()) + 1;
            QVector<double> others = scores;
            others.removeAt(best - 1);
            const QString what = QStringLiteral("slide %1 shows %2 (difference %3, next best %4), expected %5")
                                     .arg(slide).arg(best).arg(scores.at(best - 1)).arg(*std::min_element(others.begin(), others.end()))
                                     .arg(expected);
            QVERIFY2(best == expected, qPrintable(what));
            QVERIFY2(scores.at(best - 1) < 8.0, qPrintable(what));
            // The right monitor never shows the slide show.
            QVERIFY(difference(QImage(m_folder.filePath(TimestampList::pictureName(1, slide))), picture) > 30.0);
        }
    }

    void recordHoldsTitleAndNewEnd()
    {
        const QByteArray xml = TestFolder::readFile(m_folder.filePath(QStringLiteral("presentation.xml")));
        QCOMPARE(xmlText(xml, "name"), kTitle);
        m_endMs = xmlText(xml, "audioEnd").toLongLong();
        const qint64 lengthMs = xmlText(xml, "lengthMs").toLongLong();
        QCOMPARE(xmlText(xml, "audioBegin").toLongLong(), 0);
        // A little to the left: about an eighth of the recording is cut off.
        QVERIFY2(m_endMs > lengthMs * 0.7 && m_endMs < lengthMs * 0.95, qPrintable(QStringLiteral("%1 of %2").arg(m_endMs).arg(lengthMs)));
        // What the handle's label said is what was kept.
        const qint64 s = m_endMs / 1000;
        const QString hms = QStringLiteral("%1:%2:%3").arg(s / 3600, 2, 10, QLatin1Char('0')).arg(s % 3600 / 60, 2, 10, QLatin1Char('0'))
                                .arg(s % 60, 2, 10, QLatin1Char('0'));
        QVERIFY2(m_endLabel.endsWith(hms), qPrintable(m_endLabel + QStringLiteral(" / ") + hms));
    }

    void storeHoldsEveryFileTheMarkerLast()
    {
        QVERIFY(!m_id.isEmpty());
        ServiceControl control;
        const QString prefix = QStringLiteral("upload/%1/").arg(m_id);
        const QStringList files = m_folder.entryList(QDir::Files);
        for (const QString& name : files) {
            const QJsonObject object = control.call("GET", QStringLiteral("/__test/store/object?key=%1")
                                                               .arg(QString::fromLatin1(QUrl::toPercentEncoding(prefix + name))));
            const QByteArray stored = QByteArray::fromBase64(object.value(QStringLiteral("content_base64")).toString().toLatin1());
            QVERIFY2(!stored.isEmpty(), qPrintable(name));
            QByteArray local = TestFolder::readFile(m_folder.filePath(name));
            QByteArray sent = stored;
            if (name == QLatin1String("presentation.xml")) {
                // The record went up while the upload ran; the state it says
                // changed once the upload had ended.
                QCOMPARE(xmlText(sent, "state"), QStringLiteral("uploading"));
                const QRegularExpression state(QStringLiteral("<state>[^<]*</state>"));
                local = QString::fromUtf8(local).remove(state).toUtf8();
                sent = QString::fromUtf8(sent).remove(state).toUtf8();
            }
            QVERIFY2(sha256Of(sent) == sha256Of(local), qPrintable(name + QLatin1Char('\n') + QString::fromUtf8(sent)));
        }
        const QJsonObject marker = control.call("GET", QStringLiteral("/__test/store/object?key=%1")
                                                           .arg(QString::fromLatin1(QUrl::toPercentEncoding(prefix + QStringLiteral("complete")))));
        QVERIFY(marker.contains(QStringLiteral("content_base64")));

        // The order the store received them in: the marker's PUT after
        // every file's last successful write.
        int markerAt = -1;
        QMap<QString, int> lastWrite;
        const QJsonArray requests = control.call("GET", QStringLiteral("/__test/store/requests")).value(QStringLiteral("requests")).toArray();
        for (int i = 0; i < requests.size(); ++i) {
            const QJsonObject r = requests.at(i).toObject();
            const QString path = QUrl::fromPercentEncoding(r.value(QStringLiteral("path")).toString().toUtf8());
            const int at = path.indexOf(prefix);
            const QString method = r.value(QStringLiteral("method")).toString();
            if (at < 0 || (method != QLatin1String("PUT") && method != QLatin1String("POST")) || r.value(QStringLiteral("status")).toInt() >= 300)
                continue;
            const QString name = path.mid(at + prefix.size());
            if (name == QLatin1String("complete"))
                markerAt = i;
            else
                lastWrite.insert(name, i);
        }
        QVERIFY(markerAt >= 0);
        for (const QString& name : files) {
            QVERIFY2(lastWrite.contains(name), qPrintable(name));
            QVERIFY2(lastWrite.value(name) < markerAt, qPrintable(name));
        }
    }

    void watchOnlineOpensThePresentationPage()
    {
        QVERIFY(!m_openedUrl.isEmpty());
        const QUrl url(m_openedUrl);
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(QStringLiteral("%1:%2").arg(url.host()).arg(url.port()), qEnvironmentVariable("VELLUMCAST_SERVICE_HOST"));
        QCOMPARE(url.path(), QLatin1Char('/') + m_id);

        // What the watch-page test plays.
        QJsonArray slides;
        const QVector<TimestampList::Line> ms
            = TimestampList::parse(TestFolder::readFile(m_folder.filePath(TimestampList::millisecondsFileName())), false);
        for (const TimestampList::Line& line : ms) {
            int shown = 1;
            for (auto it = m_shownAtSlide.cbegin(); it != m_shownAtSlide.cend() && it.key() <= line.slide; ++it)
                shown = it.value();
            slides.append(QJsonObject{{QStringLiteral("number"), line.slide}, {QStringLiteral("ms"), line.timeMs},
                                      {QStringLiteral("shows"), shown}});
        }
        const QJsonObject talk{{QStringLiteral("url"), m_openedUrl},
                               {QStringLiteral("id"), m_id},
                               {QStringLiteral("title"), kTitle},
                               {QStringLiteral("begin_ms"), 0},
                               {QStringLiteral("end_ms"), m_endMs},
                               {QStringLiteral("slides"), slides},
                               {QStringLiteral("artifacts"), e2eDir() + QStringLiteral("/artifacts")}};
        QVERIFY(TestFolder::writeFile(e2eDir() + QStringLiteral("/talk.json"), QJsonDocument(talk).toJson()));
    }
};

QTEST_MAIN(TestTalk)
#include "tst_talk.moc"

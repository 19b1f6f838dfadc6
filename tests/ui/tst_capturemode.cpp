// The capture mode in the settings screen, in a real window on the harness's
// X server with the real objects of start-up, clicked with real X input:
// settings written before "On screen changes" existed read as before, the
// three choices exclude each other, a recording follows the choice, and the
// choice survives a restart.

#include "tests/support/SceneFixture.h"
#include "tests/support/SceneTest.h"

#include "app/ProgramObjects.h"
#include "app/QuitHandler.h"
#include "common/Log.h"
#include "presentation/Presentation.h"
#include "recording/Recorder.h"
#include "recording/RecordingSettings.h"
#include "recording/ScreenRecorder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {
constexpr int kSaveTimeoutMs = 60000;
const QStringList kRadios = {QStringLiteral("captureGlobalEvents"), QStringLiteral("captureInterval"),
                             QStringLiteral("captureScreenChanges")};

bool shown(SceneFixture& scene, const QString& name) { return SceneFixture::isShown(scene.item(name)); }

// The radios' marks, in the order of kRadios: "x" checked, "-" not.
QString marks(SceneFixture& scene)
{
    QString result;
    for (const QString& radio : kRadios) {
        QQuickItem* item = scene.item(radio);
        result += !item ? QLatin1Char('?') : item->property("checked").toBool() ? QLatin1Char('x') : QLatin1Char('-');
    }
    return result;
}

bool openSettings(SceneFixture& scene)
{
    if (!scene.start()) {
        qWarning("%s", qPrintable(scene.error()));
        return false;
    }
    return scene.click(QStringLiteral("menuSettings"))
        && QTest::qWaitFor([&] { return shown(scene, QStringLiteral("settingsPage")); }, 10000);
}
} // namespace

class TestCaptureMode : public SceneTest
{
    Q_OBJECT

    QTemporaryDir m_root;

protected:
    void initScene() override
    {
        QVERIFY(m_root.isValid());
        SceneFixture().useFolders(m_root.path());
        // What a version without capture on screen changes left: interval
        // recording chosen.
        ProgramObjects::setIdentity();
        QSettings stored;
        stored.setValue(QStringLiteral("recording/use_global_events"), false);
        stored.setValue(QStringLiteral("recording/streaming_quality"), 2);
    }

private Q_SLOTS:
    void choicesExcludeEachOtherAndSurviveARestart()
    {
        {
            SceneFixture scene;
            QVERIFY(openSettings(scene));
            QCOMPARE(marks(scene), QStringLiteral("-x-"));
            RecordingSettings* settings = scene.recordingSettings();
            QVERIFY(!settings->captureOnScreenChanges());
            QCOMPARE(settings->streamingQuality(), 2);

            struct Click
            {
                const char* radio;
                const char* marks;
                const char* event;
                bool screenChanges;
                bool globalEvents;
            };
            const QList<Click> clicks = {
                {"captureScreenChanges", "--x", "settings_screen_changes", true, false},
                {"captureGlobalEvents", "x--", "settings_global_events", false, true},
                {"captureScreenChanges", "--x", "settings_screen_changes", true, true},
                {"captureInterval", "-x-", "settings_interval_recording", false, false},
                {"captureScreenChanges", "--x", "settings_screen_changes", true, false},
                {"captureGlobalEvents", "x--", "settings_global_events", false, true},
                {"captureScreenChanges", "--x", "settings_screen_changes", true, true},
            };
            for (const Click& click : clicks) {
                QVERIFY2(scene.click(QString::fromLatin1(click.radio)), click.radio);
                QCOMPARE(marks(scene), QString::fromLatin1(click.marks));
                QCOMPARE(settings->captureOnScreenChanges(), click.screenChanges);
                QCOMPARE(settings->useGlobalEvents(), click.globalEvents);
                QCOMPARE(scene.logged(Log::Event).last(), QString::fromLatin1(click.event));
            }

            // The record button starts capturing on screen changes, with the
            // slide shown at the start as the first one.
            QVERIFY(scene.click(QStringLiteral("recordButton")));
            QElapsedTimer recording;
            recording.start();
            QTRY_VERIFY(scene.recorder()->isActive());
            QPointer<Presentation> presentation = scene.recorder()->presentation();
            ScreenRecorder* screens = scene.recorder()->screenRecorder();
            QTRY_VERIFY(screens->capturesOnScreenChanges());
            QVERIFY(!screens->listenToEvents());
            QTRY_VERIFY(shown(scene, QStringLiteral("stopRecordingButton")));
            while (recording.elapsed() <= Recorder::kMinRecordingMs + 300)
                QTest::qWait(50);
            QVERIFY(scene.click(QStringLiteral("stopRecordingButton")));
            QTRY_VERIFY_WITH_TIMEOUT(!scene.recorder()->isActive(), kSaveTimeoutMs);
            QVERIFY(presentation);
            QVERIFY(presentation->slideCount() >= 1);
            QTRY_VERIFY(shown(scene, QStringLiteral("editorBack")));
            QVERIFY(scene.click(QStringLiteral("editorBack")));

            scene.quitHandler()->close();
            QTRY_VERIFY(!scene.window()->isVisible());
        }
        {
            QSettings stored;
            QCOMPARE(stored.value(QStringLiteral("recording/capture_on_screen_changes")).toBool(), true);
            // The other choice stays for a version without this one.
            QCOMPARE(stored.value(QStringLiteral("recording/use_global_events")).toBool(), true);
        }
        SceneFixture again;
        QVERIFY(openSettings(again));
        QCOMPARE(marks(again), QStringLiteral("--x"));
        QVERIFY(again.recordingSettings()->captureOnScreenChanges());
    }
};

QTEST_MAIN(TestCaptureMode)
#include "tst_capturemode.moc"

// The main window on a sound server without any input: the settings say so
// and, once the microphone has been silent for two seconds, the banner covers
// the window until the user accepts recording without voice. Runs in its own
// process: Qt connects to one sound server per process.

#include "tests/support/SceneFixture.h"
#include "tests/support/SceneTest.h"

#include "recording/AudioSettings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

class TestNoMicrophone : public SceneTest
{
    Q_OBJECT

    QTemporaryDir m_root;

protected:
    void initScene() override
    {
        QVERIFY2(qgetenv("PULSE_SERVER") == qgetenv("VC_PULSE_SERVER_EMPTY") && !qEnvironmentVariableIsEmpty("PULSE_SERVER"),
                 "needs the harness's empty sound server (VC_PULSE_SERVER_EMPTY)");
        SceneFixture().useFolders(m_root.path());
    }

private Q_SLOTS:
    void theNoticeTheBannerAndItsDismissal()
    {
        SceneFixture scene;
        QElapsedTimer started;
        started.start();
        QVERIFY2(scene.start(), qPrintable(scene.error()));
        QVERIFY(!scene.audioSettings()->isAvailable());
        QCOMPARE(scene.audioSettings()->deviceCount(), 0);

        QVERIFY(scene.click(QStringLiteral("menuSettings")));
        QTRY_VERIFY(SceneFixture::isShown(scene.item(QStringLiteral("settingsPage"))));
        // Before the two seconds are over the settings are still reachable.
        if (started.elapsed() < 1500)
            QVERIFY(!SceneFixture::isShown(scene.item(QStringLiteral("noMicrophoneBanner"))));
        QVERIFY(SceneFixture::isShown(scene.item(QStringLiteral("noMicrophoneNotice"))));
        QVERIFY(!scene.item(QStringLiteral("microphone0")));

        QTRY_VERIFY_WITH_TIMEOUT(SceneFixture::isShown(scene.item(QStringLiteral("noMicrophoneBanner"))), 10000);
        QVERIFY2(started.elapsed() >= 2000, qPrintable(QString::number(started.elapsed())));
        QVERIFY(scene.item(QStringLiteral("noMicrophoneText"))->property("text").toString().contains(QLatin1String("pavucontrol")));
        QVERIFY(scene.item(QStringLiteral("meterIcon"))->property("source").toUrl().toString().endsWith(QLatin1String("micro-off.png")));
        QVERIFY(!SceneFixture::isShown(scene.item(QStringLiteral("meterDot0"))));

        // The banner absorbs clicks: the menu below it does not react.
        QVERIFY(scene.click(QStringLiteral("menuHowItWorks")));
        QVERIFY(!SceneFixture::isShown(scene.item(QStringLiteral("howItWorksPage"))));

        QVERIFY(scene.click(QStringLiteral("noMicrophoneOkButton")));
        QTRY_VERIFY(!SceneFixture::isShown(scene.item(QStringLiteral("noMicrophoneBanner"))));
        QTest::qWait(2500);
        QVERIFY(!SceneFixture::isShown(scene.item(QStringLiteral("noMicrophoneBanner"))));
    }
};

int main(int argc, char* argv[])
{
    // Before the application object: Qt's sound backend reads it once.
    qputenv("PULSE_SERVER", qgetenv("VC_PULSE_SERVER_EMPTY"));
    QApplication app(argc, argv);
    TestNoMicrophone test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_nomicrophone.moc"

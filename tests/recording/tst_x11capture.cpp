// The X11 display layer and permission checks against the harness's Xvfb
// with its two RandR monitors (LEFT 1920x1080+0+0, RIGHT 1920x1080+1920+0).

#include "common/linux/X11PermissionPlatform.h"
#include "common/linux/X11ScreenRecordingCheck.h"
#include "presentation/Presentation.h"
#include "recording/ScreenRecorder.h"
#include "recording/x11/X11DisplayCapture.h"
#include "tests/support/XTestTools.h"

#include <QTest>

#include <memory>

class TestX11Capture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run under tests/support/harness.sh"); }

    void monitorsInRandROrder()
    {
        X11DisplayCapture capture;
        QVERIFY(capture.isConnected());
        const QVector<quint32> displays = capture.activeDisplays(100);
        QCOMPARE(displays.size(), 2);
        QCOMPARE(capture.geometry(displays.at(0)), QRect(0, 0, 1920, 1080));
        QCOMPARE(capture.geometry(displays.at(1)), QRect(1920, 0, 1920, 1080));
        QCOMPARE(capture.activeDisplays(1).size(), 1);
        QCOMPARE(capture.activeDisplays(0).size(), 0);
    }

    // A streamed presentation lists the monitors the capture photographs,
    // not the one wide screen Qt sees.
    void streamedPresentationListsTheMonitors()
    {
        const Presentation::ScreenLayout layout = X11DisplayCapture::screenLayout();
        QCOMPARE(layout.sizes, (QList<QSize>{QSize(1920, 1080), QSize(1920, 1080)}));
        QCOMPARE(layout.primary, 0); // "*LEFT" is the primary monitor

        std::unique_ptr<ScreenRecorder> recorder(ScreenRecorder::create(nullptr));
        Presentation presentation;
        // As the recording controller hands it to the presentations it makes.
        presentation.setScreenLayoutSource(recorder->screenLayoutSource());
        presentation.setStreamingEnabled(true);
        QCOMPARE(presentation.screenCount(), 2);
        QCOMPARE(presentation.screens().value(0), QSize(1920, 1080));
        QCOMPARE(presentation.screens().value(1), QSize(1920, 1080));
        QCOMPARE(presentation.screen(), 0);
        QCOMPARE(presentation.screenSizeString(1), QStringLiteral("1920x1080"));
    }

    void picturesHoldWhatIsOnScreen_data()
    {
        QTest::addColumn<bool>("sharedMemory");
        QTest::newRow("MIT-SHM") << true;
        QTest::newRow("GetImage") << false;
    }

    void picturesHoldWhatIsOnScreen()
    {
        QFETCH(bool, sharedMemory);
        const QImage screen = XTestTools::pattern(QSize(3840, 1080), sharedMemory ? 11 : 12);
        QVERIFY(XTestTools::showOnRoot(screen));

        X11DisplayCapture capture;
        capture.setUseSharedMemory(sharedMemory);
        const QVector<quint32> displays = capture.activeDisplays(100);
        QCOMPARE(displays.size(), 2);
        for (int i = 0; i < displays.size(); ++i) {
            const QImage picture = capture.grab(displays.at(i));
            QCOMPARE(picture.size(), QSize(1920, 1080));
            QCOMPARE(picture.format(), QImage::Format_RGB32);
            QVERIFY2(picture == screen.copy(QRect(i * 1920, 0, 1920, 1080)), qPrintable(QString::number(i)));
        }
        QCOMPARE(capture.usesSharedMemory(), sharedMemory);
    }

    // A picture read through MIT-SHM points into its segment: later takes
    // must read into other segments while it lives, it must outlive the
    // capture, and once released its segment serves again.
    void picturesKeepTheirPixelsWhileLaterTakesRun()
    {
        auto capture = std::make_unique<X11DisplayCapture>();
        QVERIFY(capture->usesSharedMemory());
        QList<QVector<QImage>> takes;
        QList<QImage> shown;
        for (int take = 0; take < 10; ++take) {
            shown.append(XTestTools::pattern(QSize(3840, 1080), 20 + take));
            QVERIFY(XTestTools::showOnRoot(shown.last()));
            QVector<QImage> pictures;
            for (quint32 display : capture->activeDisplays(100))
                pictures.append(capture->grab(display));
            QCOMPARE(pictures.size(), 2);
            takes.append(pictures);
        }
        capture.reset();
        for (int take = 0; take < takes.size(); ++take)
            for (int i = 0; i < 2; ++i)
                QVERIFY2(takes.at(take).at(i) == shown.at(take).copy(QRect(i * 1920, 0, 1920, 1080)),
                         qPrintable(QStringLiteral("take %1, monitor %2").arg(take).arg(i)));

        // Released pictures free their segments for the takes after them,
        // which read what is shown then.
        X11DisplayCapture reused;
        for (int take = 0; take < 12; ++take) {
            const QImage screen = XTestTools::pattern(QSize(3840, 1080), 40 + take);
            QVERIFY(XTestTools::showOnRoot(screen));
            const QVector<quint32> displays = reused.activeDisplays(100);
            QCOMPARE(reused.grab(displays.at(1)), screen.copy(QRect(1920, 0, 1920, 1080)));
            QCOMPARE(reused.grab(displays.at(0)), screen.copy(QRect(0, 0, 1920, 1080)));
            QVERIFY(reused.usesSharedMemory());
        }
    }

    void unknownDisplayGivesNullPicture()
    {
        X11DisplayCapture capture;
        capture.activeDisplays(100);
        QVERIFY(capture.grab(0xdead).isNull());
    }

    void unreachableServer()
    {
        X11DisplayCapture capture(":77");
        QVERIFY(!capture.isConnected());
        QVERIFY(capture.activeDisplays(100).isEmpty());
    }

    // On X11 "trusted" means: the server is reachable and offers XInput 2.2;
    // the screen can be read when a 1x1 picture of the root can be taken.
    void permissions_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::newRow("harness X server") << true;
        QTest::newRow("no X server") << false;
    }

    void permissions()
    {
        QFETCH(bool, reachable);
        const QByteArray display = qgetenv("DISPLAY");
        if (!reachable)
            qputenv("DISPLAY", ":77");
        X11PermissionPlatform platform;
        const bool trusted = platform.isTrusted(true);
        const bool screen = platform.isScreenRecordingEnabled();
        const bool check = X11ScreenRecordingCheck::isEnabled();
        qputenv("DISPLAY", display);
        QCOMPARE(trusted, reachable);
        QCOMPARE(screen, reachable);
        QCOMPARE(check, reachable);
        QVERIFY(!platform.isSecureInputEnabled());
    }
};

QTEST_GUILESS_MAIN(TestX11Capture)
#include "tst_x11capture.moc"

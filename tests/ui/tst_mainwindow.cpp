// The main window in a real window on the harness's X server, with the
// real objects of start-up, driven by X input at the items' places.

#include "tests/support/RealParts.h"
#include "tests/support/SceneFixture.h"
#include "tests/support/SceneTest.h"
#include "tests/support/SceneTestTools.h"
#include "tests/support/ServiceControl.h"

#include "app/QuitHandler.h"
#include "app/TrayIcon.h"
#include "common/Log.h"
#include "presentation/Presentation.h"
#include "presentation/SignalMapper.h"
#include "recording/Recorder.h"
#include "recording/RecordingSettings.h"
#include "webapi/NetworkSettings.h"
#include "webapi/WebApi.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>

namespace {

// Drives the main window's scenes end to end. Each test starts a SceneFixture, which brings up the
// window with start-up's real objects, then clicks, types and presses keys at named items. It
// checks item properties, the recorder, web API and settings objects, the event log, and the URLs
// the desktop is asked to open. initScene points every fixture at folders under one temporary
// directory and registers desktop handlers for the mailto and skype schemes. Tests that need the
// service skip through VC_REQUIRE_PART when it is unavailable, and kSaveTimeoutMs bounds the waits
// for a save to finish.
constexpr int kSaveTimeoutMs = 60000;

// True when the named item exists and SceneFixture::isShown accepts it; the name is looked up
// afresh on each call.
bool shown(SceneFixture& scene, const char* name) { return SceneFixture::isShown(scene.item(QString::fromLatin1(name))); }

// Reads an item's "text" property, giving an empty string when no item has that name, so
// comparisons fail instead of crashing.
QString textOf(SceneFixture& scene, const char* name)
{
    QQuickItem* item = scene.item(QString::fromLatin1(name));
    return item ? item->property("text").toString() : QString();
}

// The texts a person sees under an item, in the scenes' order.
QStringList shownTexts(QQuickItem* root)
{
    // The walk is depth first: a parent's text comes before its children's, and the children
    // follow childItems() order.
    QStringList texts;
    // A null root, an invisible item or one at zero opacity ends the walk there, so none of its
    // descendants' texts are collected either.
    if (!root || !root->isVisible() || root->opacity() == 0.0)
        return texts;
    const QString text = root->property("text").toString();
    // Items with no "text" property read as an empty string and are skipped, but their children
    // are still walked.
    if (!text.isEmpty())
        texts.append(text);
    for (QQuickItem* child : root->childItems())
        texts += shownTexts(child);
    return texts;
}

// Watches one item's property through its notify signal. The scene's
// signal is known by its property only; it is relayed by notified().
class PropertyLog : public QObject
{
    Q_OBJECT
public:
    // The property name must be a property with a notify signal. Otherwise no connection is made
    // and only the value read here is kept. The string is held, not copied, so it must outlive the
    // log; string literals do.
    PropertyLog(QQuickItem* item, const char* property) : m_item(item), m_property(property)
    {
        // The notify signal is only known as a QMetaMethod, so it is connected to this object's
        // own signal, also given as a QMetaMethod, and relayed from there to changed().
        const QMetaProperty meta = item->metaObject()->property(item->metaObject()->indexOfProperty(property));
        connect(item, meta.notifySignal(), this, QMetaMethod::fromSignal(&PropertyLog::notified));
        connect(this, &PropertyLog::notified, this, &PropertyLog::changed);
        // Records the value at construction, so values.first() is the value before any change.
        changed();
    }
    // The successive distinct values. A notification that leaves the value as it was adds nothing,
    // so "a, a, b" is logged as "a, b".
    QVariantList values;

Q_SIGNALS:
    void notified();

private:
    void changed()
    {
        const QVariant value = m_item->property(m_property);
        if (values.isEmpty() || values.last() != value)
            values.append(value);
    }

    QQuickItem* m_item;
    const char* m_property;
};

} // namespace

// Runs under SceneTest, which calls initScene before the tests; m_root and m_handlers live as long
// as the test object and are shared by every test.
class TestMainWindow : public SceneTest
{
    Q_OBJECT

    QTemporaryDir m_root;
    // The support links' mail and chat applications, known to the desktop.
    DesktopHandlers m_handlers;

    // Starts with default options, for tests that need no special audio or permission platform.
    bool startScene(SceneFixture& scene) { return startScene(scene, SceneFixture::Options()); }

    bool startScene(SceneFixture& scene, SceneFixture::Options options)
    {
        // On failure the fixture's error text goes to the test log, so a failing
        // QVERIFY(startScene(...)) shows why.
        if (!scene.start(std::move(options))) {
            qWarning("%s", qPrintable(scene.error()));
            return false;
        }
        return true;
    }

    // Hands the permission platform to the fixture, which then decides what the permission dialog
    // shows.
    bool startWithPermissions(SceneFixture& scene, std::unique_ptr<PermissionPlatform> platform)
    {
        SceneFixture::Options options;
        options.permissions = std::move(platform);
        return startScene(scene, std::move(options));
    }

    // A press on the stop button only counts after three seconds.
    static void waitPastMinimumRecording(const QElapsedTimer& since)
    {
        // Polls every 50 ms until the elapsed time exceeds Recorder::kMinRecordingMs by 300 ms, a
        // margin for the click's own delay.
        while (since.elapsed() <= Recorder::kMinRecordingMs + 300)
            QTest::qWait(50);
    }

    // Stops a running recording with the overlay's button and waits until
    // the overlay has gone; the editor that opens is closed again.
    static bool stopWithButton(SceneFixture& scene, const QElapsedTimer& recordingSince)
    {
        // The timer must have been started when the recording began; a timer started later would
        // make the wait too short.
        waitPastMinimumRecording(recordingSince);
        // A failed click returns false at once, before any waiting.
        if (!scene.click(QStringLiteral("stopRecordingButton")))
            return false;
        QElapsedTimer waited;
        waited.start();
        // Both the recorder going idle and the overlay hiding are awaited, for at most
        // kSaveTimeoutMs; polling every 50 ms keeps events flowing.
        while ((scene.recorder()->isActive() || shown(scene, "recordingOverlay")) && waited.elapsed() < kSaveTimeoutMs)
            QTest::qWait(50);
        // A normal save opens the editor; closing it keeps the next test step's clicks from
        // landing on it. A streaming stop opens none, so this is skipped.
        if (shown(scene, "editor"))
            scene.click(QStringLiteral("editorBack"));
        // Reports success only if the recording really ended and the overlay is gone, not merely
        // that the wait ran out.
        return !scene.recorder()->isActive() && !shown(scene, "recordingOverlay");
    }

protected:
    void initScene() override
    {
        // Every fixture stores its folders under this directory, so an invalid directory stops the
        // tests here.
        QVERIFY(m_root.isValid());
        // A throwaway fixture is enough: useFolders acts for the fixtures created later.
        SceneFixture().useFolders(m_root.path());
        // Both schemes get a handler by default; a test that narrows this must restore it, as the
        // link test's scope guard does.
        QVERIFY(m_handlers.handle({QStringLiteral("mailto"), QStringLiteral("skype")}));
    }

private Q_SLOTS:
    void aSceneWarningIsCaught()
    {
        SceneFixture scene;
        QVERIFY(startScene(scene));
        // The component uses the running scene's engine, so its warning reaches the same warning
        // capture as the scene's own.
        QQmlComponent broken(scene.engine());
        broken.setData("import QtQuick 2.15\nItem { width: noSuchName }\n", QUrl(QStringLiteral("qrc:/ui/Probe.qml")));
        std::unique_ptr<QObject> probe(broken.create());
        QVERIFY(probe);
        QStringList warnings;
        // QmlWarnings::take is called on each retry and its results are added to the list, so
        // warnings taken on earlier tries are kept while waiting for the first.
        QTRY_VERIFY(!(warnings += QmlWarnings::take()).isEmpty());
        // Exactly one warning: the unknown name, with nothing else from start-up or from creating
        // the probe.
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(QLatin1String("noSuchName")), qPrintable(warnings.first()));
    }

    void recordingShowsTheOverlayAndSavingOpensTheEditor()
    {
        SceneFixture scene;
        QVERIFY(startScene(scene));
        // Counts editor openings from here on, so the one opened by the save is the only one
        // expected.
        QSignalSpy edits(scene.signalMapper(), &SignalMapper::editPresentationSignal);
        QVERIFY(scene.item(QStringLiteral("menu"))->isEnabled());
        QVERIFY(!shown(scene, "recordingOverlay"));

        QElapsedTimer recording;
        // The timer starts after the click, so the minimum-length wait below measures from the
        // recording's start.
        QVERIFY(scene.click(QStringLiteral("recordButton")));
        recording.start();
        QTRY_VERIFY(scene.recorder()->isActive());
        QVERIFY(shown(scene, "recordingOverlay"));
        // The menu is disabled for as long as the recording runs.
        QVERIFY(!scene.item(QStringLiteral("menu"))->isEnabled());
        QVERIFY(textOf(scene, "recordingSlides").startsWith(QLatin1String("[ ")));
        // Kept to check later that the editor opened for this same presentation and that it ended
        // in the "recorded" state.
        Presentation* recorded = scene.recorder()->presentation();
        QVERIFY(recorded);

        QQuickItem* dialog = scene.item(QStringLiteral("progressDialog"));
        QQuickItem* overlay = scene.item(QStringLiteral("recordingOverlay"));
        // Both logs begin before the stop, so their first values are the texts and opacity before
        // saving starts.
        PropertyLog progressTexts(scene.item(QStringLiteral("progressText")), "text");
        PropertyLog dialogOpacity(dialog, "opacity");
        QElapsedTimer dialogShown;
        qreal overlayOpacityWhenDialogGone = -1;
        bool overlayShownWhenDialogFades = false;
        // When the dialog appears, its timer starts; when it hides, the overlay's opacity at that
        // moment is taken, or 0.0 if the overlay is already hidden.
        connect(dialog, &QQuickItem::visibleChanged, this, [&] {
            if (dialog->isVisible())
                dialogShown.start();
            else
                overlayOpacityWhenDialogGone = overlay->isVisible() ? overlay->opacity() : 0.0;
        });
        // The previous opacity, compared with the new one to tell a fade-out from a fade-in.
        qreal lastDialogOpacity = 0.0;
        connect(dialog, &QQuickItem::opacityChanged, this, [&] {
            // Fading out: the opacity falls (it rises while the dialog fades in).
            const bool fadingOut = dialog->opacity() < lastDialogOpacity && dialog->opacity() > 0.0;
            lastDialogOpacity = dialog->opacity();
            // Only the first fade-out step is sampled: whether the overlay was still visible when
            // the dialog began to leave.
            if (fadingOut && !overlayShownWhenDialogFades)
                overlayShownWhenDialogFades = overlay->isVisible();
        });

        // The clock stops with the talk: saving adds nothing to the time the
        // overlay reads. Read twice as the saving begins, with no event
        // handled in between (a short talk saves within a few turns of the
        // event loop); and the blinking dot stays lit.
        QStringList timesWhileSaving;
        bool dotStill = false;
        connect(scene.recorder(), &Recorder::stoppingChanged, this, [&](bool stopping) {
            // Only the change into stopping matters; the change back when saving is done is
            // ignored.
            if (!stopping)
                return;
            timesWhileSaving << scene.recorder()->timeElapsedString();
            // The thread sleeps rather than waiting on the event loop, so no timer or event can
            // move the clock between the two readings.
            QThread::msleep(300);
            timesWhileSaving << scene.recorder()->timeElapsedString();
            QQuickItem* dot = scene.item(QStringLiteral("recordingDot"));
            QObject* blink = dot->findChild<QObject*>(QStringLiteral("recordingBlink"));
            // The dot counts as still when it is visible and its blink animation exists and is not
            // running.
            dotStill = dot->isVisible() && blink && !blink->property("running").toBool();
        });

        waitPastMinimumRecording(recording);
        QVERIFY(scene.click(QStringLiteral("stopRecordingButton")));
        // The stoppingChanged handler runs during the stop, before the dialog shows, so both
        // readings exist by now.
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(timesWhileSaving.size(), 2);
        // Equal readings 300 ms apart show the time no longer advances once saving starts.
        QCOMPARE(timesWhileSaving.at(1), timesWhileSaving.at(0));
        QVERIFY(dotStill);
        // The overlay is still up while the dialog shows; it goes only after the dialog.
        QVERIFY(shown(scene, "recordingOverlay"));
        // The dialog stays up for the length of the save, bounded by kSaveTimeoutMs.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), kSaveTimeoutMs);
        // Taken right after the dialog hides, so it measures how long the dialog was visible.
        const qint64 dialogMs = dialogShown.elapsed();
        QTRY_VERIFY(!overlay->isVisible());

        // The dialog must stay at least 1500 ms even for a short save; the elapsed time is printed
        // on failure.
        QVERIFY2(dialogMs >= 1500, qPrintable(QString::number(dialogMs)));
        QVERIFY2(overlayShownWhenDialogFades, "the overlay left before the dialog");
        // Below 1.0 means the overlay had started to fade or was gone when the dialog hid, rather
        // than staying fully opaque.
        QVERIFY2(overlayOpacityWhenDialogGone < 1.0, "the overlay stayed after the dialog");
        // The progress text runs from 0% to 100%; the steps between are not checked.
        QCOMPARE(progressTexts.values.first().toString(), QStringLiteral("SAVING... 0%"));
        QCOMPARE(progressTexts.values.last().toString(), QStringLiteral("SAVING... 100%"));

        QCOMPARE(edits.count(), 1);
        // The signal's first argument is the presentation, and it must be the one that was
        // recorded.
        QCOMPARE(edits.first().first().value<Presentation*>(), recorded);
        QCOMPARE(recorded->state(), QStringLiteral("recorded"));
        QVERIFY(shown(scene, "editor"));
        // The menu is free again; the editor above keeps it from the
        // keyboard until it closes.
        QVERIFY(scene.item(QStringLiteral("recordingPanel"))->property("menuEnabled").toBool());
        QVERIFY(!scene.item(QStringLiteral("menu"))->isEnabled());
        // Both the start click and the stop click were logged under their keys.
        const QStringList clicks = scene.logged(Log::Click);
        QVERIFY(clicks.contains(QStringLiteral("recording_toggle")));
        QVERIFY(clicks.contains(QStringLiteral("recording_stop")));

        // Closing the editor gives the menu back its input.
        QVERIFY(scene.click(QStringLiteral("editorBack")));
        QTRY_VERIFY(!shown(scene, "editor"));
        QVERIFY(scene.item(QStringLiteral("menu"))->isEnabled());
    }

    void aStreamingRecordingDoesNotOpenTheEditor()
    {
        ServiceControl service;
        QString reason;
        // The test skips with the given reason when the service cannot be reached.
        VC_REQUIRE_PART(service.isAvailable(&reason), reason);
        SceneFixture scene;
        QVERIFY(startScene(scene));
        // Created before any click, so it sees the URL the watch-online button asks to open.
        UrlCatcher urls;
        QSignalSpy edits(scene.signalMapper(), &SignalMapper::editPresentationSignal);
        QSignalSpy loggedIn(scene.webApi(), &WebApi::loginSuccess);
        // The live-stream screen that starts a stream comes with the next
        // scenes; its calls are made here.
        scene.webApi()->login(QStringLiteral("demo@vellumcast.test"), QStringLiteral("demo-password"));
        QTRY_COMPARE_WITH_TIMEOUT(loggedIn.count(), 1, 30000);
        // Streaming starts through the recorder directly, not through a button.
        scene.recorder()->startStreaming(QString(), false);
        QTRY_VERIFY_WITH_TIMEOUT(scene.recorder()->isActive(), 30000);
        // Started once the recorder is active, as the minimum-length wait in stopWithButton needs.
        QElapsedTimer recording;
        recording.start();
        QTRY_VERIFY(shown(scene, "recordingOverlay"));
        // The watch-online button may show a little after the overlay, so it is awaited too.
        QTRY_VERIFY(shown(scene, "watchOnlineButton"));
        QVERIFY(shown(scene, "streamingQuality"));

        // The streamed presentation's id must be known, since the watch address is built from it.
        const QString id = scene.recorder()->presentation()->id();
        QVERIFY(!id.isEmpty());
        QVERIFY(scene.click(QStringLiteral("watchOnlineButton")));
        QTRY_COMPARE(urls.urls.size(), 1);
        // The address is the site URL with "/" and the id, as built by siteUrl.
        QCOMPARE(urls.urls.first().toString(), scene.webApi()->siteUrl(QStringLiteral("/") + id));
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("recording_url")));

        // Each quality choice is written to the recording settings at once, for the highest choice
        // used here and for 0.
        QVERIFY(scene.click(QStringLiteral("streamingQuality3")));
        QCOMPARE(scene.recordingSettings()->streamingQuality(), 3);
        QVERIFY(scene.click(QStringLiteral("streamingQuality0")));
        QCOMPARE(scene.recordingSettings()->streamingQuality(), 0);

        QVERIFY(stopWithButton(scene, recording));
        // A short wait gives a late editor signal time to arrive before the count is checked.
        QTest::qWait(300);
        QCOMPARE(edits.count(), 0);
        QVERIFY(!shown(scene, "editor"));
    }

    // Each row gives an audio level in dB and how many of the five dots it lights. A level at the
    // first threshold, -60, lights none; -50 lights one; -10 lights all five.
    void meterDots_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<int>("lit");
        QTest::newRow("silence") << -80.0 << 0;
        QTest::newRow("at the first threshold") << -60.0 << 0;
        QTest::newRow("-50") << -50.0 << 1;
        QTest::newRow("-45") << -45.0 << 2;
        QTest::newRow("-25") << -25.0 << 3;
        QTest::newRow("-20") << -20.0 << 4;
        QTest::newRow("-10") << -10.0 << 5;
    }

    void meterDots()
    {
        QFETCH(double, level);
        QFETCH(int, lit);
        // The capture's level is set by the test; it is handed to the fixture through the options.
        auto* audio = new LevelAudioCapture;
        SceneFixture::Options options;
        options.audio = audio;
        SceneFixture scene;
        QVERIFY(startScene(scene, std::move(options)));
        audio->setLevel(level);
        // The recorder must report the level set above before any dot is read.
        QTRY_COMPARE(scene.recorder()->audioLevel(), level);
        // One more pass of the event loop lets the scene's bindings pick up the new level before
        // the dots are read.
        QCoreApplication::processEvents();
        int litDots = 0;
        // The meter has five dots, named meterDot0 to meterDot4.
        for (int i = 0; i < 5; ++i) {
            QQuickItem* dot = scene.item(QStringLiteral("meterDot%1").arg(i));
            QVERIFY(dot);
            const bool on = dot->property("lit").toBool();
            // Lit dots come first, from the left.
            QCOMPARE(on, i < lit);
            litDots += on ? 1 : 0;
            // Unlit dots have one colour; lit dots 0 to 2 share another, dot 3 is yellow and dot 4
            // is red.
            const QColor colour = dot->property("color").value<QColor>();
            if (!on)
                QCOMPARE(colour, QColor(QStringLiteral("#aaaaaa")));
            else if (i < 3)
                QCOMPARE(colour, QColor(QStringLiteral("#0FBD28")));
            else
                QCOMPARE(colour, QColor(i == 3 ? QStringLiteral("yellow") : QStringLiteral("red")));
        }
        // A second check on the total; with the per-dot check above, it confirms the lit dots form
        // a run from the left.
        QCOMPARE(litDots, lit);
        QVERIFY(shown(scene, "meterDot0"));
        // With a level coming in, the meter shows and the no-microphone banner does not.
        QVERIFY(!shown(scene, "noMicrophoneBanner"));
    }

    void anUpdateNoticeDuringARecordingIsNotShown()
    {
        ServiceControl service;
        QString reason;
        VC_REQUIRE_PART(service.isAvailable(&reason), reason);
        // The service is set to announce build 100000, version 27.1; the end of the test sets it
        // back to build 1, version 0.1.0.
        service.call("PUT", QStringLiteral("/__test/app_update"),
                     QJsonObject{{QStringLiteral("build_number"), 100000}, {QStringLiteral("version"), QStringLiteral("27.1")}});
        // A remind-later time left by another test would keep the dialog hidden; it is cleared
        // first.
        QSettings().remove(SignalMapper::remindLaterKey());
        SceneFixture scene;
        QVERIFY(startScene(scene));
        // Counts the web API's update notices, so each check's answer can be awaited.
        QSignalSpy notices(scene.webApi(), &WebApi::updateAvailable);

        QVERIFY(scene.click(QStringLiteral("recordButton")));
        QElapsedTimer recording;
        recording.start();
        QTRY_VERIFY(scene.recorder()->isActive());
        // Start-up's timer asks the service 8 s after start; the test asks now.
        scene.webApi()->checkUpdate();
        // The notice arrives during the recording; the short wait below gives the dialog time to
        // show if it were going to.
        QTRY_COMPARE_WITH_TIMEOUT(notices.count(), 1, 30000);
        QTest::qWait(200);
        QVERIFY(!shown(scene, "updateDialog"));
        QVERIFY(stopWithButton(scene, recording));

        // A second check after the recording ends; now the dialog must show.
        scene.webApi()->checkUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(notices.count(), 2, 30000);
        QTRY_VERIFY(shown(scene, "updateDialog"));
        QVERIFY(textOf(scene, "updateText").contains(QLatin1String("Version 27.1 of the Vellumcast")));

        QVERIFY(scene.click(QStringLiteral("updateRemindButton")));
        QTRY_VERIFY(!shown(scene, "updateDialog"));
        // The remind button stores a time in the settings that must be later than 3500 seconds
        // from now.
        const QDateTime remindAt = QSettings().value(SignalMapper::remindLaterKey()).toDateTime();
        QVERIFY(remindAt > QDateTime::currentDateTime().addSecs(3500));
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("update_remind")));
        // The stored time and the service's update are both undone, so later tests start with no
        // pending update.
        QSettings().remove(SignalMapper::remindLaterKey());
        service.call("PUT", QStringLiteral("/__test/app_update"),
                     QJsonObject{{QStringLiteral("build_number"), 1}, {QStringLiteral("version"), QStringLiteral("0.1.0")}});
    }

    void anUpdateNoticeShowsItsVersionAsTextThatOpensNothing()
    {
        UrlCatcher urls;
        SceneFixture scene;
        // This test emits the notice itself and needs no service.
        QVERIFY(startScene(scene));
        // What a network attacker could put in the answer after the update
        // check fell back to plain HTTP.
        const QString version = QStringLiteral("<a href=\"https://evil.example/\">2.2</a>");
        // The version text carries HTML markup with a link of its own.
        Q_EMIT scene.webApi()->updateAvailable(version);
        QTRY_VERIFY(shown(scene, "updateDialog"));
        QQuickItem* text = scene.item(QStringLiteral("updateText"));
        QVERIFY(text);
        // The only link is the program's own download page.
        QCOMPARE(linksIn(text), QSet<QString>{scene.webApi()->siteUrl(QStringLiteral("/download"))});
        // The markup arrives escaped, so it is shown as plain characters and forms no link.
        QVERIFY(text->property("text").toString().contains(
            QStringLiteral("Version &lt;a href=&quot;https://evil.example/&quot;&gt;2.2&lt;/a&gt; of the Vellumcast")));
        // Clicks along the first line, where the version is written, open nothing.
        const qreal firstLine = 8;
        // Clicks at 0.1, 0.2 … up to the width; the 0.95 bound keeps the ninth click at about 0.9
        // even with rounding in the repeated additions.
        for (qreal x = 0.1; x < 0.95; x += 0.1)
            QVERIFY(scene.clickAt(text, QPointF(text->width() * x, firstLine)));
        // A short wait lets any URL request the clicks caused reach the catcher before it is
        // checked.
        QTest::qWait(200);
        QCOMPARE(urls.urls, QList<QUrl>());

        // A notice without a usable version names none.
        QVERIFY(scene.click(QStringLiteral("updateRemindButton")));
        QTRY_VERIFY(!shown(scene, "updateDialog"));
        // An empty version gives the generic wording without a version number.
        Q_EMIT scene.webApi()->updateAvailable(QString());
        QTRY_VERIFY(shown(scene, "updateDialog"));
        QVERIFY(textOf(scene, "updateText").startsWith(QLatin1String("A new version of the Vellumcast recording application")));
        QVERIFY(scene.click(QStringLiteral("updateRemindButton")));
        // The remind clicks stored a time; it is removed so later tests see the dialog again.
        QSettings().remove(SignalMapper::remindLaterKey());
    }

    void login_data()
    {
        // A row with an empty error expects the login to succeed; otherwise the error text
        // expected under the form.
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::newRow("demo account") << "demo-password" << QString();
        QTest::newRow("wrong password") << "not-the-password" << "Bad username or password.";
    }

    void login()
    {
        QFETCH(QString, password);
        QFETCH(QString, error);
        ServiceControl service;
        QString reason;
        // The login goes to the service, so the test skips when the service cannot be reached.
        VC_REQUIRE_PART(service.isAvailable(&reason), reason);
        SceneFixture scene;
        QVERIFY(startScene(scene));
        // An upload that needs an account opens the screen.
        Q_EMIT scene.signalMapper()->showLogin(nullptr);
        QTRY_VERIFY(shown(scene, "loginScreen"));
        QVERIFY(shown(scene, "loginTitle"));

        // Focus starts in the email field by this click; Tab then moves it to the password field.
        QVERIFY(scene.click(QStringLiteral("loginEmail")));
        QVERIFY(scene.type(QStringLiteral("demo@vellumcast.test")));
        QVERIFY(scene.key(QStringLiteral("Tab")));
        QVERIFY(scene.type(password));
        QCOMPARE(textOf(scene, "loginEmail"), QStringLiteral("demo@vellumcast.test"));
        // The password field's text property holds the typed password itself.
        QCOMPARE(textOf(scene, "loginPassword"), password);
        // Shift+Tab goes back, Tab forth again.
        QVERIFY(scene.key(QStringLiteral("shift+Tab")));
        QVERIFY(scene.type(QStringLiteral("x")));
        // The extra character lands in the email field, which shows Shift+Tab moved focus back;
        // BackSpace removes it again.
        QCOMPARE(textOf(scene, "loginEmail"), QStringLiteral("demo@vellumcast.testx"));
        QVERIFY(scene.key(QStringLiteral("BackSpace")));
        QVERIFY(scene.key(QStringLiteral("Tab")));
        QVERIFY(scene.type(QStringLiteral("y")));
        // The "y" lands at the end of the password, so Tab moved focus forward again.
        QCOMPARE(textOf(scene, "loginPassword"), password + QStringLiteral("y"));
        QVERIFY(scene.key(QStringLiteral("BackSpace")));
        QCOMPARE(textOf(scene, "loginPassword"), password);
        QVERIFY(scene.click(QStringLiteral("loginButton")));
        // The click is logged at once, before the service answers.
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("login_login")));

        if (error.isEmpty()) {
            // A successful login closes the screen within the service's 30 s bound, and the test
            // ends here.
            QTRY_VERIFY_WITH_TIMEOUT(!shown(scene, "loginScreen"), 30000);
            QVERIFY(scene.webApi()->isLoggedIn());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(shown(scene, "loginError"), 30000);
        QCOMPARE(textOf(scene, "loginError"), error);
        // The error is shown in this colour.
        QCOMPARE(scene.item(QStringLiteral("loginError"))->property("color").value<QColor>(), QColor(QStringLiteral("#D84937")));
        // After the failure the busy dots and the title are hidden and both login buttons can be
        // pressed again.
        QVERIFY(!shown(scene, "loginDots"));
        QVERIFY(!shown(scene, "loginTitle"));
        QVERIFY(scene.item(QStringLiteral("loginButton"))->isEnabled());
        QVERIFY(scene.item(QStringLiteral("loginFacebookButton"))->isEnabled());
        QVERIFY(!scene.webApi()->isLoggedIn());

        // A recording that starts closes the screen.
        QVERIFY(scene.click(QStringLiteral("recordButton")));
        QElapsedTimer recording;
        recording.start();
        QTRY_VERIFY(scene.recorder()->isActive());
        QTRY_VERIFY(!shown(scene, "loginScreen"));
        QVERIFY(stopWithButton(scene, recording));
    }

    void dialogsFadeInUnlessTheyMayNot()
    {
        SceneFixture scene;
        QVERIFY(startScene(scene));
        // The update notice fades in from nothing to full opacity...
        QQuickItem* notice = scene.item(QStringLiteral("updateDialog"));
        QList<qreal> opacities;
        connect(notice, &QQuickItem::opacityChanged, this, [&] { opacities << notice->opacity(); });
        Q_EMIT scene.webApi()->updateAvailable(QStringLiteral("27.1"));
        QTRY_COMPARE(notice->opacity(), 1.0);
        QVERIFY(notice->isVisible());
        // At least three values means the fade passed through steps between 0 and 1; the count is
        // printed on failure.
        QVERIFY2(opacities.size() >= 3, qPrintable(QString::number(opacities.size())));
        QCOMPARE(opacities.first(), 0.0);
        // Each value is at least the one before it, so the fade only rises.
        QVERIFY(std::is_sorted(opacities.cbegin(), opacities.cend()));
        QVERIFY(scene.click(QStringLiteral("updateRemindButton")));
        QTRY_VERIFY(!notice->isVisible());
        // The remind click stored a time; it is removed so later tests can show the dialog.
        QSettings().remove(SignalMapper::remindLaterKey());

        // ...while the recording overlay (disableAnim) covers the window at once.
        QQuickItem* overlay = scene.item(QStringLiteral("recordingOverlay"));
        QElapsedTimer recording;
        QVERIFY(scene.click(QStringLiteral("recordButton")));
        recording.start();
        QTRY_VERIFY(overlay->isVisible());
        // Full opacity on the first visible check, with no fade between.
        QCOMPARE(overlay->opacity(), 1.0);
        // The recording is ended so the fixture closes with the recorder idle.
        QVERIFY(stopWithButton(scene, recording));
    }

    void aFailedLiveStreamLoginLeavesNoErrorBehind()
    {
        SceneFixture scene;
        QVERIFY(startScene(scene));
        QVERIFY(scene.click(QStringLiteral("menuLiveStream")));
        QTRY_VERIFY(shown(scene, "liveStreamPage"));
        // The live-stream page has its own email and password fields, separate from the login
        // screen's.
        QVERIFY(scene.click(QStringLiteral("streamingEmail")));
        QVERIFY(scene.type(QStringLiteral("demo@vellumcast.test")));
        QVERIFY(scene.click(QStringLiteral("streamingPassword")));
        QVERIFY(scene.type(QStringLiteral("not-the-password")));
        QVERIFY(scene.click(QStringLiteral("streamingStart")));
        // The wrong password is refused by the service, within 30 s, and marks the password field
        // red.
        QTRY_VERIFY_WITH_TIMEOUT(shown(scene, "streamingError"), 30000);
        QVERIFY(scene.item(QStringLiteral("streamingPassword"))->property("error").toBool());

        // Upload & Sync asks for the account: its screen opens clean.
        Q_EMIT scene.signalMapper()->showLogin(nullptr);
        QTRY_VERIFY(shown(scene, "loginScreen"));
        QVERIFY(shown(scene, "loginTitle"));
        QVERIFY(!shown(scene, "loginError"));
        QVERIFY(scene.click(QStringLiteral("loginBack")));
        QTRY_VERIFY(!shown(scene, "loginScreen"));

        // Leaving the Live Stream page ends its try, red fields included.
        QVERIFY(scene.click(QStringLiteral("menuMyPresentations")));
        QTRY_VERIFY(!shown(scene, "liveStreamPage"));
        QVERIFY(scene.click(QStringLiteral("menuLiveStream")));
        QTRY_VERIFY(shown(scene, "liveStreamPage"));
        QVERIFY(!shown(scene, "streamingError"));
        QVERIFY(!scene.item(QStringLiteral("streamingEmail"))->property("error").toBool());
        QVERIFY(!scene.item(QStringLiteral("streamingPassword"))->property("error").toBool());
    }

    void settingsChoicesSurviveARestart()
    {
        // Each choice names its radio button, the event key it logs, and a check of the setting it
        // stands for.
        struct Choice
        {
            const char* radio;
            const char* event;
            std::function<bool(SceneFixture&)> holds;
        };
        // The order matters. The proxy rows end on SOCKS5, whose host and port fields are edited
        // below. The second interval row leaves interval recording chosen over global events, as
        // the restarted scene checks.
        const QList<Choice> choices = {
            {"proxySystem", "settings_system_proxy", [](SceneFixture& s) { return s.networkSettings()->useSystemProxy(); }},
            {"proxyNone", "settings_no_proxy", [](SceneFixture& s) { return s.networkSettings()->useNoProxy(); }},
            {"proxyHttp", "settings_http_proxy", [](SceneFixture& s) { return s.networkSettings()->useHttpProxy(); }},
            {"proxySocks5", "settings_socks5_proxy", [](SceneFixture& s) { return s.networkSettings()->useSocks5Proxy(); }},
            {"captureInterval", "settings_interval_recording", [](SceneFixture& s) { return s.recordingSettings()->useIntervalRecording(); }},
            {"captureGlobalEvents", "settings_global_events", [](SceneFixture& s) { return s.recordingSettings()->useGlobalEvents(); }},
            {"captureInterval", "settings_interval_recording", [](SceneFixture& s) { return s.recordingSettings()->useIntervalRecording(); }},
        };
        {
            SceneFixture scene;
            QVERIFY(startScene(scene));
            QVERIFY(scene.click(QStringLiteral("menuSettings")));
            QTRY_VERIFY(shown(scene, "settingsPage"));
            for (const Choice& choice : choices) {
                QVERIFY2(scene.click(QString::fromLatin1(choice.radio)), choice.radio);
                QVERIFY2(choice.holds(scene), choice.radio);
                QVERIFY2(scene.item(QString::fromLatin1(choice.radio))->property("checked").toBool(), choice.radio);
                // Each click must log its event key as the newest event.
                QCOMPARE(scene.logged(Log::Event).last(), QString::fromLatin1(choice.event));
            }
            // SOCKS5 is the last proxy choice: its fields show and edit at once.
            QTRY_VERIFY(shown(scene, "proxyHost"));
            QVERIFY(scene.click(QStringLiteral("proxyHost")));
            QVERIFY(scene.type(QStringLiteral("proxy.example")));
            // The host is written to the network settings as it is typed.
            QCOMPARE(scene.networkSettings()->proxyHost(), QStringLiteral("proxy.example"));
            // The field shows the stored port; the user replaces it.
            QCOMPARE(textOf(scene, "proxyPort"), QStringLiteral("80"));
            QVERIFY(scene.click(QStringLiteral("proxyPort")));
            // Select-all first, so the typed digits replace the stored 80 instead of being added
            // to it.
            QVERIFY(scene.key(QStringLiteral("ctrl+a")));
            QVERIFY(scene.type(QStringLiteral("99999")));
            // A port above 65535 is marked and not taken.
            QCOMPARE(textOf(scene, "proxyPort"), QStringLiteral("99999"));
            QVERIFY(scene.item(QStringLiteral("proxyPort"))->property("error").toBool());
            // The stored port is 9999, not the old 80: the value as it stood before the last digit
            // was kept, while the five-digit value was refused.
            QCOMPARE(int(scene.networkSettings()->proxyPort()), 9999);
            QVERIFY(scene.key(QStringLiteral("ctrl+a")));
            QVERIFY(scene.type(QStringLiteral("1080")));
            // A valid port replaces the stored value and clears the field's error mark.
            QCOMPARE(int(scene.networkSettings()->proxyPort()), 1080);
            QVERIFY(!scene.item(QStringLiteral("proxyPort"))->property("error").toBool());

            // Quitting saves the settings and closes the window.
            scene.quitHandler()->close();
            QTRY_VERIFY(!scene.window()->isVisible());
        }
        SceneFixture again;
        QVERIFY(startScene(again));
        QVERIFY(again.click(QStringLiteral("menuSettings")));
        QTRY_VERIFY(shown(again, "settingsPage"));
        QVERIFY(again.item(QStringLiteral("proxySocks5"))->property("checked").toBool());
        QVERIFY(!again.item(QStringLiteral("proxyNone"))->property("checked").toBool());
        QVERIFY(again.item(QStringLiteral("captureInterval"))->property("checked").toBool());
        QVERIFY(!again.item(QStringLiteral("captureGlobalEvents"))->property("checked").toBool());
        QCOMPARE(textOf(again, "proxyHost"), QStringLiteral("proxy.example"));
        QCOMPARE(textOf(again, "proxyPort"), QStringLiteral("1080"));
        // A microphone is listed, so the no-microphone notice is not shown.
        QVERIFY(shown(again, "microphone0"));
        QVERIFY(!shown(again, "noMicrophoneNotice"));
    }

    void everyClickReachesTheEventLog()
    {
        SceneFixture scene;
        QVERIFY(startScene(scene));
        UrlCatcher urls;
        WebApi* web = scene.webApi();
        // One click per row: which item, which key it must log, in which log, and which URL it
        // must open, if any.
        struct Row
        {
            const char* before; // what shows the item first: a menu item, "login" or "update"
            const char* item;
            const char* key;
            int type;
            QString url; // the address opened, if any
        };
        // Rows with an empty "before" rely on the row above having shown their item: the How It
        // Works links after its menu item, the settings rows after Settings. Reordering them
        // breaks the test.
        const QList<Row> rows = {
            {"", "menuHowItWorks", "menu_how_it_works", Log::Click, {}},
            {"", "howItWorksLearnMore", "how_it_works_learn_more", Log::Click, web->siteUrl(QStringLiteral("/workshop?ref=app_hiw"))},
            {"", "howItWorksFaq", "how_it_works_faq", Log::Click, web->siteUrl(QStringLiteral("/help?ref=app_hiw"))},
            {"", "howItWorksEmail", "how_it_works_email", Log::Click, QStringLiteral("mailto:support@vellumcast.app")},
            {"", "howItWorksSkype", "how_it_works_skype", Log::Click, QStringLiteral("skype:vellumcast.support?call")},
            {"", "howItWorksFacebook", "how_it_works_facebook", Log::Click, QStringLiteral("https://www.facebook.com/vellumcast")},
            {"", "menuSettings", "menu_settings", Log::Click, {}},
            {"", "microphone0", "settings_microphone", Log::Click, {}},
            {"", "proxySystem", "settings_system_proxy", Log::Event, {}},
            {"", "proxyNone", "settings_no_proxy", Log::Event, {}},
            {"", "captureGlobalEvents", "settings_global_events", Log::Event, {}},
            {"", "menuLiveStream", "menu_live_stream", Log::Click, {}},
            {"", "menuMyPresentations", "menu_my_presentations", Log::Click, {}},
            {"", "logo", "logo", Log::Click, web->siteUrl(QStringLiteral("/?ref=app_recording_panel"))},
            {"login", "loginForgotPassword", "login_forgot_password", Log::Click, web->siteUrl(QStringLiteral("/lost_password?ref=app_login"))},
            {"login", "loginRegister", "login_dont_have_an_account_yet", Log::Click, web->siteUrl(QStringLiteral("/register?ref=app_login"))},
            {"login", "loginBack", "login_back", Log::Click, {}},
            {"update", "updateRemindButton", "update_remind", Log::Click, {}},
            {"update", "updateOpenButton", "update_open", Log::Click, web->siteUrl(QStringLiteral("/download?ref=app_update_dialog"))},
        };
        for (const Row& row : rows) {
            const QString name = QString::fromLatin1(row.item);
            // The login and update rows open their screen first; each screen closes again at its
            // last row, by Back or by the remind button.
            if (qstrcmp(row.before, "login") == 0)
                Q_EMIT scene.signalMapper()->showLogin(nullptr);
            if (qstrcmp(row.before, "update") == 0)
                Q_EMIT web->updateAvailable(QStringLiteral("27.1"));
            // The item must be shown before the click, since a click on a hidden item would not
            // reach it.
            QTRY_VERIFY2(shown(scene, row.item), row.item);
            // Cleared before each click, so only the URL from this row's click is counted.
            urls.urls.clear();
            QVERIFY2(scene.click(name), row.item);
            QTRY_VERIFY2(scene.logged(row.type).contains(QString::fromLatin1(row.key)), row.key);
            if (row.url.isEmpty()) {
                QVERIFY2(urls.urls.isEmpty(), row.item);
            } else {
                QTRY_COMPARE(urls.urls.size(), 1);
                // Both sides are compared fully encoded, so differences in how the same address is
                // written do not matter.
                QCOMPARE(urls.urls.first().toString(QUrl::FullyEncoded), QUrl(row.url).toString(QUrl::FullyEncoded));
            }
        }
        // The login screen closed at its Back row and the update dialog at its remind row.
        QVERIFY(!shown(scene, "loginScreen"));
        QTRY_VERIFY(!shown(scene, "updateDialog"));
        // The remind click stored a time; it is removed so later tests can show the update dialog
        // again.
        QSettings().remove(SignalMapper::remindLaterKey());
    }

    void thePermissionDialogFollowsTheTrustAndLogs()
    {
        // The flag is shared with the permission platform and starts untrusted, so the dialog
        // shows at start; setting it later is expected to hide the dialog.
        auto trusted = std::make_shared<std::atomic<bool>>(false);
        SceneFixture scene;
        QVERIFY(startWithPermissions(scene, std::make_unique<SwitchablePermissions>(trusted)));
        UrlCatcher urls;
        // The dialog appears and logs its event shortly after start, so both are awaited.
        QTRY_VERIFY(shown(scene, "authorizeButton"));
        QTRY_VERIFY(scene.logged(Log::Event).contains(QStringLiteral("accessibility_dialog_new_visible")));
        // The dialog absorbs clicks: the record button below it stays idle.
        QVERIFY(scene.click(QStringLiteral("recordButton")));
        QVERIFY(!scene.recorder()->isActive());

        // The three pictures and the authorize button each open the desktop's applications folder.
        for (const char* name : {"permissionImage1", "permissionImage2", "permissionImage3", "authorizeButton"}) {
            urls.urls.clear();
            QVERIFY2(scene.click(QString::fromLatin1(name)), name);
            QTRY_COMPARE(urls.urls.size(), 1);
            QCOMPARE(urls.urls.first(), QUrl(QStringLiteral("file:///usr/share/applications")));
        }
        const QStringList clicks = scene.logged(Log::Click);
        // Each of the four clicks is logged under its own key.
        for (const char* key : {"accessibility_image_1", "accessibility_image_2", "accessibility_image_3", "accessibility_authorize"})
            QVERIFY2(clicks.contains(QString::fromLatin1(key)), key);

        *trusted = true;
        // The dialog must go away within 10 s of the flag turning true, and log its hidden event.
        QTRY_VERIFY_WITH_TIMEOUT(!shown(scene, "authorizeButton"), 10000);
        QVERIFY(scene.logged(Log::Event).contains(QStringLiteral("accessibility_dialog_new_hidden")));
    }

    void aLinkWithoutAnApplicationIsCopiedAndSaidSo_data()
    {
        QTest::addColumn<QStringList>("handled");
        QTest::addColumn<bool>("opened");
        // Each row gives the only scheme that has a handler: with skype handled the link opens;
        // with only mailto handled it does not.
        QTest::newRow("the desktop has an application") << QStringList {QStringLiteral("skype")} << true;
        QTest::newRow("the desktop has none") << QStringList {QStringLiteral("mailto")} << false;
    }

    void aLinkWithoutAnApplicationIsCopiedAndSaidSo()
    {
        QFETCH(QStringList, handled);
        QFETCH(bool, opened);
        const QString address = QStringLiteral("skype:vellumcast.support?call");
        // Narrows the desktop's handlers to the row's scheme for this test only.
        QVERIFY(m_handlers.handle(handled));
        // The guard restores both handlers when the test ends, also when a check fails on the way.
        auto restore = qScopeGuard([this] { m_handlers.handle({QStringLiteral("mailto"), QStringLiteral("skype")}); });
        SceneFixture scene;
        QVERIFY(startScene(scene));
        // A known clipboard text, so the test can tell whether the link was copied over it.
        QGuiApplication::clipboard()->setText(QStringLiteral("what was copied before"));
        // The catcher stands in for the application: it sees what the desktop
        // would be asked to open.
        UrlCatcher urls;
        QVERIFY(scene.click(QStringLiteral("menuHowItWorks")));
        QTRY_VERIFY(shown(scene, "howItWorksSkype"));
        QVERIFY(scene.click(QStringLiteral("howItWorksSkype")));
        if (opened) {
            // The link is opened, and the clipboard and notice are left alone.
            QTRY_COMPARE(urls.urls, QList<QUrl> {QUrl(address)});
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("what was copied before"));
            QVERIFY(!shown(scene, "linkNotice"));
        } else {
            QTRY_VERIFY(shown(scene, "linkNotice"));
            QVERIFY(urls.urls.isEmpty());
            // The link replaces the earlier clipboard text, and the notice shows the address.
            QCOMPARE(QGuiApplication::clipboard()->text(), address);
            QVERIFY(textOf(scene, "linkNoticeText").contains(address));
            // A click takes the notice away.
            QVERIFY(scene.click(QStringLiteral("linkNotice")));
            QTRY_VERIFY(!shown(scene, "linkNotice"));
        }
        // The click is logged in both rows, whether the link could be opened or not.
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("how_it_works_skype")));
    }

    void theX11GuidanceSaysWhatIsMissingAndCanBeClosed_data()
    {
        // The dialog is closed by its Close button in one row and by Escape in the other.
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("close button") << false;
        QTest::newRow("Escape") << true;
    }

    void theX11GuidanceSaysWhatIsMissingAndCanBeClosed()
    {
        QFETCH(bool, byKeyboard);
        SceneFixture scene;
        // This platform stands for an X11 session without the needed input extension. Its trust
        // flag is false, so the guidance dialog shows.
        QVERIFY(startWithPermissions(scene, std::make_unique<X11WithoutInputExtension>(std::make_shared<std::atomic<bool>>(false))));
        UrlCatcher urls;
        QTRY_VERIFY(shown(scene, "permissionCloseButton"));
        // This dialog has a Close button and no authorize button.
        QVERIFY(!shown(scene, "authorizeButton"));
        // The keyboard is on Close, and Tab finds nothing below the dialog.
        QTRY_VERIFY(scene.item(QStringLiteral("permissionCloseButton"))->hasActiveFocus());
        QVERIFY(scene.key(QStringLiteral("Tab")));
        // Focus is still on Close after Tab, so focus stays inside the dialog.
        QVERIFY(scene.item(QStringLiteral("permissionCloseButton"))->hasActiveFocus());
        // The texts are collected from everything shown under the dialog, one per line.
        const QString texts = shownTexts(scene.item(QStringLiteral("permissionDialog"))).join(QLatin1Char('\n'));
        for (const char* expected : {"XInput 2.2", "Xorg", "Wayland", "edit and upload"})
            QVERIFY2(texts.contains(QLatin1String(expected)), expected);
        // Words from the other permission dialog must not appear, in any case.
        for (const char* foreign : {"padlock", "Preferences", "Authorize", "box"})
            QVERIFY2(!texts.contains(QLatin1String(foreign), Qt::CaseInsensitive), foreign);

        // The pictures only illustrate: a click on one opens nothing, and the
        // window below stays out of reach.
        QVERIFY(scene.click(QStringLiteral("permissionImage2")));
        QVERIFY(scene.click(QStringLiteral("recordButton")));
        // settle lets both clicks take effect before the checks below.
        scene.settle();
        QVERIFY(urls.urls.isEmpty());
        QVERIFY(!scene.recorder()->isActive());

        // Either way of closing logs the same close click.
        if (byKeyboard)
            QVERIFY(scene.key(QStringLiteral("Escape")));
        else
            QVERIFY(scene.click(QStringLiteral("permissionCloseButton")));
        QTRY_VERIFY(!shown(scene, "permissionCloseButton"));
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("accessibility_close")));
        QVERIFY(scene.click(QStringLiteral("menuSettings")));
        QTRY_VERIFY(shown(scene, "settingsPage"));
        // The settings page opens after the dialog closes, so the menu works again, and nothing
        // opened a URL on the way.
        QVERIFY(urls.urls.isEmpty());
    }

    void theMenuRestsWhileASaveDialogShowsAndTheTrayRaisesTheWindow()
    {
        SceneFixture scene;
        QVERIFY(startScene(scene));
        // While a save dialog is reported visible, the menu ignores clicks.
        scene.signalMapper()->setSaveDialogVisible(true);
        QVERIFY(scene.click(QStringLiteral("menuSettings")));
        QVERIFY(!shown(scene, "settingsPage"));
        QVERIFY(shown(scene, "presentationListPage"));
        // The menu item shows dimmed, at 0.2 opacity, and its click is not logged.
        QCOMPARE(scene.item(QStringLiteral("menuSettings"))->opacity(), 0.2);
        QVERIFY(!scene.logged(Log::Click).contains(QStringLiteral("menu_settings")));
        scene.signalMapper()->setSaveDialogVisible(false);
        QVERIFY(scene.click(QStringLiteral("menuSettings")));
        // Once the save dialog is reported gone, the same click opens the settings page.
        QTRY_VERIFY(shown(scene, "settingsPage"));

        // The tray menu's "Show Vellumcast" brings a minimised window back.
        // Meanwhile nobody sees the level meter: the microphone rests.
        QVERIFY(scene.recorder()->isMeterShown());
        scene.window()->showMinimized();
        QTRY_COMPARE(scene.window()->windowState(), Qt::WindowMinimized);
        // Minimising hides the meter, so the recorder stops showing the level.
        QTRY_VERIFY(!scene.recorder()->isMeterShown());
        // Triggering the tray's action works like choosing it from the tray menu.
        scene.trayIcon()->showWindowAction()->trigger();
        QTRY_COMPARE(scene.window()->windowState(), Qt::WindowNoState);
        QVERIFY(scene.window()->isVisible());
        // The meter comes back once the window is restored.
        QTRY_VERIFY(scene.recorder()->isMeterShown());
    }

    void theQuitDialogDuringARecording()
    {
        SceneFixture scene;
        QVERIFY(startScene(scene));
        QVERIFY(scene.click(QStringLiteral("recordButton")));
        QTRY_VERIFY(scene.recorder()->isActive());
        // Kept to check its state after the quit has saved it.
        Presentation* recorded = scene.recorder()->presentation();

        // The window's close button, answered "No": everything goes on.
        scene.quitHandler()->close();
        QTRY_VERIFY(shown(scene, "quitDialog"));
        QVERIFY(scene.click(QStringLiteral("quitNoButton")));
        QTRY_VERIFY(!shown(scene, "quitDialog"));
        // After "No" the recording runs on, the window stays, and the quit is not confirmed.
        QVERIFY(scene.recorder()->isActive());
        QVERIFY(scene.window()->isVisible());
        QVERIFY(!scene.quitHandler()->isQuitConfirmed());
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("quit_no")));

        // Answered "Yes, quit": the recording is saved, then the window closes.
        scene.quitHandler()->close();
        QTRY_VERIFY(shown(scene, "quitDialog"));
        QVERIFY(scene.click(QStringLiteral("quitYesButton")));
        // After "Yes" the save runs before the window closes, bounded by kSaveTimeoutMs.
        QTRY_VERIFY_WITH_TIMEOUT(!scene.window()->isVisible(), kSaveTimeoutMs);
        QVERIFY(scene.quitHandler()->isQuitConfirmed());
        QVERIFY(!scene.recorder()->isActive());
        QCOMPARE(recorded->state(), QStringLiteral("recorded"));
        QVERIFY(scene.logged(Log::Click).contains(QStringLiteral("quit_yes")));
    }
};

int main(int argc, char* argv[])
{
    // A QApplication, not just a QGuiApplication, since the tray icon and its QAction are widget
    // classes.
    QApplication app(argc, argv);
    TestMainWindow test;
    // Runs the test functions in declaration order, passing the command line to QTest for test
    // selection and output options.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"

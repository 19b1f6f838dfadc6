#pragma once

// The main window as the application shows it: the long-lived objects made
// and published to the scenes by the program's own start-up
// (ProgramObjects), the first scene loaded into a real window on the
// harness's X server, and a person's input sent as real X events (xdotool)
// at the items the scenes name with objectName.
//
// Settings and presentations go to folders of the fixture, so a test never
// touches a real user's files. Threads: main thread only.

#include "app/ProgramObjects.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QQuickItem;
class QQuickWindow;
class QTranslator;

class SceneFixture
{
public:
    // Stand-ins, for what the harness cannot produce: a permission platform
    // that refuses, a microphone at an exact level.
    using Options = ProgramObjects::StandIns;

    SceneFixture();
    ~SceneFixture();

    // Keeps settings (QSettings) and presentations in this fixture's folder;
    // call once before the first start().
    void useFolders(const QString& root);

    // Creates the objects, loads the start window and waits until the main
    // scene is loaded and the window is shown. False with error() otherwise.
    bool start();
    bool start(Options options);
    // The exit path of the application: uploads stop, pools drain, objects
    // are destroyed in reverse order.
    void stop();
    QString error() const { return m_error; }

    QQuickWindow* window() const { return m_window; }
    QQmlApplicationEngine* engine() const { return m_objects.engine(); }
    QQuickItem* item(const QString& objectName) const;
    // Visible on screen: the item and all its ancestors.
    static bool isShown(const QQuickItem* item);

    // A left click at the centre of the named item (or at `at`, in the
    // item's coordinates), through the X server.
    bool click(const QString& objectName);
    bool clickAt(QQuickItem* item, QPointF at);
    bool hover(const QString& objectName);
    // Types text through the X server into the focused window.
    bool type(const QString& text);
    bool key(const QString& keyName);
    // Waits for the next frame, which lays out what changed.
    void settle();
    // Moves the pointer out of the window, so no hover lingers.
    bool movePointerAway();

    QuitHandler* quitHandler() const { return m_objects.quitHandler(); }
    Log* log() const { return m_objects.log(); }
    SignalMapper* signalMapper() const { return m_objects.signalMapper(); }
    NetworkSettings* networkSettings() const { return m_objects.networkSettings(); }
    RecordingSettings* recordingSettings() const { return m_objects.recordingSettings(); }
    AccessibilityHelper* accessibilityHelper() const { return m_objects.accessibilityHelper(); }
    AudioSettings* audioSettings() const { return m_objects.audioSettings(); }
    Recorder* recorder() const { return m_objects.recorder(); }
    PresentationModel* presentationModel() const { return m_objects.presentationModel(); }
    WebApi* webApi() const { return m_objects.webApi(); }
    TrayIcon* trayIcon() const { return m_objects.trayIcon(); }

    // Names of the log entries of one type (Log::Click, Log::Event, ...).
    QStringList logged(int type) const;

private:
    QPointF nativePosition(QQuickItem* target, QPointF at) const;

    QString m_error;
    std::unique_ptr<QTranslator> m_translator;
    ProgramObjects m_objects;
    QQuickWindow* m_window = nullptr;
};

// Fails a test on any warning the scenes print (binding loops, reference
// errors, images that do not load): install() in initTestCase(), after
// QTest has put its own handler in place (it passes messages on to that
// one), then check take() after each test function.
class QmlWarnings
{
public:
    static void install();
    static QStringList take();
};

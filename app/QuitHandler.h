#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

class QQuickWindow;
class RecordingState;

// Stands between the user and the loss of a running recording. Installed as
// the application's event filter, it sees the main window's close: while a
// recording runs it asks first (requestQuitConfirmation()); once the user has
// confirmed, it stops the recording and waits in a nested event loop until
// the slides and audio are saved; then it saves the settings and lets the
// window close. After that every further close event is swallowed.
//
// A termination signal (quitBySignal()) takes the same path as a confirmed
// close of the main window, so a recording that runs is stopped and saved
// before the application quits.
//
// Threads: main thread only. The nested loop keeps the main thread serving
// the recorder's completion, the capture results and the interface while the
// close waits, at most kStopWaitMs: a recording that cannot finish by then
// is left to the start-up repair rather than holding the quit forever.
class QuitHandler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool quitConfirmed READ isQuitConfirmed WRITE setQuitConfirmed NOTIFY quitConfirmedChanged)
public:
    static constexpr int kStopWaitMs = 30000;

    explicit QuitHandler(QObject* parent = nullptr);

    // The main window. Close events of other windows pass untouched, so that
    // closing a secondary window neither saves nor locks the quit.
    void setWindow(QQuickWindow* window);
    bool isQuitConfirmed() const { return m_quitConfirmed; }
    // Confirming sends the window a new close event at once.
    void setQuitConfirmed(bool confirmed);
    // Settings written on the way out, in the order added (proxy settings,
    // then recording settings).
    void addSettingsSaver(std::function<void()> save);
    // What quitting the application is, after a signal's close:
    // QCoreApplication::quit() unless replaced (tests).
    void setQuitAction(std::function<void()> quit) { m_quit = std::move(quit); }

    bool eventFilter(QObject* object, QEvent* event) override;

public Q_SLOTS:
    // Asks the window to close, as its close button does.
    void close();
    // SIGTERM, SIGINT, SIGHUP: quitting is confirmed, the window is closed
    // (stopping and saving a recording that runs), and the application
    // quits. A signal while that close is under way changes nothing.
    void quitBySignal();

Q_SIGNALS:
    void requestQuitConfirmation();
    void quitConfirmedChanged(bool quitConfirmed);

private:
    void sendClose();
    // Stops the recording and serves the main thread's events until it has
    // stopped or kStopWaitMs have passed; true when it has stopped.
    bool stopRecordingAndWait(RecordingState* recorder);
    void saveSettings();

    bool m_closing = false;
    bool m_settingsSaved = false;
    bool m_quitConfirmed = false;
    QPointer<QQuickWindow> m_window;
    std::vector<std::function<void()>> m_savers;
    std::function<void()> m_quit;
};

#pragma once

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

class QAction;
class QMenu;

// The menu-bar icon of a running recording: hidden while idle, shown and
// blinking once a second while recording, with a menu that shows the state,
// the elapsed time and the slide count, and brings the main window back.
// Where the desktop has no tray (a bare X server) the icon is simply not
// seen; nothing fails.
//
// Threads: main thread only.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    // Follows RecordingState::instance() as it is at construction.
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // The icon stays hidden until a recording starts.
    void show() {}

    // What the tray shows, for the scenes and tests.
    const QSystemTrayIcon& systemTrayIcon() const { return m_trayIcon; }
    QAction* statusAction() const { return m_status; }
    QAction* timeAction() const { return m_time; }
    QAction* slidesAction() const { return m_slides; }
    QAction* showWindowAction() const { return m_showWindow; }
    bool showsRecordingIcon() const { return m_trayIcon.icon().cacheKey() == m_recordingIcon.cacheKey(); }

Q_SIGNALS:
    void showClicked();

private Q_SLOTS:
    void setTime(const QString& time);
    void setRecording(bool recording);
    void setSlides(int slides);
    void toggleIcon();
    void activate(QSystemTrayIcon::ActivationReason reason);

private:
    bool m_blink = true;
    QIcon m_normalIcon;
    QIcon m_recordingIcon;
    QMenu* m_menu;
    QAction* m_status;
    QAction* m_time;
    QAction* m_slides;
    QAction* m_showWindow;
    QSystemTrayIcon m_trayIcon;
    QTimer m_blinkTimer;
    QMetaObject::Connection m_slidesConnection;
};

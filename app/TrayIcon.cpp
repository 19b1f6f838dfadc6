/*
 * Shows a system tray icon whose menu reports whether a recording runs, its elapsed time and its
 * slide count. The constructor subscribes to the process's RecordingState, if one exists at that
 * moment. setRecording() resets the menu, shows the icon only while recording, starts or stops the
 * once-a-second blink and follows the current presentation's slide count; toggleIcon() alternates
 * the two icons.
 */
#include "app/TrayIcon.h"

#include "common/RecordingState.h"
#include "presentation/Presentation.h"

#include <QAction>
#include <QMenu>

// The icons are compiled into this static library, whose resources must be
// registered before first use; the macro must not sit inside a namespace.
static void registerTrayIcons() { Q_INIT_RESOURCE(trayicons); }

namespace {
QString timeZero() { return QStringLiteral("00:00:00.000"); }
} // namespace

// The menu has no parent; the destructor deletes it.
TrayIcon::TrayIcon(QObject* parent) : QObject(parent), m_menu(new QMenu())
{
    registerTrayIcons();
    m_normalIcon = QIcon(QStringLiteral(":/images/rec-ico-normal.png"));
    m_recordingIcon = QIcon(QStringLiteral(":/images/rec-ico-recording.png"));

    // If no recording state exists at this point, the tray never follows recordings.
    if (RecordingState* recorder = RecordingState::instance()) {
        connect(recorder, &RecordingState::timeElapsedStringChanged, this, &TrayIcon::setTime);
        connect(recorder, &RecordingState::activeChanged, this, &TrayIcon::setRecording);
    }

    m_status = m_menu->addAction(tr("Vellumcast is stopped."));
    m_status->setEnabled(false);
    m_time = m_menu->addAction(timeZero());
    m_time->setEnabled(false);
    // Time and slide count stay hidden until a recording starts.
    m_time->setVisible(false);
    m_slides = m_menu->addAction(tr("%n slide(s)", nullptr, 0));
    m_slides->setEnabled(false);
    m_slides->setVisible(false);
    m_showWindow = m_menu->addAction(tr("Show Vellumcast"));
    connect(m_showWindow, &QAction::triggered, this, &TrayIcon::showClicked);

    m_trayIcon.setIcon(m_normalIcon);
    m_trayIcon.setContextMenu(m_menu);
    m_trayIcon.setToolTip(tr("Vellumcast"));

    m_blinkTimer.setInterval(1000);
    connect(&m_blinkTimer, &QTimer::timeout, this, &TrayIcon::toggleIcon);
    connect(&m_trayIcon, &QSystemTrayIcon::activated, this, &TrayIcon::activate);
}

TrayIcon::~TrayIcon()
{
    // The tray icon refers to the menu; it goes first.
    m_trayIcon.setContextMenu(nullptr);
    delete m_menu;
}

void TrayIcon::setTime(const QString& time) { m_time->setText(time); }

void TrayIcon::setSlides(int slides) { m_slides->setText(tr("%n slide(s)", nullptr, slides)); }

void TrayIcon::setRecording(bool recording)
{
    m_trayIcon.setToolTip(recording ? tr("Vellumcast is recording your voice and screen.") : tr("Vellumcast"));
    setTime(timeZero());
    setSlides(0);
    m_time->setVisible(recording);
    m_slides->setVisible(recording);
    m_trayIcon.setVisible(recording);
    m_blink = false;
    m_trayIcon.setIcon(recording ? m_recordingIcon : m_normalIcon);

    // Drops the previous presentation's connection so that only the current one updates the count;
    // when no connection has been made yet, this does nothing.
    disconnect(m_slidesConnection);
    if (recording) {
        m_blinkTimer.start();
        m_status->setText(tr("Vellumcast is recording..."));
        const RecordingState* recorder = RecordingState::instance();
        // When the presentation object is not a Presentation, the count stays at 0 slides.
        if (auto* presentation = qobject_cast<Presentation*>(recorder ? recorder->presentationObject() : nullptr))
            m_slidesConnection = connect(presentation, &Presentation::slideCountChanged, this, &TrayIcon::setSlides);
    } else {
        m_blinkTimer.stop();
        m_status->setText(tr("Vellumcast is stopped."));
    }
}

// Starting from the recording icon with m_blink false, the first tick shows the normal icon and
// the second shows the recording icon again.
void TrayIcon::toggleIcon()
{
    const bool wasBlink = m_blink;
    m_blink = !m_blink;
    m_trayIcon.setIcon(wasBlink ? m_recordingIcon : m_normalIcon);
}

void TrayIcon::activate(QSystemTrayIcon::ActivationReason) {}

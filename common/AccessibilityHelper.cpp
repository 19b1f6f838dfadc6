/*
 * Tracks accessibility trust, secure input and screen-recording permission by polling a
 * PermissionPlatform. Trust and screen-recording queries run as queued calls on a PermissionProbe
 * in its own thread. Their results come back through onTrustedProbed and onScreenRecordingProbed
 * on this object's thread, while secure input is read directly on each timer tick. Trust polling
 * runs until trust is reported. Gaining trust starts secure-input polling and a screen-recording
 * start probe; losing it stops secure-input polling and restarts trust polling. Flags and a
 * counter keep one trust probe in flight and at most one waiting start probe.
 */
#include "common/AccessibilityHelper.h"

#include <QDebug>
#include <QThread>
#include <QTimer>

// Holds the most recently constructed helper; it is cleared only by that same helper's destructor.
AccessibilityHelper* AccessibilityHelper::s_instance = nullptr;

// With no platform given, PermissionPlatform::create() supplies one, and the probe shares it with
// this object.
AccessibilityHelper::AccessibilityHelper(std::unique_ptr<PermissionPlatform> platform, QObject* parent)
    : QObject(parent),
      m_platform(platform ? std::move(platform) : PermissionPlatform::create()),
      m_trustTimer(new QTimer(this)),
      m_secureInputTimer(new QTimer(this)),
      m_screenRecordingTimer(new QTimer(this)),
      m_probeThread(QStringLiteral("PermissionProbe")),
      m_probe(m_probeThread.adopt(new PermissionProbe(m_platform)))
{
    s_instance = this;
    // The probe lives in the probe thread, so these connections deliver its results as queued
    // calls on this object's thread.
    connect(m_probe, &PermissionProbe::trustedProbed, this, &AccessibilityHelper::onTrustedProbed);
    connect(m_probe, &PermissionProbe::screenRecordingProbed, this, &AccessibilityHelper::onScreenRecordingProbed);
    m_probeThread.start();
    m_trustTimer->setInterval(kTrustPollMs);
    connect(m_trustTimer, &QTimer::timeout, this, &AccessibilityHelper::checkTrusted);
    m_secureInputTimer->setInterval(kSecureInputPollMs);
    connect(m_secureInputTimer, &QTimer::timeout, this, &AccessibilityHelper::checkSecureInputEnabled);
    m_screenRecordingTimer->setInterval(kScreenRecordingPollMs);
    connect(m_screenRecordingTimer, &QTimer::timeout, this, &AccessibilityHelper::checkScreenRecordingDisabled);
    // Deferred to the event loop, so the first trust probe runs only after construction returns
    // and the loop is running.
    QTimer::singleShot(0, this, &AccessibilityHelper::checkTrusted);
}

AccessibilityHelper::~AccessibilityHelper()
{
    if (s_instance == this)
        s_instance = nullptr;
}

AccessibilityHelper* AccessibilityHelper::instance() { return s_instance; }

bool AccessibilityHelper::isOld() const { return m_platform->isOld(); }

QString AccessibilityHelper::settingsPath() const { return m_platform->settingsPath(); }

void AccessibilityHelper::setScreenSharingNote(const QString& note)
{
    if (note == m_screenSharingNote)
        return;
    m_screenSharingNote = note;
    Q_EMIT screenSharingNoteChanged(note);
}

void AccessibilityHelper::requestScreenRecording()
{
    m_platform->promptScreenRecording();
    // The answer may take the person a while; the poll notices it.
    if (!m_screenRecordingTimer->isActive())
        m_screenRecordingTimer->start();
}

bool AccessibilityHelper::isPollingTrust() const { return m_trustTimer->isActive(); }
int AccessibilityHelper::secureInputPollMs() const { return m_secureInputTimer->interval(); }
bool AccessibilityHelper::isPollingSecureInput() const { return m_secureInputTimer->isActive(); }
bool AccessibilityHelper::isPollingScreenRecording() const { return m_screenRecordingTimer->isActive(); }

bool AccessibilityHelper::isTrusted()
{
    // The pending prompt flag is consumed here, so a direct query shows the prompt instead of the
    // next poll.
    const bool trusted = m_platform->isTrusted(m_prompt.exchange(false));
    if (!trusted) {
        // Timers can only be started from their own thread, so a call from another thread queues
        // the start instead.
        if (QThread::currentThread() == thread()) {
            if (!m_trustTimer->isActive())
                startCheck();
        } else {
            QMetaObject::invokeMethod(this, [this] {
                if (!m_trustTimer->isActive())
                    startCheck();
            }, Qt::QueuedConnection);
        }
    }
    return trusted;
}

void AccessibilityHelper::startCheck()
{
    qDebug() << "AccessibilityHelper::startCheck";
    if (m_trusted || m_trustTimer->isActive())
        return;
    // The platform's prompt is shown at most once per polling period: on the
    // first query after polling starts.
    m_prompt = true;
    // Deferring the start keeps the trust timer's first probe out of this call, whichever caller
    // triggered it.
    QTimer::singleShot(0, m_trustTimer, qOverload<>(&QTimer::start));
}

void AccessibilityHelper::checkTrusted()
{
    // A probe still running makes this tick a no-op, so slow probes never pile up in the probe
    // thread's queue.
    if (m_trustProbeRunning)
        return;
    m_trustProbeRunning = true;
    const bool prompt = m_prompt.exchange(false);
    QMetaObject::invokeMethod(m_probe, [probe = m_probe, prompt] { probe->probeTrusted(prompt); }, Qt::QueuedConnection);
}

void AccessibilityHelper::onTrustedProbed(bool trusted)
{
    m_trustProbeRunning = false;
    qDebug() << "AccessibilityHelper::checkTrusted:" << (trusted ? "true" : "false");
    // trustedChanged fires only on a change; polling stops the moment trust is first reported.
    if (trusted != m_trusted) {
        if (trusted)
            m_trustTimer->stop();
        m_trusted = trusted;
        Q_EMIT trustedChanged(trusted);
    }
    // Becoming or staying trusted keeps secure-input polling running and asks for a start probe of
    // screen recording. Because probeScreenRecording refuses a second waiting start probe,
    // repeated reports add at most one.
    if (trusted) {
        if (!m_secureInputTimer->isActive())
            m_secureInputTimer->start();
        startCheckScreenRecordingDisabled();
    } else {
        // Losing trust also stops secure-input polling, and trust polling resumes with a fresh
        // prompt.
        m_secureInputTimer->stop();
        if (!m_trustTimer->isActive())
            startCheck();
    }
}

void AccessibilityHelper::checkSecureInputEnabled()
{
    const bool secureInput = m_platform->isSecureInputEnabled();
    if (secureInput == m_secureInput)
        return;
    m_secureInput = secureInput;
    // Leaving a password field is noticed within 200 ms.
    m_secureInputTimer->setInterval(secureInput ? kSecureInputOnPollMs : kSecureInputPollMs);
    Q_EMIT secureInputEnabledChanged(secureInput);
}

void AccessibilityHelper::startCheckScreenRecordingDisabled() { probeScreenRecording(true); }

void AccessibilityHelper::checkScreenRecordingDisabled() { probeScreenRecording(false); }

void AccessibilityHelper::probeScreenRecording(bool start)
{
    // A plain check rides on a probe that runs; a report (start) gets a
    // probe of its own, queued behind the running one, at most one waiting.
    if (start ? m_screenStartProbeQueued : m_screenProbesRunning > 0)
        return;
    if (start)
        m_screenStartProbeQueued = true;
    // Counts both kinds of probe; plain checks are skipped while this is above zero.
    ++m_screenProbesRunning;
    QMetaObject::invokeMethod(m_probe, [probe = m_probe, start] { probe->probeScreenRecording(start); },
                              Qt::QueuedConnection);
}

void AccessibilityHelper::onScreenRecordingProbed(bool enabled, bool start)
{
    --m_screenProbesRunning;
    if (start)
        m_screenStartProbeQueued = false;
    const bool disabled = !enabled;
    // A start probe always reports its result, even if unchanged, and starts polling when
    // recording is disabled.
    if (start) {
        m_screenRecordingDisabled = disabled;
        Q_EMIT screenRecordingDisabledChanged(disabled);
        if (disabled) {
            // In a Wayland session the recording's own portal request asks
            // the person; a second one would only repeat the question.
            if (!m_platform->isWayland())
                m_platform->promptScreenRecording();
            m_screenRecordingTimer->start();
        }
        return;
    }
    // A plain check reports only a change; once recording is enabled, polling stops.
    if (disabled == m_screenRecordingDisabled)
        return;
    m_screenRecordingDisabled = disabled;
    if (!disabled)
        m_screenRecordingTimer->stop();
    Q_EMIT screenRecordingDisabledChanged(disabled);
}

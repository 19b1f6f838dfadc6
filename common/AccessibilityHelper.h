#pragma once

#include "common/PermissionPlatform.h"
#include "common/WorkerThread.h"

#include <QObject>

#include <atomic>
#include <memory>

class QTimer;

// Asks the platform in the helper's worker thread: a probe can hang (an X
// server that does not answer) and must never stall the window.
class PermissionProbe : public QObject
{
    Q_OBJECT
public:
    explicit PermissionProbe(std::shared_ptr<PermissionPlatform> platform) : m_platform(std::move(platform)) {}

public Q_SLOTS:
    void probeTrusted(bool prompt) { Q_EMIT trustedProbed(m_platform->isTrusted(prompt)); }
    void probeScreenRecording(bool start) { Q_EMIT screenRecordingProbed(m_platform->isScreenRecordingEnabled(), start); }

Q_SIGNALS:
    void trustedProbed(bool trusted);
    void screenRecordingProbed(bool enabled, bool start);

private:
    std::shared_ptr<PermissionPlatform> m_platform;
};

// Watches the conditions that slide detection needs: input observation
// ("trusted"), secure keyboard input held by another application, and
// reading the screen. The scenes show guidance or a banner from these
// properties; the input trigger installs itself when trust arrives.
//
// The platform's trust and screen-recording probes behind the checks run in
// a worker thread, one at a time, and their answers come back to the main
// thread; a check asked for while one is under way is answered by that one.
//
// Threads: the object, its timers and signals belong to the main thread.
// isTrusted() asks the platform on the calling thread and is meant for other
// threads (the capture thread asks at its start): there its only side
// effects are clearing the prompt flag and scheduling the start of polling
// on the main thread.
class AccessibilityHelper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool old READ isOld NOTIFY oldChanged)
    Q_PROPERTY(bool trusted READ trusted NOTIFY trustedChanged)
    Q_PROPERTY(bool secureInputEnabled READ secureInputEnabled NOTIFY secureInputEnabledChanged)
    Q_PROPERTY(bool screenRecordingDisabled READ screenRecordingDisabled NOTIFY screenRecordingDisabledChanged)
    Q_PROPERTY(bool wayland READ isWayland CONSTANT)
    Q_PROPERTY(QString screenSharingNote READ screenSharingNote NOTIFY screenSharingNoteChanged)
public:
    static constexpr int kTrustPollMs = 500;
    static constexpr int kSecureInputPollMs = 1000;
    static constexpr int kSecureInputOnPollMs = 200;
    static constexpr int kScreenRecordingPollMs = 1000;

    // Without a platform, the backend of this platform is used.
    explicit AccessibilityHelper(std::unique_ptr<PermissionPlatform> platform = nullptr, QObject* parent = nullptr);
    ~AccessibilityHelper() override;

    static AccessibilityHelper* instance();

    bool isOld() const;
    bool trusted() const { return m_trusted; }
    bool secureInputEnabled() const { return m_secureInput; }
    bool screenRecordingDisabled() const { return m_screenRecordingDisabled; }
    bool isWayland() const { return m_platform->isWayland(); }
    // What the window says about screen sharing beside the record button
    // (a desktop that asks at every recording, a screen no longer shared);
    // empty when there is nothing to say.
    QString screenSharingNote() const { return m_screenSharingNote; }
    void setScreenSharingNote(const QString& note);

    // Asks the platform now; starts polling when not trusted.
    bool isTrusted();

    Q_INVOKABLE QString settingsPath() const;
    Q_INVOKABLE void startCheck();
    // Asks the platform for screen-recording permission again, at the
    // person's request.
    Q_INVOKABLE void requestScreenRecording();

    // For tests and diagnostics: the poll timers' state.
    bool isPollingTrust() const;
    int secureInputPollMs() const;
    bool isPollingSecureInput() const;
    bool isPollingScreenRecording() const;

public Q_SLOTS:
    void checkTrusted();
    void checkSecureInputEnabled();
    // Checks and reports the answer, changed or not; polls while disabled.
    void startCheckScreenRecordingDisabled();
    // Checks and reports a change.
    void checkScreenRecordingDisabled();

Q_SIGNALS:
    void oldChanged(bool old);
    void trustedChanged(bool trusted);
    void secureInputEnabledChanged(bool secureInputEnabled);
    void screenRecordingDisabledChanged(bool screenRecordingDisabled);
    void screenSharingNoteChanged(const QString& screenSharingNote);

private:
    void onTrustedProbed(bool trusted);
    void onScreenRecordingProbed(bool enabled, bool start);
    void probeScreenRecording(bool start);

    static AccessibilityHelper* s_instance;
    std::shared_ptr<PermissionPlatform> m_platform;
    bool m_trusted = true;
    std::atomic<bool> m_prompt {false};
    bool m_secureInput = false;
    bool m_screenRecordingDisabled = false;
    QString m_screenSharingNote;
    QTimer* m_trustTimer;
    QTimer* m_secureInputTimer;
    QTimer* m_screenRecordingTimer;
    WorkerThread m_probeThread;
    PermissionProbe* m_probe; // lives in m_probeThread
    bool m_trustProbeRunning = false;
    int m_screenProbesRunning = 0;
    bool m_screenStartProbeQueued = false;
};

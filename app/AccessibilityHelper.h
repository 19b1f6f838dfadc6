#pragma once

#include "PermissionPlatform.h"

#include <QObject>

#include <atomic>
#include <memory>

class QTimer;

// Watches the conditions that slide detection needs: input observation
// ("trusted"), secure keyboard input held by another application, and
// reading the screen. The scenes show guidance or a banner from these
// properties; the input trigger installs itself when trust arrives.
//
// Threads: the object, its timers and signals belong to the main thread.
// isTrusted() may also be called from the capture thread: there its only
// side effects are clearing the prompt flag and scheduling the start of
// polling on the main thread.
class AccessibilityHelper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool old READ isOld NOTIFY oldChanged)
    Q_PROPERTY(bool trusted READ trusted NOTIFY trustedChanged)
    Q_PROPERTY(bool secureInputEnabled READ secureInputEnabled NOTIFY secureInputEnabledChanged)
    Q_PROPERTY(bool screenRecordingDisabled READ screenRecordingDisabled NOTIFY screenRecordingDisabledChanged)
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

    // Asks the platform now; starts polling when not trusted.
    bool isTrusted();

    Q_INVOKABLE QString settingsPath() const;
    Q_INVOKABLE void startCheck();

    // For tests and diagnostics: the poll timers' state.
    bool isPollingTrust() const;
    int secureInputPollMs() const;
    bool isPollingSecureInput() const;
    bool isPollingScreenRecording() const;

public Q_SLOTS:
    void checkTrusted();
    void checkSecureInputEnabled();
    void startCheckScreenRecordingDisabled();
    void checkScreenRecordingDisabled();

Q_SIGNALS:
    void oldChanged(bool old);
    void trustedChanged(bool trusted);
    void secureInputEnabledChanged(bool secureInputEnabled);
    void screenRecordingDisabledChanged(bool screenRecordingDisabled);

private:
    static AccessibilityHelper* s_instance;
    std::unique_ptr<PermissionPlatform> m_platform;
    bool m_trusted = true;
    std::atomic<bool> m_prompt {false};
    bool m_secureInput = false;
    bool m_screenRecordingDisabled = false;
    QTimer* m_trustTimer;
    QTimer* m_secureInputTimer;
    QTimer* m_screenRecordingTimer;
};

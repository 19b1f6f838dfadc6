#pragma once

#include <QString>

#include <memory>

// The platform's answers to the permission checks of AccessibilityHelper.
//
// Threads: isTrusted() and isScreenRecordingEnabled() may be called from
// any thread, also while the main thread calls the rest.
class PermissionPlatform
{
public:
    virtual ~PermissionPlatform() = default;

    // The backend of this platform.
    static std::unique_ptr<PermissionPlatform> create();

    // Whether input of other applications can be observed; `prompt` asks the
    // platform to show its own permission prompt where it has one.
    virtual bool isTrusted(bool prompt) = 0;
    // Whether some application holds secure keyboard input, which hides key
    // events from observers.
    virtual bool isSecureInputEnabled() = 0;
    virtual bool isScreenRecordingEnabled() = 0;
    // Makes the platform ask the user for screen-recording permission.
    virtual void promptScreenRecording() = 0;
    // The place of the system settings that grant the permissions, as a URL
    // the scenes can open; empty when the platform has none.
    virtual QString settingsPath() const = 0;
    // An older system that needs the older guidance.
    virtual bool isOld() const { return false; }
    // A Wayland session: the screens are shared through the desktop's
    // portal, and slides are found in what they show.
    virtual bool isWayland() const { return false; }
};

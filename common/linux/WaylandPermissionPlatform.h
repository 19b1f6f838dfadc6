#pragma once

#include "common/PermissionPlatform.h"

// The permission checks in a Wayland session. Input of other applications
// can never be observed there, and need not be: slides are found in what the
// screens show, so input observation is reported as possible and no
// guidance for it is shown. Reading the screens is the screen-cast portal's
// grant: possible while a portal is there and the person has not declined
// the last request; the prompt is the portal's own request, which asks the
// person (once, where the portal keeps the choice).
//
// Threads: isTrusted() and isScreenRecordingEnabled() may run on any
// thread; promptScreenRecording() runs on the main thread.
class WaylandPermissionPlatform : public PermissionPlatform
{
public:
    bool isTrusted(bool) override { return true; }
    bool isSecureInputEnabled() override { return false; }
    bool isScreenRecordingEnabled() override;
    void promptScreenRecording() override;
    QString settingsPath() const override { return QString(); }
    bool isWayland() const override { return true; }
};

#pragma once

#include "common/PermissionPlatform.h"

// The permission checks on X11. There is no accessibility permission: input
// can be observed when the X server is reachable and offers XInput 2.2 (what
// the input tap needs). Secure keyboard input has no counterpart a listener
// could observe (raw events still arrive during other clients' grabs), so it
// is never reported.
//
// Threads: isTrusted() and isScreenRecordingEnabled() open their own
// connection and may run on any thread.
class X11PermissionPlatform : public PermissionPlatform
{
public:
    bool isTrusted(bool prompt) override;
    bool isSecureInputEnabled() override { return false; }
    bool isScreenRecordingEnabled() override;
    void promptScreenRecording() override;
    QString settingsPath() const override { return QString(); }
};

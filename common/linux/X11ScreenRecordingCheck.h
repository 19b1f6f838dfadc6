#pragma once

// Whether the screen content can be read. On X11 no permission guards it:
// reading is possible exactly when the X server is reachable and a 1x1
// picture of the root window can be taken. A Wayland session without an X
// server reachable fails here, and the scenes show their banner.
//
// Threads: any thread; each call opens its own connection.
class X11ScreenRecordingCheck
{
public:
    static bool isEnabled();
    // X11 has no permission prompt: nothing to ask for.
    static void invoke() {}
};

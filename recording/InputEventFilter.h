#pragma once

#include <QtGlobal>

// Decides which input events request a capture. Event types use the
// numbering of the desktop's event taps that the capture logic was written
// for; the platform layer maps its own events onto them.
//
// A click or key stroke must request one capture, at the press. So each
// reported press arms the bit of its matching release, and that release is
// swallowed once. Everything else from 1 to 28 except mouse moves requests a
// capture: releases without a reported press, drags, the scroll wheel.
//
// Threads: not thread-safe; one object is used by one thread.
class InputEventFilter
{
public:
    enum Type {
        LeftMouseDown = 1,
        LeftMouseUp = 2,
        RightMouseDown = 3,
        RightMouseUp = 4,
        MouseMoved = 5,
        LeftMouseDragged = 6,
        RightMouseDragged = 7,
        KeyDown = 10,
        KeyUp = 11,
        ScrollWheel = 22,
        OtherMouseDown = 25,
        OtherMouseUp = 26,
        OtherMouseDragged = 27,
        LastType = 28,
    };

    // Updates the release mask and tells whether the event asks for a
    // capture. The mask is kept also while nobody listens, so the pairing is
    // right when a recording starts.
    bool accept(int type);
    void reset() { m_pendingReleases = 0; }
    quint32 pendingReleases() const { return m_pendingReleases; }

    // The release that belongs to a press, or 0 when `type` is no press.
    static int releaseOf(int type);

private:
    quint32 m_pendingReleases = 0;
};

/*
 * Pairs presses with releases so that a click or keystroke yields one capture: a press arms its
 * release's bit, and that release is then dropped once.
 */
#include "recording/InputEventFilter.h"

int InputEventFilter::releaseOf(int type)
{
    switch (type) {
    case LeftMouseDown:
        return LeftMouseUp;
    case RightMouseDown:
        return RightMouseUp;
    case KeyDown:
        return KeyUp;
    case OtherMouseDown:
        return OtherMouseUp;
    default:
        return 0;
    }
}

bool InputEventFilter::accept(int type)
{
    if (type <= 0 || type == MouseMoved || type > LastType)
        return false;
    // Types stay within 1 to 28 here, so the shift fits the 32-bit mask.
    const quint32 bit = 1u << type;
    if (m_pendingReleases & bit) {
        m_pendingReleases &= ~bit;
        return false;
    }
    if (const int release = releaseOf(type))
        m_pendingReleases |= 1u << release;
    return true;
}

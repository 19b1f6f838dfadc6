#pragma once

#include <QtGlobal>

// Brings a top-level X11 window to the front with the input focus, for a
// request the user made elsewhere (starting the program again). Qt's own
// requestActivate() stamps the focus change with the last event time this
// process saw, which the X server ignores when another client took the focus
// later; and a window manager's focus-stealing rules may refuse it. The
// request is sent as a pager would (the user asked for it), or, with no
// window manager, as a direct raise and focus change.
//
// Threads: any; it uses a connection of its own for the one request.
namespace X11WindowActivation {
// False when no X server could be reached.
bool activate(quint32 window);
}

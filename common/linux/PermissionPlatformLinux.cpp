#include "common/PermissionPlatform.h"

#include "common/linux/ScreenCastSession.h"
#include "common/linux/WaylandPermissionPlatform.h"
#include "common/linux/X11PermissionPlatform.h"

std::unique_ptr<PermissionPlatform> PermissionPlatform::create()
{
    // An X server reached from a Wayland session (XWayland) shows only the
    // windows of X clients: the session type decides, not DISPLAY.
    if (ScreenCastSession::isWaylandSession())
        return std::make_unique<WaylandPermissionPlatform>();
    return std::make_unique<X11PermissionPlatform>();
}

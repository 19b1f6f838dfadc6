/*
 * Reports X11 permissions by probing the X server directly: input counts as observable when a
 * fresh connection finds XInput at 2.2 or later, while screen reading and its prompt go to
 * X11ScreenRecordingCheck. No state is kept between calls.
 */
#include "common/linux/X11PermissionPlatform.h"

#include "common/linux/X11ScreenRecordingCheck.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

bool X11PermissionPlatform::isTrusted(bool)
{
    // No prompt exists on X11; the flag is ignored.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool trusted = false;
    if (!xcb_connection_has_error(connection)) {
        const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(connection, &xcb_input_id);
        if (xinput && xinput->present) {
            // Asking for 2.2 makes the server reply with the version it supports; an X error gives
            // a null reply, which leaves trusted false.
            xcb_input_xi_query_version_reply_t* version = xcb_input_xi_query_version_reply(
                connection, xcb_input_xi_query_version(connection, 2, 2), nullptr);
            trusted = version
                && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2));
            std::free(version);
        }
    }
    // Runs even when connecting failed, since xcb_connect still hands back a connection that must
    // be freed.
    xcb_disconnect(connection);
    return trusted;
}

bool X11PermissionPlatform::isScreenRecordingEnabled() { return X11ScreenRecordingCheck::isEnabled(); }

void X11PermissionPlatform::promptScreenRecording() { X11ScreenRecordingCheck::invoke(); }

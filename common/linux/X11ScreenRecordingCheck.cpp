/*
 * Implements the root-window probe over a short-lived connection, closed on every path.
 */
#include "common/linux/X11ScreenRecordingCheck.h"

#include <xcb/xcb.h>

#include <cstdlib>

bool X11ScreenRecordingCheck::isEnabled()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool enabled = false;
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        // Asks the first screen's root for one pixel in all planes (~0u); any reply counts as
        // readable, and an X error yields null.
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, 1, 1, ~0u), nullptr);
        enabled = reply != nullptr;
        std::free(reply);
    }
    xcb_disconnect(connection);
    return enabled;
}

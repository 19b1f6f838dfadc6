#include "recording/x11/X11EventTap.h"

#include "common/Log.h"
#include "common/LogCategories.h"
#include "recording/InputEventFilter.h"
#include "recording/MonotonicClock.h"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xinput.h>

#include <cstdlib>

X11EventTap::X11EventTap(QObject* parent) : QObject(parent), m_retryTimer(new QTimer(this))
{
    m_retryTimer->setInterval(kRetryMs);
    connect(m_retryTimer, &QTimer::timeout, this, &X11EventTap::onRetry);
}

X11EventTap::~X11EventTap() { uninstall(); }

int X11EventTap::socketDescriptor() const { return m_connection ? xcb_get_file_descriptor(m_connection) : -1; }

int X11EventTap::eventType(int rawEventType, quint32 detail, quint32 buttonsHeld)
{
    switch (rawEventType) {
    case XCB_INPUT_RAW_KEY_PRESS:
        return InputEventFilter::KeyDown;
    case XCB_INPUT_RAW_KEY_RELEASE:
        return InputEventFilter::KeyUp;
    case XCB_INPUT_RAW_MOTION:
        if (buttonsHeld & (1u << 1))
            return InputEventFilter::LeftMouseDragged;
        if (buttonsHeld & (1u << 3))
            return InputEventFilter::RightMouseDragged;
        if (buttonsHeld & ~((1u << 4) | (1u << 5) | (1u << 6) | (1u << 7) | 1u))
            return InputEventFilter::OtherMouseDragged;
        return InputEventFilter::MouseMoved;
    case XCB_INPUT_RAW_BUTTON_PRESS:
    case XCB_INPUT_RAW_BUTTON_RELEASE: {
        const bool press = rawEventType == XCB_INPUT_RAW_BUTTON_PRESS;
        if (detail == 1)
            return press ? InputEventFilter::LeftMouseDown : InputEventFilter::LeftMouseUp;
        if (detail == 3)
            return press ? InputEventFilter::RightMouseDown : InputEventFilter::RightMouseUp;
        // Buttons 4 to 7 are the wheel: one scroll event per step, and the
        // server's release that follows each step has no counterpart.
        if (detail >= 4 && detail <= 7)
            return press ? InputEventFilter::ScrollWheel : 0;
        if (detail == 0)
            return 0;
        return press ? InputEventFilter::OtherMouseDown : InputEventFilter::OtherMouseUp;
    }
    default:
        return 0;
    }
}

bool X11EventTap::install()
{
    if (m_connection)
        return true;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    auto fail = [&](const char* message) {
        if (!m_warnedCreateFailed) {
            if (Log* log = Log::instance())
                log->warning(QStringLiteral("error_screen_recorder_x11_event_tap_create_failed"));
            qCCritical(logScreenshot) << "X11EventTap::install:" << message;
            m_warnedCreateFailed = true;
        }
        xcb_disconnect(connection);
        return false;
    };
    if (xcb_connection_has_error(connection))
        return fail("cannot connect to the X server.");
    const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(connection, &xcb_input_id);
    if (!xinput || !xinput->present)
        return fail("the X server has no XInput extension.");
    xcb_input_xi_query_version_reply_t* version =
        xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 2), nullptr);
    const bool recent = version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2));
    std::free(version);
    if (!recent)
        return fail("the X server does not offer XInput 2.2.");

    m_connection = connection;
    m_buttonsHeld = 0;
    if (!select(true)) {
        m_connection = nullptr;
        return fail("selecting raw events failed.");
    }

    m_xinputOpcode = xinput->major_opcode;
    m_warnedCreateFailed = false;
    m_retryTimer->stop();
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11EventTap::onReadable);
    Q_EMIT installedChanged(true);
    // Events that arrived with the replies above are already queued in xcb
    // and would not wake the notifier.
    onReadable();
    return true;
}

bool X11EventTap::wantsMotion() const
{
    // The wheel's buttons (4 to 7) are released at once and never drag.
    constexpr quint32 wheel = (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7);
    return m_listening && (m_buttonsHeld & ~wheel);
}

bool X11EventTap::select(bool checked)
{
    const bool motion = wantsMotion();
    struct
    {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } selection {};
    selection.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    selection.head.mask_len = 1;
    selection.mask = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE
        | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE
        | (motion ? XCB_INPUT_XI_EVENT_MASK_RAW_MOTION : 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    if (checked) {
        xcb_generic_error_t* error =
            xcb_request_check(m_connection, xcb_input_xi_select_events_checked(m_connection, root, 1, &selection.head));
        if (error) {
            std::free(error);
            return false;
        }
    } else {
        // No round trip on the main thread: a refusal would arrive as an
        // error event and the selection stays as it was.
        xcb_input_xi_select_events(m_connection, root, 1, &selection.head);
        xcb_flush(m_connection);
    }
    m_motionSelected = motion;
    return true;
}

void X11EventTap::setListening(bool listening)
{
    m_listening = listening;
    if (m_connection && wantsMotion() != m_motionSelected)
        select(false);
}

void X11EventTap::uninstall()
{
    m_retryTimer->stop();
    if (!m_connection)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    xcb_disconnect(m_connection);
    m_connection = nullptr;
    Q_EMIT installedChanged(false);
}

void X11EventTap::onReadable()
{
    if (!m_connection)
        return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
            auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            if (generic->extension == m_xinputOpcode) {
                // Every raw event starts with the same fields as a raw
                // button press: the detail sits at the same place.
                auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
                const int type = eventType(generic->event_type, raw->detail, m_buttonsHeld);
                if (raw->detail < 32 && generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS)
                    m_buttonsHeld |= 1u << raw->detail;
                else if (raw->detail < 32 && generic->event_type == XCB_INPUT_RAW_BUTTON_RELEASE)
                    m_buttonsHeld &= ~(1u << raw->detail);
                if (wantsMotion() != m_motionSelected)
                    select(false);
                // The slide's time: taken here, not when the capture
                // thread gets round to the request.
                if (type)
                    Q_EMIT inputEvent(type, MonotonicClock::nowMs());
            }
        }
        std::free(event);
        if (!m_connection)
            return; // a receiver uninstalled the tap
    }
    if (xcb_connection_has_error(m_connection))
        onConnectionBroken();
}

void X11EventTap::onConnectionBroken()
{
    qCWarning(logScreenshot) << "X11EventTap: the connection to the X server broke; re-creating it";
    if (Log* log = Log::instance())
        log->warning(QStringLiteral("error_screen_recorder_x11_callback_timeout"), QStringLiteral("connection_broken"));
    uninstall();
    m_retryTimer->start();
}

void X11EventTap::onRetry()
{
    if (install())
        m_retryTimer->stop();
}

#pragma once

#include "presentation/Presentation.h"
#include "recording/DisplayCapture.h"

#include <QHash>
#include <QRect>

#include <memory>
#include <vector>

#include <xcb/shm.h>
#include <xcb/xcb.h>

// Display capture on an X server: every active RandR monitor is a display,
// read as its rectangle of the root window.
//
// Design note: Qt sees one 3840x1080 "screen" where RandR 1.5 defines two
// monitors, so the monitors are asked of RandR directly. Each object opens
// its own connection because it runs on a pool thread and Qt's connection
// belongs to the GUI thread. Pictures are read through MIT-SHM when the
// server offers it (no copy through the socket, nor afterwards: a picture
// points into the segment it was read into), else with GetImage.
//
// Threads: an object is used by one thread at a time.
class X11DisplayCapture : public DisplayCapture
{
public:
    // Connects to the display named by DISPLAY, or `displayName` when given.
    explicit X11DisplayCapture(const QByteArray& displayName = QByteArray());
    ~X11DisplayCapture() override;

    // Captures on DISPLAY for the take tasks. The connections and their
    // shared-memory segments are kept from one take to the next (a few at
    // most, for as long as the factory or a copy of it lives); one that broke
    // is dropped and the next take connects anew. Thread-safe.
    static DisplayCaptureFactory factory();

    bool isConnected() const;
    bool usesSharedMemory() const { return m_shmAvailable; }
    // Off: pictures are read with GetImage only (for comparisons).
    void setUseSharedMemory(bool on) { m_shmAvailable = on && m_shmOffered; }

    QVector<quint32> activeDisplays(int maxCount) override;
    // The active monitors' sizes in the order activeDisplays() lists them,
    // and the primary one's index, on a connection of its own (any thread).
    static Presentation::ScreenLayout screenLayout();
    // With MIT-SHM, activeDisplays() already asks for every monitor's
    // picture, each into its own part of one segment, so that one round trip
    // to the server reads them all; grab() collects the answer.
    QImage grab(quint32 display) override;

    // The rectangle of a display listed by the last activeDisplays().
    QRect geometry(quint32 display) const { return m_geometry.value(display); }

private:
    // A shared-memory segment attached to this connection. Pictures read
    // into it point into it (no copy) and keep it; the segment serves a new
    // take once no picture of it is left, and goes away with the last one.
    struct Segment;
    struct Requested
    {
        xcb_shm_get_image_cookie_t cookie;
        size_t offsetBytes;
    };
    void requestAll(const QVector<quint32>& displays);
    void discardRequests();
    QImage grabShared(const QRect& rect);
    QImage grabPlain(const QRect& rect);
    // A segment of at least `sizeBytes` that no picture uses, attached
    // anew if needed; null when none can be had (the pictures of every
    // segment kept are still in use, or MIT-SHM failed).
    std::shared_ptr<Segment> freeSegment(size_t sizeBytes);
    void releaseSegments();

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    uint8_t m_rootDepth = 0;
    QRect m_rootRect;
    bool m_randrMonitors = false;
    bool m_shmOffered = false;
    bool m_shmAvailable = false;
    QHash<quint32, QRect> m_geometry;
    QHash<quint32, Requested> m_requested; // pictures asked for, not collected
    std::shared_ptr<Segment> m_requestSegment; // the segment they arrive in

    std::vector<std::shared_ptr<Segment>> m_segments;
};

#pragma once

#include <QImage>
#include <QVector>

#include <functional>
#include <memory>

// What a take task needs of the platform: the active displays in the
// platform's order (that order decides the screen index of every picture)
// and an image of each display's whole content.
//
// Threads: one object is made per take task by a DisplayCaptureFactory and
// used by that task's pool thread only. The factory itself is called from
// pool threads and must be thread-safe.
class DisplayCapture
{
public:
    virtual ~DisplayCapture() = default;

    // Ids of the active displays, at most maxCount, in the platform's order.
    virtual QVector<quint32> activeDisplays(int maxCount) = 0;
    // The content of one display as listed by the last activeDisplays(), or
    // a null image when it cannot be read.
    virtual QImage grab(quint32 display) = 0;
};

using DisplayCaptureFactory = std::function<std::unique_ptr<DisplayCapture>()>;

#pragma once

#include "recording/DisplayCapture.h"

#include <QColor>
#include <QMutex>
#include <QVector>

#include <atomic>
#include <memory>

// A display layer for tests of the pipeline's logic, where the real X server
// cannot give what a case needs: a chosen number of displays, a display that
// fails, no display at all, and a count of every grab. Each grab paints the
// picture with a colour made from the grab's sequence number, so a test can
// tell which take a saved picture came from. Thread-safe: take tasks on
// several pool threads share one FakeDisplays.
class FakeDisplays
{
public:
    explicit FakeDisplays(int displays = 2, QSize size = QSize(64, 48)) : m_displays(displays), m_size(size) {}

    void setDisplayCount(int count) { m_displays = count; }
    // Display `index` returns a null image from now on (-1: none fails).
    void setFailingDisplay(int index) { m_failing = index; }
    int grabCount() const { return m_grabs; }

    // The colour of the grab with this 1-based sequence number.
    static QColor colourOf(int grab) { return QColor::fromRgb(QRgb(0xff000000u | (quint32(grab) * 2654435761u >> 8))); }

    DisplayCaptureFactory factory()
    {
        return [this] { return std::unique_ptr<DisplayCapture>(new Capture(this)); };
    }

private:
    class Capture : public DisplayCapture
    {
    public:
        explicit Capture(FakeDisplays* owner) : m_owner(owner) {}
        QVector<quint32> activeDisplays(int maxCount) override
        {
            QVector<quint32> ids;
            for (int i = 0; i < m_owner->m_displays && i < maxCount; ++i)
                ids.append(quint32(100 + i));
            return ids;
        }
        QImage grab(quint32 display) override
        {
            const int grab = ++m_owner->m_grabs;
            if (int(display) - 100 == m_owner->m_failing)
                return QImage();
            QImage image(m_owner->m_size, QImage::Format_RGB32);
            image.fill(colourOf(grab));
            return image;
        }

    private:
        FakeDisplays* m_owner;
    };

    std::atomic<int> m_displays;
    std::atomic<int> m_failing {-1};
    std::atomic<int> m_grabs {0};
    QSize m_size;
};

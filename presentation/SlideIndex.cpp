/*
 * Keeps a presentation's slide times, screen sizes and slide count behind m_mutex: readers lock it
 * and return copies, while writers go through write(), which changes the data under m_mutex and
 * then calls the listener under m_writeMutex alone. Of the writers, only fillScreens() bypasses
 * write() and so tells the listener nothing.
 */
#include "presentation/SlideIndex.h"

#include <QMutexLocker>

#include <iterator>

void SlideIndex::setListener(Listener listener)
{
    QMutexLocker lock(&m_writeMutex);
    m_listener = std::move(listener);
}

template <typename ChangeFunction>
void SlideIndex::write(ChangeFunction change)
{
    // Held from the change through the listener's call, so listener calls come one at a time and
    // in change order. Being recursive, a listener that writes again on the same thread does not
    // deadlock.
    QMutexLocker writing(&m_writeMutex);
    std::optional<Change> changed;
    int count = 0;
    {
        QMutexLocker lock(&m_mutex);
        changed = change();
        // Read under the same lock as the change, so the listener gets the count that matches this
        // change.
        count = m_slideCount;
    }
    // m_mutex is released by now, so the listener may call the readers without deadlocking.
    if (changed && m_listener)
        m_listener(*changed, count);
}

QMap<int, int> SlideIndex::slides() const
{
    QMutexLocker lock(&m_mutex);
    return m_slides;
}

QMap<int, QSize> SlideIndex::screens() const
{
    QMutexLocker lock(&m_mutex);
    return m_screens;
}

int SlideIndex::slideCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_slideCount;
}

int SlideIndex::screenCount() const
{
    QMutexLocker lock(&m_mutex);
    // Gaps count: screens {0, 2} give 3.
    return m_screens.isEmpty() ? 0 : m_screens.lastKey() + 1;
}

bool SlideIndex::hasScreen(int screen) const
{
    QMutexLocker lock(&m_mutex);
    return m_screens.contains(screen);
}

QSize SlideIndex::screenSize(int screen) const
{
    QMutexLocker lock(&m_mutex);
    return m_screens.value(screen, QSize(-1, -1));
}

void SlideIndex::setSlideCount(int count)
{
    write([this, count]() -> std::optional<Change> {
        // An unchanged count returns no change, so the listener is not called.
        if (m_slideCount == count)
            return std::nullopt;
        m_slideCount = count;
        return Change::SlideCount;
    });
}

void SlideIndex::addSlide()
{
    write([this]() -> std::optional<Change> {
        ++m_slideCount;
        return Change::SlideCount;
    });
}

void SlideIndex::updateScreen(int screen, const QSize& size)
{
    write([this, screen, size]() -> std::optional<Change> {
        // The first size recorded for a screen stays.
        if (m_screens.contains(screen))
            return std::nullopt;
        m_screens.insert(screen, size);
        return Change::Screens;
    });
}

bool SlideIndex::fillScreens(const QList<QSize>& sizes)
{
    // Not announced: the screens stand for the displays a streamed
    // presentation's slides will come from.
    QMutexLocker lock(&m_mutex);
    if (!m_screens.isEmpty() || sizes.isEmpty())
        return false;
    for (int i = 0; i < sizes.size(); ++i)
        m_screens.insert(i, sizes.at(i));
    return true;
}

void SlideIndex::apply(const SlideScan& scan)
{
    write([this, &scan]() -> std::optional<Change> {
        // Slides and screens are replaced whole, but only a change in the count is announced.
        m_slides = scan.slides;
        m_screens = scan.screens;
        // Map keys are distinct, so a slide listed twice counts once.
        const int count = m_slides.size();
        if (count == m_slideCount)
            return std::nullopt;
        m_slideCount = count;
        return Change::SlideCount;
    });
}

std::optional<int> SlideIndex::slideAt(int timeMs) const
{
    QMutexLocker lock(&m_mutex);
    if (m_slides.isEmpty())
        return std::nullopt;
    auto chosen = m_slides.constBegin();
    auto it = m_slides.constBegin();
    for (; it != m_slides.constEnd(); ++it) {
        // Walks in slide-number order. With {1: 0, 2: 5000, 3: 9000} and 6000, it picks 2; with
        // 5000, it picks 1, because a slide starting exactly at timeMs is not chosen.
        if (it.value() >= timeMs)
            break;
        chosen = it;
    }
    // No slide starts at or after timeMs, so the last one is chosen; for {1: 0, 2: 5000} and
    // 20000, that is 2.
    if (it == m_slides.constEnd())
        chosen = std::prev(m_slides.constEnd());
    return chosen.key();
}

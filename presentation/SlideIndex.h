#pragma once

#include "presentation/SlideScan.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QSize>

#include <functional>
#include <optional>

// The slides of one presentation as the capture finds them: each slide's
// time, the screens that have pictures with their sizes, and the number of
// slides taken so far. The capture thread and the save pool add slides and
// screens while the main thread shows them, so every call takes the lock;
// what a call returns is a copy.
//
// Threads: every call may be made from any thread. The listener runs on the
// thread whose call made the change, after the change, one change at a time
// and in the order the changes were made; it must not delete the index.
// Presentation holds the index in a shared pointer and hands that pointer to
// the tasks of a capture, so a task that outlives its presentation still
// writes to a live index (which then tells nobody).
class SlideIndex
{
public:
    enum class Change { SlideCount, Screens };
    using Listener = std::function<void(Change change, int slideCount)>;

    // Called for every change; an empty one stops the calls. Setting it
    // waits for a call running on another thread to end.
    void setListener(Listener listener);

    QMap<int, int> slides() const; // slide number -> time in ms
    QMap<int, QSize> screens() const;
    int slideCount() const;
    // One past the highest screen index that has pictures.
    int screenCount() const;
    bool hasScreen(int screen) const;
    // (-1, -1) for a screen without pictures.
    QSize screenSize(int screen) const;

    void setSlideCount(int count);
    // One more slide; a thread-safe increment, whatever other threads add at
    // the same time.
    void addSlide();
    // A screen's first picture gives its size; later ones change nothing.
    void updateScreen(int screen, const QSize& size);
    // Takes the sizes as screens 0, 1, ... when no screen is known yet;
    // false when some were known or sizes is empty.
    bool fillScreens(const QList<QSize>& sizes);
    // Puts a fresh reading of the folder in place: its slides and screens,
    // and as many slides as it found.
    void apply(const SlideScan& scan);

    // The slide shown at `timeMs`: the last one that starts before it, or
    // the first one for a time before every slide. None without slides.
    std::optional<int> slideAt(int timeMs) const;

private:
    // Writers hold m_writeMutex from the change to the end of the listener's
    // call, so the listener hears the changes in order; readers take only
    // m_mutex, which guards the data.
    template <typename ChangeFunction>
    void write(ChangeFunction change);

    mutable QMutex m_mutex;
    QMap<int, int> m_slides;
    QMap<int, QSize> m_screens;
    int m_slideCount = 0;

    QRecursiveMutex m_writeMutex;
    Listener m_listener;
};

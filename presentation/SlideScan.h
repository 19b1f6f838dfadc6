#pragma once

#include <QDir>
#include <QMap>
#include <QSize>

// What a presentation folder holds of its slides: each slide's time from
// the time-stamp list, the screens that have pictures with their sizes, and
// the screen to show. Reading it touches only the disk and no object, so it
// runs on any thread; a long recording's folder holds thousands of pictures,
// which the main thread must not list.
struct SlideScan
{
    QMap<int, int> slides;    // slide number -> time in ms
    QMap<int, QSize> screens; // screen index -> picture size
    int screen = 0;

    // Reads the folder on top of what is known: screens already known keep
    // their size, and the screen stays when the folder has its pictures.
    static SlideScan read(const QDir& folder, const QMap<int, QSize>& knownScreens, int screen);
};

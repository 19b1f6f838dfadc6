#pragma once

#include <QString>

class Presentation;

// What the tasks of one capture need to know about the presentation, copied
// in the capture thread when the capture is made so that pool threads read
// no main-thread state. Only the presentation's thread-safe calls
// (slideCount, setSlideCount, updateScreen) go through the pointer.
struct CaptureTarget
{
    Presentation* presentation = nullptr;
    QString directory;
    bool streaming = false;
    int jpegQuality = 100; // of the streamed copies
    int jpegWidth = 0;     // 0: not scaled

    // Streamed picture quality 0 original, 1 high, 2 medium, 3 low.
    void setStreamingQuality(int quality);
};

#pragma once

#include <QImage>
#include <QLoggingCategory>
#include <QString>

class SlideIndex;

// Writes the files of one slide into a presentation folder: its line in
// each time-stamp list, a PNG per screen ("%1-%2.png") and, for a picture
// that is missing or cannot be written, a marker file "%1-%2.log" holding
// the reason. What cannot be written raises SignalMapper's readOnly, and the
// next write that succeeds clears it. The save tasks of the screen capture
// and of the camera both write their slides through it.
//
// Durable in this order, so that after a power cut every slide in the lists
// has its pictures (or markers): the pictures and markers are synced as they
// are written; appendTimestamps(), called after them, syncs the folder (their
// names), then appends and syncs each list (and the folder again for a list
// it created). A crash between the two leaves pictures no list names, which
// the readers ignore.
//
// Threads: any but the main thread (every write waits for the disk); a
// writer is used by one task, and several tasks may write at once (each
// line is one append).
class SlideFileWriter
{
public:
    using Category = const QLoggingCategory& (*)();

    SlideFileWriter(const QString& directory, int slide, Category category);

    // After the slide's pictures and markers (see the class comment).
    void appendTimestamps(quint32 timestampMs) const;
    // Writes the screen's picture and reports its size to the index (when
    // there is one); false, leaving a marker, for a null picture or one that
    // cannot be written.
    bool writePicture(const QImage& picture, int screen, SlideIndex* index) const;
    void writeMarker(const QString& message, int screen) const;

private:
    QString m_directory;
    int m_slide;
    Category m_category;
};

#pragma once

#include <QImage>
#include <QMutex>
#include <QSize>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

struct pw_thread_loop;
struct pw_context;

// The video of the shared monitors: one PipeWire stream per monitor, read
// from the connections the screen-cast portal opened, on PipeWire's own
// thread. Each stream keeps its newest frame, so a take reads what every
// monitor shows now without asking anyone (no round trip); frames are
// handed on as they come, for the slide-change detection.
//
// Design note: the streams ask for raw frames in memory (shared memory or a
// memfd), never DMA-BUF, so no GPU is needed to read them; the formats are
// the 32-bit ones a compositor offers for screen copies, and frames end up
// as QImage::Format_RGB32 (BGRX in memory) like every other picture of the
// pipeline. The newest frame of each batch is copied as it comes and its
// buffer goes back at once: PipeWire hands a buffer back to the producer as
// soon as it has passed it on, so a buffer held here would be written over
// (or given a later frame this side then never sees). Buffers without a
// picture (empty, or marked corrupted) are skipped, never taken for the
// newest frame.
//
// Threads: the public calls may be made from any thread. The frame and end
// handlers run on PipeWire's thread: they must be quick and must not call
// back into this object.
class PipeWireScreens
{
public:
    // A frame of monitor `monitor` at `frameMs` on the monotonic clock. The
    // image is valid during the call only.
    using FrameHandler = std::function<void(int monitor, const QImage& frame, qint64 frameMs)>;
    // A monitor's stream ended (the person stopped sharing, the monitor went
    // away, the connection broke); `reason` is for the log.
    using EndHandler = std::function<void(int monitor, const QString& reason)>;

    PipeWireScreens();
    ~PipeWireScreens();
    PipeWireScreens(const PipeWireScreens&) = delete;
    PipeWireScreens& operator=(const PipeWireScreens&) = delete;

    // Before the first connect().
    void setFrameHandler(FrameHandler handler);
    void setEndHandler(EndHandler handler);

    // Adds the streams of `nodes` read through the connection `fd` (taken
    // over, also on failure) as the next monitors. False and `error` when
    // PipeWire cannot be reached.
    bool connect(int fd, const QVector<quint32>& nodes, QString* error);
    // Ends every stream and connection.
    void close();

    int monitorCount() const;
    // A copy of the newest frame of a monitor, null before its first frame
    // or after its stream ended; `frameMs` gets its time.
    QImage newestFrame(int monitor, qint64* frameMs = nullptr) const;
    // The sizes the streams negotiated, invalid where none yet.
    QVector<QSize> sizes() const;
    // Whether every stream that has not ended has delivered a frame.
    bool allHaveFrames() const;

    // Milliseconds on the monotonic clock of a buffer's presentation time,
    // or of now when that time is missing or off by more than a moment.
    static qint64 frameTimeMs(qint64 ptsNs, qint64 nowMs);

    struct Stream;
    struct Connection;

private:
    friend struct Stream;
    void deliver(Stream& stream, const QImage& frame, qint64 frameMs);

    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    FrameHandler m_frameHandler;
    EndHandler m_endHandler;
    // Changed with the loop's lock held; read with it too.
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::vector<std::unique_ptr<Stream>> m_streams;
};

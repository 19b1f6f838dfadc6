#include "recording/wayland/PipeWireScreens.h"

#include "common/LogCategories.h"
#include "recording/MonotonicClock.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstring>
#include <mutex>

#include <unistd.h>

namespace {
void initPipeWire()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// A picture of its own in the pipeline's format, whatever `frame` points
// into.
QImage detached(const QImage& frame)
{
    return frame.format() == QImage::Format_RGB32 ? frame.copy() : frame.convertToFormat(QImage::Format_RGB32);
}

// Locks the loop for the scope; PipeWire's lock is recursive, so the
// handlers on its thread may take it again.
class LoopLock
{
public:
    explicit LoopLock(pw_thread_loop* loop) : m_loop(loop) { pw_thread_loop_lock(m_loop); }
    ~LoopLock() { pw_thread_loop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pw_thread_loop* m_loop;
};
} // namespace

struct PipeWireScreens::Connection
{
    PipeWireScreens* owner = nullptr;
    pw_core* core = nullptr;
    spa_hook listener {};
    // The remote's registry tells when a shared monitor's node goes away:
    // how a desktop's "stop sharing" shows on our side, where the stream
    // itself only pauses.
    pw_registry* registry = nullptr;
    spa_hook registryListener {};
    QVector<int> monitors;
};

struct PipeWireScreens::Stream
{
    PipeWireScreens* owner = nullptr;
    int monitor = 0;
    quint32 node = 0;
    pw_stream* stream = nullptr;
    spa_hook listener {};
    QSize size;
    // The layout of the negotiated format in Qt's terms.
    QImage::Format format = QImage::Format_Invalid;
    bool connected = false;
    bool ended = false;
    // The newest frame, a picture of its own.
    QImage newest;
    qint64 frameMs = 0;

    // A buffer's frame, pointing into the buffer; null when it carries no
    // picture.
    QImage view(pw_buffer* buffer) const
    {
        spa_data& data = buffer->buffer->datas[0];
        if (!data.data || !data.chunk || data.chunk->size == 0 || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)
            || format == QImage::Format_Invalid || size.isEmpty())
            return QImage();
        const int stride = data.chunk->stride > 0 ? data.chunk->stride : size.width() * 4;
        const quint64 needed = quint64(stride) * quint64(size.height() - 1) + quint64(size.width()) * 4;
        if (stride < size.width() * 4 || data.chunk->offset + needed > data.maxsize)
            return QImage();
        return QImage(static_cast<const uchar*>(data.data) + data.chunk->offset, size.width(), size.height(), stride,
                      format);
    }

    void release() { newest = QImage(); }

    // Copies `frame` into the newest frame. Its memory is reused while no
    // one else holds the picture (a take that read it does): a new picture
    // costs the kernel a fault and a zeroed page for every 4 KiB on top of
    // the copy, a third more CPU in bench/wayland_cast_bench.
    void keep(const QImage& frame)
    {
        if (newest.isDetached() && newest.size() == frame.size() && frame.format() == QImage::Format_RGB32
            && newest.format() == QImage::Format_RGB32) {
            const size_t rowBytes = size_t(frame.width()) * 4;
            for (int y = 0; y < frame.height(); ++y)
                std::memcpy(newest.scanLine(y), frame.constScanLine(y), rowBytes);
        } else {
            newest = detached(frame);
        }
    }

    void end(const QString& reason)
    {
        if (ended)
            return;
        ended = true;
        release();
        if (owner->m_endHandler)
            owner->m_endHandler(monitor, reason);
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
    {
        auto* self = static_cast<Stream*>(data);
        if (state == PW_STREAM_STATE_STREAMING || state == PW_STREAM_STATE_PAUSED)
            self->connected = true;
        if (state == PW_STREAM_STATE_ERROR)
            self->end(QString::fromUtf8(error ? error : "error"));
        else if (state == PW_STREAM_STATE_UNCONNECTED && self->connected)
            self->end(QStringLiteral("disconnected"));
    }

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param)
    {
        auto* self = static_cast<Stream*>(data);
        if (id != SPA_PARAM_Format)
            return;
        self->release();
        self->format = QImage::Format_Invalid;
        if (!param)
            return;
        uint32_t mediaType = 0, mediaSubtype = 0;
        spa_video_info_raw info {};
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video
            || mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0)
            return;
        switch (info.format) {
        case SPA_VIDEO_FORMAT_BGRx:
        case SPA_VIDEO_FORMAT_BGRA:
            self->format = QImage::Format_RGB32;
            break;
        case SPA_VIDEO_FORMAT_RGBx:
        case SPA_VIDEO_FORMAT_RGBA:
            self->format = QImage::Format_RGBX8888;
            break;
        default:
            qCWarning(logScreenshot) << "PipeWireScreens: monitor" << self->monitor << "offers format" << info.format;
            return;
        }
        self->size = QSize(int(info.size.width), int(info.size.height));

        // Frames in memory the program can read, and each frame's time.
        // Four buffers, each a whole frame of the monitor in memory: the
        // producer writes into the ones it has back while this side still
        // reads the newest.
        uint8_t buffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_pod* params[2];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        pw_stream_update_params(self->stream, params, 2);
    }

    static void onProcess(void* data)
    {
        auto* self = static_cast<Stream*>(data);
        // Only the newest frame matters: older ones go back at once. A
        // buffer without a picture (empty, or marked corrupted by a copy
        // that failed) says nothing of the screen and goes back too; it must
        // not push out a frame that came before it in the same batch, or a
        // screen that then stands still would never show that frame.
        pw_buffer* newest = nullptr;
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream)) {
            if (self->view(buffer).isNull()) {
                pw_stream_queue_buffer(self->stream, buffer);
                continue;
            }
            if (newest)
                pw_stream_queue_buffer(self->stream, newest);
            newest = buffer;
        }
        if (!newest)
            return;
        qint64 ptsNs = -1;
        if (auto* header = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(newest->buffer, SPA_META_Header, sizeof(spa_meta_header))))
            ptsNs = header->pts;
        const qint64 frameMs = frameTimeMs(ptsNs, MonotonicClock::nowMs());
        // The producer has the buffer back as soon as it was handed on, and
        // writes a later frame into it whenever it likes: the picture is
        // copied now, and the buffer goes back.
        self->keep(self->view(newest));
        pw_stream_queue_buffer(self->stream, newest);
        self->frameMs = frameMs;
        self->owner->deliver(*self, self->newest, frameMs);
    }
};

namespace {
const pw_stream_events kStreamEvents = [] {
    pw_stream_events events {};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = &PipeWireScreens::Stream::onStateChanged;
    events.param_changed = &PipeWireScreens::Stream::onParamChanged;
    events.process = &PipeWireScreens::Stream::onProcess;
    return events;
}();
} // namespace

PipeWireScreens::PipeWireScreens()
{
    initPipeWire();
    m_loop = pw_thread_loop_new("VcScreenCast", nullptr);
    if (m_loop) {
        m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0);
        pw_thread_loop_start(m_loop);
    }
}

PipeWireScreens::~PipeWireScreens()
{
    close();
    if (m_loop)
        pw_thread_loop_stop(m_loop);
    if (m_context)
        pw_context_destroy(m_context);
    if (m_loop)
        pw_thread_loop_destroy(m_loop);
}

void PipeWireScreens::setFrameHandler(FrameHandler handler) { m_frameHandler = std::move(handler); }

void PipeWireScreens::setEndHandler(EndHandler handler) { m_endHandler = std::move(handler); }

qint64 PipeWireScreens::frameTimeMs(qint64 ptsNs, qint64 nowMs)
{
    // Compositors stamp frames on the monotonic clock; a stamp from another
    // clock (or none) would misplace the slide, so it must lie in the last
    // second to be believed.
    if (ptsNs <= 0)
        return nowMs;
    const qint64 ms = ptsNs / 1000000;
    return (ms <= nowMs + 5 && ms >= nowMs - 1000) ? ms : nowMs;
}

bool PipeWireScreens::connect(int fd, const QVector<quint32>& nodes, QString* error)
{
    if (!m_loop || !m_context) {
        ::close(fd);
        *error = QStringLiteral("PipeWire cannot be used");
        return false;
    }
    LoopLock lock(m_loop);
    pw_core* core = pw_context_connect_fd(m_context, fd, nullptr, 0);
    if (!core) {
        *error = QStringLiteral("the screens' video connection cannot be opened");
        return false;
    }
    auto connection = std::make_unique<Connection>();
    connection->owner = this;
    connection->core = core;
    static const pw_core_events kCoreEvents = [] {
        pw_core_events events {};
        events.version = PW_VERSION_CORE_EVENTS;
        events.error = [](void* data, uint32_t id, int, int, const char* message) {
            auto* self = static_cast<Connection*>(data);
            if (id != PW_ID_CORE)
                return;
            const QString reason = QString::fromUtf8(message ? message : "connection error");
            for (int monitor : qAsConst(self->monitors))
                self->owner->m_streams[size_t(monitor)]->end(reason);
        };
        return events;
    }();
    pw_core_add_listener(core, &connection->listener, &kCoreEvents, connection.get());
    static const pw_registry_events kRegistryEvents = [] {
        pw_registry_events events {};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global_remove = [](void* data, uint32_t id) {
            auto* self = static_cast<Connection*>(data);
            for (int monitor : qAsConst(self->monitors)) {
                Stream& stream = *self->owner->m_streams[size_t(monitor)];
                if (stream.node == id)
                    stream.end(QStringLiteral("the shared screen's node went away"));
            }
        };
        return events;
    }();
    connection->registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    if (connection->registry)
        pw_registry_add_listener(connection->registry, &connection->registryListener, &kRegistryEvents,
                                 connection.get());

    for (quint32 node : nodes) {
        auto stream = std::make_unique<Stream>();
        stream->owner = this;
        stream->monitor = int(m_streams.size());
        stream->node = node;
        stream->stream = pw_stream_new(core, "Vellumcast screen",
                                       pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                         "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        connection->monitors.append(stream->monitor);
        Stream* raw = stream.get();
        m_streams.push_back(std::move(stream));
        if (!raw->stream) {
            raw->end(QStringLiteral("no stream"));
            continue;
        }
        pw_stream_add_listener(raw->stream, &raw->listener, &kStreamEvents, raw);

        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        spa_rectangle defaultSize = SPA_RECTANGLE(1920, 1080);
        spa_rectangle minSize = SPA_RECTANGLE(1, 1);
        spa_rectangle maxSize = SPA_RECTANGLE(16384, 16384);
        spa_fraction defaultRate = SPA_FRACTION(30, 1);
        spa_fraction minRate = SPA_FRACTION(0, 1);
        spa_fraction maxRate = SPA_FRACTION(60, 1);
        const spa_pod* params[1];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                   SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)));
        const int result = pw_stream_connect(
            raw->stream, PW_DIRECTION_INPUT, node,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        if (result < 0)
            raw->end(QStringLiteral("cannot connect to node %1").arg(node));
    }
    m_connections.push_back(std::move(connection));
    return true;
}

void PipeWireScreens::close()
{
    if (!m_loop)
        return;
    LoopLock lock(m_loop);
    for (auto& stream : m_streams) {
        // Ending by our own hand is no news for the end handler.
        stream->ended = true;
        stream->release();
        if (stream->stream) {
            spa_hook_remove(&stream->listener);
            pw_stream_destroy(stream->stream);
            stream->stream = nullptr;
        }
    }
    m_streams.clear();
    for (auto& connection : m_connections) {
        if (connection->registry) {
            spa_hook_remove(&connection->registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(connection->registry));
        }
        spa_hook_remove(&connection->listener);
        pw_core_disconnect(connection->core);
    }
    m_connections.clear();
}

int PipeWireScreens::monitorCount() const
{
    if (!m_loop)
        return 0;
    LoopLock lock(m_loop);
    return int(m_streams.size());
}

QImage PipeWireScreens::newestFrame(int monitor, qint64* frameMs) const
{
    if (!m_loop)
        return QImage();
    LoopLock lock(m_loop);
    if (monitor < 0 || size_t(monitor) >= m_streams.size())
        return QImage();
    const Stream& stream = *m_streams[size_t(monitor)];
    if (stream.ended)
        return QImage();
    if (frameMs)
        *frameMs = stream.frameMs;
    return stream.newest;
}

QVector<QSize> PipeWireScreens::sizes() const
{
    QVector<QSize> sizes;
    if (!m_loop)
        return sizes;
    LoopLock lock(m_loop);
    for (const auto& stream : m_streams)
        sizes.append(stream->size);
    return sizes;
}

bool PipeWireScreens::allHaveFrames() const
{
    if (!m_loop)
        return false;
    LoopLock lock(m_loop);
    for (const auto& stream : m_streams) {
        if (!stream->ended && stream->newest.isNull())
            return false;
    }
    return true;
}

void PipeWireScreens::deliver(Stream& stream, const QImage& frame, qint64 frameMs)
{
    if (m_frameHandler)
        m_frameHandler(stream.monitor, frame, frameMs);
}

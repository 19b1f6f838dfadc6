// PipeWireScreens against the real PipeWire daemon of the Wayland test
// session (tests/support/wayland/harness.sh), fed by a video source of this
// test's own instead of the desktop's screen cast: the source sends exactly
// the buffers a case needs, at the moment the case needs them, which a
// compositor does only by chance (a copy that fails while a background is
// swapped, in the case below).
#include "recording/wayland/PipeWireScreens.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QTest>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <condition_variable>
#include <mutex>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
constexpr int kWaitMs = 10000;
const QSize kSize(64, 48);

QColor middle(const QImage& image)
{
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// A connection of its own to the session's daemon, as the desktop's portal
// hands one over; -1 when there is none.
int connectToDaemon()
{
    const QString dir = qEnvironmentVariableIsSet("PIPEWIRE_RUNTIME_DIR") ? qEnvironmentVariable("PIPEWIRE_RUNTIME_DIR")
                                                                          : qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString name = qEnvironmentVariableIsSet("PIPEWIRE_REMOTE") ? qEnvironmentVariable("PIPEWIRE_REMOTE")
                                                                      : QStringLiteral("pipewire-0");
    const QByteArray path = QString(dir + QLatin1Char('/') + name).toLocal8Bit();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= int(sizeof(address.sun_path)))
        return -1;
    std::copy(path.cbegin(), path.cend(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A video source driving its own graph, like a compositor's screen cast:
// nothing moves until it sends a buffer. Its calls may be made from the
// test's thread; its stream lives on a PipeWire thread of its own.
class Source
{
public:
    enum class Buffer {
        Picture,   // the whole picture, one colour
        Corrupted, // marked corrupted, as a copy that failed is sent
        Empty,     // no bytes: nothing changed
    };

    explicit Source(int buffers) : m_buffers(buffers) {}

    ~Source()
    {
        if (m_loop)
            pw_thread_loop_stop(m_loop);
        if (m_stream)
            pw_stream_destroy(m_stream);
        if (m_core)
            pw_core_disconnect(m_core);
        if (m_context)
            pw_context_destroy(m_context);
        if (m_loop)
            pw_thread_loop_destroy(m_loop);
    }

    bool start()
    {
        m_loop = pw_thread_loop_new("VcTestSource", nullptr);
        m_context = m_loop ? pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0) : nullptr;
        if (!m_context || pw_thread_loop_start(m_loop) < 0)
            return false;
        Lock lock(m_loop);
        m_core = pw_context_connect(m_context, nullptr, 0);
        if (!m_core)
            return false;
        m_stream = pw_stream_new(m_core, "Vellumcast test source",
                                 pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
        if (!m_stream)
            return false;
        static const pw_stream_events kEvents = [] {
            pw_stream_events events {};
            events.version = PW_VERSION_STREAM_EVENTS;
            events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
                static_cast<Source*>(data)->m_state = state;
            };
            events.param_changed = &Source::onParamChanged;
            events.add_buffer = &Source::onAddBuffer;
            events.remove_buffer = &Source::onRemoveBuffer;
            return events;
        }();
        pw_stream_add_listener(m_stream, &m_listener, &kEvents, this);

        uint8_t buffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_rectangle size = SPA_RECTANGLE(uint32_t(kSize.width()), uint32_t(kSize.height()));
        // A rate of 0: frames come when the picture changes, as from a screen.
        const spa_fraction rate = SPA_FRACTION(0, 1);
        const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
        return pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                 static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS),
                                 params, 1)
            >= 0;
    }

    // The node a consumer connects to, once the daemon has made it.
    quint32 node()
    {
        Lock lock(m_loop);
        return m_state >= PW_STREAM_STATE_PAUSED ? pw_stream_get_node_id(m_stream) : PW_ID_ANY;
    }

    // Linked to a consumer, with buffers, and driving the graph.
    bool isStreaming()
    {
        Lock lock(m_loop);
        return m_state == PW_STREAM_STATE_STREAMING && pw_stream_is_driving(m_stream);
    }

    // Puts one buffer on its way and has the graph take it: returns once
    // the buffer has left this stream for the consumer's side (the one
    // before it, then, has reached the consumer), false when none is free
    // or it does not leave in time.
    bool send(Buffer kind, const QColor& colour = QColor())
    {
        QDeadlineTimer deadline(kWaitMs);
        for (;;) {
            {
                Lock lock(m_loop);
                if (pw_buffer* buffer = pw_stream_dequeue_buffer(m_stream)) {
                    if (!fill(buffer, kind, colour)) {
                        pw_stream_queue_buffer(m_stream, buffer);
                        return false;
                    }
                    pw_stream_queue_buffer(m_stream, buffer);
                    break;
                }
                // The consumer's returned buffers come back in the next cycle.
                pw_stream_trigger_process(m_stream);
            }
            if (deadline.hasExpired())
                return false;
            QTest::qSleep(5);
        }
        // A cycle hands the buffer on only when the consumer has taken the
        // one before: trigger until it has left.
        for (;;) {
            {
                Lock lock(m_loop);
                pw_time time {};
                if (pw_stream_get_time_n(m_stream, &time, sizeof(time)) == 0 && time.queued_buffers == 0)
                    return true;
                pw_stream_trigger_process(m_stream);
            }
            if (deadline.hasExpired())
                return false;
            QTest::qSleep(5);
        }
    }

private:
    class Lock
    {
    public:
        explicit Lock(pw_thread_loop* loop) : m_loop(loop) { pw_thread_loop_lock(m_loop); }
        ~Lock() { pw_thread_loop_unlock(m_loop); }

    private:
        pw_thread_loop* m_loop;
    };

    bool fill(pw_buffer* buffer, Buffer kind, const QColor& colour)
    {
        spa_data& data = buffer->buffer->datas[0];
        const quint32 bytes = quint32(kSize.width() * kSize.height() * 4);
        if (!data.data || !data.chunk || data.maxsize < bytes)
            return false;
        QImage(static_cast<uchar*>(data.data), kSize.width(), kSize.height(), kSize.width() * 4, QImage::Format_RGB32)
            .fill(kind == Buffer::Picture ? colour : QColor(Qt::magenta));
        data.chunk->offset = 0;
        data.chunk->stride = kSize.width() * 4;
        data.chunk->size = kind == Buffer::Empty ? 0 : bytes;
        data.chunk->flags = kind == Buffer::Corrupted ? SPA_CHUNK_FLAG_CORRUPTED : SPA_CHUNK_FLAG_NONE;
        if (auto* header = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
            header->pts = -1;
            header->flags = kind == Buffer::Corrupted ? SPA_META_HEADER_FLAG_CORRUPTED : 0;
            header->seq = m_sequence++;
        }
        return true;
    }

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param)
    {
        auto* self = static_cast<Source*>(data);
        if (id != SPA_PARAM_Format || !param)
            return;
        uint8_t buffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const int stride = kSize.width() * 4;
        const spa_pod* params[2] = {
            static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
                SPA_POD_Int(self->m_buffers), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
                SPA_POD_Int(stride * kSize.height()), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
                SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd))),
            static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
                SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))),
        };
        pw_stream_update_params(self->m_stream, params, 2);
    }

    // The source makes its buffers (the stream asks for them), each shared
    // memory of its own, as a compositor's are.
    static void onAddBuffer(void*, pw_buffer* buffer)
    {
        spa_data& data = buffer->buffer->datas[0];
        const size_t bytes = size_t(kSize.width()) * size_t(kSize.height()) * 4;
        const int fd = memfd_create("vc-test-source", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, off_t(bytes)) != 0) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) {
            ::close(fd);
            return;
        }
        data.type = SPA_DATA_MemFd;
        data.flags = SPA_DATA_FLAG_READWRITE;
        data.fd = fd;
        data.mapoffset = 0;
        data.maxsize = quint32(bytes);
        data.data = memory;
    }

    static void onRemoveBuffer(void*, pw_buffer* buffer)
    {
        spa_data& data = buffer->buffer->datas[0];
        if (data.data)
            munmap(data.data, data.maxsize);
        if (data.fd >= 0)
            ::close(int(data.fd));
        data.data = nullptr;
        data.fd = -1;
    }

    int m_buffers;
    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_stream* m_stream = nullptr;
    spa_hook m_listener {};
    pw_stream_state m_state = PW_STREAM_STATE_UNCONNECTED; // guarded by the loop's lock
    quint64 m_sequence = 0;                                 // guarded by the loop's lock
};

// The frames PipeWireScreens hands on, with a way to hold its thread in the
// handler, as a slow handler or a busy machine would.
class Frames
{
public:
    PipeWireScreens::FrameHandler handler()
    {
        return [this](int, const QImage& frame, qint64) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_colours.append(middle(frame));
            if (m_holdNext) {
                m_holdNext = false;
                m_holding = true;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return !m_holding; });
            }
        };
    }

    // The next frame keeps the handler until release().
    void holdNext()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdNext = true;
    }
    bool waitUntilHolding()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return m_holding; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }

    QVector<QColor> colours()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_colours;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holdNext = false; // guarded by m_mutex
    bool m_holding = false;  // guarded by m_mutex
    QVector<QColor> m_colours; // guarded by m_mutex
};
} // namespace

Q_DECLARE_METATYPE(Source::Buffer)

class TestPipeWireScreens : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariable("VC_WAYLAND_ENV").isEmpty(),
                 "runs inside the test Wayland session (tests/support/wayland/run-in-session.sh)");
        pw_init(nullptr, nullptr);
    }

    // Buffers that carry no picture, arriving behind a picture while the
    // reading thread is busy, go back to the source and leave that picture
    // the newest frame: the screen may show it for minutes without sending
    // another.
    void aBufferWithoutPictureKeepsTheFrameBeforeIt_data()
    {
        QTest::addColumn<Source::Buffer>("kind");
        QTest::newRow("corrupted") << Source::Buffer::Corrupted;
        QTest::newRow("empty") << Source::Buffer::Empty;
    }
    void aBufferWithoutPictureKeepsTheFrameBeforeIt()
    {
        QFETCH(Source::Buffer, kind);
        // Four buffers, as the screens ask: one for each buffer sent while
        // they are busy, and one more.
        Source source(4);
        QVERIFY(source.start());
        QTRY_VERIFY_WITH_TIMEOUT(source.node() != PW_ID_ANY, kWaitMs);

        Frames frames;
        PipeWireScreens screens;
        screens.setFrameHandler(frames.handler());
        QString error;
        const int fd = connectToDaemon();
        QVERIFY(fd >= 0);
        QVERIFY2(screens.connect(fd, {source.node()}, &error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(source.isStreaming(), kWaitMs);

        const QColor first("#2980b9"), second("#f1c40f"), third("#16a085");
        // A new link's first cycles may pass a buffer on while the daemon
        // still sets the graph up, and it never arrives: the case starts
        // once pictures sent one by one have arrived.
        const QVector<QColor> warmUp {Qt::red, Qt::green, Qt::blue};
        for (const QColor& colour : warmUp) {
            QVERIFY(source.send(Source::Buffer::Picture, colour));
            QTRY_COMPARE_WITH_TIMEOUT(middle(screens.newestFrame(0)), colour, kWaitMs);
        }
        frames.holdNext();
        // A failing check must not leave the screens' thread held.
        const auto releaseOnReturn = qScopeGuard([&] { frames.release(); });
        QVERIFY(source.send(Source::Buffer::Picture, first));
        QVERIFY(frames.waitUntilHolding());
        // While the handler holds the screens' thread, the new picture and
        // the buffer without one reach its queue together; the empty
        // buffer behind them leaves only once both have arrived.
        QVERIFY(source.send(Source::Buffer::Picture, second));
        QVERIFY(source.send(kind));
        QVERIFY(source.send(Source::Buffer::Empty));
        frames.release();

        QTRY_COMPARE_WITH_TIMEOUT(middle(screens.newestFrame(0)), second, kWaitMs);
        QCOMPARE(frames.colours().mid(warmUp.size()), (QVector<QColor> {first, second}));
        // The source has every buffer back, the newest frame's too, and a
        // frame it writes into any of them arrives; a picture a take holds
        // stays as it was taken.
        const QImage taken = screens.newestFrame(0);
        QVERIFY(source.send(Source::Buffer::Picture, third));
        QTRY_COMPARE_WITH_TIMEOUT(middle(screens.newestFrame(0)), third, kWaitMs);
        QCOMPARE(middle(taken), second);
        QCOMPARE(frames.colours().mid(warmUp.size()), (QVector<QColor> {first, second, third}));
        screens.close();
    }
};

QTEST_GUILESS_MAIN(TestPipeWireScreens)
#include "tst_pipewirescreens.moc"

#include "recording/linux/PulseDeviceWatch.h"

#include "common/LogCategories.h"

#include <pulse/context.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>

PulseDeviceWatch::PulseDeviceWatch(QObject* parent) : QObject(parent)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &PulseDeviceWatch::connectToServer);
}

PulseDeviceWatch::~PulseDeviceWatch()
{
    if (!m_mainloop)
        return;
    // Stopping joins libpulse's thread: no callback runs after it.
    pa_threaded_mainloop_stop(m_mainloop);
    dropContext();
    pa_threaded_mainloop_free(m_mainloop);
}

void PulseDeviceWatch::start()
{
    if (m_mainloop)
        return;
    m_mainloop = pa_threaded_mainloop_new();
    if (!m_mainloop)
        return;
    // Fifteen characters at most: the kernel cuts thread names there.
    pa_threaded_mainloop_set_name(m_mainloop, "AudioDevWatch");
    if (pa_threaded_mainloop_start(m_mainloop) < 0) {
        qCWarning(logAudio) << "PulseDeviceWatch: libpulse's thread did not start";
        pa_threaded_mainloop_free(m_mainloop);
        m_mainloop = nullptr;
        return;
    }
    connectToServer();
}

void PulseDeviceWatch::connectToServer()
{
    pa_threaded_mainloop_lock(m_mainloop);
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), "Vellumcast device watch");
    if (m_context) {
        pa_context_set_state_callback(m_context, &PulseDeviceWatch::onContextState, this);
        // No autospawn: a server this starts would end with the program and
        // take the desktop's sound with it.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
    }
    pa_threaded_mainloop_unlock(m_mainloop);
    if (!m_context)
        onLost();
}

void PulseDeviceWatch::dropContext()
{
    pa_threaded_mainloop_lock(m_mainloop);
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    pa_threaded_mainloop_unlock(m_mainloop);
}

// libpulse's thread, with the mainloop locked.
void PulseDeviceWatch::onContextState(pa_context* context, void* self)
{
    auto* watch = static_cast<PulseDeviceWatch*>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        pa_context_set_subscribe_callback(
            context,
            [](pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* s) {
                onSubscription(c, int(type), index, s);
            },
            watch);
        // Ready once the server has taken the subscription: from then on,
        // every change is announced.
        if (pa_operation* op = pa_context_subscribe(
                context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
                [](pa_context* c, int success, void* s) {
                    // Under the mainloop's lock, as every change of m_context:
                    // the answer of a context dropped meanwhile is not news.
                    auto* self = static_cast<PulseDeviceWatch*>(s);
                    if (success && c == self->m_context)
                        QMetaObject::invokeMethod(self, &PulseDeviceWatch::onReady, Qt::QueuedConnection);
                },
                watch))
            pa_operation_unref(op);
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        QMetaObject::invokeMethod(watch, &PulseDeviceWatch::onLost, Qt::QueuedConnection);
        break;
    default:
        break;
    }
}

// libpulse's thread, with the mainloop locked.
void PulseDeviceWatch::onSubscription(pa_context*, int type, unsigned, void* self)
{
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int what = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A source's "change" is its volume or its state (a stream starting
    // wakes it): the list of names stays. The server's "change" may be a new
    // default source.
    const bool sourceCameOrWent = facility == PA_SUBSCRIPTION_EVENT_SOURCE && what != PA_SUBSCRIPTION_EVENT_CHANGE;
    if (sourceCameOrWent || facility == PA_SUBSCRIPTION_EVENT_SERVER)
        QMetaObject::invokeMethod(static_cast<PulseDeviceWatch*>(self), &PulseDeviceWatch::changed,
                                  Qt::QueuedConnection);
}

void PulseDeviceWatch::onReady()
{
    m_retryMs = kRetryFirstMs;
    m_connected = true;
    // A server that has just appeared brings its sources. A connection at
    // the first attempt is no news: the owner lists after start().
    if (m_failedBefore)
        Q_EMIT changed();
    Q_EMIT watching();
}

void PulseDeviceWatch::onLost()
{
    dropContext();
    m_failedBefore = true;
    const bool wasConnected = m_connected;
    m_connected = false;
    if (wasConnected) {
        // Its sources went with it.
        Q_EMIT changed();
        m_retryMs = kRetryFirstMs;
    }
    m_retry.start(m_retryMs);
    m_retryMs = std::min(m_retryMs * 2, kRetryMaxMs);
}

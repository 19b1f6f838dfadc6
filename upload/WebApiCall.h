#pragma once

#include "webapi/WebApi.h"

#include <QMetaObject>
#include <QThread>

// Runs a WebApi endpoint on the thread that owns WebApi and returns its
// request, with the request's finished() already connected to `handler` of
// `receiver` (queued to the receiver's thread): a blocking queued call from
// any other thread (the request is created, started and connected there
// before this returns), a direct call on WebApi's own thread. Null when no
// WebApi exists.
//
// The connection is made in the same call that starts the request: WebApi's
// thread delivers the reply, and may finish the request before the caller's
// thread runs again, so a connection made after this returns could miss
// finished() and leave the caller waiting for its time-out.
//
// Threads: any, except that the WebApi thread must not be waiting for the
// caller's thread at the same time.
template<typename Call, typename Receiver, typename Handler>
WebApiRequest* callWebApi(Call call, Receiver* receiver, Handler handler)
{
    WebApi* api = WebApi::instance();
    if (!api)
        return nullptr;
    WebApiRequest* request = nullptr;
    const auto start = [&] {
        request = call(api);
        if (request)
            QObject::connect(request, &WebApiRequest::finished, receiver, handler);
    };
    if (QThread::currentThread() == api->thread())
        start();
    else
        QMetaObject::invokeMethod(api, start, Qt::BlockingQueuedConnection);
    return request;
}

// Stops and disposes of a request from any thread. WebApiRequest belongs to
// WebApi's thread, so both steps are posted there, in this order.
inline void discardWebApiRequest(WebApiRequest* request)
{
    if (!request)
        return;
    QMetaObject::invokeMethod(request, &WebApiRequest::stop, Qt::QueuedConnection);
    request->deleteLater();
}

// Disposes of a finished request when the handler that holds it returns.
// The request belongs to WebApi's thread, which deletes it as soon as the
// disposal is posted: a handler on another thread must read everything it
// needs first, so the disposal waits for the end of the handler's scope.
class DisposeWhenDone
{
public:
    explicit DisposeWhenDone(WebApiRequest* request) : m_request(request) {}
    ~DisposeWhenDone() { m_request->deleteLater(); }
    DisposeWhenDone(const DisposeWhenDone&) = delete;
    DisposeWhenDone& operator=(const DisposeWhenDone&) = delete;

private:
    WebApiRequest* m_request;
};

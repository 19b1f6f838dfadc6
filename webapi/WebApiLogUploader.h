#pragma once

#include "common/LogUploader.h"

class WebApi;

// Uploads one event-log document through WebApi::sendLog and waits for the
// answer in a local event loop, so the rest of the application keeps running;
// the request's inactivity time-out bounds the wait.
//
// Threads: main thread only (WebApi's thread), as Log::save() runs there.
class WebApiLogUploader : public LogUploader
{
public:
    explicit WebApiLogUploader(WebApi* webApi);

    Outcome upload(const QJsonDocument& log) override;

private:
    WebApi* m_webApi;
};

#include "WebApiLogUploader.h"

#include "WebApi.h"

#include <QEventLoop>

WebApiLogUploader::WebApiLogUploader(WebApi* webApi) : m_webApi(webApi) {}

bool WebApiLogUploader::upload(const QJsonDocument& log)
{
    if (!m_webApi)
        return false;
    bool accepted = false;
    QEventLoop loop;
    WebApiRequest* request = m_webApi->sendLog(log);
    // The request deletes itself after finished(), so its outcome is read
    // inside the handler. finished() is always emitted from the event loop
    // (a reply cannot finish inside sendLog), so the loop sees it.
    QObject::connect(request, &WebApiRequest::finished, &loop, [&](WebApiRequest* finishedRequest) {
        accepted = finishedRequest->error() == WebApiRequest::NoError;
        loop.quit();
    });
    loop.exec();
    return accepted;
}

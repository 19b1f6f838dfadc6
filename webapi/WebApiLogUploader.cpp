#include "webapi/WebApiLogUploader.h"

#include "webapi/WebApi.h"

#include <QEventLoop>
#include <QNetworkReply>

WebApiLogUploader::WebApiLogUploader(WebApi* webApi) : m_webApi(webApi) {}

LogUploader::Outcome WebApiLogUploader::upload(const QJsonDocument& log)
{
    if (!m_webApi)
        return Unreachable;
    Outcome outcome = Unreachable;
    QEventLoop loop;
    WebApiRequest* request = m_webApi->sendLog(log);
    // The request deletes itself after finished(), so its outcome is read
    // inside the handler. finished() is always emitted from the event loop
    // (a reply cannot finish inside sendLog), so the loop sees it.
    QObject::connect(request, &WebApiRequest::finished, &loop, [&](WebApiRequest* finishedRequest) {
        if (finishedRequest->error() == WebApiRequest::NoError)
            outcome = Accepted;
        else if (finishedRequest->reply()
                 && finishedRequest->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            outcome = Refused;
        loop.quit();
    });
    loop.exec();
    return outcome;
}

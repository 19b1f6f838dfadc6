// Requests the upload parts send to the web service from the upload thread:
// the request is made on WebApi's thread, which also delivers its reply, so
// a caller on another thread may be held up (a busy machine, a slow wake-up)
// until after the request has finished. Its handler must run all the same,
// or the upload waits for its inactivity time-out. Against the local
// service, nothing mocked.

#include "tests/support/UploadTestEnvironment.h"
#include "upload/WebApiCall.h"
#include "webapi/WebApiRequest.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// One caller of the web service, as an upload part is: it asks for a
// signature and waits in its thread's event loop for the answer.
class SignCaller : public QObject
{
    Q_OBJECT
public:
    explicit SignCaller(const QString& presentationId) : m_presentationId(presentationId) {}

    // Asks for a signature. With `holdUntilAnswered`, the caller's thread
    // does not run again until WebApi's thread has finished the request.
    void sign(bool holdUntilAnswered)
    {
        // Released on WebApi's thread as the request finishes.
        auto answered = std::make_shared<QSemaphore>();
        const QString id = m_presentationId;
        const QByteArray body("slide");
        m_request = callWebApi(
            [&](WebApi* api) {
                WebApiRequest* request =
                    api->s3SignSimpleUpload(id, QStringLiteral("slide.png"), QStringLiteral("image/png"), body.size(),
                                            QCryptographicHash::hash(body, QCryptographicHash::Md5).toBase64(),
                                            QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
                if (request)
                    QObject::connect(request, &WebApiRequest::finished, [answered] { answered->release(); });
                return request;
            },
            this, &SignCaller::onSignFinished);
        if (m_request && holdUntilAnswered)
            answered->acquire();
    }

    QAtomicInt handled;
    QAtomicInt succeeded;

private:
    void onSignFinished(WebApiRequest* request)
    {
        const DisposeWhenDone dispose(request);
        if (request != m_request)
            return;
        succeeded.storeRelaxed(request->error() == WebApiRequest::NoError
                               && !request->jsonReply().value(QStringLiteral("signature")).toString().isEmpty());
        handled.storeRelaxed(1);
    }

    QString m_presentationId;
    WebApiRequest* m_request = nullptr;
};

} // namespace

class TestWebApiCall : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void handlerRunsHoweverLateTheCallerWakes_data();
    void handlerRunsHoweverLateTheCallerWakes();

private:
    UploadTestEnvironment m_env;
    QString m_presentationId;
};

void TestWebApiCall::initTestCase()
{
    QString reason;
    if (!m_env.setUp(&reason))
        QFAIL(qPrintable(reason));
    Presentation presentation;
    presentation.setTitle(QStringLiteral("calls"));
    WebApiRequest* create = m_env.webApi()->createPresentation(&presentation);
    QSignalSpy created(create, &WebApiRequest::finished);
    QVERIFY(created.wait(20000));
    m_presentationId = create->jsonReply().value(QStringLiteral("presentation_id")).toString();
    create->deleteLater();
    QVERIFY(!m_presentationId.isEmpty());
}

void TestWebApiCall::cleanupTestCase() { m_env.tearDown(); }

void TestWebApiCall::handlerRunsHoweverLateTheCallerWakes_data()
{
    QTest::addColumn<bool>("otherThread");
    QTest::addColumn<bool>("holdUntilAnswered");
    QTest::newRow("on WebApi's thread") << false << false;
    QTest::newRow("from another thread, running on") << true << false;
    QTest::newRow("from another thread, held until the reply is in") << true << true;
}

void TestWebApiCall::handlerRunsHoweverLateTheCallerWakes()
{
    QFETCH(bool, otherThread);
    QFETCH(bool, holdUntilAnswered);
    QThread thread;
    SignCaller caller(m_presentationId);
    if (otherThread) {
        caller.moveToThread(&thread);
        thread.start();
    }
    const auto finishThread = qScopeGuard([&] {
        thread.quit();
        thread.wait();
    });
    QMetaObject::invokeMethod(&caller, [&] { caller.sign(holdUntilAnswered); }, Qt::QueuedConnection);
    // The reply is in within milliseconds; a handler that missed it never runs.
    QTRY_VERIFY_WITH_TIMEOUT(caller.handled.loadRelaxed(), 10000);
    QVERIFY(caller.succeeded.loadRelaxed());
}

QTEST_MAIN(TestWebApiCall)
#include "tst_WebApiCall.moc"

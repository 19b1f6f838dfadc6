// The request layer against a real HTTPS server on loopback: how each ending
// of an exchange is classified, the inactivity limit, stop(), the signing
// requests without a limit, and the rule that credentials never fall back to
// plain http after a TLS failure.

#include "common/Log.h"
#include "presentation/Presentation.h"
#include "tests/support/TestServiceFixture.h"
#include "webapi/WebApi.h"

#include <QJsonArray>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

namespace {

using Response = TestHttpsServer::Response;

// Server path for createPresentation, shared by the classification, timeout and stop tests.
const QString presentationsPath = QStringLiteral("/api/v1/presentations");

// A reply that never touches the network: the test drives its progress and
// its end. Used where a real server cannot be made to show the behaviour
// (upload progress: the kernel's socket buffers swallow a slow reader).
class ScriptedReply : public QNetworkReply
{
public:
    // The reply is opened read-only so it looks like a live reply. Because abort() does nothing,
    // only finish() can end it.
    ScriptedReply() { open(QIODevice::ReadOnly); }
    void abort() override {}
    // The total stays fixed at 1000000; only the done value changes from call to call.
    void progress(qint64 done) { Q_EMIT uploadProgress(done, 1000000); }
    // The reply is marked finished before finished() is emitted, so a handler that checks
    // isFinished() sees it already set.
    void finish()
    {
        setFinished(true);
        Q_EMIT finished();
    }

protected:
    // There is no body: every read reports -1.
    qint64 readData(char*, qint64) override { return -1; }
};

} // namespace

// Each test gets a new WebApi. m_log collects the warnings that classification() reads back, and
// the single titled presentation serves every createPresentation call.
class TestWebApiRequest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void inactivityIntervalsByType_data();
    void inactivityIntervalsByType();
    void classification_data();
    void classification();
    void stalledReplyTimesOut();
    void progressingDownloadDoesNotTimeOut();
    void uploadProgressRestartsTheInterval();
    void stopEmitsOnce();
    void signingRequestsHaveNoTimer();
    void slidoTakesNetworkFailuresAsAnswers_data();
    void slidoTakesNetworkFailuresAsAnswers();
    void credentialsNeverFallBackToHttp();

private:
    WebApiRequest* waitFinished(WebApiRequest* request, QSignalSpy& spy);

    TestServiceFixture m_fixture;
    Log m_log;
    std::unique_ptr<WebApi> m_webApi;
    Presentation m_presentation;
};

void TestWebApiRequest::initTestCase()
{
    QVERIFY2(m_fixture.setUp(), qPrintable(m_fixture.error()));
    // The account-details host is pointed at the loopback server here, before the first init()
    // creates a client.
    qputenv("VELLUMCAST_SLIDO_HOST", m_fixture.server()->authority().toLatin1());
    TestServiceFixture::setApplicationProperties(457);
    m_presentation.setTitle(QStringLiteral("Talk"));
}

void TestWebApiRequest::init()
{
    m_fixture.server()->closeAllConnections();
    // Handlers and canned responses are cleared as well, and the trusted certificate is restored,
    // because credentialsNeverFallBackToHttp switches to an untrusted one.
    m_fixture.server()->clearHandlers();
    m_fixture.server()->clearRequests();
    m_fixture.useTrustedCertificate();
    // A fresh client per test: connections the last test left waiting on a
    // stalled server do not carry over.
    m_webApi.reset();
    m_webApi = std::make_unique<WebApi>();
}

WebApiRequest* TestWebApiRequest::waitFinished(WebApiRequest* request, QSignalSpy& spy)
{
    // The wait is skipped when the spy already holds the signal. QSignalSpy::wait returns only on
    // a new emission, so waiting then would block for the full 30 s. The result of the wait is
    // ignored; callers check the spy count.
    if (spy.isEmpty())
        spy.wait(30000);
    return request;
}

void TestWebApiRequest::inactivityIntervalsByType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("intervalMs");
    // There is one row per type value from 0 to 13. The entry at each index is that type's
    // expected interval in ms, and 0 marks a type with no inactivity limit.
    const int intervals[] = {60000, 60000, 15000, 15000, 15000, 15000, 15000, 60000, 60000, 0, 0, 0, 0, 0};
    for (int type = 0; type < 14; ++type)
        QTest::addRow("type %d", type) << type << intervals[type];
}

void TestWebApiRequest::inactivityIntervalsByType()
{
    QFETCH(int, type);
    QFETCH(int, intervalMs);
    // The static table and a constructed request must agree. A new request must also start with
    // NoError and the text "No error.". ScriptedReply keeps construction off the network.
    QCOMPARE(WebApiRequest::inactivityIntervalForType(WebApiRequest::Type(type)), intervalMs);
    WebApiRequest request(WebApiRequest::Type(type), new ScriptedReply);
    QCOMPARE(request.inactivityIntervalMs(), intervalMs);
    QCOMPARE(int(request.type()), type);
    QCOMPARE(request.error(), WebApiRequest::NoError);
    QCOMPARE(request.errorString(), QStringLiteral("No error."));
}

void TestWebApiRequest::classification_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("errorString"); // empty: the reply's own error text
    QTest::addColumn<QString>("logKey");      // empty: no warning expected

    // A 401 maps to BadUsernameOrPassword, and the server's message replaces the text when one is
    // given. Otherwise the fixed text below is used.
    QTest::newRow("401 with message") << Response::json(401, R"({"success":false,"message":"Wrong password."})")
                                      << int(WebApiRequest::BadUsernameOrPassword) << "Wrong password."
                                      << "web_api_request_error_1";
    QTest::newRow("401 without message") << Response::json(401, R"({"success":false})")
                                         << int(WebApiRequest::BadUsernameOrPassword) << "Bad username or password."
                                         << "web_api_request_error_1";
    // 500, 404 and a closed connection all map to NetworkError. The 404 row shows that a message
    // from the server still wins over the reply's own error text.
    QTest::newRow("500") << Response::json(500, "{}") << int(WebApiRequest::NetworkError) << QString()
                         << "web_api_request_error_2";
    QTest::newRow("404 with message") << Response::json(404, R"({"message":"No such presentation."})")
                                      << int(WebApiRequest::NetworkError) << "No such presentation."
                                      << "web_api_request_error_2";
    Response closed;
    closed.behaviour = Response::Close;
    QTest::newRow("connection closed") << closed << int(WebApiRequest::NetworkError) << QString()
                                       << "web_api_request_error_2";
    // A 200 stays NoError even when the body is not JSON or success is false, and no warning is
    // logged.
    QTest::newRow("200 not JSON") << Response::json(200, "<html>oops</html>") << int(WebApiRequest::NoError)
                                  << "No error." << QString();
    QTest::newRow("200 success false") << Response::json(200, R"({"success":false,"message":"Title missing."})")
                                       << int(WebApiRequest::NoError) << "Title missing." << QString();
}

void TestWebApiRequest::classification()
{
    QFETCH(Response, response);
    QFETCH(int, error);
    QFETCH(QString, errorString);
    QFETCH(QString, logKey);
    m_fixture.server()->setResponse(presentationsPath, response);
    // The log size is taken before the request, so only the entries this request adds are
    // compared.
    const int logSize = m_log.entries().size();

    WebApiRequest* request = m_webApi->createPresentation(&m_presentation);
    QSignalSpy spy(request, &WebApiRequest::finished);
    waitFinished(request, spy);
    QCOMPARE(spy.count(), 1);
    // finished carries the request itself as its argument.
    QCOMPARE(spy.at(0).at(0).value<WebApiRequest*>(), request);
    QCOMPARE(int(request->error()), error);
    // With no expected text, the request must pass on the reply's own non-empty error string, so
    // the reply must still be attached.
    if (errorString.isEmpty()) {
        QVERIFY(request->reply());
        QCOMPARE(request->errorString(), request->reply()->errorString());
        QVERIFY(!request->errorString().isEmpty());
    } else {
        QCOMPARE(request->errorString(), errorString);
    }
    // A body starting with '<' marks the non-JSON row, where jsonReply() must be empty.
    if (response.body.startsWith('<'))
        QVERIFY(request->jsonReply().isEmpty());

    const QList<Log::Entry> entries = m_log.entries().mid(logSize);
    if (logKey.isEmpty()) {
        QVERIFY(entries.isEmpty());
    } else {
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].type, int(Log::Warning));
        QCOMPARE(entries[0].name, logKey);
        // The warning text is rebuilt from the reply's URL, error code and error text, so the
        // format must match character for character.
        const QString expected = QStringLiteral("Url: %1, Type: 1, Error: %2, Error string: %3")
                                     .arg(request->reply()->url().toString())
                                     .arg(int(request->reply()->error()))
                                     .arg(request->reply()->errorString());
        QCOMPARE(entries[0].value.toString(), expected);
    }
    delete request;
}

void TestWebApiRequest::stalledReplyTimesOut()
{
    m_fixture.server()->setResponse(presentationsPath, Response::stall());
    // The 300 ms override makes the stalled request time out quickly.
    m_webApi->setInactivityIntervalOverrideMs(300);
    WebApiRequest* request = m_webApi->createPresentation(&m_presentation);
    QSignalSpy spy(request, &WebApiRequest::finished);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
    QCOMPARE(request->error(), WebApiRequest::Timeout);
    QCOMPARE(request->errorString(), QStringLiteral("Request timed out."));
    // After the timeout, the request must have let go of its reply.
    QVERIFY(!request->reply());
    QTest::qWait(400); // the aborted reply must not end the request again
    QCOMPARE(spy.count(), 1);
    delete request;
}

void TestWebApiRequest::progressingDownloadDoesNotTimeOut()
{
    // The body arrives one byte every 50 ms for about 2.5 s, longer than the
    // 1.5 s limit; only the restarts keep the request alive.
    Response trickle = Response::json(200, R"({"success":true,"presentation_id":"p-123","pad":"0123456789"})");
    trickle.behaviour = Response::Trickle;
    trickle.trickleIntervalMs = 50;
    // This guards the test's premise: bytes times interval must exceed the 1500 ms limit.
    // Otherwise the request would pass without the restart on each received byte.
    QVERIFY(trickle.body.size() * trickle.trickleIntervalMs > 1500);
    m_fixture.server()->setResponse(presentationsPath, trickle);
    m_webApi->setInactivityIntervalOverrideMs(1500);
    WebApiRequest* request = m_webApi->createPresentation(&m_presentation);
    QSignalSpy spy(request, &WebApiRequest::finished);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
    QCOMPARE(request->error(), WebApiRequest::NoError);
    QCOMPARE(request->jsonReply().value(QStringLiteral("presentation_id")).toString(), QStringLiteral("p-123"));
    delete request;
}

// A ScriptedReply emits 50 progress signals 50 ms apart, 2.5 s in all, against a 1.5 s limit. Only
// a restart on each signal keeps the request from timing out. finish() emits synchronously, so the
// count is checked straight after it.
void TestWebApiRequest::uploadProgressRestartsTheInterval()
{
    auto* reply = new ScriptedReply;
    WebApiRequest request(WebApiRequest::CreatePresentation, reply);
    // The limit set here replaces the type's default and is set before start().
    request.setInactivityIntervalMs(1500);
    QSignalSpy spy(&request, &WebApiRequest::finished);
    request.start();
    for (int i = 0; i < 50; ++i) { // 2.5 s of upload progress every 50 ms
        QTest::qWait(50);
        reply->progress(i * 1000);
    }
    QCOMPARE(spy.count(), 0);
    reply->finish();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(request.error(), WebApiRequest::NoError);

    // The same request without progress ends by the limit.
    WebApiRequest silent(WebApiRequest::CreatePresentation, new ScriptedReply);
    silent.setInactivityIntervalMs(300);
    QSignalSpy silentSpy(&silent, &WebApiRequest::finished);
    silent.start();
    QTRY_COMPARE_WITH_TIMEOUT(silentSpy.count(), 1, 30000);
    QCOMPARE(silent.error(), WebApiRequest::Timeout);
}

void TestWebApiRequest::stopEmitsOnce()
{
    // The request stalls, so it is still in flight when stop() is called.
    m_fixture.server()->setResponse(presentationsPath, Response::stall());
    m_webApi->setInactivityIntervalOverrideMs(300);
    WebApiRequest* request = m_webApi->createPresentation(&m_presentation);
    QSignalSpy spy(request, &WebApiRequest::finished);
    // The test waits until the server has received the request, so stop() ends an exchange that
    // has really begun.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.server()->requestsFor(presentationsPath).size(), 1, 30000);
    // stop() must emit finished at once, with StoppedByUser and the reply dropped.
    request->stop();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(request->error(), WebApiRequest::StoppedByUser);
    QCOMPARE(request->errorString(), QStringLiteral("Stopped by user."));
    QVERIFY(!request->reply());
    // A second stop() and a direct timeout() call must change neither the count nor the error.
    request->stop();
    request->timeout();
    QTest::qWait(600); // past the limit: the stopped timer must stay silent
    QCOMPARE(spy.count(), 1);
    QCOMPARE(request->error(), WebApiRequest::StoppedByUser);
    delete request;
}

void TestWebApiRequest::signingRequestsHaveNoTimer()
{
    // All five signing endpoints stall.
    for (const char* endpoint : {"simple_upload", "initiate_upload", "upload_part", "complete_upload", "abort_upload"})
        m_fixture.server()->setResponse(QStringLiteral("/api/v1/s3_sign_v4/") + QLatin1String(endpoint), Response::stall());
    // At 100 ms, any of these requests that had a timer would end during the one-second wait.
    // inactivityIntervalMs() reads 0 despite the override, so the override does not reach these
    // types.
    m_webApi->setInactivityIntervalOverrideMs(100);
    QList<WebApiRequest*> requests{
        m_webApi->s3SignSimpleUpload(QStringLiteral("p1"), QStringLiteral("a.png"), QStringLiteral("image/png"), 1,
                                     "md5", "hash"),
        m_webApi->s3SignInitiaiteUpload(QStringLiteral("p1"), QStringLiteral("a.wav"), QStringLiteral("audio/wav"), "s"),
        m_webApi->s3SignUploadPart(QStringLiteral("p1"), QStringLiteral("a.wav"), 1, QStringLiteral("u"), 1, "m", "h"),
        m_webApi->s3SignCompleteUpload(QStringLiteral("p1"), QStringLiteral("a.wav"), QStringLiteral("u"), 1, "h"),
        m_webApi->s3SignAbortUpload(QStringLiteral("p1"), QStringLiteral("a.wav"), QStringLiteral("u")),
    };
    QList<QSharedPointer<QSignalSpy>> spies;
    for (WebApiRequest* request : requests) {
        QCOMPARE(request->inactivityIntervalMs(), 0);
        spies.append(QSharedPointer<QSignalSpy>::create(request, &WebApiRequest::finished));
    }
    // The test waits until all five requests have reached the server, so the silence is measured
    // on requests that are in flight.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.server()->requests().size(), 5, 30000);
    QTest::qWait(1000); // ten times the shortened limit
    for (const auto& spy : spies)
        QCOMPARE(spy->count(), 0);
    // These requests are ended by stop(), and each must still report StoppedByUser.
    for (WebApiRequest* request : requests) {
        request->stop();
        QCOMPARE(request->error(), WebApiRequest::StoppedByUser);
        delete request;
    }
}

void TestWebApiRequest::slidoTakesNetworkFailuresAsAnswers_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<int>("error");
    Response closed;
    closed.behaviour = Response::Close;
    // For this request, a closed connection and a 500 are both taken as answers with NoError. A
    // 401 still maps to BadUsernameOrPassword.
    QTest::newRow("closed connection") << closed << int(WebApiRequest::NoError);
    QTest::newRow("500") << Response::json(500, R"({"account":null})") << int(WebApiRequest::NoError);
    QTest::newRow("401") << Response::json(401, "{}") << int(WebApiRequest::BadUsernameOrPassword);
}

void TestWebApiRequest::slidoTakesNetworkFailuresAsAnswers()
{
    QFETCH(Response, response);
    QFETCH(int, error);
    m_fixture.server()->setResponse(QStringLiteral("/api/v0/account-details/"), response);
    WebApiRequest* request = m_webApi->slido(QStringLiteral("a+b@vellumcast.test"));
    // The request has no parent, so the test deletes it at the end.
    QVERIFY(!request->parent());
    QSignalSpy spy(request, &WebApiRequest::finished);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
    QCOMPARE(int(request->error()), error);
    const auto received = m_fixture.server()->requestsFor(QStringLiteral("/api/v0/account-details/"));
    QVERIFY(!received.isEmpty()); // a GET whose connection closed unanswered is sent once more
    QCOMPARE(received[0].method, QByteArray("GET"));
    // The server must see a secure GET. The mail parameter, fully decoded, must equal the address
    // with its '+' intact.
    QVERIFY(received[0].secure);
    QCOMPARE(received[0].query.queryItemValue(QStringLiteral("mail"), QUrl::FullyDecoded),
             QStringLiteral("a+b@vellumcast.test"));
    delete request;
}

void TestWebApiRequest::credentialsNeverFallBackToHttp()
{
    // A client of its own: the https flag falls for good in this test.
    WebApi webApi;
    TestHttpsServer* server = m_fixture.server();
    server->setResponse(QStringLiteral("/api/v1/login"),
                        Response::json(200, R"({"success":true,"user_email":"demo@vellumcast.test","user_token":"tok"})"));
    server->setResponse(presentationsPath, Response::json(200, R"({"presentation_id":"p1"})"));
    server->setResponse(QStringLiteral("/api/v1/log"), Response::json(200, "{}"));
    server->setResponse(QStringLiteral("/api/v1/app_updates"), Response::json(200, R"({"success":true})"));

    // This waits the same way as waitFinished but returns the error, so each call reads as one
    // comparison.
    const auto run = [](WebApiRequest* request) {
        QSignalSpy spy(request, &WebApiRequest::finished);
        if (spy.isEmpty())
            spy.wait(30000);
        return request->error();
    };
    // The test logs in over https first, so the client holds a token that later plain requests
    // could carry.
    QCOMPARE(run(webApi.login(QStringLiteral("demo@vellumcast.test"), QStringLiteral("demo-password"))),
             WebApiRequest::NoError);
    QVERIFY(webApi.isLoggedIn());

    // Someone breaks the handshake: the first failure makes the fallback.
    m_fixture.useUntrustedCertificate();
    // The untrusted certificate makes the handshake fail. This first failure turns usesHttps()
    // off: urlForPath then builds http URLs, while secureUrlForPath keeps https.
    QCOMPARE(run(webApi.createPresentation(&m_presentation)), WebApiRequest::NetworkError);
    QVERIFY(!webApi.usesHttps());
    QCOMPARE(webApi.urlForPath(QStringLiteral("/api/v1/login")).scheme(), QStringLiteral("http"));
    QCOMPARE(webApi.secureUrlForPath(QStringLiteral("/api/v1/login")).scheme(), QStringLiteral("https"));

    // Requests with the token or the password stay on https and fail.
    QCOMPARE(run(webApi.createPresentation(&m_presentation)), WebApiRequest::NetworkError);
    QCOMPARE(run(webApi.s3SignSimpleUpload(QStringLiteral("p1"), QStringLiteral("a.png"), QStringLiteral("image/png"),
                                           1, "m", "h")),
             WebApiRequest::NetworkError);
    QCOMPARE(run(webApi.login(QStringLiteral("demo@vellumcast.test"), QStringLiteral("demo-password"))),
             WebApiRequest::NetworkError);

    // Requests without credentials take the fallback and arrive.
    WebApiRequest* log = webApi.sendLog(QJsonDocument(QJsonObject{{QStringLiteral("log"), QJsonArray()}}));
    QSignalSpy logSpy(log, &WebApiRequest::finished);
    QVERIFY(logSpy.wait(30000));
    QCOMPARE(logSpy.at(0).at(0).value<WebApiRequest*>()->error(), WebApiRequest::NoError);
    // checkUpdate returns nothing, so the test waits for the server to record the request instead
    // of waiting for a finished signal.
    webApi.checkUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(!server->requestsFor(QStringLiteral("/api/v1/app_updates")).isEmpty(), 30000);

    int plain = 0;
    // Every request that arrived over plain http must be one of the two credential-free paths. It
    // must carry no token in the query and no password in the body. Exactly two such requests, the
    // log and the update check, are expected.
    for (const TestHttpsServer::Request& request : server->requests()) {
        if (request.secure)
            continue;
        ++plain;
        QVERIFY2(request.path == QLatin1String("/api/v1/log") || request.path == QLatin1String("/api/v1/app_updates"),
                 qPrintable(request.path));
        QVERIFY(!request.query.hasQueryItem(QStringLiteral("user_token")));
        QVERIFY(!request.body.contains("password"));
    }
    QCOMPARE(plain, 2);
    QCOMPARE(server->requestsFor(presentationsPath).size(), 0); // never got past the handshake
}

QTEST_GUILESS_MAIN(TestWebApiRequest)
#include "tst_WebApiRequest.moc"

// Every endpoint as the server received it: method, path, credentials in the
// query, headers and body fields, logged in and logged out; plus the URL and
// encoding helpers and the proxy that follows the settings.

#include "presentation/Presentation.h"
#include "tests/support/TestServiceFixture.h"
#include "webapi/NetworkSettings.h"
#include "webapi/WebApi.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QTest>
#include <QSet>
#include <QUuid>

#include <atomic>
#include <functional>

namespace {

using Response = TestHttpsServer::Response;

// Both contain characters that must be encoded in a query. endpoints() compares the fully decoded
// values, so these prove the round trip.
const QString loginEmail = QStringLiteral("demo+1@vellumcast.test");
const QString loginToken = QStringLiteral("t0k+en/=&x");
// The hex SHA-256 of empty input. initTestCase checks it against QCryptographicHash.
const QString emptySha256 = QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

// One row of the endpoint table. endpoints() sends it and checks what the server received.
struct Endpoint
{
    const char* name;
    // Makes the request and returns it. checkUpdate() returns nothing, so its row takes the newest
    // WebApiRequest child of the WebApi.
    std::function<WebApiRequest*(WebApi&)> call;
    QByteArray method;
    QString path;
    // When true, user_email and user_token must be the only query items. When false, the query
    // must be empty.
    bool auth;
    // Compared with int(request->type()).
    int type;
    QJsonObject body;     // the fields expected, compared exactly
    bool hasBody = true;  // false: no JSON body at all
    // The request deletes itself after finished(), and endpoints() waits for its QPointer to
    // become null.
    bool selfDeleting = false;
    bool timeDependent = false; // "title", "recorded_at" and a fresh "creation_key" are checked on their own
};

} // namespace

class TestWebApiEndpoints : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void endpoints_data();
    void endpoints();
    void urlHelpers();
    void awsPercentEncoding_data();
    void awsPercentEncoding();
    void proxyFollowsSettings();
    void callableByNameFromAnotherThread();

private:
    void setLoggedIn(bool loggedIn);

    TestServiceFixture m_fixture;
    NetworkSettings m_networkSettings;
    std::unique_ptr<WebApi> m_webApi;
    Presentation m_presentation;      // has an id, screen 2
    Presentation m_newPresentation;   // no id, no screen chosen (-1)
    // Filled in initTestCase. Qt Test runs that before endpoints_data, whose rows hold indexes
    // into this list.
    QList<Endpoint> m_endpoints;
    QSet<QString> m_streamKeys; // the stream creations' keys seen so far
};

void TestWebApiEndpoints::initTestCase()
{
    QVERIFY2(m_fixture.setUp(), qPrintable(m_fixture.error()));
    TestServiceFixture::setApplicationProperties(457);
    // Loopback is reached directly, whatever proxy this machine's environment names.
    m_networkSettings.setUseNoProxy(true);
    // Built after the proxy choice above, so it starts with no proxy.
    m_webApi = std::make_unique<WebApi>();

    // The recording start of both presentations. Its ISO form without an offset is `at` below.
    const QDateTime start(QDate(2026, 12, 12), QTime(10, 0, 0));
    m_presentation.setId(QStringLiteral("p-42"));
    m_presentation.setTitle(QStringLiteral("Keynote \"Q4\""));
    m_presentation.setRecordingStart(start);
    m_presentation.setScreen(2);
    m_presentation.setProperty("slidoUploadEndpoint",
                               QStringLiteral("https://%1/slido/upload").arg(m_fixture.server()->authority()));
    m_newPresentation.setTitle(QStringLiteral("First"));
    m_newPresentation.setRecordingStart(start);
    // Stays -1, so the "screen -1 sent as 0" row tests the conversion, not a default.
    m_newPresentation.setScreen(-1);
    QCOMPARE(m_newPresentation.screen(), -1);

    // Captured by the lambdas in the table. Both are members and outlive every call.
    Presentation* p = &m_presentation;
    Presentation* fresh = &m_newPresentation;
    const QString at = QStringLiteral("2026-12-12T10:00:00");
    const QString title = p->title();
    const QJsonDocument log(QJsonObject{{QStringLiteral("machine_uuid"), QStringLiteral("m")},
                                        {QStringLiteral("log"), QJsonArray{}}});
    // The fields are given in Endpoint's order: name, call, method, path, auth, type, expected
    // body, then hasBody, selfDeleting and timeDependent.
    m_endpoints = {
        {"login", [](WebApi& w) { return w.login(QStringLiteral("demo@vellumcast.test"), QStringLiteral("demo-password")); },
         "POST", "/api/v1/login", false, WebApiRequest::Login,
         {{"user_email", "demo@vellumcast.test"}, {"user_password", "demo-password"}}},
        {"checkUpdate", [](WebApi& w) { w.checkUpdate(); return w.findChildren<WebApiRequest*>().constLast(); },
         "GET", "/api/v1/app_updates", false, WebApiRequest::CheckUpdate, {}, false},
        {"createPresentation with id", [p](WebApi& w) { return w.createPresentation(p); },
         "POST", "/api/v1/presentations", true, WebApiRequest::CreatePresentation,
         {{"presentation_id", "p-42"}, {"title", title}, {"recorded_at", at}, {"streaming_enabled", "false"}}},
        {"createPresentation without id, empty video", [fresh](WebApi& w) { return w.createPresentation(fresh, QString()); },
         "POST", "/api/v1/presentations", true, WebApiRequest::CreatePresentation,
         {{"title", "First"}, {"recorded_at", at}, {"streaming_enabled", "false"}}},
        {"createPresentation from values, with a creation key", [](WebApi& w) {
             // With a creation key passed in, the key and the given time arrive exactly as given,
             // so this row is not timeDependent.
             return w.createPresentation(QString(), QStringLiteral("Talk"), QDateTime(QDate(2021, 3, 4), QTime(10, 11, 12)),
                                         QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427")); },
         "POST", "/api/v1/presentations", true, WebApiRequest::CreatePresentation,
         {{"title", "Talk"}, {"recorded_at", "2021-03-04T10:11:12"}, {"streaming_enabled", "false"},
          {"creation_key", "1b4e28ba-2fa1-11d2-883f-0016d3cca427"}}},
        {"createPresentation with video", [p](WebApi& w) { return w.createPresentation(p, QStringLiteral("https://youtu.be/x")); },
         "POST", "/api/v1/presentations", true, WebApiRequest::CreatePresentation,
         {{"presentation_id", "p-42"}, {"title", title}, {"recorded_at", at}, {"streaming_enabled", "true"},
          {"streaming_video", "https://youtu.be/x"}}},
        {"createPresentationForStreaming, empty video", [](WebApi& w) { return w.createPresentationForStreaming(QString(), false); },
         "POST", "/api/v1/presentations", true, WebApiRequest::CreatePresentation,
         {{"streaming_enabled", "true"}, {"streaming_video", ""}, {"resume_stream", false}}, true, false, true},
        {"createPresentationForStreaming, resume", [](WebApi& w) { return w.createPresentationForStreaming(QStringLiteral("v1"), true); },
         "POST", "/api/v1/presentations", true, WebApiRequest::CreatePresentation,
         {{"streaming_enabled", "true"}, {"streaming_video", "v1"}, {"resume_stream", true}}, true, false, true},
        {"newStreamSlide", [p](WebApi& w) { return w.newStreamSlide(p, 1234567890123LL, QStringLiteral("0-3.jpg")); },
         "POST", "/api/v1/presentation_stream_slides", true, WebApiRequest::NewStreamSlide,
         {{"presentation_id", "p-42"}, {"slide_timestamp", 1234567890123LL}, {"slide_name", "0-3.jpg"}, {"selected_screen", 2}}},
        {"newStreamSlide, screen -1 sent as 0", [fresh](WebApi& w) { return w.newStreamSlide(fresh, 5, QStringLiteral("0-1.jpg")); },
         "POST", "/api/v1/presentation_stream_slides", true, WebApiRequest::NewStreamSlide,
         {{"presentation_id", ""}, {"slide_timestamp", 5}, {"slide_name", "0-1.jpg"}, {"selected_screen", 0}}},
        {"sendLog", [log](WebApi& w) { return w.sendLog(log); },
         "POST", "/api/v1/log", false, WebApiRequest::SendLog, log.object(), true, true},
        {"cancelUpload", [p](WebApi& w) { return w.cancelUpload(p); },
         "DELETE", "/api/v1/presentations/p-42", true, WebApiRequest::CancelUpload, {}, false, true},
        {"finishStreaming", [p](WebApi& w) { return w.finishStreaming(p); },
         "POST", "/api/v1/presentation_streams/p-42/finish", true, WebApiRequest::FinishStreaming, {}, false, true},
        {"s3SignSimpleUpload", [](WebApi& w) {
             // The hash arguments end at their first zero byte.
             return w.s3SignSimpleUpload(QStringLiteral("p-42"), QStringLiteral("0-1.png"), QStringLiteral("image/png"),
                                         5000000000LL, "1B2M2Y8AsgTpgAmY7PhCfg==", QByteArray("ABCDEF\0junk", 11)); },
         "POST", "/api/v1/s3_sign_v4/simple_upload", true, WebApiRequest::S3SignSimpleUpload,
         {{"presentation_id", "p-42"}, {"file_name", "0-1.png"}, {"content_type", "image/png"},
          {"content_length", 5000000000LL}, {"content_md5", "1B2M2Y8AsgTpgAmY7PhCfg=="}, {"payload_hash", "abcdef"},
          {"add_x_amz_meta_vc_sha256", true}}},
        {"s3SignInitiaiteUpload", [](WebApi& w) {
             // payload_hash is the empty-input hash whatever the arguments. The given hash goes
             // into x_amz_meta_vc_sha256 unchanged and stays upper case.
             return w.s3SignInitiaiteUpload(QStringLiteral("p-42"), QStringLiteral("audio.wav"), QStringLiteral("audio/wav"), "ABCD"); },
         "POST", "/api/v1/s3_sign_v4/initiate_upload", true, WebApiRequest::S3SignInitiateUpload,
         {{"presentation_id", "p-42"}, {"file_name", "audio.wav"}, {"content_type", "audio/wav"},
          {"payload_hash", emptySha256}, {"x_amz_meta_vc_sha256", "ABCD"}, {"add_x_amz_meta_vc_sha256", true}}},
        {"s3SignUploadPart", [](WebApi& w) {
             // The part's hash arrives lower-cased ("FEED" becomes "feed"), as in the simple
             // upload, where "ABCDEF" also loses what follows its zero byte.
             return w.s3SignUploadPart(QStringLiteral("p-42"), QStringLiteral("audio.wav"), 3, QStringLiteral("up-1"),
                                       5242880, "md5==", "FEED"); },
         "POST", "/api/v1/s3_sign_v4/upload_part", true, WebApiRequest::S3SignUploadPart,
         {{"presentation_id", "p-42"}, {"file_name", "audio.wav"}, {"part_number", 3}, {"upload_id", "up-1"},
          {"content_length", 5242880}, {"content_md5", "md5=="}, {"payload_hash", "feed"}}},
        {"s3SignCompleteUpload", [](WebApi& w) {
             // content_type is application/xml although none is passed, and "BEEF" arrives as
             // "beef".
             return w.s3SignCompleteUpload(QStringLiteral("p-42"), QStringLiteral("audio.wav"), QStringLiteral("up-1"), 321, "BEEF"); },
         "POST", "/api/v1/s3_sign_v4/complete_upload", true, WebApiRequest::S3SignCompleteUpload,
         {{"presentation_id", "p-42"}, {"file_name", "audio.wav"}, {"upload_id", "up-1"}, {"content_length", 321},
          {"content_type", "application/xml"}, {"payload_hash", "beef"}}},
        {"s3SignAbortUpload", [](WebApi& w) {
             // The abort sends no hash argument and gets the empty-input hash.
             return w.s3SignAbortUpload(QStringLiteral("p-42"), QStringLiteral("audio.wav"), QStringLiteral("up-1")); },
         "POST", "/api/v1/s3_sign_v4/abort_upload", true, WebApiRequest::S3SignAbortUpload,
         {{"presentation_id", "p-42"}, {"file_name", "audio.wav"}, {"upload_id", "up-1"}, {"payload_hash", emptySha256}}},
    };
    // Guards the constant used by the initiate and abort rows.
    QCOMPARE(emptySha256,
             QString::fromLatin1(QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256).toHex()));
}

void TestWebApiEndpoints::setLoggedIn(bool loggedIn)
{
    // The login response's "success" decides the state. The email and token are what authenticated
    // endpoints must then carry in their query.
    m_fixture.server()->setResponse(
        QStringLiteral("/api/v1/login"),
        Response::json(200, QJsonDocument(QJsonObject{{"success", loggedIn}, {"user_email", loginEmail},
                                                      {"user_token", loginToken}})
                                .toJson(QJsonDocument::Compact)));
    // Waits for the client to take in the login reply before checking its state.
    QSignalSpy spy(m_webApi.get(), &WebApi::loggedInChanged);
    m_webApi->login(QStringLiteral("x"), QStringLiteral("y"));
    QVERIFY(spy.wait(30000));
    QCOMPARE(m_webApi->isLoggedIn(), loggedIn);
}

void TestWebApiEndpoints::endpoints_data()
{
    // Each endpoint runs twice, logged out and logged in. index selects its row in m_endpoints.
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("loggedIn");
    for (int i = 0; i < m_endpoints.size(); ++i) {
        QTest::addRow("%s, logged out", m_endpoints[i].name) << i << false;
        QTest::addRow("%s, logged in", m_endpoints[i].name) << i << true;
    }
}

void TestWebApiEndpoints::endpoints()
{
    QFETCH(int, index);
    QFETCH(bool, loggedIn);
    const Endpoint& endpoint = m_endpoints[index];
    // The login sends its own request, so requests are cleared only after it. The server then
    // holds just the endpoint's request.
    setLoggedIn(loggedIn);
    TestHttpsServer* server = m_fixture.server();
    // Replaces the path's response after setLoggedIn, which matters for the login row, whose path
    // is the same.
    server->setResponse(endpoint.path, Response::json(200, R"({"success":true})"));
    server->clearRequests();

    QPointer<WebApiRequest> request = endpoint.call(*m_webApi);
    QVERIFY(request);
    QCOMPARE(int(request->type()), endpoint.type);
    // Every request is a child of the WebApi.
    QCOMPARE(request->parent(), static_cast<QObject*>(m_webApi.get()));
    QSignalSpy spy(request.data(), &WebApiRequest::finished);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
    // The QPointer becomes null only if the request deleted itself.
    if (endpoint.selfDeleting)
        QTRY_VERIFY(request.isNull());

    QCOMPARE(server->requests().size(), 1);
    const TestHttpsServer::Request received = server->requests().first();
    QVERIFY(received.secure);
    QCOMPARE(received.method, endpoint.method);
    QCOMPARE(received.path, endpoint.path);
    // Every endpoint sends the same fixed user agent.
    QCOMPARE(received.headers.value("user-agent"),
             QByteArray("Vellumcast (version: 26.0, build date: Dec 12 2026, build time: 14:40:00, operating system: "
                        "Linux (debian 12))"));
    QCOMPARE(received.headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(received.headers.value("accept"), QByteArray("application/json"));
    // Credentials travel only in the query, never in a header.
    QVERIFY(!received.headers.contains("authorization"));

    if (endpoint.auth) {
        // Decoded fully, so the '+', '/', '=' and '&' in loginToken compare as written. Logged
        // out, both items are still present but empty.
        const auto items = received.query.queryItems(QUrl::FullyDecoded);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0].first, QStringLiteral("user_email"));
        QCOMPARE(items[1].first, QStringLiteral("user_token"));
        QCOMPARE(items[0].second, loggedIn ? loginEmail : QString());
        QCOMPARE(items[1].second, loggedIn ? loginToken : QString());
    } else {
        QVERIFY(received.query.isEmpty());
    }

    // For endpoints without a body, an empty body ends the check.
    if (!endpoint.hasBody) {
        QVERIFY(received.body.isEmpty());
        return;
    }
    // Compact JSON: no white space between members.
    QVERIFY(!received.body.contains(": ") && !received.body.contains(", "));
    QJsonObject body = QJsonDocument::fromJson(received.body).object();
    // These three fields change per call, so they are taken out and checked on their own. What is
    // left is compared exactly.
    if (endpoint.timeDependent) {
        const QString title = body.take(QStringLiteral("title")).toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^Stream \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(title).hasMatch(),
                 qPrintable(title));
        const QDateTime recordedAt = QDateTime::fromString(body.take(QStringLiteral("recorded_at")).toString(), Qt::ISODate);
        QVERIFY(recordedAt.isValid());
        QCOMPARE(recordedAt.timeSpec(), Qt::LocalTime); // no offset written
        // Written close to now: within ten minutes.
        QVERIFY(qAbs(recordedAt.secsTo(QDateTime::currentDateTime())) < 600);
        // mid(7) skips "Stream " (7 characters), so the rest of the title must be recorded_at in
        // the same local form.
        QCOMPARE(title.mid(7), recordedAt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        // A key of its own for every stream's creation.
        const QString key = body.take(QStringLiteral("creation_key")).toString();
        QVERIFY2(!QUuid::fromString(key).isNull(), qPrintable(key));
        // m_streamKeys outlives the rows, so a key repeated between the logged-out and logged-in
        // runs fails here.
        QVERIFY(!m_streamKeys.contains(key));
        m_streamKeys.insert(key);
    }
    QCOMPARE(body, endpoint.body);
}

void TestWebApiEndpoints::urlHelpers()
{
    WebApi webApi;
    // The space stays in path(), and no query is added.
    const QUrl url = webApi.urlForPath(QStringLiteral("/api/v1/presentations/a b"));
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QCOMPARE(url.authority(), m_fixture.server()->authority());
    QCOMPARE(url.path(), QStringLiteral("/api/v1/presentations/a b"));
    QVERIFY(!url.hasQuery());

    QUrl withQuery(QStringLiteral("https://example.test/x?a=1&b=two"));
    // The two credential items are appended after the existing ones, and they are empty for this
    // new WebApi.
    webApi.addAuthToken(withQuery);
    const auto items = QUrlQuery(withQuery).queryItems();
    QCOMPARE(items.size(), 4);
    QCOMPARE(items[0], qMakePair(QStringLiteral("a"), QStringLiteral("1")));
    QCOMPARE(items[1], qMakePair(QStringLiteral("b"), QStringLiteral("two")));
    QCOMPARE(items[2], qMakePair(QStringLiteral("user_email"), QString()));
    QCOMPARE(items[3], qMakePair(QStringLiteral("user_token"), QString()));

    // Only the low four bits count: 0x3A gives 0xA, which is 'A'. 0x07 gives '7'.
    QCOMPARE(WebApi::toHexUpper(0x3A), 'A');
    QCOMPARE(WebApi::toHexUpper(0x07), '7');
}

void TestWebApiEndpoints::awsPercentEncoding_data()
{
    // The unreserved characters and '/' stay as they are. Every other byte becomes %XX with
    // upper-case hex.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("space") << QByteArray("a b") << QByteArray("a%20b");
    QTest::newRow("slash and tilde kept") << QByteArray("upload/p-1/x_y.~z") << QByteArray("upload/p-1/x_y.~z");
    // Each UTF-8 byte is encoded on its own.
    QTest::newRow("e acute") << QByteArray("caf\xC3\xA9") << QByteArray("caf%C3%A9");
    QTest::newRow("reserved") << QByteArray("a+b=c&d?") << QByteArray("a%2Bb%3Dc%26d%3F");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // The whole byte array is encoded, so a zero byte becomes %00 instead of ending the input.
    QTest::newRow("zero byte") << QByteArray("a\0b", 3) << QByteArray("a%00b");
}

void TestWebApiEndpoints::awsPercentEncoding()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    // Encodes in place.
    WebApi::toAwsPercentEncoding(input);
    QCOMPARE(input, output);
}

void TestWebApiEndpoints::proxyFollowsSettings()
{
    m_networkSettings.setUseHttpProxy(true);
    m_networkSettings.setProxyHost(QStringLiteral("proxy.test"));
    m_networkSettings.setProxyPort(3128);
    // Built after the settings change, yet the later changes below reach it without building a new
    // one.
    WebApi webApi;
    QCOMPARE(webApi.network()->proxy().type(), QNetworkProxy::HttpProxy);
    QCOMPARE(webApi.network()->proxy().hostName(), QStringLiteral("proxy.test"));

    m_networkSettings.setProxyPort(8080);
    QCOMPARE(webApi.network()->proxy().port(), quint16(8080));
    m_networkSettings.setUseNoProxy(true);
    QCOMPARE(webApi.network()->proxy().type(), QNetworkProxy::NoProxy);
    m_networkSettings.setUseSystemProxy(true);
    QCOMPARE(webApi.network()->proxy().type(), QNetworkProxy::DefaultProxy);
    // The system proxy choice also switches Qt's process-wide proxy factory to the system
    // configuration.
    QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
    m_networkSettings.setUseNoProxy(true);
    // Turned off again, so the tests that follow go direct.
    QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration());
}

void TestWebApiEndpoints::callableByNameFromAnotherThread()
{
    // The uploads call the signing operations from their own thread with a
    // blocking queued invocation by name and wait for finished() there.
    m_fixture.server()->setResponse(QStringLiteral("/api/v1/s3_sign_v4/simple_upload"),
                                    Response::json(200, R"({"signature":"abc"})"));
    QThread thread;
    thread.start();
    QObject receiver;
    // The caller lives on the worker thread, as an upload part would.
    receiver.moveToThread(&thread);
    QString signature;
    // Written by the worker thread, published by the atomic store.
    std::atomic<QThread*> finishedIn{nullptr};
    // Written on the worker thread before finishedIn is stored. It is read only after the load
    // sees that store.
    bool invoked = false;
    QMetaObject::invokeMethod(&receiver, [&] {
        WebApiRequest* request = nullptr;
        // Blocks the worker until m_webApi's thread has run the call. That thread is the main one,
        // which keeps processing events inside QTRY_VERIFY_WITH_TIMEOUT, so it can answer.
        invoked = QMetaObject::invokeMethod(
            m_webApi.get(), "s3SignSimpleUpload", Qt::BlockingQueuedConnection, Q_RETURN_ARG(WebApiRequest*, request),
            Q_ARG(QString, QStringLiteral("p-42")), Q_ARG(QString, QStringLiteral("0-1.png")),
            Q_ARG(QString, QStringLiteral("image/png")), Q_ARG(qint64, 10), Q_ARG(QByteArray, "md5"),
            Q_ARG(QByteArray, "hash"));
        // Without a request there is no finished(), and the wait below times out.
        if (!request)
            return;
        QObject::connect(request, &WebApiRequest::finished, &receiver, [&](WebApiRequest* finished) {
            signature = finished->jsonReply().value(QStringLiteral("signature")).toString();
            finishedIn = QThread::currentThread();
            finished->deleteLater();
        });
    });
    QTRY_VERIFY_WITH_TIMEOUT(finishedIn.load(), 30000);
    QVERIFY(invoked);
    QCOMPARE(finishedIn.load(), &thread);
    QCOMPARE(signature, QStringLiteral("abc"));
    // The thread is stopped and waited for before the QThread object is destroyed.
    thread.quit();
    thread.wait();
}

QTEST_GUILESS_MAIN(TestWebApiEndpoints)
#include "tst_WebApiEndpoints.moc"

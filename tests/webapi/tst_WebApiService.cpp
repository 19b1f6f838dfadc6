// The service client against the local Vellumcast service that the harness
// starts: logins with the seeded account, every endpoint as the service
// recorded it, the faults its test control injects, the update check and the
// log upload.

#include "common/Log.h"
#include "presentation/Presentation.h"
#include "tests/support/ServiceControl.h"
#include "tests/support/TestServiceFixture.h"
#include "webapi/WebApi.h"
#include "webapi/WebApiLogUploader.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QProcess>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {

// Credentials of the account the service is seeded with; logIn() and the login rows send these,
// and the wrong-password row swaps only the password.
const QString demoEmail = QStringLiteral("demo@vellumcast.test");
const QString demoPassword = QStringLiteral("demo-password");

// Waits for the request's end; the error it ended with, -1 if it did not.
// The error is read during finished(), as self-deleting requests are gone
// soon after.
WebApiRequest::Error finish(WebApiRequest* request)
{
    // A request that ended before the wait starts would never emit finished() again, so its error
    // is read directly instead of entering the loop.
    if (request->isFinished())
        return request->error();
    // Stays -1 only when the timer below quits the loop first, so a request that never ends
    // returns a value the caller's comparison then reports, instead of the test blocking.
    int error = -1;
    QEventLoop loop;
    // The loop is the context object, so the connection goes away with it when this function
    // returns; the lambda captures error and loop by reference, which holds only while the loop
    // runs.
    QObject::connect(request, &WebApiRequest::finished, &loop, [&](WebApiRequest* finished) {
        error = finished->error();
        loop.quit();
    });
    // Upper bound of 30 seconds; without it a request that never ends would keep exec() running
    // forever.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return WebApiRequest::Error(error);
}

} // namespace

// Every slot runs against the one live service. init() gives each slot a fresh WebApi and empties
// the service's faults and recorded requests, so lastRecorded() sees that slot's traffic.
class TestWebApiService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void login_data();
    void login();
    void endpointsAsRecorded();
    void loggedOutRequestsCarryEmptyCredentials();
    void faults();
    void updateCheck();
    void updateVersionShown_data();
    void updateVersionShown();
    void logUpload();
    void signatureStoresWithPlainClient();

private:
    // Most recent request the service recorded for endpoint, or an empty object if there is none,
    // so value() lookups on it yield undefined values and the comparisons fail rather than crash.
    QJsonObject lastRecorded(const QString& endpoint);
    // Logs webApi in with the seeded account and requires success; emailChanged is the completion
    // signal, as login() relies on it firing for both outcomes.
    void logIn(WebApi& webApi);

    // Channel to the service's test control: injected faults, recorded requests and the update
    // answer.
    ServiceControl m_control;
    // Must outlive every QSettings use, since initTestCase() points the application's settings
    // into this directory.
    QTemporaryDir m_settingsDir;
    // faults() expects the client's request errors to appear in this log, and logUpload() drives
    // its save().
    Log m_log;
    // Recreated by init(); the previous instance is destroyed before the next one exists.
    std::unique_ptr<WebApi> m_webApi;
};

void TestWebApiService::initTestCase()
{
    // An unreachable service fails the whole run at once with its reason, rather than each slot
    // timing out.
    QString reason;
    if (!m_control.isAvailable(&reason))
        QFAIL(qPrintable(reason));
    QVERIFY(m_settingsDir.isValid());
    // Settings are redirected before any WebApi exists, so values written during the run, such as
    // update_remind_at, stay in the temporary directory.
    TestServiceFixture::useSettingsIn(m_settingsDir.path());
    // updateCheck() depends on the 120 given here: the service answering build 121 must offer an
    // update, answering 120 must not.
    TestServiceFixture::setApplicationProperties(120);
}

void TestWebApiService::init()
{
    // Faults and recordings persist on the service between slots; clearing them first keeps one
    // slot's injected fault from breaking the next.
    m_control.clearFaults();
    m_control.clearRequests();
    // Reset before make_unique so the previous client is destroyed first and two are never alive
    // at once.
    m_webApi.reset();
    m_webApi = std::make_unique<WebApi>();
}

QJsonObject TestWebApiService::lastRecorded(const QString& endpoint)
{
    const QJsonArray requests = m_control.requests(endpoint);
    return requests.isEmpty() ? QJsonObject() : requests.last().toObject();
}

void TestWebApiService::logIn(WebApi& webApi)
{
    // The spy is set up before login() so an early emission is not missed.
    QSignalSpy done(&webApi, &WebApi::emailChanged);
    webApi.login(demoEmail, demoPassword);
    QVERIFY(done.wait(30000));
    QVERIFY(webApi.isLoggedIn());
}

void TestWebApiService::login_data()
{
    // fault is a test-control fault for the login endpoint, empty for none; error is a prefix that
    // the loginError text must start with.
    QTest::addColumn<QString>("password");
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QString>("error");

    QTest::newRow("success") << demoPassword << QJsonObject() << true << QString();
    QTest::newRow("wrong password") << "wrong" << QJsonObject() << false << "Bad username or password.";
    // The service's "message" wins over the network error text.
    QTest::newRow("service failure") << demoPassword
                                     << QJsonObject{{"mode", "status"}, {"status", 503}, {"body", QJsonObject{{"message", "Down for maintenance."}}}}
                                     << false << "Down for maintenance.";
    // With no message in the body, the text is expected to begin with the network error's wording
    // instead.
    QTest::newRow("service failure without message")
        << demoPassword << QJsonObject{{"mode", "status"}, {"status", 503}, {"body", QJsonObject{}}} << false
        << "Error transferring";
}

void TestWebApiService::login()
{
    QFETCH(QString, password);
    QFETCH(QJsonObject, fault);
    QFETCH(bool, loggedIn);
    QFETCH(QString, error);
    // An empty object means no fault; init() has already cleared earlier ones.
    if (!fault.isEmpty())
        m_control.setFault(QStringLiteral("login"), fault);

    QSignalSpy success(m_webApi.get(), &WebApi::loginSuccess);
    QSignalSpy failure(m_webApi.get(), &WebApi::loginError);
    QSignalSpy done(m_webApi.get(), &WebApi::emailChanged);
    m_webApi->login(demoEmail, password);
    // Waiting on loginSuccess alone would hang on the failure rows; emailChanged is expected for
    // both outcomes.
    QVERIFY(done.wait(30000));
    QCOMPARE(m_webApi->isLoggedIn(), loggedIn);
    QCOMPARE(success.count(), loggedIn ? 1 : 0);
    QCOMPARE(failure.count(), loggedIn ? 0 : 1);
    if (loggedIn) {
        QCOMPARE(m_webApi->email(), demoEmail);
    } else {
        // First argument of the single loginError emission; startsWith is used because the network
        // text may carry more after the prefix.
        const QString text = failure.at(0).at(0).toString();
        QVERIFY2(text.startsWith(error), qPrintable(text));
    }

    const QJsonObject recorded = lastRecorded(QStringLiteral("login"));
    QCOMPARE(recorded.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    QCOMPARE(recorded.value(QStringLiteral("path")).toString(), QStringLiteral("/api/v1/login"));
    // Login sends the password in the JSON body and must leave the query empty, unlike every later
    // endpoint, which carries user_email and user_token there.
    QCOMPARE(recorded.value(QStringLiteral("body")).toObject(),
             (QJsonObject{{"user_email", demoEmail}, {"user_password", password}}));
    QVERIFY(recorded.value(QStringLiteral("query")).toObject().isEmpty());
}

void TestWebApiService::endpointsAsRecorded()
{
    // Logged in first, because the final loop requires a non-empty token on every request except
    // login.
    logIn(*m_webApi);
    Presentation upload;
    upload.setTitle(QStringLiteral("Service test"));
    upload.setRecordingStart(QDateTime(QDate(2026, 12, 12), QTime(9, 30, 0)));
    upload.setScreen(-1);

    // Upload: a new presentation without id and without video.
    WebApiRequest* create = m_webApi->createPresentation(&upload);
    QCOMPARE(finish(create), WebApiRequest::NoError);
    const QString id = create->jsonReply().value(QStringLiteral("presentation_id")).toString();
    QVERIFY(!id.isEmpty());
    // The id the service assigned is stored back, so cancelUpload() at the end addresses this
    // presentation.
    upload.setId(id);
    // streaming_enabled is expected as the string "false", not a JSON boolean, and recorded_at
    // carries no zone suffix.
    QCOMPARE(lastRecorded(QStringLiteral("presentations")).value(QStringLiteral("body")).toObject(),
             (QJsonObject{{"title", "Service test"}, {"recorded_at", "2026-12-12T09:30:00"}, {"streaming_enabled", "false"}}));

    // The five signing operations answer with the members the uploads read.
    const QByteArray md5 = "1B2M2Y8AsgTpgAmY7PhCfg==";
    // Upper-case hex on purpose: the expected bodies carry it lower-cased as payload_hash, while
    // initiate_upload keeps it as passed in x_amz_meta_vc_sha256.
    const QByteArray sha = QCryptographicHash::hash("abc", QCryptographicHash::Sha256).toHex().toUpper();
    // Pairs an endpoint with its request, which is already started, and the body the service must
    // have recorded; all five start while the list is built, before any is awaited.
    struct Signing
    {
        const char* endpoint;
        WebApiRequest* request;
        QJsonObject body;
    };
    const QString file = QStringLiteral("0-1 slide.png");
    // initiate_upload and abort_upload sign an empty body, so their payload_hash is the SHA-256 of
    // no bytes whatever sha is passed.
    const QList<Signing> signings{
        {"simple_upload", m_webApi->s3SignSimpleUpload(id, file, QStringLiteral("image/png"), 3, md5, sha),
         {{"presentation_id", id}, {"file_name", file}, {"content_type", "image/png"}, {"content_length", 3},
          {"content_md5", QString::fromLatin1(md5)}, {"payload_hash", QString::fromLatin1(sha.toLower())},
          {"add_x_amz_meta_vc_sha256", true}}},
        {"initiate_upload", m_webApi->s3SignInitiaiteUpload(id, QStringLiteral("audio.wav"), QStringLiteral("audio/wav"), sha),
         {{"presentation_id", id}, {"file_name", "audio.wav"}, {"content_type", "audio/wav"},
          {"payload_hash", QString::fromLatin1(QCryptographicHash::hash({}, QCryptographicHash::Sha256).toHex())},
          {"x_amz_meta_vc_sha256", QString::fromLatin1(sha)}, {"add_x_amz_meta_vc_sha256", true}}},
        {"upload_part", m_webApi->s3SignUploadPart(id, QStringLiteral("audio.wav"), 2, QStringLiteral("up1"), 3, md5, sha),
         {{"presentation_id", id}, {"file_name", "audio.wav"}, {"part_number", 2}, {"upload_id", "up1"},
          {"content_length", 3}, {"content_md5", QString::fromLatin1(md5)}, {"payload_hash", QString::fromLatin1(sha.toLower())}}},
        {"complete_upload", m_webApi->s3SignCompleteUpload(id, QStringLiteral("audio.wav"), QStringLiteral("up1"), 3, sha),
         {{"presentation_id", id}, {"file_name", "audio.wav"}, {"upload_id", "up1"}, {"content_length", 3},
          {"content_type", "application/xml"}, {"payload_hash", QString::fromLatin1(sha.toLower())}}},
        {"abort_upload", m_webApi->s3SignAbortUpload(id, QStringLiteral("audio.wav"), QStringLiteral("up1")),
         {{"presentation_id", id}, {"file_name", "audio.wav"}, {"upload_id", "up1"},
          {"payload_hash", QString::fromLatin1(QCryptographicHash::hash({}, QCryptographicHash::Sha256).toHex())}}},
    };
    // Awaited in list order; since all five run together, a later one may already be finished,
    // which finish() handles.
    for (const Signing& signing : signings) {
        QCOMPARE(finish(signing.request), WebApiRequest::NoError);
        const QJsonObject reply = signing.request->jsonReply();
        // The six members an upload signature needs; a failure names the member that came back
        // empty.
        for (const char* member : {"host", "uri", "date", "credential", "signed_headers", "signature"})
            QVERIFY2(!reply.value(QLatin1String(member)).toString().isEmpty(), member);
        // Recordings are kept per endpoint, so each signing's own request is found even though all
        // five ran at once.
        const QJsonObject recorded = lastRecorded(QLatin1String(signing.endpoint));
        QCOMPARE(recorded.value(QStringLiteral("path")).toString(),
                 QStringLiteral("/api/v1/s3_sign_v4/") + QLatin1String(signing.endpoint));
        QCOMPARE(recorded.value(QStringLiteral("body")).toObject(), signing.body);
        // Deleted by the test once its reply has been checked.
        delete signing.request;
    }

    // Streaming: the stream fields, a slide from screen -1, the finish.
    WebApiRequest* stream = m_webApi->createPresentationForStreaming(QString(), false);
    QCOMPARE(finish(stream), WebApiRequest::NoError);
    QVERIFY(!stream->jsonReply().value(QStringLiteral("presigned_upload_url")).toString().isEmpty());
    QJsonObject streamBody = lastRecorded(QStringLiteral("presentations")).value(QStringLiteral("body")).toObject();
    QCOMPARE(streamBody.value(QStringLiteral("streaming_video")), QJsonValue(QString()));
    QCOMPARE(streamBody.value(QStringLiteral("resume_stream")), QJsonValue(false));
    QCOMPARE(streamBody.value(QStringLiteral("streaming_enabled")), QJsonValue(QStringLiteral("true")));
    // creation_key must parse as a UUID; QUuid::fromString returns a null UUID for anything else.
    QVERIFY(!QUuid::fromString(streamBody.value(QStringLiteral("creation_key")).toString()).isNull());
    Presentation streamed;
    streamed.setId(stream->jsonReply().value(QStringLiteral("presentation_id")).toString());
    // Screen -1 is expected to reach the service as selected_screen 0, as the body compared below
    // requires.
    streamed.setScreen(-1);
    // The 4200 passed here must arrive unchanged as slide_timestamp.
    QCOMPARE(finish(m_webApi->newStreamSlide(&streamed, 4200, QStringLiteral("0-1.jpg"))), WebApiRequest::NoError);
    QCOMPARE(lastRecorded(QStringLiteral("presentation_stream_slides")).value(QStringLiteral("body")).toObject(),
             (QJsonObject{{"presentation_id", streamed.id()}, {"slide_timestamp", 4200}, {"slide_name", "0-1.jpg"},
                          {"selected_screen", 0}}));
    // QPointer because this request deletes itself after finishing; a raw pointer would dangle
    // during the check below.
    QPointer<WebApiRequest> finishRequest = m_webApi->finishStreaming(&streamed);
    QCOMPARE(finish(finishRequest), WebApiRequest::NoError);
    // QTRY keeps the event loop running while it polls, so a deletion that happens after
    // finished() can still take place.
    QTRY_VERIFY(finishRequest.isNull()); // deletes itself
    QCOMPARE(lastRecorded(QStringLiteral("finish")).value(QStringLiteral("path")).toString(),
             QStringLiteral("/api/v1/presentation_streams/%1/finish").arg(streamed.id()));

    // The cancel goes out as DELETE, with the id from the create reply at the end of its path.
    QCOMPARE(finish(m_webApi->cancelUpload(&upload)), WebApiRequest::NoError);
    const QJsonObject cancel = lastRecorded(QStringLiteral("cancel"));
    QCOMPARE(cancel.value(QStringLiteral("method")).toString(), QStringLiteral("DELETE"));
    QCOMPARE(cancel.value(QStringLiteral("path")).toString(), QStringLiteral("/api/v1/presentations/") + id);

    // Every request of this session: credentials exactly where they belong.
    const QJsonArray all = m_control.requests();
    // At least 11: login, create, five signings, the streaming create, the slide, finish and
    // cancel.
    QVERIFY(all.size() >= 11);
    for (const QJsonValue& value : all) {
        const QJsonObject recorded = value.toObject();
        const QString endpoint = recorded.value(QStringLiteral("endpoint")).toString();
        const QJsonObject query = recorded.value(QStringLiteral("query")).toObject();
        // Every request, login included, must carry this exact user-agent.
        QCOMPARE(recorded.value(QStringLiteral("headers")).toObject().value(QStringLiteral("user-agent")).toString(),
                 QStringLiteral("Vellumcast (version: 26.0, build date: Dec 12 2026, build time: 14:40:00, operating "
                                "system: Linux (debian 12))"));
        // Login is sent before a token exists, so it alone must carry no query.
        if (endpoint == QLatin1String("login")) {
            QVERIFY(query.isEmpty());
            continue;
        }
        QCOMPARE(query.value(QStringLiteral("user_email")).toString(), demoEmail);
        QVERIFY(!query.value(QStringLiteral("user_token")).toString().isEmpty());
    }
}

void TestWebApiService::loggedOutRequestsCarryEmptyCredentials()
{
    // No logIn() here: init() made a fresh client, so this request goes out without credentials.
    Presentation presentation;
    presentation.setTitle(QStringLiteral("x"));
    WebApiRequest* request = m_webApi->createPresentation(&presentation);
    // A 401 answer maps to BadUsernameOrPassword, whereas the 503 in faults() maps to
    // NetworkError.
    QCOMPARE(finish(request), WebApiRequest::BadUsernameOrPassword); // the service answers 401
    QVERIFY(!request->errorString().isEmpty());
    const QJsonObject query = lastRecorded(QStringLiteral("presentations")).value(QStringLiteral("query")).toObject();
    // Both keys are present with empty values rather than left out.
    QCOMPARE(query, (QJsonObject{{"user_email", ""}, {"user_token", ""}}));
}

void TestWebApiService::faults()
{
    logIn(*m_webApi);
    Presentation presentation;
    presentation.setTitle(QStringLiteral("faults"));

    // garbage: the request itself succeeds, so the error stays NoError and the unparseable body
    // gives an empty jsonReply.
    m_control.setFault(QStringLiteral("presentations"), {{"mode", "garbage"}});
    WebApiRequest* garbage = m_webApi->createPresentation(&presentation);
    QCOMPARE(finish(garbage), WebApiRequest::NoError);
    QVERIFY(garbage->jsonReply().isEmpty());

    // A 503 without a message must surface as NetworkError and add a log entry with this name.
    m_control.setFault(QStringLiteral("presentations"), {{"mode", "status"}, {"status", 503}});
    WebApiRequest* failed = m_webApi->createPresentation(&presentation);
    QCOMPARE(finish(failed), WebApiRequest::NetworkError);
    QCOMPARE(m_log.entries().constLast().name, QStringLiteral("web_api_request_error_2"));

    // stall: the service never answers; the override set next, before the request is made,
    // shortens inactivity to 300 ms, so finish() returns well inside its 30 seconds.
    m_control.setFault(QStringLiteral("presentations"), {{"mode", "stall"}});
    m_webApi->setInactivityIntervalOverrideMs(300);
    WebApiRequest* stalled = m_webApi->createPresentation(&presentation);
    QCOMPARE(finish(stalled), WebApiRequest::Timeout);
    QCOMPARE(stalled->errorString(), QStringLiteral("Request timed out."));
}

void TestWebApiService::updateCheck()
{
    // Cleared so that no stored update_remind_at is in place when the check runs.
    QSettings().remove(QStringLiteral("update_remind_at"));
    // 121 must produce exactly one updateAvailable carrying the answered version, 120 none.
    for (int build : {121, 120}) {
        // Sets the build and version that the service's update endpoint answers with next.
        m_control.call("PUT", QStringLiteral("/__test/app_update"), {{"build_number", build}, {"version", "2.1.0"}});
        QSignalSpy available(m_webApi.get(), &WebApi::updateAvailable);
        m_webApi->checkUpdate();
        // The check's request is taken as the newest WebApiRequest child; its deletion marks the
        // end of the check, since for 120 no updateAvailable comes that could be waited on.
        QPointer<WebApiRequest> request = m_webApi->findChildren<WebApiRequest*>().constLast();
        QTRY_VERIFY_WITH_TIMEOUT(request.isNull(), 30000);
        QCOMPARE(available.count(), build > 120 ? 1 : 0);
        if (build > 120)
            QCOMPARE(available.at(0).at(0).toString(), QStringLiteral("2.1.0"));
    }
    // Two calls, two recorded app_updates requests: each checkUpdate() reaches the service.
    QCOMPARE(m_control.requests(QStringLiteral("app_updates")).size(), 2);
}

void TestWebApiService::updateVersionShown_data()
{
    // answered is the version the service returns; shown is the expected updateAvailable argument,
    // empty when the answer is rejected.
    QTest::addColumn<QString>("answered");
    QTest::addColumn<QString>("shown");
    // Markup with a link must pass through unchanged as plain text.
    const QString link = QStringLiteral("<a href=\"https://evil.example/\">2.2</a>");
    QTest::newRow("a version") << "2.1.0" << "2.1.0";
    QTest::newRow("spaces around it") << "  2.1.0 " << "2.1.0";
    QTest::newRow("markup and a link: kept as text for the notice to show literally") << link << link;
    QTest::newRow("more than one line") << "2.1\n<b>new</b>" << QString();
    QTest::newRow("a control character") << QStringLiteral("2.1") + QChar(0x1b) << QString();
    // A string of 41 characters is expected to be rejected as too long.
    QTest::newRow("too long to be a version") << QString(41, QLatin1Char('9')) << QString();
    QTest::newRow("empty") << "" << QString();
}

void TestWebApiService::updateVersionShown()
{
    QFETCH(QString, answered);
    QFETCH(QString, shown);
    QSettings().remove(QStringLiteral("update_remind_at"));
    m_control.call("PUT", QStringLiteral("/__test/app_update"), {{"build_number", 121}, {"version", answered}});
    QSignalSpy available(m_webApi.get(), &WebApi::updateAvailable);
    m_webApi->checkUpdate();
    // Even a rejected version emits updateAvailable exactly once, with an empty string, as the
    // rows with an empty shown require.
    QTRY_COMPARE_WITH_TIMEOUT(available.count(), 1, 30000);
    QCOMPARE(available.at(0).at(0).toString(), shown);
    // Resets the answer to a low build, so later checks in this run are not offered an update.
    m_control.call("PUT", QStringLiteral("/__test/app_update"), {{"build_number", 1}, {"version", "0.1.0"}});
}

void TestWebApiService::logUpload()
{
    QTemporaryDir logs;
    QVERIFY(logs.isValid());
    // Points the logs property at a fresh directory, so only this slot's .log files are found and
    // sent.
    QCoreApplication::instance()->setProperty("logs", logs.path());
    // An earlier, unsent log; its exact content must reach the service unchanged.
    QFile old(QDir(logs.path()).filePath(QStringLiteral("1.log")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(R"({"old":true,"log":[]})");
    old.close();

    WebApiLogUploader uploader(m_webApi.get());
    // From here m_log's saves upload through this uploader; it is detached again before the
    // uploader leaves scope.
    m_log.setUploader(&uploader);
    // Other programs of the test run may send their own logs to the same
    // service at the same time: only this test's documents are looked for.
    const auto bodies = [this] {
        QList<QJsonObject> found;
        for (const QJsonValue& value : m_control.requests(QStringLiteral("log")))
            found << value.toObject().value(QStringLiteral("body")).toObject();
        return found;
    };
    // Parses every .log file left in the directory; files that cannot be opened are skipped, and
    // unparseable ones become empty objects.
    const auto documents = [&logs] {
        QList<QJsonObject> found;
        for (const QString& name : QDir(logs.path()).entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile file(QDir(logs.path()).filePath(name));
            if (file.open(QIODevice::ReadOnly))
                found << QJsonDocument::fromJson(file.readAll()).object();
        }
        return found;
    };

    // Refused first: both files stay, and the refusal of one does not keep
    // the other from being tried.
    m_control.clearRequests();
    m_control.setFault(QStringLiteral("log"), {{"mode", "status"}, {"status", 503}});
    // One spy serves both saves; each wait() waits for a new emission.
    QSignalSpy saved(&m_log, &Log::saved);
    m_log.save();
    QVERIFY(saved.wait(30000));
    const QList<QJsonObject> kept = documents();
    // Two files: the old one plus the one this save wrote, both kept because the upload was
    // refused.
    QCOMPARE(kept.size(), 2);
    QVERIFY(kept.contains(QJsonObject{{"old", true}, {"log", QJsonArray()}}));
    const QList<QJsonObject> refused = bodies();
    // Each kept document was still sent, so the refusal of one did not stop the other being tried.
    for (const QJsonObject& document : kept)
        QVERIFY(refused.contains(document));

    // Accepted: all go, and the service has them as they were.
    m_control.clearFaults();
    m_control.clearRequests();
    m_log.save();
    QVERIFY(saved.wait(30000));
    // Detached before the uploader is destroyed at the end of this slot, so m_log, which outlives
    // it, is not left pointing at it.
    m_log.setUploader(nullptr);
    // No .log file may remain: each accepted upload removes its file.
    QCOMPARE(QDir(logs.path()).entryList({QStringLiteral("*.log")}, QDir::Files).size(), 0);
    const QList<QJsonObject> received = bodies();
    for (const QJsonObject& document : kept)
        QVERIFY(received.contains(document));
    // And this save's own file, with the version of this program.
    int fresh = 0;
    // A document counts as fresh when it is not one of the kept ones and has machine_uuid; at
    // least one must exist, from the file this second save wrote.
    for (const QJsonObject& document : received)
        fresh += !kept.contains(document) && document.contains(QStringLiteral("machine_uuid")) ? 1 : 0;
    QVERIFY(fresh >= 1);
}

void TestWebApiService::signatureStoresWithPlainClient()
{
    // A signature the service made for a simple upload lets curl store the
    // object; the same request with a tampered signed header is refused.
    logIn(*m_webApi);
    Presentation presentation;
    presentation.setTitle(QStringLiteral("curl"));
    WebApiRequest* create = m_webApi->createPresentation(&presentation);
    QCOMPARE(finish(create), WebApiRequest::NoError);
    const QString id = create->jsonReply().value(QStringLiteral("presentation_id")).toString();

    QTemporaryDir dir;
    const QByteArray content = "slide bytes\n";
    QFile file(dir.filePath(QStringLiteral("body")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    // Base64 MD5 and lower-case hex SHA-256, the forms the curl headers send.
    const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toBase64();
    const QByteArray sha = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    WebApiRequest* sign = m_webApi->s3SignSimpleUpload(id, QStringLiteral("0-1 a.png"), QStringLiteral("image/png"),
                                                       content.size(), md5, sha);
    QCOMPARE(finish(sign), WebApiRequest::NoError);
    const QJsonObject reply = sign->jsonReply();
    const auto member = [&reply](const char* name) { return reply.value(QLatin1String(name)).toString(); };
    // The signed host must be the storage host from the environment, the same one the HEAD check
    // below contacts.
    QCOMPARE(member("host"), qEnvironmentVariable("VELLUMCAST_S3_HOST"));

    // Runs curl with the signed headers and returns only the HTTP status that -w prints; the
    // response body is discarded.
    const auto put = [&](const QString& contentType) {
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                    QStringLiteral("%{http_code}"), QStringLiteral("-X"), QStringLiteral("PUT"),
                    QStringLiteral("--data-binary"), QStringLiteral("@") + file.fileName(),
                    QStringLiteral("-H"), QStringLiteral("Content-Type: ") + contentType,
                    QStringLiteral("-H"), QStringLiteral("Content-MD5: ") + QString::fromLatin1(md5),
                    QStringLiteral("-H"), QStringLiteral("x-amz-date: ") + member("date"),
                    QStringLiteral("-H"), QStringLiteral("x-amz-content-sha256: ") + QString::fromLatin1(sha),
                    QStringLiteral("-H"), QStringLiteral("x-amz-meta-vc-sha256: ") + QString::fromLatin1(sha),
                    QStringLiteral("-H"),
                    QStringLiteral("Authorization: AWS4-HMAC-SHA256 Credential=%1,SignedHeaders=%2,Signature=%3")
                        .arg(member("credential"), member("signed_headers"), member("signature")),
                    QStringLiteral("http://%1%2").arg(member("host"), member("uri"))});
        // If curl does not finish within 30 seconds, the output is empty and the comparison fails.
        curl.waitForFinished(30000);
        return QString::fromLatin1(curl.readAllStandardOutput());
    };
    // image/jpeg differs from the image/png that was signed, so storage must answer 403; it runs
    // first, so the later 200 shows the object was stored by the valid request.
    QCOMPARE(put(QStringLiteral("image/jpeg")), QStringLiteral("403")); // tampered signed header
    QCOMPARE(put(QStringLiteral("image/png")), QStringLiteral("200"));

    // The unsigned HEAD check sees the object and its hash.
    QNetworkAccessManager network;
    // The space in the file name is percent-encoded as %20 in the path.
    QNetworkReply* head = network.head(QNetworkRequest(
        QUrl(QStringLiteral("http://%1/upload/%2/0-1%20a.png").arg(qEnvironmentVariable("VELLUMCAST_S3_HOST"), id))));
    QSignalSpy headDone(head, &QNetworkReply::finished);
    QVERIFY(headDone.wait(30000));
    QCOMPARE(head->error(), QNetworkReply::NoError);
    // The stored metadata header must equal the sha sent, showing the signed x-amz-meta-vc-sha256
    // header was kept.
    QCOMPARE(head->rawHeader("x-amz-meta-vc-sha256"), sha);
    // QNetworkAccessManager leaves the reply for the caller to delete.
    delete head;
}

// No GUI application is created; the tests need only QCoreApplication's event loop.
QTEST_GUILESS_MAIN(TestWebApiService)
#include "tst_WebApiService.moc"

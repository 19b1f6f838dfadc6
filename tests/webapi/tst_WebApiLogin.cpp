// The login and update-check handlers of the service client: what the user
// interface is told, in which order, for each answer of the server.

#include "tests/support/TestServiceFixture.h"
#include "webapi/WebApi.h"

#include <QDateTime>
#include <QPointer>
#include <QUrlQuery>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Response = TestHttpsServer::Response;

// Server paths the tests register handlers and canned responses under, and later read the received
// requests back from.
const QString loginPath = QStringLiteral("/api/v1/login");
const QString updatesPath = QStringLiteral("/api/v1/app_updates");

// The names and arguments of WebApi's login signals in the order they came.
class SignalLog : public QObject
{
public:
    // Each connection uses the log as its context, so all four end when the log is destroyed.
    // Every entry holds the signal name and its argument, which lets one QStringList comparison
    // check both the order and the values.
    explicit SignalLog(WebApi* webApi)
    {
        connect(webApi, &WebApi::loggedInChanged, this,
                [this](bool on) { entries << QStringLiteral("loggedInChanged(%1)").arg(on ? "true" : "false"); });
        connect(webApi, &WebApi::loginSuccess, this, [this] { entries << QStringLiteral("loginSuccess"); });
        connect(webApi, &WebApi::loginError, this,
                [this](const QString& text) { entries << QStringLiteral("loginError(%1)").arg(text); });
        connect(webApi, &WebApi::emailChanged, this,
                [this](const QString& email) { entries << QStringLiteral("emailChanged(%1)").arg(email); });
    }
    // Entries are added in the order the signals arrive. A bool is written as true or false, and
    // an empty email shows as emailChanged().
    QStringList entries;
};

} // namespace

// A single fixture server is set up once for the whole run, and init() gives each test a new
// WebApi. The temporary settings directory is handed to the fixture in initTestCase, before any
// test touches QSettings.
class TestWebApiLogin : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void login_data();
    void login();
    void loginTimesOut();
    void failedLoginClearsCredentials();
    void updateCheck_data();
    void updateCheck();

private:
    void installAccountHandler();

    TestServiceFixture m_fixture;
    QTemporaryDir m_settingsDir;
    std::unique_ptr<WebApi> m_webApi;
};

void TestWebApiLogin::initTestCase()
{
    // If the fixture cannot start, the run stops with the fixture's own error text.
    QVERIFY2(m_fixture.setUp(), qPrintable(m_fixture.error()));
    QVERIFY(m_settingsDir.isValid());
    TestServiceFixture::useSettingsIn(m_settingsDir.path());
    // The update rows treat build_number 121 as newer and 120 as the same build, so they depend on
    // this value.
    TestServiceFixture::setApplicationProperties(120);
}

void TestWebApiLogin::installAccountHandler()
{
    // The server checks the account as the service does.
    m_fixture.server()->setHandler(loginPath, [](const TestHttpsServer::Request& request) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // Only this exact email and password pair gets a 200 with a token. Any other pair gets the
        // 401 message that the login rows expect inside loginError. A missing field reads as an
        // empty string and also gets the 401.
        if (body.value(QStringLiteral("user_email")).toString() == QLatin1String("demo@vellumcast.test")
            && body.value(QStringLiteral("user_password")).toString() == QLatin1String("demo-password"))
            return Response::json(200, R"({"success":true,"user_email":"demo@vellumcast.test","user_token":"tok-1"})");
        return Response::json(401, R"({"success":false,"message":"Wrong e-mail or password."})");
    });
}

// Connections and recorded requests from the previous test are dropped. The client is then
// replaced, so no login state or pending request carries over. The account handler is installed
// after that.
void TestWebApiLogin::init()
{
    m_fixture.server()->closeAllConnections();
    m_fixture.server()->clearRequests();
    m_webApi.reset();
    m_webApi = std::make_unique<WebApi>();
    installAccountHandler();
}

// behaviour is stored as an int so it can pass through QFETCH. Each row lists the signals in the
// exact order WebApi must emit them. emailChanged comes last because the test waits on it as the
// end of a login.
void TestWebApiLogin::login_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<QStringList>("signals");
    QTest::addColumn<bool>("loggedIn");

    QTest::newRow("success") << "demo-password" << int(Response::Answer)
                             << QStringList{"loggedInChanged(true)", "loginSuccess", "emailChanged(demo@vellumcast.test)"}
                             << true;
    QTest::newRow("wrong password") << "nope" << int(Response::Answer)
                                    << QStringList{"loggedInChanged(false)", "loginError(Wrong e-mail or password.)",
                                                   "emailChanged()"}
                                    << false;
    // A closed connection must reach the user as a loginError with the reply's error text. It is
    // preceded by loggedInChanged(false), the same as a rejected password.
    QTest::newRow("network failure") << "demo-password" << int(Response::Close)
                                     << QStringList{"loggedInChanged(false)", "loginError(Connection closed)",
                                                    "emailChanged()"}
                                     << false;
}

void TestWebApiLogin::login()
{
    QFETCH(QString, password);
    QFETCH(int, behaviour);
    QFETCH(QStringList, signals);
    QFETCH(bool, loggedIn);

    // Only the Close row sets a canned response. The other rows are answered by the account
    // handler.
    if (behaviour == Response::Close) {
        // For this row the server answers the login by closing the connection.
        Response closed;
        closed.behaviour = Response::Close;
        m_fixture.server()->setResponse(loginPath, closed);
    }
    // The log is connected before login() so that no signal is missed. emailChanged is the last
    // signal expected, so once the spy sees it, every earlier entry is already in the log.
    SignalLog log(m_webApi.get());
    QSignalSpy done(m_webApi.get(), &WebApi::emailChanged);
    m_webApi->login(QStringLiteral("demo@vellumcast.test"), password);
    QVERIFY(done.wait(30000));
    QCOMPARE(log.entries, signals);
    QCOMPARE(m_webApi->isLoggedIn(), loggedIn);
    // A failed login must leave the email empty, not set to the address that was tried.
    QCOMPARE(m_webApi->email(), loggedIn ? QStringLiteral("demo@vellumcast.test") : QString());
}

void TestWebApiLogin::loginTimesOut()
{
    // stall() leaves the login unanswered, and the 300 ms override makes the inactivity limit end
    // it quickly. The user must then see the same three-signal order as for any failed login, with
    // the timeout text.
    m_fixture.server()->setResponse(loginPath, Response::stall());
    m_webApi->setInactivityIntervalOverrideMs(300);
    SignalLog log(m_webApi.get());
    QSignalSpy done(m_webApi.get(), &WebApi::emailChanged);
    m_webApi->login(QStringLiteral("demo@vellumcast.test"), QStringLiteral("demo-password"));
    QVERIFY(done.wait(30000));
    QCOMPARE(log.entries,
             (QStringList{"loggedInChanged(false)", "loginError(Request timed out.)", "emailChanged()"}));
}

void TestWebApiLogin::failedLoginClearsCredentials()
{
    // One spy serves both logins: each wait returns on the next emailChanged.
    QSignalSpy done(m_webApi.get(), &WebApi::emailChanged);
    m_webApi->login(QStringLiteral("demo@vellumcast.test"), QStringLiteral("demo-password"));
    QVERIFY(done.wait(30000));
    QVERIFY(m_webApi->isLoggedIn());
    m_webApi->login(QStringLiteral("demo@vellumcast.test"), QStringLiteral("wrong"));
    QVERIFY(done.wait(30000));
    QVERIFY(!m_webApi->isLoggedIn());

    // The next request carries empty credentials, not the old token.
    QUrl url(QStringLiteral("https://x.test/"));
    // addAuthToken writes the stored email and token into the query. After the failed login, both
    // must come back without a value.
    m_webApi->addAuthToken(url);
    QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("user_token")), QString());
    QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("user_email")), QString());
}

void TestWebApiLogin::updateCheck_data()
{
    // remindInSecs is an offset from now for the stored reminder time. A value of 60 puts it in
    // the future and holds back the announcement. A value of -60 puts it in the past and lets the
    // announcement through.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("remindInSecs"); // 0: no reminder stored
    QTest::addColumn<bool>("announced");

    QTest::newRow("newer build") << QByteArray(R"({"success":true,"build_number":121,"version":"27.1"})") << 200 << 0
                                 << true;
    QTest::newRow("reminder in a minute") << QByteArray(R"({"success":true,"build_number":121,"version":"27.1"})")
                                          << 200 << 60 << false;
    QTest::newRow("reminder passed") << QByteArray(R"({"success":true,"build_number":121,"version":"27.1"})") << 200
                                     << -60 << true;
    // In each of the last four rows the announcement stays silent: an equal build, success false,
    // a missing build_number, or a non-200 status.
    QTest::newRow("same build") << QByteArray(R"({"success":true,"build_number":120,"version":"27.0"})") << 200 << 0
                                << false;
    QTest::newRow("success false") << QByteArray(R"({"success":false,"build_number":121,"version":"27.1"})") << 200
                                   << 0 << false;
    QTest::newRow("build number missing") << QByteArray(R"({"success":true,"version":"27.1"})") << 200 << 0 << false;
    QTest::newRow("server error") << QByteArray(R"({"success":true,"build_number":121,"version":"27.1"})") << 500
                                  << 0 << false;
}

void TestWebApiLogin::updateCheck()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    QFETCH(int, remindInSecs);
    QFETCH(bool, announced);

    QSettings settings;
    // The key is removed before the optional write so that an earlier row's reminder cannot leak
    // into this one. sync() writes the change out before checkUpdate runs.
    settings.remove(QStringLiteral("update_remind_at"));
    if (remindInSecs != 0)
        settings.setValue(QStringLiteral("update_remind_at"), QDateTime::currentDateTime().addSecs(remindInSecs));
    settings.sync();

    m_fixture.server()->setResponse(updatesPath, Response::json(status, reply));
    QSignalSpy available(m_webApi.get(), &WebApi::updateAvailable);
    m_webApi->checkUpdate();
    // checkUpdate returns nothing, so the request is taken as the last WebApiRequest child of the
    // client. The QPointer turns null once the request is deleted, which is how the test knows
    // handling is over.
    QPointer<WebApiRequest> request = m_webApi->findChildren<WebApiRequest*>().constLast();
    QCOMPARE(request->type(), WebApiRequest::CheckUpdate);
    QTRY_VERIFY_WITH_TIMEOUT(request.isNull(), 30000); // the handler deletes it when done
    QCOMPARE(available.count(), announced ? 1 : 0);
    if (announced)
        QCOMPARE(available.at(0).at(0).toString(), QStringLiteral("27.1"));
    // Each check must send exactly one request, with no second fetch, in the 500 row as well.
    QCOMPARE(m_fixture.server()->requestsFor(updatesPath).size(), 1);
}

QTEST_GUILESS_MAIN(TestWebApiLogin)
#include "tst_WebApiLogin.moc"

// The external login window with the real web engine under the X server:
// it stays hidden while the service answers with JSON at once, shows itself
// when the page needs the user, closes with the result, and reports a failed
// load or a closed window to the service client.

#include "tests/support/LoginWindowProbe.h"
#include "tests/support/TestServiceFixture.h"
#include "webapi/login/ExternalLoginDialog.h"
#include "webapi/login/ExternalLoginWidgetWebEngine.h"
#include "webapi/ServiceHosts.h"
#include "webapi/WebApi.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>


namespace {

using Response = TestHttpsServer::Response;
// The login window first loads loginPath. The form page posts to callbackPath, which init()
// answers with resultJson in every test.
const QString loginPath = QStringLiteral("/login/facebook");
const QString callbackPath = QStringLiteral("/login/facebook/callback");
// A successful result. Its email is what m_webApi->email() must report, and its user_token is read
// back from the dialog's loggedIn signal.
const QByteArray resultJson = R"({"success":true,"user_email":"fb@vellumcast.test","user_token":"fb-tok"})";

// Builds a response that is answered with the given status, type and body. The no-store header
// keeps a page set for one test from being served from cache when a later test reuses the same
// path.
Response page(int status, const QByteArray& type, const QByteArray& body)
{
    Response response{status, type, body, {{"Cache-Control", "no-store"}}, Response::Answer, 100};
    return response;
}

// An HTML page rather than JSON, so the window has to show itself and wait. Tests submit the form
// by script, which posts to callbackPath.
const QByteArray formPage = "<html><body><form method='post' action='/login/facebook/callback'>"
                            "<input name='email' value='fb@vellumcast.test'><button>Log in</button></form></body></html>";

} // namespace

class TestExternalLogin : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void jsonAtOnceNeverShowsTheWindow();
    void formThenJsonShowsThenClosesWithTheResult();
    void closingTheWindowReportsAnEmptyError();
    void failedLoads_data();
    void failedLoads();
    void jsonFromAnotherHostIsNoResult();
    void onlyTheFirstResultCounts();
    void resultAddresses_data();
    void resultAddresses();

private:
    // Starts the Facebook login on m_webApi, then returns the dialog the probe attaches to. A null
    // result fails the callers' QVERIFY(dialog).
    ExternalLoginDialog* startLogin(LoginWindowProbe* probe);

    TestServiceFixture m_fixture;
    std::unique_ptr<WebApi> m_webApi;
    // WebApi's login signals, recorded as text in the order they arrived, so each test can compare
    // the exact sequence. The connections are made once in initTestCase, and init() empties the
    // list.
    QStringList m_signals;
};

void TestExternalLogin::initTestCase()
{
    QVERIFY2(m_fixture.setUp(), qPrintable(m_fixture.error()));
    // Must run before the WebApi is constructed, since the client is built from the application's
    // settings.
    TestServiceFixture::setApplicationProperties(457);
    m_webApi = std::make_unique<WebApi>();
    connect(m_webApi.get(), &WebApi::loggedInChanged, this,
            [this](bool on) { m_signals << QStringLiteral("loggedInChanged(%1)").arg(on ? "true" : "false"); });
    connect(m_webApi.get(), &WebApi::loginSuccess, this, [this] { m_signals << QStringLiteral("loginSuccess"); });
    connect(m_webApi.get(), &WebApi::loginError, this,
            [this](const QString& text) { m_signals << QStringLiteral("loginError(%1)").arg(text); });
    // Every test here expects the client to reach the fixture's loopback server.
    // resultAddresses_data also builds its rows around this host.
    QCOMPARE(ServiceHosts::serviceHost(), QStringLiteral("127.0.0.1"));
}

void TestExternalLogin::init()
{
    m_signals.clear();
    // Handlers and recorded requests from the previous test are dropped, so counts such as
    // requestsFor(loginPath).size() cover this test only.
    m_fixture.server()->clearHandlers();
    m_fixture.server()->clearRequests();
    // The "untrusted certificate" row of failedLoads switches the certificate. This puts the
    // trusted one back for the next test.
    m_fixture.useTrustedCertificate();
    // Set again after clearHandlers() so the form's post in any test gets the success JSON.
    m_fixture.server()->setResponse(callbackPath, page(200, "application/json", resultJson));
}

ExternalLoginDialog* TestExternalLogin::startLogin(LoginWindowProbe* probe)
{
    m_webApi->loginWithFacebook();
    return probe->attach();
}

void TestExternalLogin::jsonAtOnceNeverShowsTheWindow()
{
    // The login page itself answers with the JSON result, so the window has nothing for the user
    // to do.
    m_fixture.server()->setResponse(loginPath, page(200, "application/json", resultJson));
    LoginWindowProbe probe;
    QPointer<ExternalLoginDialog> dialog = startLogin(&probe);
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Vellumcast Login"));
    QCOMPARE(dialog->size(), QSize(1000, 640));
    QSignalSpy activity(dialog->widget(), &ExternalLoginWidgetWebEngine::userActivityRequired);
    QTRY_VERIFY_WITH_TIMEOUT(m_signals.contains(QStringLiteral("loginSuccess")), 60000);
    QCOMPARE(m_signals, (QStringList{"loggedInChanged(true)", "loginSuccess"}));
    QCOMPARE(m_webApi->email(), QStringLiteral("fb@vellumcast.test"));
    // With no activity requested, the window is never shown (probe.shown() stays 0), yet the login
    // still succeeds.
    QCOMPARE(activity.count(), 0);
    QCOMPARE(probe.shown(), 0);
    QTRY_VERIFY(dialog.isNull()); // the client deletes the window after the result

    // The login page was asked for exactly once, over TLS, and with source=application in its
    // query.
    const auto received = m_fixture.server()->requestsFor(loginPath);
    QCOMPARE(received.size(), 1);
    QVERIFY(received[0].secure);
    QCOMPARE(received[0].query.queryItemValue(QStringLiteral("source")), QStringLiteral("application"));
}

void TestExternalLogin::formThenJsonShowsThenClosesWithTheResult()
{
    m_fixture.server()->setResponse(loginPath, page(200, "text/html", formPage));
    LoginWindowProbe probe;
    QPointer<ExternalLoginDialog> dialog = startLogin(&probe);
    QVERIFY(dialog);
    QSignalSpy accepted(dialog.data(), &QDialog::accepted);
    QSignalSpy result(dialog.data(), &ExternalLoginDialog::loggedIn);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 60000);
    // While the window waits for the user, WebApi reports nothing.
    QVERIFY(m_signals.isEmpty());

    // The user sends the form; the service answers with the JSON result.
    dialog->widget()->view()->page()->runJavaScript(QStringLiteral("document.forms[0].submit()"));
    QTRY_VERIFY_WITH_TIMEOUT(m_signals.contains(QStringLiteral("loginSuccess")), 60000);
    // The dialog is accepted once, emits loggedIn once, and carries the token from resultJson.
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).toJsonObject().value(QStringLiteral("user_token")).toString(), QStringLiteral("fb-tok"));
    QCOMPARE(m_signals, (QStringList{"loggedInChanged(true)", "loginSuccess"}));
    QCOMPARE(probe.shown(), 1);
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(m_fixture.server()->requestsFor(callbackPath).size(), 1);
}

void TestExternalLogin::closingTheWindowReportsAnEmptyError()
{
    // The expected loggedInChanged value is taken from the current state, since earlier tests may
    // already have logged in.
    const bool wasLoggedIn = m_webApi->isLoggedIn();
    m_fixture.server()->setResponse(loginPath, page(200, "text/html", formPage));
    LoginWindowProbe probe;
    QPointer<ExternalLoginDialog> dialog = startLogin(&probe);
    QVERIFY(dialog);
    QSignalSpy result(dialog.data(), &ExternalLoginDialog::loggedIn);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 60000);
    // Closed without a result. This must end in loginError with an empty text and must not emit
    // the dialog's loggedIn.
    dialog->close();
    QCOMPARE(m_signals, (QStringList{QStringLiteral("loggedInChanged(%1)").arg(wasLoggedIn ? "true" : "false"),
                                     QStringLiteral("loginError()")}));
    QCOMPARE(result.count(), 0);
    QCOMPARE(m_webApi->isLoggedIn(), wasLoggedIn); // the state is left as it was
    QTRY_VERIFY(dialog.isNull());
}

void TestExternalLogin::failedLoads_data()
{
    // Every row must end in the same "Facebook login failed." error, with no window shown and the
    // email cleared.
    QTest::addColumn<Response>("response");
    QTest::addColumn<bool>("untrusted");
    QTest::newRow("HTTP 500") << page(500, "text/html", "<html>broken</html>") << false;
    // A valid success body does not count when it comes with a non-success status.
    QTest::newRow("HTTP 404 JSON") << page(404, "application/json", resultJson) << false;
    Response closed;
    // The server closes the connection without answering.
    closed.behaviour = Response::Close;
    QTest::newRow("connection closed") << closed << false;
    // The body is a valid result, but the certificate is not trusted, so the load fails anyway.
    QTest::newRow("untrusted certificate") << page(200, "application/json", resultJson) << true;
}

void TestExternalLogin::failedLoads()
{
    QFETCH(Response, response);
    QFETCH(bool, untrusted);
    // init() restores the trusted certificate for the next row.
    if (untrusted)
        m_fixture.useUntrustedCertificate();
    m_fixture.server()->setResponse(loginPath, response);
    LoginWindowProbe probe;
    QPointer<ExternalLoginDialog> dialog = startLogin(&probe);
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(!m_signals.isEmpty(), 60000);
    // A failure reports loggedInChanged(false) first, then the error.
    QCOMPARE(m_signals, (QStringList{"loggedInChanged(false)", "loginError(Facebook login failed.)"}));
    QVERIFY(!m_webApi->isLoggedIn());
    QCOMPARE(m_webApi->email(), QString());
    QCOMPARE(probe.shown(), 0);
    QTRY_VERIFY(dialog.isNull());
}

void TestExternalLogin::jsonFromAnotherHostIsNoResult()
{
    // "localhost" is the same server but not the service's host name.
    const QByteArray elsewhere =
        QStringLiteral("https://localhost:%1/other.json").arg(m_fixture.server()->serverPort()).toLatin1();
    // A redirect from the login page to the same server under another host name, which then
    // answers with a valid result.
    Response redirect = page(302, "text/html", "");
    redirect.headers.append({"Location", elsewhere});
    m_fixture.server()->setResponse(loginPath, redirect);
    m_fixture.server()->setResponse(QStringLiteral("/other.json"), page(200, "application/json", resultJson));
    LoginWindowProbe probe;
    QPointer<ExternalLoginDialog> dialog = startLogin(&probe);
    QVERIFY(dialog);
    QSignalSpy result(dialog.data(), &ExternalLoginDialog::loggedIn);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 60000);
    // The engine did fetch the JSON from the other host. No result came of it, and the window is
    // shown instead.
    QCOMPARE(m_fixture.server()->requestsFor(QStringLiteral("/other.json")).size(), 1);
    QCOMPARE(result.count(), 0);
    QVERIFY(m_signals.isEmpty());
    // The test ends the login by closing the window, so the dialog is deleted before the next
    // test.
    dialog->close();
    QTRY_VERIFY(dialog.isNull());
}

void TestExternalLogin::onlyTheFirstResultCounts()
{
    // The widget is driven directly through loggedIn(QString), with no page loaded.
    ExternalLoginWidgetWebEngine widget;
    QSignalSpy result(&widget, qOverload<QJsonObject>(&ExternalLoginWidgetWebEngine::loggedIn));
    widget.loggedIn(QString::fromLatin1(resultJson));
    // The second result is ignored: there is still one emission, and replyJson() keeps the first
    // document's email.
    widget.loggedIn(QStringLiteral(R"({"success":false})"));
    QCOMPARE(result.count(), 1);
    QCOMPARE(widget.replyJson().value(QStringLiteral("user_email")).toString(), QStringLiteral("fb@vellumcast.test"));

    // Malformed or non-object JSON is delivered as an empty object.
    ExternalLoginWidgetWebEngine other;
    QSignalSpy otherResult(&other, qOverload<QJsonObject>(&ExternalLoginWidgetWebEngine::loggedIn));
    // A JSON array is not an object, so it is delivered once as an empty object.
    other.loggedIn(QStringLiteral("[1,2]"));
    QCOMPARE(otherResult.count(), 1);
    QVERIFY(other.replyJson().isEmpty());
}

void TestExternalLogin::resultAddresses_data()
{
    // Each address is paired with whether ServiceHosts::isServiceAddress must accept it.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("accepted");
    const QString authority = ServiceHosts::serviceAuthority();
    const int port = ServiceHosts::servicePort();
    QTest::newRow("the service") << QStringLiteral("https://%1/login/facebook").arg(authority) << true;
    // QUrl lower-cases the scheme and host, so this compares equal to the service.
    QTest::newRow("the service, host in upper case") << QStringLiteral("HTTPS://127.0.0.1:%1/x").arg(port) << true;
    QTest::newRow("plain http") << QStringLiteral("http://%1/login/facebook").arg(authority) << false;
    // The same host on port+1 is a different authority.
    QTest::newRow("another port") << QStringLiteral("https://127.0.0.1:%1/x").arg(port + 1) << false;
    QTest::newRow("another name of the same machine") << QStringLiteral("https://localhost:%1/x").arg(port) << false;
    QTest::newRow("a look-alike host") << QStringLiteral("https://evil127.0.0.1:%1/x").arg(port) << false;
    QTest::newRow("a host below it") << QStringLiteral("https://x.127.0.0.1:%1/x").arg(port) << false;
    QTest::newRow("user info in front of the host") << QStringLiteral("https://127.0.0.1:%1@evil.example/x").arg(port) << false;
    // An empty QUrl is refused.
    QTest::newRow("no address") << QString() << false;
}

void TestExternalLogin::resultAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, accepted);
    QCOMPARE(ServiceHosts::isServiceAddress(QUrl(address)), accepted);
}

VC_WEBENGINE_TEST_MAIN(TestExternalLogin)

#include "tst_ExternalLogin.moc"

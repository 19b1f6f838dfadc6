// The external login window against the local service that the harness
// starts: its own login page and JSON result, through the real web engine
// under the X server.

#include "tests/support/LoginWindowProbe.h"
#include "tests/support/ServiceControl.h"
#include "webapi/login/ExternalLoginWidgetWebEngine.h"
#include "webapi/WebApi.h"

#include <QDir>
#include <QDirIterator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {
// The address the local service's login form is filled with. knownUserGetsTheResultWithoutAWindow
// registers it as an already known user.
const QString demoEmail = QStringLiteral("demo@vellumcast.test");
} // namespace

class TestExternalLoginService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void knownUserGetsTheResultWithoutAWindow();
    void formLogin_data();
    void formLogin();
    void serviceFailureEndsTheLogin();
    void aLoginKeepsNothingForTheNextOne();

private:
    void runScript(ExternalLoginDialog* dialog, const QString& script);

    ServiceControl m_control;
    std::unique_ptr<WebApi> m_webApi;
    QStringList m_signals;
};

void TestExternalLoginService::initTestCase()
{
    QString reason;
    // Without the harness's service, none of the tests can run, so the whole case fails with the
    // reason.
    if (!m_control.isAvailable(&reason))
        QFAIL(qPrintable(reason));
    m_webApi = std::make_unique<WebApi>();
    // Only the outcome signals are recorded here, not loggedInChanged, so the expected lists hold
    // a single entry.
    connect(m_webApi.get(), &WebApi::loginSuccess, this, [this] { m_signals << QStringLiteral("loginSuccess"); });
    connect(m_webApi.get(), &WebApi::loginError, this,
            [this](const QString& text) { m_signals << QStringLiteral("loginError(%1)").arg(text); });
}

void TestExternalLoginService::init()
{
    m_signals.clear();
    // Faults and recorded requests are reset, so per-endpoint counts such as facebook_submit cover
    // only the current test.
    m_control.clearFaults();
    m_control.clearRequests();
}

// Forgets the known user by setting a null email, so the next test's login shows the form again.
void TestExternalLoginService::cleanup() { m_control.call("PUT", QStringLiteral("/__test/facebook"), {{"email", QJsonValue()}}); }

void TestExternalLoginService::runScript(ExternalLoginDialog* dialog, const QString& script)
{
    // runJavaScript returns before the script has run. Callers wait for a signal or a visible
    // change afterwards.
    dialog->widget()->view()->page()->runJavaScript(script);
}

void TestExternalLoginService::knownUserGetsTheResultWithoutAWindow()
{
    // Marks demoEmail as known to the service, so the login page answers with the result at once.
    m_control.call("PUT", QStringLiteral("/__test/facebook"), {{"email", demoEmail}});
    m_webApi->loginWithFacebook();
    LoginWindowProbe probe;
    QPointer<ExternalLoginDialog> dialog = probe.attach();
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(!m_signals.isEmpty(), 60000);
    QCOMPARE(m_signals, QStringList{QStringLiteral("loginSuccess")});
    QCOMPARE(m_webApi->email(), demoEmail);
    QCOMPARE(probe.shown(), 0);
    QTRY_VERIFY(dialog.isNull());
    // The service recorded the login page request with source=application in its query.
    const QJsonObject recorded = m_control.requests(QStringLiteral("facebook")).first().toObject();
    QCOMPARE(recorded.value(QStringLiteral("query")).toObject().value(QStringLiteral("source")).toString(),
             QStringLiteral("application"));
}

void TestExternalLoginService::formLogin_data()
{
    QTest::addColumn<QStringList>("passwords"); // typed in turn; the last one decides
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("signals");
    // Each row gives the passwords typed in turn, the button used last, and the signals expected.
    QTest::newRow("right password") << QStringList{"demo-password"} << "submit" << QStringList{"loginSuccess"};
    QTest::newRow("wrong, then right") << QStringList{"wrong", "demo-password"} << "submit"
                                       << QStringList{"loginSuccess"};
    // Cancelled with an empty password. The cancel still posts to the service once.
    QTest::newRow("cancelled") << QStringList{""} << "cancel" << QStringList{"loginError(Facebook login failed.)"};
}

void TestExternalLoginService::formLogin()
{
    QFETCH(QStringList, passwords);
    QFETCH(QString, button);
    QFETCH(QStringList, signals);
    m_webApi->loginWithFacebook();
    LoginWindowProbe probe;
    QPointer<ExternalLoginDialog> dialog = probe.attach();
    QVERIFY(dialog);
    QSignalSpy activity(dialog->widget(), &ExternalLoginWidgetWebEngine::userActivityRequired);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 60000);

    // Every password but the last is sent with "submit". The last one is sent with the row's
    // button.
    for (int i = 0; i < passwords.size(); ++i) {
        const bool last = i == passwords.size() - 1;
        // A wrong password brings the form back as a new page, which raises userActivityRequired
        // again. In "wrong, then right", i=0 waits for the count to rise past pagesBefore before
        // the right password is typed.
        const int pagesBefore = activity.count();
        runScript(dialog, QStringLiteral("document.getElementById('email').value = '%1';"
                                         "document.getElementById('password').value = '%2';"
                                         "document.getElementById('%3').click();")
                              .arg(demoEmail, passwords[i], last ? button : QStringLiteral("submit")));
        if (!last) // the form comes back with its error; the window stays
            QTRY_VERIFY_WITH_TIMEOUT(activity.count() > pagesBefore, 60000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_signals.isEmpty(), 60000);
    QCOMPARE(m_signals, signals);
    // Logged in exactly when the row expects loginSuccess.
    QCOMPARE(m_webApi->isLoggedIn(), signals.first() == QLatin1String("loginSuccess"));
    // Shown once, even when a wrong password reloaded the form.
    QCOMPARE(probe.shown(), 1);
    QTRY_VERIFY(dialog.isNull());
    // One facebook_submit request per password typed, including the cancelled row's single one.
    QCOMPARE(m_control.requests(QStringLiteral("facebook_submit")).size(), passwords.size());
}

void TestExternalLoginService::serviceFailureEndsTheLogin()
{
    // The login page answers with status 503, which must end the login without a window.
    m_control.setFault(QStringLiteral("facebook"), {{"mode", "status"}, {"status", 503}});
    m_webApi->loginWithFacebook();
    LoginWindowProbe probe;
    QPointer<ExternalLoginDialog> dialog = probe.attach();
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(!m_signals.isEmpty(), 60000);
    QCOMPARE(m_signals, QStringList{QStringLiteral("loginError(Facebook login failed.)")});
    QVERIFY(!m_webApi->isLoggedIn());
    QCOMPARE(probe.shown(), 0);
    QTRY_VERIFY(dialog.isNull());
}

void TestExternalLoginService::aLoginKeepsNothingForTheNextOne()
{
    // Where a web engine profile that keeps its data would write it.
    const QStringList profileFolders{
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/QtWebEngine"),
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/QtWebEngine")};
    // Emptied first, so any file found afterwards was written by this login.
    for (const QString& folder : profileFolders)
        QDir(folder).removeRecursively();

    m_webApi->loginWithFacebook();
    LoginWindowProbe probe;
    QPointer<ExternalLoginDialog> dialog = probe.attach();
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 60000);
    runScript(dialog, QStringLiteral("document.getElementById('email').value = '%1';"
                                     "document.getElementById('password').value = 'demo-password';"
                                     "document.getElementById('submit').click();")
                          .arg(demoEmail));
    QTRY_VERIFY_WITH_TIMEOUT(m_signals.contains(QStringLiteral("loginSuccess")), 60000);
    QTRY_VERIFY(dialog.isNull());
    // After the login, neither folder holds any file, hidden ones included.
    for (const QString& folder : profileFolders) {
        QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QVERIFY2(!files.hasNext(), qPrintable(folder));
    }

    // The service set its session cookie in that window; the next login
    // knows nothing of it and asks again.
    m_signals.clear();
    m_webApi->loginWithFacebook();
    LoginWindowProbe again;
    dialog = again.attach();
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 60000);
    // No result came without the user, so the cookie from the first window was not kept.
    QVERIFY(m_signals.isEmpty());
    // Closing ends this login, so the dialog is deleted before the test returns.
    dialog->close();
    QTRY_VERIFY(dialog.isNull());
}

VC_WEBENGINE_TEST_MAIN(TestExternalLoginService)

#include "tst_ExternalLoginService.moc"

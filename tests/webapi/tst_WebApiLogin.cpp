#include <QTest>
class TestWebApiLogin : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(TestWebApiLogin)
#include "tst_WebApiLogin.moc"

#include <QTest>
class TestExternalLogin : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(TestExternalLogin)
#include "tst_ExternalLogin.moc"

#include <QTest>
class TestWebApiEndpoints : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(TestWebApiEndpoints)
#include "tst_WebApiEndpoints.moc"

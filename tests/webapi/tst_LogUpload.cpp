#include <QTest>
class TestLogUpload : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(TestLogUpload)
#include "tst_LogUpload.moc"

// Durations as the window and the records write them, and the scenes' twin
// of the same format (ui/Time.js) read from the source tree and run in a
// script engine: the player's times must read like the list's lengths.

#include "common/TimeFormat.h"

#include <QFile>
#include <QJSEngine>
#include <QTest>

class TestTimeFormat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hms_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("hms");
        QTest::addColumn<QString>("hmsMillis");
        QTest::newRow("zero") << qint64(0) << "00:00:00" << "00:00:00.000";
        QTest::newRow("under a second") << qint64(999) << "00:00:00" << "00:00:00.999";
        QTest::newRow("1 h 2 min 3.004 s") << qint64(3723004) << "01:02:03" << "01:02:03.004";
        QTest::newRow("just under an hour") << qint64(3599999) << "00:59:59" << "00:59:59.999";
        QTest::newRow("99 h 59 min 59 s") << qint64(359999000) << "99:59:59" << "99:59:59.000";
        QTest::newRow("hours not wrapped") << qint64(360000000) << "100:00:00" << "100:00:00.000";
    }

    void hms()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, hms);
        QFETCH(QString, hmsMillis);
        QCOMPARE(hmsText(ms), hms);
        QCOMPARE(hmsMillisText(ms), hmsMillis);
    }

    void scenesWriteTheSame_data() { hms_data(); }

    void scenesWriteTheSame()
    {
        QFETCH(qint64, ms);
        QFile file(qEnvironmentVariable("VC_SOURCE_DIR") + QStringLiteral("/ui/Time.js"));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        // ".pragma library" is a QML directive, not JavaScript.
        QString script = QString::fromUtf8(file.readAll());
        script.remove(QStringLiteral(".pragma library"));
        QJSEngine engine;
        const QJSValue loaded = engine.evaluate(script, file.fileName());
        QVERIFY2(!loaded.isError(), qPrintable(loaded.toString()));
        const QJSValue text = engine.globalObject().property(QStringLiteral("hms")).call({QJSValue(double(ms))});
        QVERIFY2(!text.isError(), qPrintable(text.toString()));
        QCOMPARE(text.toString(), hmsText(ms));
    }
};

QTEST_GUILESS_MAIN(TestTimeFormat)
#include "tst_timeformat.moc"

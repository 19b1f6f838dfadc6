/*
 * Checks TimestampList's text format, which holds one "slide-time" entry per line, in both
 * directions. parse takes raw bytes and a flag that says whether times are in seconds. The table
 * expects lines it cannot read to be dropped while the readable ones stay in their original order.
 * The line writers pad the slide to at least four digits, and the seconds writer rounds to the
 * nearest second. A written millisecond line must parse back to its own values. pictureName is
 * checked for the same padding with a chosen extension.
 */
#include "presentation/TimestampList.h"

#include <QTest>

Q_DECLARE_METATYPE(QVector<TimestampList::Line>)

bool operator==(const TimestampList::Line& a, const TimestampList::Line& b)
{
    // QCOMPARE on the vectors needs this equality, and it compares only the two fields the tables
    // set.
    return a.slide == b.slide && a.timeMs == b.timeMs;
}

namespace QTest {
template<>
char* toString(const QVector<TimestampList::Line>& lines)
{
    QByteArray text;
    for (const TimestampList::Line& line : lines)
        text += QByteArray::number(line.slide) + ':' + QByteArray::number(line.timeMs) + ' ';
    return qstrdup(text.constData());
}
} // namespace QTest

class TestTimestampList : public QObject
{
    Q_OBJECT
    using Lines = QVector<TimestampList::Line>;

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("inSeconds");
        QTest::addColumn<Lines>("expected");
        QTest::newRow("milliseconds") << QByteArray("0001-0\n0012-83400\n") << false << Lines{{1, 0}, {12, 83400}};
        QTest::newRow("seconds") << QByteArray("0012-83\n") << true << Lines{{12, 83000}};
        QTest::newRow("duplicates kept in order") << QByteArray("0003-1\n0003-2\n") << false << Lines{{3, 1}, {3, 2}};
        QTest::newRow("no final line feed") << QByteArray("0005-70") << false << Lines{{5, 70}};
        QTest::newRow("carriage returns and spaces") << QByteArray("0001 - 10\r\n\t0002-20 \r\n") << false
                                                    << Lines{{1, 10}, {2, 20}};
        QTest::newRow("extra pieces ignored") << QByteArray("0001-10-99\n") << false << Lines{{1, 10}};
        QTest::newRow("one piece") << QByteArray("0001\n") << false << Lines{};
        QTest::newRow("letters") << QByteArray("abc-10\n0002-x\n") << false << Lines{};
        QTest::newRow("empty") << QByteArray() << false << Lines{};
        // A time too large for int drops only its own line. In seconds mode, 2147484 s overflows
        // once multiplied by 1000, while 2147483 s gives 2147483000 ms, which is just under the
        // int maximum of 2147483647.
        QTest::newRow("overflowing milliseconds") << QByteArray("0001-99999999999\n0002-5\n") << false << Lines{{2, 5}};
        QTest::newRow("seconds overflowing once in ms") << QByteArray("0001-2147484\n0002-2147483\n") << true
                                                        << Lines{{2, 2147483000}};
        // A minus sign on the time, even with a space before it, drops the line rather than
        // yielding a negative time.
        QTest::newRow("minus sign on the time") << QByteArray("0001--500\n0002- -7\n0003-9\n") << false
                                                << Lines{{3, 9}};
        QTest::newRow("minus sign on the slide") << QByteArray("-0006-700\n -0007 800\n0008-900\n") << false
                                                 << Lines{{8, 900}};
        // The explicit length of 12 keeps the leading zero byte, which would otherwise end the
        // literal and leave an empty array.
        QTest::newRow("binary noise") << QByteArray("\x00\xff-\x01\n0001-2\n", 12) << false << Lines{{1, 2}};
    }

    void parse()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, inSeconds);
        QFETCH(Lines, expected);
        QCOMPARE(TimestampList::parse(data, inSeconds), expected);
    }

    void lines_data()
    {
        QTest::addColumn<int>("slide");
        QTest::addColumn<qint64>("timeMs");
        QTest::addColumn<QByteArray>("ms");
        QTest::addColumn<QByteArray>("seconds");
        QTest::newRow("slide 12 at 83.4 s") << 12 << qint64(83400) << QByteArray("0012-83400\n") << QByteArray("0012-83\n");
        // Seconds are rounded half up, so 1500 ms gives 2 and 1499 ms gives 1. The five-digit row
        // shows that four digits is a minimum width and not a cut-off.
        QTest::newRow("rounds half up") << 1 << qint64(1500) << QByteArray("0001-1500\n") << QByteArray("0001-2\n");
        QTest::newRow("rounds down") << 1 << qint64(1499) << QByteArray("0001-1499\n") << QByteArray("0001-1\n");
        QTest::newRow("five digits") << 12345 << qint64(0) << QByteArray("12345-0\n") << QByteArray("12345-0\n");
    }

    void lines()
    {
        QFETCH(int, slide);
        QFETCH(qint64, timeMs);
        QFETCH(QByteArray, ms);
        QFETCH(QByteArray, seconds);
        QCOMPARE(TimestampList::millisecondsLine(slide, timeMs), ms);
        QCOMPARE(TimestampList::secondsLine(slide, timeMs), seconds);
        // What the writers produce reads back as written.
        QCOMPARE(TimestampList::parse(ms, false), (Lines{{slide, int(timeMs)}}));
    }

    void pictureNames()
    {
        QCOMPARE(TimestampList::pictureName(1, 7), QStringLiteral("1-0007.png"));
        QCOMPARE(TimestampList::pictureName(0, 12345, QStringLiteral("jpg")), QStringLiteral("0-12345.jpg"));
        QCOMPARE(TimestampList::pictureName(10, 0, QStringLiteral("log")), QStringLiteral("10-0000.log"));
    }
};

QTEST_APPLESS_MAIN(TestTimestampList)
#include "tst_timestamplist.moc"

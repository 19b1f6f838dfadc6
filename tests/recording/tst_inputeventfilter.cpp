// Which input events request a capture (the release mask), and how X11 raw
// events map onto the event types that rule is written for.

#include "recording/InputEventFilter.h"
#include "recording/x11/X11EventTap.h"

#include <QTest>

#include <xcb/xinput.h>

// Feeds lists of event type numbers through InputEventFilter and raw XInput events through
// X11EventTap::eventType, and compares each result with a table row.
class TestInputEventFilter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requests_data()
    {
        // Each row's events go in order to one fresh filter, so a row shows how an earlier press
        // changes the answer for a later release.
        QTest::addColumn<QList<int>>("events");
        QTest::addColumn<QList<int>>("requesting"); // the events that ask for a capture

        using F = InputEventFilter;
        // The press requests a capture and sets its release's bit in the mask, so the release that
        // follows is swallowed.
        QTest::newRow("click: press only") << QList<int> {F::LeftMouseDown, F::LeftMouseUp} << QList<int> {F::LeftMouseDown};
        QTest::newRow("right click") << QList<int> {F::RightMouseDown, F::RightMouseUp} << QList<int> {F::RightMouseDown};
        QTest::newRow("key stroke") << QList<int> {F::KeyDown, F::KeyUp} << QList<int> {F::KeyDown};
        QTest::newRow("other button") << QList<int> {F::OtherMouseDown, F::OtherMouseUp} << QList<int> {F::OtherMouseDown};
        // Each repeated KeyDown requests a capture again, and the single KeyUp after them is still
        // swallowed.
        QTest::newRow("auto-repeat: every press, no release")
            << QList<int> {F::KeyDown, F::KeyDown, F::KeyDown, F::KeyUp} << QList<int> {F::KeyDown, F::KeyDown, F::KeyDown};
        QTest::newRow("motion never") << QList<int> {F::MouseMoved, F::MouseMoved} << QList<int> {};
        // 6 is the type x11Mapping gives for motion with button 1 held: these drag steps request,
        // while plain MouseMoved never does.
        QTest::newRow("drag requests") << QList<int> {F::LeftMouseDown, 6, 6, F::LeftMouseUp}
                                       << QList<int> {F::LeftMouseDown, 6, 6};
        // No press came before it, so no bit is set and the release requests.
        QTest::newRow("release without press requests") << QList<int> {F::KeyUp} << QList<int> {F::KeyUp};
        QTest::newRow("release swallowed once only")
            << QList<int> {F::KeyDown, F::KeyUp, F::KeyUp} << QList<int> {F::KeyDown, F::KeyUp};
        QTest::newRow("scroll steps all request") << QList<int> {F::ScrollWheel, F::ScrollWheel}
                                                  << QList<int> {F::ScrollWheel, F::ScrollWheel};
        // Numbers the filter does not take as event types, negatives included, request nothing.
        QTest::newRow("out of range ignored") << QList<int> {0, 29, 31, -1} << QList<int> {};
        // Each press sets only its own release's bit, so interleaved pairs still swallow both
        // releases.
        QTest::newRow("interleaved pairs") << QList<int> {F::KeyDown, F::LeftMouseDown, F::KeyUp, F::LeftMouseUp}
                                           << QList<int> {F::KeyDown, F::LeftMouseDown};
    }

    // accept both answers and updates the mask, so the order of the events decides which ones
    // request.
    void requests()
    {
        QFETCH(QList<int>, events);
        QFETCH(QList<int>, requesting);
        InputEventFilter filter;
        QList<int> requested;
        for (int type : events) {
            if (filter.accept(type))
                requested << type;
        }
        QCOMPARE(requested, requesting);
    }

    // A press seen while nobody listens still swallows its release later.
    void maskSurvivesUntilReset()
    {
        InputEventFilter filter;
        QVERIFY(filter.accept(InputEventFilter::RightMouseDown));
        // The mask has one bit per event type: a right press sets exactly the RightMouseUp bit.
        QCOMPARE(filter.pendingReleases(), 1u << InputEventFilter::RightMouseUp);
        // reset clears the mask, so the release that comes after it requests instead of being
        // swallowed.
        filter.reset();
        QVERIFY(filter.accept(InputEventFilter::RightMouseUp));
    }

    void x11Mapping_data()
    {
        QTest::addColumn<int>("raw");
        QTest::addColumn<int>("detail");
        // The button mask: bit n stands for button n, as the drag rows below use it.
        QTest::addColumn<quint32>("held");
        QTest::addColumn<int>("type");
        QTest::newRow("key press") << int(XCB_INPUT_RAW_KEY_PRESS) << 38 << 0u << 10;
        QTest::newRow("key release") << int(XCB_INPUT_RAW_KEY_RELEASE) << 38 << 0u << 11;
        QTest::newRow("button 1") << int(XCB_INPUT_RAW_BUTTON_PRESS) << 1 << 0u << 1;
        QTest::newRow("button 1 up") << int(XCB_INPUT_RAW_BUTTON_RELEASE) << 1 << 0u << 2;
        QTest::newRow("button 3") << int(XCB_INPUT_RAW_BUTTON_PRESS) << 3 << 0u << 3;
        QTest::newRow("button 3 up") << int(XCB_INPUT_RAW_BUTTON_RELEASE) << 3 << 0u << 4;
        // Button 2 and buttons 8 and 9 share the same pair of types, 25 and 26.
        QTest::newRow("button 2") << int(XCB_INPUT_RAW_BUTTON_PRESS) << 2 << 0u << 25;
        QTest::newRow("button 2 up") << int(XCB_INPUT_RAW_BUTTON_RELEASE) << 2 << 0u << 26;
        QTest::newRow("button 8") << int(XCB_INPUT_RAW_BUTTON_PRESS) << 8 << 0u << 25;
        QTest::newRow("button 9 up") << int(XCB_INPUT_RAW_BUTTON_RELEASE) << 9 << 0u << 26;
        // Wheel buttons (4 and 7 here) give 22 on a press; a wheel release gives 0, no event.
        QTest::newRow("wheel up") << int(XCB_INPUT_RAW_BUTTON_PRESS) << 4 << 0u << 22;
        QTest::newRow("wheel right") << int(XCB_INPUT_RAW_BUTTON_PRESS) << 7 << 0u << 22;
        QTest::newRow("wheel release: nothing") << int(XCB_INPUT_RAW_BUTTON_RELEASE) << 5 << 0u << 0;
        QTest::newRow("motion") << int(XCB_INPUT_RAW_MOTION) << 0 << 0u << 5;
        // Motion takes its type from the held button: bits 1, 3 and 2 give 6, 7 and 27, while a
        // held wheel bit leaves plain motion, 5.
        QTest::newRow("drag with button 1") << int(XCB_INPUT_RAW_MOTION) << 0 << (1u << 1) << 6;
        QTest::newRow("drag with button 3") << int(XCB_INPUT_RAW_MOTION) << 0 << (1u << 3) << 7;
        QTest::newRow("drag with button 2") << int(XCB_INPUT_RAW_MOTION) << 0 << (1u << 2) << 27;
        QTest::newRow("wheel held: motion") << int(XCB_INPUT_RAW_MOTION) << 0 << (1u << 4) << 5;
        QTest::newRow("touch: nothing") << int(XCB_INPUT_RAW_TOUCH_BEGIN) << 0 << 0u << 0;
    }

    void x11Mapping()
    {
        QFETCH(int, raw);
        QFETCH(int, detail);
        QFETCH(quint32, held);
        QFETCH(int, type);
        // eventType is called through the class with no object and no X connection, so the mapping
        // is checked alone.
        QCOMPARE(X11EventTap::eventType(raw, quint32(detail), held), type);
    }
};

// No windows or display are needed: the application runs without a GUI.
QTEST_GUILESS_MAIN(TestInputEventFilter)
#include "tst_inputeventfilter.moc"

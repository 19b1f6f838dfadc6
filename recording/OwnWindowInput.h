#pragma once

#include <QObject>

#include <functional>

// Sees the key presses and mouse button presses in this program's own
// windows, as an application event filter. A desktop may show a program
// nothing of other windows' input (Wayland), but its own input always
// arrives; and a slide advanced with a key in our window must count whatever
// the screen does.
//
// Each press counts once: Qt hands an event to the window first and then to
// the items inside it, so only events addressed to a window are taken; key
// auto-repeats are not presses.
//
// Threads: lives in the application's thread, where install() and the
// filter run; pressed() is emitted there.
class OwnWindowInput : public QObject
{
    Q_OBJECT
public:
    // Milliseconds on the recording's clock.
    using Clock = std::function<qint64()>;

    explicit OwnWindowInput(Clock clock, QObject* parent = nullptr);

    // Filters the application's events from now on, until deleted. In the
    // application's thread.
    void install();

    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    // A key or button was pressed at `pressMs`, when the filter saw it.
    void pressed(qint64 pressMs);

private:
    Clock m_clock;
};

import QtQuick 2.15
import "."

// Three dots; the bright one moves on every 500 ms while they are shown.
Row {
    id: dots

    property int current: 0

    spacing: 4

    Repeater {
        model: 3
        Rectangle {
            width: 8
            height: 8
            radius: 4
            color: index === dots.current ? Colors.dotCurrent : Colors.dotOther
        }
    }

    Timer {
        interval: 500
        repeat: true
        running: dots.visible
        onTriggered: dots.current = (dots.current + 1) % 3
    }
}

import QtQuick 2.15
import "."

// The keyboard focus, drawn around an item: a Blue outline just outside it,
// shown while the item has the active focus (and `shown` allows it).
//
// The outline is made only while it shows: every button and clickable area
// has a ring, and a list row made while scrolling would otherwise pay for
// rings that almost never appear.
Loader {
    id: ring

    property Item target: parent
    property bool shown: true
    property real radius: 3

    objectName: "focusRing"
    property int gap: 3

    x: target ? (target === parent ? 0 : target.x) - gap : 0
    y: target ? (target === parent ? 0 : target.y) - gap : 0
    width: target ? target.width + 2 * gap : 0
    height: target ? target.height + 2 * gap : 0
    visible: shown && target !== null && target.activeFocus
    active: visible

    sourceComponent: Rectangle {
        color: "transparent"
        radius: ring.radius
        border.width: 2
        border.color: Colors.blue
    }
}

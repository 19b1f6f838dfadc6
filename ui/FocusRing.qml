import QtQuick 2.15
import "."

// The keyboard focus, drawn around an item: a Blue outline just outside it,
// shown while the item has the active focus (and `shown` allows it).
Rectangle {
    property Item target: parent
    property bool shown: true

    objectName: "focusRing"
    property int gap: 3

    x: target ? (target === parent ? 0 : target.x) - gap : 0
    y: target ? (target === parent ? 0 : target.y) - gap : 0
    width: target ? target.width + 2 * gap : 0
    height: target ? target.height + 2 * gap : 0
    visible: shown && target !== null && target.activeFocus
    color: "transparent"
    radius: 3
    border.width: 2
    border.color: Colors.blue
}

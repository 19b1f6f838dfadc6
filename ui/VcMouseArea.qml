import QtQuick 2.15

// A hover-aware mouse area over its whole parent with a pointing hand.
MouseArea {
    property int cursor: Qt.PointingHandCursor

    anchors.fill: parent
    hoverEnabled: true
    cursorShape: containsMouse ? cursor : Qt.ArrowCursor
    visible: enabled
}

import QtQuick 2.15
import "."

// A check box: an 8 px square marker, filled Blue when checked.
Item {
    id: check

    property bool checked: false
    property alias text: label.text
    property int direction: Qt.LeftToRight

    signal clicked()

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    Row {
        id: row
        spacing: 8
        layoutDirection: check.direction

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            color: check.checked ? Colors.blue : "transparent"
            border.width: check.checked ? 0 : 1
            border.color: Colors.greyOnLight
        }

        VcLabel {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            color: Colors.greyOnLight
            font.pixelSize: Colors.smallFont
        }
    }

    // Covers the marker and the label.
    VcMouseArea {
        accessibleName: label.text
        accessibleRole: Accessible.CheckBox
        accessibleCheckable: true
        accessibleChecked: check.checked
        onClicked: check.clicked()
    }
}

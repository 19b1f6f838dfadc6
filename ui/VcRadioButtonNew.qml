import QtQuick 2.15
import "."

// A radio button: an 8 px round marker, filled Blue when checked.
Item {
    id: radio

    property bool checked: false
    property alias text: label.text
    property int direction: Qt.LeftToRight

    signal clicked()

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    Row {
        id: row
        spacing: 8
        layoutDirection: radio.direction

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: radio.checked ? Colors.blue : "transparent"
            border.width: radio.checked ? 0 : 1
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
        accessibleRole: Accessible.RadioButton
        accessibleCheckable: true
        accessibleChecked: radio.checked
        onClicked: radio.clicked()
    }
}

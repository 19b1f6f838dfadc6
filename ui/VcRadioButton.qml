import QtQuick 2.15
import "."

// The earlier radio button: a round marker with a dot when checked.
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
        spacing: 10
        layoutDirection: radio.direction

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            radius: 8
            color: "white"
            border.width: 1
            border.color: Colors.greyOnLight

            Rectangle {
                anchors.centerIn: parent
                width: 8
                height: 8
                radius: 4
                color: Colors.blue
                visible: radio.checked
            }
        }

        VcLabel {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            color: Colors.greyOnLight
        }
    }

    // Covers the marker and the label.
    VcMouseArea {
        onClicked: radio.clicked()
    }
}

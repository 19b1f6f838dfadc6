import QtQuick 2.15
import "."

// The earlier check box: toggles itself; a 16 px box, white with a check
// mark when checked, black otherwise.
Item {
    id: check

    property bool checked: false
    property alias text: label.text
    property alias textSize: label.font.pixelSize
    property alias textColor: label.color
    property alias spacing: row.spacing

    signal clicked()

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    Row {
        id: row
        spacing: 15

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            color: check.checked ? Colors.white : Colors.black
            border.width: 1
            border.color: label.color

            VcImage {
                anchors.centerIn: parent
                source: "qrc:/images/check-black-24.png"
                opacity: check.checked ? 1.0 : 0.0
                Behavior on opacity { NumberAnimation { duration: 300 } }
            }
        }

        VcLabel {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            color: Colors.greyOnDark
        }
    }

    VcMouseArea {
        accessibleName: label.text
        accessibleRole: Accessible.CheckBox
        accessibleCheckable: true
        accessibleChecked: check.checked
        onClicked: {
            check.checked = !check.checked
            check.clicked()
        }
    }
}

import QtQuick 2.15
import "."

// One entry of the recording panel's menu.
Item {
    id: item

    property alias text: label.text
    property int page
    property int currentPage
    property string logKey
    readonly property bool current: page === currentPage

    signal chosen(int page)

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    opacity: enabled ? 1.0 : 0.2

    VcLabel {
        id: label
        text: item.text
        color: item.current || mouse.containsMouse ? Colors.blue : Colors.greyOnDark
        Behavior on color { ColorAnimation { duration: 300 } }
    }

    VcMouseArea {
        id: mouse
        accessibleName: item.text.replace("\u2192 ", "").trim()
        accessibleRole: Accessible.MenuItem
        onClicked: {
            log.click(item.logKey)
            item.chosen(item.page)
        }
    }
}

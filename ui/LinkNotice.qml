import QtQuick 2.15
import "."

// Says that a link's address has no application on this computer and is on
// the clipboard now, for a while or until clicked.
Rectangle {
    id: notice

    property string url

    function show(address) {
        url = address
        visible = true
        hideTimer.restart()
    }

    visible: false
    width: Math.min(parent.width - 40, label.implicitWidth + 2 * 20)
    height: label.height + 2 * 12
    radius: 2
    color: "black"
    opacity: 0.9

    VcLabel {
        id: label
        objectName: "linkNoticeText"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, notice.parent.width - 40 - 2 * 20)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WrapAnywhere
        color: "white"
        font.pixelSize: Colors.smallFont
        text: qsTr("No application on this computer opens this address. It is on the clipboard, to paste where it helps:\n%1").arg(notice.url)
    }

    Timer {
        id: hideTimer
        interval: 10000
        onTriggered: notice.visible = false
    }

    VcMouseArea {
        cursor: Qt.ArrowCursor
        onClicked: notice.visible = false
    }

    Connections {
        target: signalMapper
        function onLinkNotOpened(url) { notice.show(url) }
    }
}

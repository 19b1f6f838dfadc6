import QtQuick 2.15
import "."

// Says that a link's address has no application on this computer and is on
// the clipboard now, for a while or until clicked.
Rectangle {
    id: notice

    property string url
    // The widest the notice may be; its text wraps within.
    property real maxWidth: 400

    function show(address) {
        url = address
        visible = true
        hideTimer.restart()
    }

    visible: false
    width: label.width + 2 * 20
    height: label.height + 2 * 12
    radius: 2
    color: Colors.black
    opacity: 0.9

    VcLabel {
        id: label
        objectName: "linkNoticeText"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, notice.maxWidth - 2 * 20)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WrapAnywhere
        color: Colors.white
        font.pixelSize: Colors.smallFont
        text: qsTr("No application on this computer opens this address.\nIt is on the clipboard now: %1").arg(notice.url)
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

import QtQuick 2.15
import "."
import "Time.js" as Time

// The trim timeline: a grey bar with the kept part in red between the begin
// and end handles, the playing position as a white mark, the handles' times
// under them and the time under the pointer while it hovers.
Item {
    id: player

    property int audioDuration: -1
    property int audioPosition: -1
    property int audioBegin: -1
    property int audioEnd: -1
    readonly property int maxValue: bar.width
    readonly property int handleWidth: 19
    readonly property bool draggingBegin: beginHandle.dragging || beginLabel.dragging

    // The user moved the position (click or drag on the bar).
    signal seekRequested(int position)
    signal beginDragStarted()
    signal beginDragFinished()

    function xOf(time) {
        if (audioDuration <= 0 || time < 0)
            return 0
        return Math.max(0, Math.min(bar.width, time / audioDuration * bar.width))
    }
    function timeAt(x) {
        if (audioDuration <= 0 || bar.width <= 0)
            return 0
        return Math.round(Math.max(0, Math.min(bar.width, x)) / bar.width * audioDuration)
    }

    implicitHeight: 80

    Rectangle {
        id: bar
        objectName: "playerBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: player.handleWidth / 2
        anchors.rightMargin: player.handleWidth / 2
        y: 20
        height: 6
        color: Colors.greyOnDark

        Rectangle {
            objectName: "playerKept"
            x: player.xOf(player.audioBegin)
            width: player.xOf(player.audioEnd) - x
            height: parent.height
            color: Colors.playerKept
        }

        MouseArea {
            id: barMouse
            objectName: "playerBarMouse"
            anchors.fill: parent
            anchors.topMargin: -8
            anchors.bottomMargin: -8
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onPressed: {
                log.click("edit_player_seek")
                player.seekRequested(player.timeAt(mouse.x))
            }
            onPositionChanged: if (pressed) player.seekRequested(player.timeAt(mouse.x))
        }

        Rectangle {
            objectName: "playerPosition"
            x: player.xOf(player.audioPosition) - 1
            anchors.verticalCenter: parent.verticalCenter
            width: 2
            height: 16
            color: Colors.white
            visible: player.audioPosition >= 0
        }
    }

    VcLabel {
        objectName: "playerHoverTime"
        visible: barMouse.containsMouse && player.audioDuration > 0
        x: Math.max(0, Math.min(player.width - width, bar.x + barMouse.mouseX - width / 2))
        anchors.bottom: bar.top
        anchors.bottomMargin: 6
        text: Time.hms(player.timeAt(barMouse.mouseX))
        color: Colors.white
        font.pixelSize: Colors.smallFont
    }

    // The begin handle moves between the bar start and two handle widths left
    // of the end handle; the end handle between two handle widths right of
    // the begin handle and the bar end.
    function dragBegin(barX) {
        var limit = xOf(audioEnd) - 2 * handleWidth
        audioBegin = timeAt(Math.max(0, Math.min(limit, barX)))
        audioPosition = audioBegin
    }
    function dragEnd(barX) {
        var limit = xOf(audioBegin) + 2 * handleWidth
        audioEnd = timeAt(Math.min(bar.width, Math.max(limit, barX)))
    }

    // Handles and labels drag an invisible stand-in whose place (in the
    // player's coordinates) sets the time; the pointer's place inside an item
    // that moves with it would lag behind.
    component Handle: Rectangle {
        id: handle
        property color restColor
        property string logKey
        property bool isBegin: true
        readonly property bool dragging: handleMouse.pressed
        width: player.handleWidth
        height: player.handleWidth
        radius: width / 2
        y: bar.y + bar.height / 2 - height / 2
        color: handleMouse.containsMouse || handleMouse.pressed ? Colors.white : restColor

        DragProxy {
            id: handleMouse
            isBegin: handle.isBegin
            logKey: handle.logKey
            centre: handle.x + handle.width / 2
        }
    }

    component DragProxy: MouseArea {
        id: area
        property bool isBegin: true
        property string logKey
        // The time's place on the player when the press starts.
        property real centre: 0
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.SizeHorCursor
        drag.target: standIn
        drag.axis: Drag.XAxis
        drag.threshold: 0
        drag.minimumX: -10000
        drag.maximumX: 10000

        Item {
            id: standIn
            parent: player
            width: 1
            height: 1
            onXChanged: {
                if (!area.pressed)
                    return
                if (area.isBegin)
                    player.dragBegin(x - bar.x)
                else
                    player.dragEnd(x - bar.x)
            }
        }

        onPressed: {
            standIn.x = centre
            log.click(logKey)
            if (isBegin)
                player.beginDragStarted()
        }
        onReleased: if (isBegin) player.beginDragFinished()
    }

    component HandleLabel: VcLabel {
        id: label
        property string logKey
        property bool isBegin: true
        readonly property bool dragging: labelMouse.pressed
        color: Colors.white
        font.pixelSize: Colors.smallFont
        horizontalAlignment: Text.AlignHCenter
        y: bar.y + 18

        DragProxy {
            id: labelMouse
            isBegin: label.isBegin
            logKey: label.logKey
            centre: bar.x + player.xOf(label.isBegin ? player.audioBegin : player.audioEnd)
        }
    }

    Handle {
        id: beginHandle
        objectName: "playerBegin"
        x: bar.x + player.xOf(player.audioBegin) - width / 2
        restColor: Colors.lighterGrey
        logKey: "edit_player_begin"
        isBegin: true
    }
    Handle {
        id: endHandle
        objectName: "playerEnd"
        x: bar.x + player.xOf(player.audioEnd) - width / 2
        restColor: Colors.endHandleRest
        logKey: "edit_player_end"
        isBegin: false
    }
    HandleLabel {
        id: beginLabel
        objectName: "playerBeginLabel"
        x: Math.max(0, Math.min(player.width - width, beginHandle.x + beginHandle.width / 2 - width / 2))
        text: qsTr("Start at\n%1").arg(Time.hms(player.audioBegin))
        logKey: "edit_player_begin_label"
        isBegin: true
    }
    HandleLabel {
        objectName: "playerEndLabel"
        x: Math.max(0, Math.min(player.width - width, endHandle.x + endHandle.width / 2 - width / 2))
        text: qsTr("End at\n%1").arg(Time.hms(player.audioEnd))
        logKey: "edit_player_end_label"
        isBegin: false
    }
}

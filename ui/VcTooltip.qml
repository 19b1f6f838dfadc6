import QtQuick 2.15
import QtQuick.Window 2.15
import "."

// A black box with a short text beside its target, drawn on the window's top
// level so that no panel clips it. It flips to the other side and stays
// 4 px inside the window when it would leave it.
Rectangle {
    id: tooltip

    property Item target
    property string text
    property bool onTop: false
    property bool inMiddle: false
    property bool shown: false

    readonly property int gap: 4
    readonly property Item topLevel: target ? target.Window.contentItem : null

    parent: topLevel
    visible: shown && target !== null && text.length > 0
    z: 1000
    color: Colors.black
    radius: 2
    width: label.implicitWidth + 2 * 24
    height: label.implicitHeight + 2 * 12

    function place() {
        if (!target || !topLevel)
            return
        var origin = target.mapToItem(topLevel, 0, 0)
        var wantedX = (inMiddle || width > target.width) ? origin.x + (target.width - width) / 2 : origin.x
        var below = origin.y + target.height + gap
        var above = origin.y - height - gap
        var wantedY = onTop ? above : below
        if (wantedY + height > topLevel.height - gap)
            wantedY = above
        if (wantedY < gap)
            wantedY = below
        x = Math.max(gap, Math.min(wantedX, topLevel.width - width - gap))
        y = Math.max(gap, Math.min(wantedY, topLevel.height - height - gap))
    }

    onVisibleChanged: if (visible) place()
    onWidthChanged: place()

    VcLabel {
        id: label
        anchors.centerIn: parent
        // Laid out only while shown: list rows and editor buttons each carry
        // tooltips that most never show.
        text: tooltip.shown ? tooltip.text : ""
        color: Colors.greyOnDark
        font.pixelSize: Colors.smallFont
    }
}

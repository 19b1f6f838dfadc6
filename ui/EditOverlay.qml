import QtQuick 2.15

// A black layer over the editor below its top bar: shown at once at 0.9,
// hidden by fading out.
Rectangle {
    id: overlay

    readonly property bool fadingOut: fade.running
    readonly property bool shown: visible && !fade.running

    function show() {
        fade.stop()
        opacity = 0.9
        visible = true
    }
    function hide() {
        if (!visible || fade.running)
            return
        fade.start()
    }

    color: "black"
    visible: false
    opacity: 0.9

    NumberAnimation {
        id: fade
        target: overlay
        property: "opacity"
        to: 0.0
        duration: 300
        easing.type: Easing.InOutQuad
        onFinished: overlay.visible = false
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel.accepted = true
    }
}

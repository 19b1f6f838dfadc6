import QtQuick 2.15
import QtQuick.Window 2.15

// A black layer over the editor below its top bar: shown at once at 0.9,
// hidden by fading out. The keyboard moves to its focusButton while it
// shows; Escape presses the escapeButton, or only hides the layer when it
// has none, and the focus goes back where it was.
Rectangle {
    id: overlay

    readonly property bool fadingOut: fade.running
    readonly property bool shown: visible && !fade.running
    property Item escapeButton: null
    property Item focusButton: escapeButton
    property Item focusBefore: null

    function show() {
        fade.stop()
        opacity = 0.9
        visible = true
        if (focusButton && !focusButton.activeFocus) {
            focusBefore = Window.activeFocusItem
            focusButton.forceActiveFocus()
        }
    }
    function hide() {
        if (!visible || fade.running)
            return
        fade.start()
    }

    color: Colors.black
    visible: false
    opacity: 0.9

    NumberAnimation {
        id: fade
        target: overlay
        property: "opacity"
        to: 0.0
        duration: 300
        easing.type: Easing.InOutQuad
        onFinished: {
            overlay.visible = false
            if (overlay.focusBefore)
                overlay.focusBefore.forceActiveFocus()
            overlay.focusBefore = null
        }
    }

    Shortcut {
        sequence: StandardKey.Cancel
        enabled: overlay.shown
        onActivated: overlay.escapeButton ? overlay.escapeButton.clicked() : overlay.hide()
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel.accepted = true
    }
}

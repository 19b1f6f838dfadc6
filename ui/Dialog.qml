import QtQuick 2.15
import QtQuick.Window 2.15

// A full-window layer over everything below it: absorbs clicks, darkens the
// window, fades in when shown (at once with disableAnim) and out when hidden.
// The keyboard moves to its escapeButton while it shows, Escape presses that
// button, and the focus goes back where it was when it hides.
Item {
    id: dialog

    property real targetOpacity: 0.9
    property bool disableAnim: false
    // The button that leaves the dialog without doing anything; none when
    // the dialog cannot be left.
    property Item escapeButton: null
    property Item focusBefore: null
    default property alias content: contentItem.data

    signal showed()
    signal hidden()
    signal accepted()
    signal rejected()

    function show() {
        fadeOut.stop()
        if (disableAnim) {
            fadeIn.stop()
            opacity = 1.0
        } else if (!visible || opacity < 1.0) {
            // From where it is: a dialog shown again while it fades out
            // turns back without a jump.
            if (!visible)
                opacity = 0.0
            fadeIn.start()
        }
        visible = true
        if (escapeButton && !escapeButton.activeFocus) {
            focusBefore = Window.activeFocusItem
            escapeButton.forceActiveFocus()
        }
        showed()
    }

    function hide() {
        if (!visible || fadeOut.running)
            return
        fadeIn.stop()
        fadeOut.start()
    }

    anchors.fill: parent
    visible: false

    onAccepted: hide()
    onRejected: hide()

    NumberAnimation {
        id: fadeIn
        target: dialog
        property: "opacity"
        to: 1.0
        duration: 300
        easing.type: Easing.InOutQuad
    }

    NumberAnimation {
        id: fadeOut
        target: dialog
        property: "opacity"
        to: 0.0
        duration: 300
        easing.type: Easing.InOutQuad
        onFinished: {
            dialog.visible = false
            dialog.hidden()
        }
    }

    // However it was hidden (faded out or at once), the keyboard goes back.
    onVisibleChanged: {
        if (!visible && focusBefore) {
            focusBefore.forceActiveFocus()
            focusBefore = null
        }
    }

    Shortcut {
        sequence: StandardKey.Cancel
        enabled: dialog.visible && dialog.escapeButton !== null && !fadeOut.running
        onActivated: dialog.escapeButton.clicked()
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel.accepted = true
    }

    Rectangle {
        anchors.fill: parent
        color: Colors.black
        opacity: dialog.targetOpacity
    }

    Item {
        id: contentItem
        anchors.fill: parent
    }
}

import QtQuick 2.15
import "."

// Shown while a recording is saved (or other long work runs): a rotating
// loader and the progress. It stays at least 1500 ms so that a quick save
// does not flash, and until the work says it may go.
Dialog {
    id: dialog

    property string text: ""
    property var presentation: null
    property bool hideable: true
    property real progress: 0

    signal closing()

    function open(newText, newPresentation) {
        text = newText
        presentation = newPresentation
        hideable = false
        progress = 0
        show()
    }

    function release() {
        hideable = true
        closeWhenDone()
    }

    function closeWhenDone() {
        // Scene timers follow the animation clock, which may run ahead of the
        // wall clock when frames come faster than the display's rate; the
        // minimum is kept in wall-clock time.
        var remaining = minimumMs - (Date.now() - shownAt)
        if (visible && hideable && !minimum.running && remaining > 0) {
            minimum.interval = remaining
            minimum.restart()
            return
        }
        if (visible && hideable && !minimum.running && !closingNow) {
            closingNow = true
            closing()
            accepted()
        }
    }

    property bool closingNow: false
    readonly property int minimumMs: 1500
    property real shownAt: 0

    onShowed: {
        closingNow = false
        shownAt = Date.now()
        minimum.interval = minimumMs
        minimum.restart()
    }

    onAccepted: {
        if (presentation && !presentation.streamingEnabled)
            signalMapper.editPresentation(presentation)
        presentation = null
    }

    Timer {
        id: minimum
        interval: dialog.minimumMs
        onTriggered: dialog.closeWhenDone()
    }

    Column {
        anchors.centerIn: parent
        spacing: 20

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 200
            height: 200

            VcImage {
                anchors.fill: parent
                source: "qrc:/images/loader_1.png"
            }
            VcImage {
                id: spinner
                anchors.fill: parent
                source: "qrc:/images/loader_2.png"

                RotationAnimation on rotation {
                    from: 0
                    to: 180
                    duration: 1000
                    loops: Animation.Infinite
                    running: dialog.visible
                }
            }
        }

        VcLabel {
            objectName: "progressText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: dialog.text.length > 0 ? dialog.text : qsTr("SAVING... %1%").arg(Math.round(dialog.progress * 100))
            font.pixelSize: Colors.bigFont
            color: Colors.greyOnDark
            opacity: 0.5
        }
    }

    Connections {
        target: signalMapper
        function onShowProgressDialog(text, presentation) { dialog.open(text, presentation) }
        function onHideProgressDialog() { dialog.release() }
    }

    Connections {
        target: recorder
        function onSaveProgressChanged(progress) { dialog.progress = progress }
    }
}

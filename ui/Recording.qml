import QtQuick 2.15
import "."

// What covers the window while a talk is recorded or saved: the blinking
// dot, the elapsed time, the slide count and the way to stop.
Dialog {
    id: overlay

    property bool microphoneWorking: true
    readonly property var presentation: recorder.presentation
    readonly property bool streaming: presentation !== null && presentation.streamingEnabled
    property string elapsed: "00:00:00.000"
    // While slides are found in what the screens show, this window must not
    // look like a slide show of its own on a shared screen: no blinking, no
    // turning hints, whole seconds.
    readonly property bool still: recorder.followsScreenChanges

    targetOpacity: 1.0
    disableAnim: true

    // The keyboard goes on where the record button left it: Space stops.
    Connections {
        target: recorder
        function onStarted() { stopButton.forceActiveFocus() }
    }

    MicrophoneMeter {
        objectName: "overlayMeter"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.margins: 20
        working: overlay.microphoneWorking
    }

    Column {
        id: centre
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -40
        spacing: 10

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 24

            Rectangle {
                id: dot
                objectName: "recordingDot"
                anchors.verticalCenter: parent.verticalCenter
                width: 30
                height: 30
                radius: 15
                color: Colors.red
                visible: !recorder.active || blink.on || overlay.still

                Timer {
                    id: blink
                    objectName: "recordingBlink"
                    property bool on: true
                    interval: 1000
                    repeat: true
                    running: recorder.active && !recorder.stopping && overlay.visible && !overlay.still
                    onTriggered: on = !on
                    onRunningChanged: on = true
                }
            }

            VcLabel {
                objectName: "recordingTime"
                text: overlay.still ? overlay.elapsed.slice(0, -4) : overlay.elapsed
                color: Colors.white
                // Smaller digits while the window keeps still: a digit that
                // changes stays far smaller than a line of a slide, also on
                // a screen at twice the scale.
                font.pixelSize: overlay.still ? 40 : 80
            }
        }

        VcLabel {
            objectName: "recordingSlides"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("[ %n slide(s) ]", "", overlay.presentation ? overlay.presentation.slideCount : 0)
            color: Colors.greyOnDark
            font.pixelSize: overlay.still ? Colors.smallFont : Colors.bigFont
        }

        // The two hints take turns in one place, sliding up and down; while
        // the window keeps still, the second stands alone.
        Item {
            id: hints
            anchors.horizontalCenter: parent.horizontalCenter
            width: 560
            height: 56
            clip: true
            visible: !overlay.still

            property bool first: true

            VcLabel {
                objectName: "recordingHintOne"
                width: parent.width
                y: hints.first ? 0 : -hints.height
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.StyledText
                text: qsTr("<b>Now we're recording your voice and screen.</b>")
                color: Colors.white
                font.pixelSize: Colors.bigFont
                Behavior on y { NumberAnimation { duration: 800; easing.type: Easing.InOutQuad } }
            }
            VcLabel {
                objectName: "recordingHintTwo"
                width: parent.width
                y: hints.first ? hints.height : 0
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.StyledText
                text: qsTr("Open your presentation in fullscreen mode<br>and present like you normally would.")
                color: Colors.white
                Behavior on y { NumberAnimation { duration: 800; easing.type: Easing.InOutQuad } }
            }

            Timer {
                interval: 3000
                repeat: true
                running: overlay.visible && !overlay.still
                onTriggered: hints.first = !hints.first
                onRunningChanged: hints.first = true
            }
        }

        VcLabel {
            objectName: "recordingHintStill"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 560
            height: 56
            visible: overlay.still
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.StyledText
            text: qsTr("Open your presentation in fullscreen mode<br>and present like you normally would.")
            color: Colors.white
        }

        VcLabel {
            objectName: "screenSharingNote"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 560
            visible: text !== ""
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: accessibilityHelper.screenSharingNote
            color: Colors.greyOnDark
        }

        Item { width: 1; height: 10 }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 20

            VcButton {
                id: stopButton
                objectName: "stopRecordingButton"
                backgroundColor: Colors.stopRed
                text: qsTr("<b>Stop Recording</b>")
                textSize: Colors.normalFont
                // The ring would come and go on a shared screen as a change
                // of its own; Space stops all the same.
                focusRingShown: !overlay.still
                onClicked: {
                    log.click("recording_stop")
                    recorder.toggle()
                }
            }
            VcButton {
                objectName: "watchOnlineButton"
                visible: overlay.streaming
                backgroundColor: Colors.blue
                text: qsTr("<b>Watch Online</b>")
                textSize: Colors.normalFont
                onClicked: {
                    log.click("recording_url")
                    Qt.openUrlExternally(webApi.siteUrl("/" + overlay.presentation.id))
                }
            }
        }
    }

    Row {
        objectName: "streamingQuality"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 20
        spacing: 16
        visible: overlay.streaming
        layoutDirection: Qt.RightToLeft

        Repeater {
            model: [qsTr("Low quality"), qsTr("Medium quality"), qsTr("High quality"), qsTr("Original quality")]
            VcRadioButtonNew {
                objectName: "streamingQuality" + (3 - index)
                direction: Qt.RightToLeft
                text: modelData
                checked: recordingSettings.streamingQuality === 3 - index
                onClicked: recordingSettings.streamingQuality = 3 - index
            }
        }
    }

    Timer {
        interval: 150
        repeat: true
        running: recorder.active && overlay.visible
        triggeredOnStart: true
        onTriggered: overlay.elapsed = recorder.timeElapsedString
    }
}

import QtQuick 2.15
import "."

// Covers the window when the microphone has not worked for a while, until
// the user accepts recording without voice.
Rectangle {
    id: banner

    property bool microphoneWorking: true
    property bool dismissed: false

    anchors.fill: parent
    color: Colors.darkBackground
    opacity: 0.95
    visible: !microphoneWorking && !dismissed

    onMicrophoneWorkingChanged: dismissed = false

    Connections {
        target: recorder
        function onActiveChanged(active) { if (active) banner.dismissed = true }
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel.accepted = true
    }

    VcImage {
        id: image
        source: "qrc:/images/no-micro-big.png"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -90
    }

    Column {
        anchors.top: image.bottom
        anchors.topMargin: 20
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 100
        anchors.rightMargin: 100
        spacing: 12

        VcLabel {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            textFormat: Text.StyledText
            text: qsTr("<b>Your microphone doesn't work!</b>")
            color: Colors.greyOnDark
            font.pixelSize: Colors.bigFont
        }
        VcLabel {
            objectName: "noMicrophoneText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: Colors.greyOnDark
            textFormat: Text.StyledText
            text: signalMapper.os() === 0
                  ? qsTr("Please check it in Sound settings in your computer.<br>Also make sure Microphone is enabled for Vellumcast application<br>in Security &amp; Privacy in System Preferences.")
                  : qsTr("Please check it in Sound settings in your computer.<br>Also make sure the microphone is not muted<br>in the PulseAudio Volume Control (pavucontrol).")
        }
        Item { width: 1; height: 12 }
        VcButton {
            objectName: "noMicrophoneOkButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("<b>I'm ok with that<b>")
            onClicked: banner.dismissed = true
        }
    }
}

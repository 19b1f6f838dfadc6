import QtQuick 2.15
import "."

// Asks before a close stops a running recording.
Dialog {
    id: dialog

    escapeButton: noButton

    VcLabel {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -100
        width: parent.width - 80
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: qsTr("Are you sure you want stop recording and close Vellumcast?")
        color: Colors.white
        font.pixelSize: Colors.bigFont
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.verticalCenter
        spacing: 20

        VcButton {
            id: noButton
            objectName: "quitNoButton"
            backgroundColor: "transparent"
            backgroundColorHover: Colors.darkGrey
            border.width: 1
            border.color: Colors.greyOnDark
            text: qsTr("<b>No</b>")
            onClicked: {
                log.click("quit_no")
                dialog.rejected()
            }
        }
        VcButton {
            objectName: "quitYesButton"
            text: qsTr("<b>Yes, quit<b>")
            onClicked: {
                log.click("quit_yes")
                dialog.accepted()
                quitHandler.quitConfirmed = true
            }
        }
    }

    Connections {
        target: quitHandler
        function onRequestQuitConfirmation() { dialog.show() }
    }
}

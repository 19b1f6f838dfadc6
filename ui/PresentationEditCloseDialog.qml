import QtQuick 2.15
import "."

// Asked when the user leaves the editor with changes not saved.
EditOverlay {
    id: dialog

    signal discard()
    signal save()

    // Escape goes back to editing; the keyboard starts on the safe answer.
    focusButton: saveButton

    VcLabel {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.verticalCenter
        anchors.bottomMargin: 30
        horizontalAlignment: Text.AlignHCenter
        textFormat: Text.StyledText
        text: qsTr("Do you want to save changes you made,<br>before going back to My Presentations?")
        color: Colors.white
        font.pixelSize: Colors.bigFont
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.verticalCenter
        spacing: 20

        VcButton {
            objectName: "editorCloseNo"
            backgroundColor: "transparent"
            backgroundColorHover: Colors.darkGrey
            border.width: 1
            border.color: Colors.greyOnDark
            text: qsTr("<b>No</b>")
            onClicked: {
                log.click("edit_close_no")
                dialog.discard()
            }
        }
        VcButton {
            id: saveButton
            objectName: "editorCloseYes"
            text: qsTr("<b>Save changes</b>")
            onClicked: {
                log.click("edit_close_yes")
                dialog.save()
            }
        }
    }
}

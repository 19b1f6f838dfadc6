import QtQuick 2.15
import "."

// Tells about a newer version of the application, never during a recording.
Dialog {
    id: dialog

    property string version: ""

    escapeButton: remindButton

    // Text as styled text shows it literally.
    function plain(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;")
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 80, 600)
        spacing: 20

        VcLabel {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("A new version of Vellumcast app is available!")
            color: Colors.white
            font.pixelSize: Colors.bigFont
        }
        VcLabel {
            objectName: "updateText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            textFormat: Text.StyledText
            color: Colors.greyOnDark
            // The version comes from the network: it is shown as the text it is,
            // never as markup, so that it can carry no link into the window.
            text: (dialog.version !== ""
                   ? qsTr("Version %1 of the Vellumcast recording application is now available!").arg(dialog.plain(dialog.version))
                   : qsTr("A new version of the Vellumcast recording application is now available!"))
                  + "<br>" + qsTr("You can download it at ")
                  + "<a href=\"" + webApi.siteUrl("/download") + "\">" + webApi.siteUrl("/download").replace("https://", "") + "</a>."
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 20

            VcButton {
                id: remindButton
                objectName: "updateRemindButton"
                backgroundColor: "transparent"
                backgroundColorHover: Colors.darkGrey
                border.width: 1
                border.color: Colors.greyOnDark
                text: qsTr("<b>Remind me later</b>")
                onClicked: {
                    log.click("update_remind")
                    signalMapper.updateRemindLater()
                    dialog.visible = false
                }
            }
            VcButton {
                objectName: "updateOpenButton"
                text: qsTr("<b>Go to Download<b>")
                onClicked: {
                    log.click("update_open")
                    Qt.openUrlExternally(webApi.siteUrl("/download?ref=app_update_dialog"))
                    dialog.visible = false
                }
            }
        }
    }

    Connections {
        target: webApi
        function onUpdateAvailable(version) {
            if (recorder.active)
                return
            dialog.version = version
            dialog.show()
        }
    }
}

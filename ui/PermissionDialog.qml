import QtQuick 2.15
import "."

// Guidance while the application may not observe input: the steps that
// grant the permission, side by side, and a button to the settings.
Rectangle {
    id: dialog

    // Each step: { image, title, text }.
    property var steps: []
    property string visibleKey
    property string hiddenKey

    function openSettings() {
        var path = accessibilityHelper.settingsPath()
        if (path.length > 0)
            Qt.openUrlExternally(path.indexOf(":") > 0 ? path : "file://" + path)
    }

    anchors.fill: parent
    color: Qt.rgba(0, 0, 0, 0.9)
    visible: !accessibilityHelper.trusted

    // Logged when the permission comes or goes, and once at start while it
    // is missing.
    signal permissionChanged()
    Component.onCompleted: if (!accessibilityHelper.trusted) log.logEvent(visibleKey)
    Connections {
        target: accessibilityHelper
        function onTrustedChanged(trusted) {
            log.logEvent(trusted ? dialog.hiddenKey : dialog.visibleKey)
            dialog.permissionChanged()
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: dialog.visible
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel.accepted = true
    }

    Column {
        anchors.centerIn: parent
        spacing: 24
        width: parent.width - 60

        VcLabel {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Authorize Vellumcast")
            color: "white"
            font.pixelSize: Colors.bigFont
            font.bold: true
        }
        VcLabel {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("It needs your permission to record your presentations.")
            color: Colors.greyOnDark
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 20

            Repeater {
                model: dialog.steps
                Column {
                    width: Math.min(200, (dialog.width - 60 - 20 * (dialog.steps.length - 1)) / dialog.steps.length)
                    spacing: 8

                    Item {
                        objectName: "permissionImage" + (index + 1)
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 180
                        height: 120

                        VcImage {
                            anchors.fill: parent
                            source: modelData.image
                        }
                        VcMouseArea {
                            onClicked: {
                                log.click("accessibility_image_" + (index + 1))
                                dialog.openSettings()
                            }
                        }
                    }
                    VcLabel {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: modelData.title
                        color: "white"
                        font.bold: true
                    }
                    VcLabel {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        text: modelData.text
                        color: Colors.greyOnDark
                        font.pixelSize: Colors.smallFont
                    }
                }
            }
        }

        VcButton {
            objectName: "authorizeButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Authorize...")
            textSize: Colors.normalFont
            onClicked: {
                log.click("accessibility_authorize")
                dialog.openSettings()
            }
        }
    }
}

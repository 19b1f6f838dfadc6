import QtQuick 2.15
import QtQuick.Window 2.15
import "."

// Guidance while the application may not observe input: the steps that
// grant the permission, side by side. Where the platform has settings that
// grant it, the images and a button open them; where it has none (X11), the
// steps say what to do and the person can close the guidance and go on
// editing and uploading.
Rectangle {
    id: dialog

    // Each step: { image, title, text }.
    property var steps: []
    property string title: qsTr("Authorize Vellumcast")
    property string subtitle: qsTr("It needs your permission to record your presentations.")
    property string visibleKey
    property string hiddenKey
    readonly property bool canOpenSettings: accessibilityHelper.settingsPath().length > 0
    // Closed by the person; shown again when the permission comes and goes.
    property bool dismissed: false

    function openSettings() {
        var path = accessibilityHelper.settingsPath()
        if (path.length > 0)
            Qt.openUrlExternally(path.indexOf(":") > 0 ? path : "file://" + path)
    }

    function dismiss() {
        log.click("accessibility_close")
        dismissed = true
    }

    anchors.fill: parent
    color: Colors.permissionShade
    visible: !accessibilityHelper.trusted && !dismissed
    // The keyboard starts on the dialog's button, also when the dialog shows
    // before its scene reaches the window; Escape closes it where it can be
    // closed, wherever the focus is.
    function takeFocus() {
        if (visible && Window.window)
            (canOpenSettings ? authorizeButton : closeButton).forceActiveFocus()
    }
    onVisibleChanged: takeFocus()
    Window.onWindowChanged: takeFocus()
    Shortcut {
        sequence: StandardKey.Cancel
        enabled: dialog.visible && !dialog.canOpenSettings
        onActivated: dialog.dismiss()
    }

    // Logged when the permission comes or goes, and once at start while it
    // is missing.
    signal permissionChanged()
    Component.onCompleted: if (!accessibilityHelper.trusted) log.logEvent(visibleKey)
    Connections {
        target: accessibilityHelper
        function onTrustedChanged(trusted) {
            log.logEvent(trusted ? dialog.hiddenKey : dialog.visibleKey)
            if (trusted)
                dialog.dismissed = false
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
            text: dialog.title
            color: Colors.white
            font.pixelSize: Colors.bigFont
            font.bold: true
        }
        VcLabel {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: dialog.subtitle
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
                            enabled: dialog.canOpenSettings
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
                        color: Colors.white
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
            id: authorizeButton
            objectName: "authorizeButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: dialog.canOpenSettings
            text: qsTr("Authorize...")
            textSize: Colors.normalFont
            onClicked: {
                log.click("accessibility_authorize")
                dialog.openSettings()
            }
        }

        VcButton {
            id: closeButton
            objectName: "permissionCloseButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: !dialog.canOpenSettings
            text: qsTr("Close")
            textSize: Colors.normalFont
            onClicked: dialog.dismiss()
        }
    }
}

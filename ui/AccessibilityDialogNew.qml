import QtQuick 2.15
import "."

PermissionDialog {
    id: dialog

    visibleKey: "accessibility_dialog_new_visible"
    hiddenKey: "accessibility_dialog_new_hidden"
    steps: [
        { image: "qrc:/images/app-mac-new-0.png", title: qsTr("Open Preferences"),
          text: signalMapper.os() === 0 ? qsTr("Click the Authorize button below to open System Preferences.")
                                        : qsTr("Click the Authorize button below to open the Settings of your desktop.") },
        { image: "qrc:/images/app-mac-new-1.png", title: qsTr("Unlock Preferences"),
          text: qsTr("Click the padlock and enter your password to unlock the preferences.") },
        { image: "qrc:/images/app-mac-new-3.png", title: qsTr("Check the app"),
          text: qsTr("Check the Vellumcast box to authorize this app. That's it!") }
    ]

    Component.onCompleted: accessibilityHelper.startCheck()
    onPermissionChanged: accessibilityHelper.startCheck()
}

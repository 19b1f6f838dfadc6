import QtQuick 2.15
import "."

PermissionDialog {
    visibleKey: "accessibility_dialog_old_visible"
    hiddenKey: "accessibility_dialog_old_hidden"
    steps: [
        { image: "qrc:/images/app-mac-new-0.png", title: qsTr("Open Preferences"),
          text: signalMapper.os() === 0 ? qsTr("Click the Authorize button below to open System Preferences.")
                                        : qsTr("Click the Authorize button below to open the Settings of your desktop.") },
        { image: "qrc:/images/app-mac-old.png", title: qsTr("Check the box"),
          text: qsTr("Check the Enable access for assitive devices box. That's it!") }
    ]
}

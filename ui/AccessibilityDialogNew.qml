import QtQuick 2.15
import "."

PermissionDialog {
    id: dialog

    visibleKey: "accessibility_dialog_new_visible"
    hiddenKey: "accessibility_dialog_new_hidden"
    // Without settings that grant the permission (X11: input is observed
    // through the X server's input extension), the guidance says what is
    // missing and which sessions have it.
    readonly property bool x11: !canOpenSettings

    title: x11 ? qsTr("Vellumcast cannot see when you change slides") : qsTr("Authorize Vellumcast")
    subtitle: x11 ? qsTr("It takes a slide at each key press or click, and this X server does not let other applications follow them: it lacks the input extension XInput 2.2. You can still edit and upload your presentations.")
                  : qsTr("It needs your permission to record your presentations.")
    steps: x11 ? [
        { image: "qrc:/images/permission-linux-input.png", title: qsTr("What is missing"),
          text: qsTr("XInput 2.2, which X.Org 1.12 and later offer. Remote desktops and nested X servers often lack it.") },
        { image: "qrc:/images/permission-linux-xorg.png", title: qsTr("Use an Xorg session"),
          text: qsTr("Log out, choose a session on Xorg in the login screen's menu and start Vellumcast again.") },
        { image: "qrc:/images/permission-linux-wayland.png", title: qsTr("Or a Wayland session"),
          text: qsTr("There Vellumcast finds your slides in what the screens show and needs no input extension.") }
    ] : [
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

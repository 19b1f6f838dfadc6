import QtQuick 2.15
import "."

// The main window's content, in stacking order: the two columns, the
// editor, the recording overlay, the banners and the dialogs.
Item {
    id: main
    objectName: "main"

    readonly property bool macOs: signalMapper.os() === 0
    // A layer over the whole window (the editor, the recording screen, a
    // dialog): what lies below it takes no keyboard focus meanwhile.
    readonly property bool covered: editor.visible || recordingOverlay.visible || progressDialog.visible
                                    || updateDialog.visible || quitDialog.visible
                                    || (permissionDialog.item !== null && permissionDialog.item.visible)

    MicrophoneState {
        id: microphone
    }

    Row {
        anchors.fill: parent
        enabled: !main.covered

        RecordingPanel {
            id: recordingPanel
            objectName: "recordingPanel"
            width: 250
            height: parent.height
            microphoneWorking: microphone.working
        }

        Item {
            id: mainPanel
            objectName: "mainPanel"
            width: parent.width - recordingPanel.width
            height: parent.height

            HowItWorks {
                objectName: "howItWorksPage"
                anchors.fill: parent
                visible: recordingPanel.currentPage === 1
            }
            PresentationList {
                objectName: "presentationListPage"
                anchors.fill: parent
                visible: recordingPanel.currentPage === 2
            }
            Settings {
                objectName: "settingsPage"
                anchors.fill: parent
                visible: recordingPanel.currentPage === 3
            }
            PresentationStreaming {
                objectName: "liveStreamPage"
                anchors.fill: parent
                visible: recordingPanel.currentPage === 4
            }
            Login {
                id: login
                objectName: "loginScreen"
                anchors.fill: parent
            }
        }
    }

    PresentationEdit {
        id: editor
        objectName: "editor"
        anchors.fill: parent
        visible: false
        onClosed: visible = false
        // Closed, it gives the keyboard back to the record button.
        onVisibleChanged: if (!visible) recordingPanel.focusRecordButton()
    }

    Recording {
        id: recordingOverlay
        objectName: "recordingOverlay"
        microphoneWorking: microphone.working
    }

    Error {
        objectName: "secureInputBanner"
        visible: accessibilityHelper.secureInputEnabled
        textOne: qsTr("<b>We are not able to detect slide changes.</b><br>Some of the running applications are blocking capturing keyboard events.")
        textTwo: qsTr("Try closing or restarting your running applications to fix this issue.")
    }

    Error {
        objectName: "screenRecordingBanner"
        visible: accessibilityHelper.screenRecordingDisabled
        textOne: accessibilityHelper.wayland
                 ? qsTr("<b>Your screens are not shared.</b>")
                 : qsTr("<b>Screen Recording is not enabled.</b>")
        textTwo: main.macOs
                 ? qsTr("Go to Security &amp; Privacy in System Preferences.<br>Open Screen Recording in Privacy tab and enable Vellumcast application.")
                 : accessibilityHelper.wayland
                   ? qsTr("Vellumcast records your slides through the desktop's screen sharing, which was declined or is not available.<br>If no question appears, install your desktop's screen-sharing portal (xdg-desktop-portal with the backend for your desktop).")
                   : qsTr("Vellumcast needs an X11 session to record the screen.<br>Log out, choose a session on Xorg at the login screen and start Vellumcast again.")
        // In a Wayland session the person can ask the desktop again.
        showOk: accessibilityHelper.wayland
        okText: qsTr("<b>Share screens...</b>")
        onOkClicked: accessibilityHelper.requestScreenRecording()
    }

    Error {
        objectName: "readOnlyBanner"
        visible: signalMapper.readOnly
        textOne: qsTr("<b>Sorry, we are not able to save your slides.</b>")
        textTwo: main.macOs
                 ? qsTr("Try moving the Vellumcast application to a different folder, for example Applications, Desktop or Documents. ")
                 : qsTr("Make sure your home folder can be written to and has free space, or move the Vellumcast application to a folder of your own, for example in your home folder. ")
    }

    LinkNotice {
        objectName: "linkNotice"
        x: recordingPanel.width + (mainPanel.width - width) / 2
        maxWidth: mainPanel.width - 40
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
    }

    NoMicrophoneBanner {
        objectName: "noMicrophoneBanner"
        microphoneWorking: microphone.working
    }

    Loader {
        id: permissionDialog
        objectName: "permissionDialog"
        anchors.fill: parent
        source: accessibilityHelper.old ? "AccessibilityDialogOld.qml" : "AccessibilityDialogNew.qml"
    }

    ProgressDialog {
        id: progressDialog
        objectName: "progressDialog"
        onClosing: recordingOverlay.accepted()
        onVisibleChanged: main.updateOverlay()
    }

    UpdateDialog {
        id: updateDialog
        objectName: "updateDialog"
    }

    QuitDialog {
        id: quitDialog
        objectName: "quitDialog"
    }

    // The overlay covers the window while a recording runs and while it is
    // saved; the progress dialog takes it away when the saving ends.
    function updateOverlay() {
        if (recorder.active || (progressDialog.visible && progressDialog.text.length === 0))
            recordingOverlay.show()
        else if (!progressDialog.visible)
            recordingOverlay.hide()
    }

    Connections {
        target: recorder
        function onActiveChanged() { main.updateOverlay() }
    }

    Connections {
        target: signalMapper
        function onEditPresentationSignal(presentation) {
            editor.presentation = null
            editor.presentation = presentation
            editor.visible = true
        }
        function onShowLogin(presentation) { login.open(presentation) }
    }

    Component.onCompleted: updateOverlay()
}

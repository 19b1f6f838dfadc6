import QtQuick 2.15
import "."

// The left column: microphone meter, the big record button, the menu that
// picks the main panel's page, and the logo.
Rectangle {
    id: panel

    property bool microphoneWorking: true
    property int currentPage: 2
    readonly property bool menuEnabled: !recorder.active && !signalMapper.saveDialogVisible

    color: Colors.panelBackground

    function focusRecordButton() { recordButton.forceActiveFocus() }

    MicrophoneMeter {
        objectName: "panelMeter"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.margins: 20
        working: panel.microphoneWorking
    }

    Item {
        id: recordButton
        objectName: "recordButton"
        width: 156
        height: 156
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 20 + 20 + 30
        // A speaker who presents with the keyboard starts here: the button
        // has the focus when the window opens, and Space or Return press it.
        focus: true
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Start recording")
        Accessible.onPressAction: toggleRecording()
        Keys.onSpacePressed: toggleRecording()
        Keys.onReturnPressed: toggleRecording()
        Keys.onEnterPressed: toggleRecording()

        function toggleRecording() {
            log.click("recording_toggle")
            recorder.toggle()
        }

        VcImage {
            anchors.fill: parent
            source: "qrc:/images/rec-btn-normal.png"
        }

        VcImage {
            anchors.fill: parent
            source: "qrc:/images/rec-btn-hover.png"
            opacity: recordMouse.containsMouse ? 1.0 : 0.0
            Behavior on opacity { NumberAnimation { duration: 300 } }
        }

        VcLabel {
            anchors.centerIn: parent
            horizontalAlignment: Text.AlignHCenter
            color: Colors.white
            textFormat: Text.StyledText
            text: qsTr("<b>START<br>RECORDING</b>")
        }

        VcMouseArea {
            id: recordMouse
            onClicked: recordButton.toggleRecording()
        }

        FocusRing {
            radius: width / 2
        }
    }

    // What the window has to say about screen sharing (a Wayland desktop
    // that asks at every recording, a screen that is no longer shared).
    VcLabel {
        objectName: "screenSharingNote"
        anchors.top: recordButton.bottom
        anchors.topMargin: 14
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        visible: text !== ""
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        font.pixelSize: Colors.smallFont
        color: Colors.greyOnDark
        text: accessibilityHelper.screenSharingNote
    }

    Column {
        id: menu
        objectName: "menu"
        anchors.left: parent.left
        anchors.leftMargin: 30
        anchors.bottom: logo.top
        anchors.bottomMargin: 70
        spacing: 12
        enabled: panel.menuEnabled

        MenuItem {
            objectName: "menuHowItWorks"
            text: (current ? "\u2192 " : "") + qsTr("How it works")
            page: 1
            currentPage: panel.currentPage
            logKey: "menu_how_it_works"
            onChosen: panel.currentPage = page
        }
        MenuItem {
            objectName: "menuMyPresentations"
            text: (current ? "\u2192 " : "") + qsTr("My presentations")
            page: 2
            currentPage: panel.currentPage
            logKey: "menu_my_presentations"
            onChosen: panel.currentPage = page
        }
        MenuItem {
            objectName: "menuSettings"
            text: (current ? "\u2192 " : "") + qsTr("Settings")
            page: 3
            currentPage: panel.currentPage
            logKey: "menu_settings"
            onChosen: panel.currentPage = page
        }
        Item { width: 1; height: 30 - menu.spacing * 2 }
        MenuItem {
            objectName: "menuLiveStream"
            text: (current ? "\u2192 " : "") + qsTr("Live Stream ")
            page: 4
            currentPage: panel.currentPage
            logKey: "menu_live_stream"
            onChosen: panel.currentPage = page

            VcLabel {
                anchors.left: parent.right
                anchors.bottom: parent.top
                anchors.bottomMargin: -8
                text: qsTr("BETA")
                color: Colors.greyOnDark
                font.pixelSize: 10
            }
        }
    }

    Item {
        id: logo
        objectName: "logo"
        width: 109
        height: 15
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 20

        VcImage {
            anchors.fill: parent
            source: logoMouse.containsMouse ? "qrc:/images/logo-hover.png" : "qrc:/images/logo.png"
        }

        VcMouseArea {
            id: logoMouse
            accessibleName: qsTr("Vellumcast website")
            accessibleRole: Accessible.Link
            onClicked: {
                log.click("logo")
                Qt.openUrlExternally(webApi.siteUrl("/?ref=app_recording_panel"))
            }
        }

        VcTooltip {
            objectName: "logoTooltip"
            target: logo
            onTop: true
            shown: logoMouse.containsMouse
            text: qsTr("Go to %1 to watch your presentations online").arg(webApi.siteUrl("").replace("https://", ""))
        }
    }

    Connections {
        target: signalMapper
        function onStreamingStarted() { panel.currentPage = 2 }
    }
}

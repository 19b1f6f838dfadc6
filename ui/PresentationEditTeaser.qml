import QtQuick 2.15
import "."

// Below the editor while no source window is open: invites the user to add
// a video or a better sound of the talk, one question every 4 s.
Rectangle {
    id: teaser

    property int current: 0
    readonly property var texts: [qsTr("Do you have a video of your talk?"), qsTr("Do you have a better audio of your talk?")]
    readonly property var pictures: ["qrc:/images/camera.png", "qrc:/images/speaker.png"]

    signal toggleSources()
    signal advancedClicked()

    color: Colors.black
    clip: true

    Timer {
        interval: 4000
        repeat: true
        running: teaser.visible
        onTriggered: swap.restart()
    }

    // The text leaves upwards and the next one comes from below; the
    // pictures cross-fade.
    SequentialAnimation {
        id: swap
        NumberAnimation { target: question; property: "anchors.verticalCenterOffset"; to: -teaser.height; duration: 400; easing.type: Easing.InQuad }
        ScriptAction { script: teaser.current = (teaser.current + 1) % 2 }
        PropertyAction { target: question; property: "anchors.verticalCenterOffset"; value: teaser.height }
        NumberAnimation { target: question; property: "anchors.verticalCenterOffset"; to: 0; duration: 400; easing.type: Easing.OutQuad }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            log.click("edit_teaser")
            teaser.toggleSources()
        }
    }

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 30
        anchors.verticalCenter: parent.verticalCenter
        spacing: 20

        Item {
            width: 56
            height: 40
            anchors.verticalCenter: parent.verticalCenter

            Repeater {
                model: 2
                VcImage {
                    anchors.centerIn: parent
                    source: teaser.pictures[index]
                    opacity: teaser.current === index ? 1.0 : 0.0
                    Behavior on opacity { NumberAnimation { duration: 400 } }
                }
            }
        }

        Item {
            width: 420
            height: teaser.height

            VcLabel {
                id: question
                objectName: "teaserText"
                anchors.verticalCenter: parent.verticalCenter
                text: teaser.texts[teaser.current]
                color: Colors.white
                font.pixelSize: Colors.bigFont
            }
        }

        Rectangle {
            objectName: "teaserPlus"
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            radius: 20
            color: plusMouse.containsMouse ? Qt.darker(Colors.blue, 1.2) : Colors.blue

            VcLabel {
                anchors.centerIn: parent
                textFormat: Text.StyledText
                text: qsTr("<b>+<b>")
                color: Colors.white
                font.pixelSize: Colors.bigFont
            }
            VcMouseArea {
                id: plusMouse
                accessibleName: qsTr("Add video, audio or a link")
                onClicked: {
                    log.click("edit_teaser_add")
                    teaser.toggleSources()
                }
            }
        }
    }

    VcLabel {
        objectName: "teaserAdvanced"
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        textFormat: Text.StyledText
        text: qsTr("<b>Advanced settings</b>")
        color: Colors.greyOnDark
        font.pixelSize: Colors.smallFont

        VcMouseArea {
            accessibleName: qsTr("Advanced settings")
            onClicked: {
                log.click("edit_advanced")
                teaser.advancedClicked()
            }
        }
    }
}

import QtQuick 2.15
import "."

// "My presentations" (page 2): one row per presentation, newest first. A dark
// cover with a hint lies over it while recording, while a save dialog shows,
// and when there is nothing to list yet.
Rectangle {
    id: page

    readonly property bool listShown: presentationModelOne.loaded && !presentationModelOne.empty
    readonly property bool covered: recorder.active || signalMapper.saveDialogVisible
                                    || (presentationModelOne.loaded && presentationModelOne.empty)

    color: Colors.white

    Component.onCompleted: presentationModelOne.load()

    ListView {
        id: list
        objectName: "presentationListView"
        anchors.fill: parent
        model: presentationModel
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        enabled: !recorder.active
        visible: page.listShown
        // A thousand rows scroll by: rows leaving the view are kept and
        // given the next row's data instead of being made anew.
        reuseItems: true
        delegate: PresentationDelegate {
            width: list.width
        }
    }

    Connections {
        target: recorder
        function onActiveChanged() {
            if (recorder.active)
                list.positionViewAtBeginning()
        }
    }

    // A recording joins the list at the top; the list follows it there.
    Connections {
        target: presentationModel
        function onRowsInserted(parent, first, last) {
            if (recorder.active && first === 0)
                list.positionViewAtBeginning()
        }
    }

    LoadingDots {
        objectName: "presentationListDots"
        anchors.centerIn: parent
        visible: !presentationModelOne.loaded
    }

    Rectangle {
        id: cover
        objectName: "presentationListCover"
        anchors.fill: parent
        color: Colors.darkBackground
        opacity: 0.95
        visible: page.covered

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: wheel.accepted = true
        }
    }

    // Above the cover, at full strength.
    Item {
        anchors.fill: parent
        visible: cover.visible

        VcImage {
            id: arrow
            objectName: "presentationListArrow"
            x: 12
            y: 90
            source: "qrc:/images/arrow.png"
            visible: recorder.active || !page.listShown
        }

        VcLabel {
            id: hint
            objectName: "presentationListHint"
            anchors.left: arrow.right
            anchors.leftMargin: 20
            anchors.verticalCenter: arrow.verticalCenter
            visible: arrow.visible
            color: Colors.white
            font.pixelSize: 30
            textFormat: Text.StyledText
            text: recorder.active ? qsTr("<b>Now we're recording</b><br>your voice and screen.")
                                  : qsTr("Go ahead,<br><b>push that button!</b>")
        }

        Column {
            objectName: "presentationListSteps"
            anchors.left: hint.left
            anchors.top: hint.bottom
            anchors.topMargin: 50
            spacing: 30
            visible: !recorder.active && presentationModelOne.loaded && presentationModelOne.empty

            Repeater {
                model: [qsTr("Push the big red button."),
                        qsTr("Minimize Vellumcast recording application<br>and open your presentation in full screen."),
                        qsTr("<b>Yep!</b><br>You're ready to your talk!")]
                Row {
                    objectName: "presentationListStep" + (index + 1)
                    spacing: 20

                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 42
                        height: 42
                        radius: 21
                        color: Colors.white

                        VcLabel {
                            anchors.centerIn: parent
                            text: index + 1
                            color: Colors.darkBackground
                            font.pixelSize: 16
                            font.bold: true
                        }
                    }
                    VcLabel {
                        anchors.verticalCenter: parent.verticalCenter
                        textFormat: Text.StyledText
                        text: modelData
                        color: Colors.white
                        font.pixelSize: 16
                    }
                }
            }
        }
    }
}

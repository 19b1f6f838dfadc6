import QtQuick 2.15
import "."

// The presentation editor's layer: shown for one presentation at a time,
// hidden again when it reports closed(). Until the editing controls arrive
// it names the presentation and offers the way back.
Rectangle {
    id: editor

    property var presentation: null

    signal closed()

    color: "white"

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    Item {
        id: back
        objectName: "editorBack"
        width: 19
        height: 35
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 20

        VcImage {
            anchors.fill: parent
            source: "qrc:/images/back-grey.png"
        }
        VcMouseArea {
            onClicked: editor.closed()
        }
    }

    VcLabel {
        objectName: "editorTitle"
        anchors.left: back.right
        anchors.leftMargin: 20
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: back.verticalCenter
        elide: Text.ElideRight
        color: Colors.blue
        font.pixelSize: Colors.bigFont
        text: editor.presentation ? editor.presentation.title : ""
    }
}

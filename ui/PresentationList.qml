import QtQuick 2.15
import "."

// The list of recorded presentations (page 2); its rows come with the
// presentation list scene.
Rectangle {
    color: "white"

    VcLabel {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 30
        text: qsTr("My presentations")
        color: Colors.blue
        font.pixelSize: Colors.bigFont
    }
}

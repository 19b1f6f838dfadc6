import QtQuick 2.15
import "."

// The live-stream screen (page 4); its form comes with the streaming scene.
Rectangle {
    color: "white"

    VcLabel {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 30
        text: qsTr("Live Stream")
        color: Colors.blue
        font.pixelSize: Colors.bigFont
    }
}

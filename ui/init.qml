import QtQuick 2.15
import QtQuick.Window 2.15

// The first window: a plain page with the loading dots while the rest of the
// interface comes up.
Window {
    id: window
    width: 960
    height: 640
    visible: true
    title: qsTr("Vellumcast")
    color: "#ffffff"

    Row {
        id: dots
        anchors.centerIn: parent
        spacing: 14

        Repeater {
            model: 3
            Rectangle {
                width: 14
                height: 14
                radius: 7
                color: "#2d7ff9"
                opacity: 0.25

                SequentialAnimation on opacity {
                    loops: Animation.Infinite
                    PauseAnimation { duration: index * 200 }
                    NumberAnimation { to: 1.0; duration: 300 }
                    NumberAnimation { to: 0.25; duration: 300 }
                    PauseAnimation { duration: (2 - index) * 200 }
                }
            }
        }
    }

    Text {
        anchors.top: dots.bottom
        anchors.topMargin: 18
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Loading…")
        font.pixelSize: 15
        color: "#555555"
    }
}

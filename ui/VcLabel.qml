import QtQuick 2.15
import "."

// Text in the application's font; links open in the desktop's browser.
Text {
    font.family: "Open Sans"
    font.weight: Font.Normal
    font.pixelSize: Colors.normalFont
    linkColor: Colors.blue
    onLinkActivated: Qt.openUrlExternally(link)
}

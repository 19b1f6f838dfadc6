import QtQuick 2.15
import "."

// Text in the application's font. It is plain text unless a label says
// otherwise: titles, file and device names and messages of the service come
// from files and the network, and as styled text their markup would be drawn
// and their links opened. Labels of the program's own texts with markup set
// Text.StyledText; their links open in the desktop's browser.
Text {
    textFormat: Text.PlainText
    font.family: "Open Sans"
    font.weight: Font.Normal
    font.pixelSize: Colors.normalFont
    linkColor: Colors.blue
    onLinkActivated: Qt.openUrlExternally(link)
}

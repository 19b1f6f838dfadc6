import QtQuick 2.15
import "."

// A text that is one link as a whole; a click anywhere on it logs its key
// and opens the address (or says that nothing here opens it).
VcLabel {
    id: link

    property string url
    property string logKey
    property string linkText

    text: "<a href=\"" + url + "\">" + linkText + "</a>"
    textFormat: Text.StyledText

    // The whole label reacts, not only the glyphs; the label's own handler
    // is not used, so the address opens once.
    VcMouseArea {
        accessibleName: link.linkText
        accessibleRole: Accessible.Link
        onClicked: {
            log.click(link.logKey)
            signalMapper.openLink(link.url)
        }
    }
}

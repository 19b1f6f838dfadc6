import QtQuick 2.15
import "."

// One row of the custom proxy: a right-aligned label and its field.
Row {
    id: row

    property alias label: caption.text
    property alias fieldName: input.objectName
    property alias text: input.text
    property alias echoMode: input.echoMode
    property alias validator: input.validator
    property alias error: input.error

    // Only the user's typing, not a change of the bound value.
    signal edited(string text)

    spacing: 10

    VcLabel {
        id: caption
        width: 100
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignRight
        color: Colors.greyOnLight
        font.pixelSize: 13
    }

    VcTextField {
        id: input
        width: 150
        height: 26

        Connections {
            target: input.inputItem
            function onTextEdited() { row.edited(input.text) }
        }
    }
}

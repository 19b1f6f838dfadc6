import QtQuick 2.15
import "."

// Picks the screen whose pictures are the slides: one symbol per screen the
// presentation has pictures of. The small form sits in a list row.
Row {
    id: selector

    property var presentation: null
    property bool small: false
    // The screen lit: bound by the owner to the screen it keeps, which it
    // changes on chosen().
    property int selected: 0
    // Rebuilt when the presentation reports a new screen.
    property var indices: []

    signal chosen(int index)

    spacing: 5

    function rebuild() {
        var found = []
        if (presentation) {
            var count = presentation.screenCount()
            for (var i = 0; i < count; ++i) {
                if (presentation.isScreenValid(i))
                    found.push(i)
            }
        }
        indices = found
    }

    onPresentationChanged: rebuild()
    Component.onCompleted: rebuild()

    Connections {
        target: selector.presentation
        function onScreensChanged() { selector.rebuild() }
    }

    Repeater {
        model: selector.indices
        Item {
            id: symbol
            objectName: (selector.small ? "smallScreen" : "screen") + modelData
            readonly property bool on: modelData === selector.selected || mouse.containsMouse
            width: selector.small ? 16 : 32
            height: selector.small ? 13 : 25

            VcImage {
                anchors.fill: parent
                source: selector.small
                        ? (symbol.on ? "qrc:/images/stream_display_on.png" : "qrc:/images/stream_display_off.png")
                        : (symbol.on ? "qrc:/images/screen-on.png" : "qrc:/images/screen-off.png")
            }
            VcMouseArea {
                id: mouse
                accessibleName: qsTr("Screen %1").arg(modelData + 1)
                accessibleRole: Accessible.RadioButton
                accessibleCheckable: true
                accessibleChecked: modelData === selector.selected
                onClicked: {
                    log.click(selector.small ? "presentation_list_screen" : "edit_screen")
                    // The owner changes what `selected` is bound to; setting it
                    // here would end that binding, and the next presentation
                    // shown would keep this one's screen lit.
                    selector.chosen(modelData)
                }
            }
            VcTooltip {
                target: symbol
                shown: mouse.containsMouse
                text: selector.presentation ? qsTr("Screen %1 (%2)").arg(modelData + 1)
                                              .arg(selector.presentation.screenSizeString(modelData)) : ""
            }
        }
    }
}

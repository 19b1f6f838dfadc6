import QtQuick 2.15
import "."

Rectangle {
    id: button

    property alias text: label.text
    property alias textSize: label.font.pixelSize
    property alias textColor: label.color
    property color backgroundColor: Colors.blue
    property color backgroundColorHover: Qt.darker(backgroundColor, 1.2)
    property int horizontalPadding: 30
    property int verticalPadding: 10
    readonly property alias hovered: mouse.containsMouse
    // Off where the button must not change the picture (a recording screen
    // that keeps still while the screens are recorded).
    property bool focusRingShown: true

    signal clicked()

    implicitWidth: label.implicitWidth + 2 * horizontalPadding
    implicitHeight: label.implicitHeight + 2 * verticalPadding
    radius: 2
    color: mouse.containsMouse ? backgroundColorHover : backgroundColor
    opacity: enabled ? 1.0 : 0.5

    // Space and Return press a button that has the keyboard focus.
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: label.text.replace(/<[^>]*>/g, "").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&")
    Accessible.onPressAction: button.clicked()
    Keys.onSpacePressed: button.clicked()
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    Behavior on color { ColorAnimation { duration: 300; easing.type: Easing.InOutQuad } }

    VcLabel {
        id: label
        anchors.centerIn: parent
        text: qsTr("Button")
        // Button texts are the program's own, some in bold.
        textFormat: Text.StyledText
        color: Colors.white
        font.pixelSize: Colors.smallFont
        horizontalAlignment: Text.AlignHCenter
    }

    VcMouseArea {
        id: mouse
        onClicked: button.clicked()
    }

    FocusRing {
        shown: button.focusRingShown
    }
}

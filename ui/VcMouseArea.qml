import QtQuick 2.15
import "."

// A hover-aware mouse area over its whole parent with a pointing hand.
//
// With an accessibleName it is also a control for the keyboard and for
// screen readers: Tab reaches it (a focus ring shows around its parent),
// Space and Return click it, and assistive technologies find it by that
// name and its role.
MouseArea {
    id: area

    property int cursor: Qt.PointingHandCursor
    property string accessibleName
    property int accessibleRole: Accessible.Button
    property bool accessibleCheckable: false
    property bool accessibleChecked: false
    readonly property bool keyboardControl: accessibleName.length > 0

    function activate() {
        area.clicked(null)
    }

    anchors.fill: parent
    hoverEnabled: true
    cursorShape: containsMouse ? cursor : Qt.ArrowCursor
    visible: enabled

    activeFocusOnTab: keyboardControl
    Accessible.ignored: !keyboardControl
    Accessible.role: accessibleRole
    Accessible.name: accessibleName
    Accessible.checkable: accessibleCheckable
    Accessible.checked: accessibleChecked
    Accessible.focusable: keyboardControl
    Accessible.onPressAction: if (keyboardControl) activate()
    Accessible.onToggleAction: if (keyboardControl) activate()
    Keys.onSpacePressed: if (keyboardControl) activate()
    Keys.onReturnPressed: if (keyboardControl) activate()
    Keys.onEnterPressed: if (keyboardControl) activate()

    FocusRing {
        target: area
    }
}

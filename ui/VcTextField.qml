import QtQuick 2.15
import "."

Rectangle {
    id: field

    property alias text: input.text
    property string placeholderText
    property url imageSource
    property alias echoMode: input.echoMode
    property alias textColor: input.color
    property alias readOnly: input.readOnly
    property alias validator: input.validator
    property alias fontSize: input.font.pixelSize
    property alias renderType: input.renderType
    property bool error: false
    // What screen readers call the field; the placeholder when empty.
    property string accessibleName
    // Space between the border (or the icon) and the text.
    property int textPadding: 9
    readonly property alias inputItem: input

    // Set to handle Tab and Shift+Tab in the form (tabPressed(),
    // backtabPressed()); otherwise they travel on to the parents.
    property bool handlesTab: false

    signal returnPressed()
    signal deleteClicked()
    signal tabPressed()
    signal backtabPressed()

    function forceActiveFocusOnTextInput() { input.forceActiveFocus() }

    implicitWidth: 250
    implicitHeight: 34
    color: Colors.white
    radius: 2
    border.width: 1
    border.color: error ? Colors.red : (input.activeFocus ? Colors.blue : Colors.greyOnDark)

    VcImage {
        id: icon
        visible: field.imageSource != ""
        source: field.imageSource
        anchors.left: parent.left
        anchors.leftMargin: 9
        anchors.verticalCenter: parent.verticalCenter
    }

    TextInput {
        id: input
        anchors.left: icon.visible ? icon.right : parent.left
        anchors.leftMargin: icon.visible ? 8 : field.textPadding
        anchors.right: parent.right
        anchors.rightMargin: field.textPadding
        anchors.verticalCenter: parent.verticalCenter
        clip: true
        color: Colors.greyOnLight
        selectionColor: Colors.blue
        selectedTextColor: Colors.white
        selectByMouse: true
        font.family: "Open Sans"
        font.pixelSize: Colors.smallFont
        activeFocusOnTab: true
        Accessible.role: Accessible.EditableText
        Accessible.name: field.accessibleName.length > 0 ? field.accessibleName : field.placeholderText
        Accessible.passwordEdit: echoMode === TextInput.Password
        onAccepted: field.returnPressed()
        Keys.onDeletePressed: { field.deleteClicked(); event.accepted = false }
        Keys.onTabPressed: {
            event.accepted = field.handlesTab
            if (field.handlesTab)
                field.tabPressed()
        }
        Keys.onBacktabPressed: {
            event.accepted = field.handlesTab
            if (field.handlesTab)
                field.backtabPressed()
        }
    }

    VcLabel {
        anchors.fill: input
        verticalAlignment: Text.AlignVCenter
        text: field.placeholderText
        visible: input.text.length === 0
        color: Colors.greyOnDark
        font.pixelSize: input.font.pixelSize
        elide: Text.ElideRight
    }
}

import QtQuick 2.15
import "."

// A banner over the whole window that says what is wrong and how to fix it.
Rectangle {
    id: banner

    property alias textOne: first.text
    property alias textTwo: second.text
    property bool showOk: false
    property string okText: qsTr("<b>I'm ok with that<b>")

    signal okClicked()

    anchors.fill: parent
    color: Colors.darkBackground
    opacity: 0.95

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel.accepted = true
    }

    VcImage {
        id: image
        source: "qrc:/images/ico-error.png"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.verticalCenter
        anchors.bottomMargin: 50
    }

    VcLabel {
        id: first
        objectName: "errorTextOne"
        anchors.top: image.bottom
        anchors.topMargin: 20
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 100
        anchors.rightMargin: 100
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        color: Colors.greyOnDark
        font.pixelSize: Colors.bigFont
        textFormat: Text.StyledText
    }

    VcLabel {
        id: second
        objectName: "errorTextTwo"
        anchors.top: first.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 100
        anchors.rightMargin: 100
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        color: Colors.greyOnDark
        textFormat: Text.StyledText
    }

    VcButton {
        objectName: "errorOkButton"
        visible: banner.showOk
        anchors.top: second.bottom
        anchors.topMargin: 30
        anchors.horizontalCenter: parent.horizontalCenter
        text: banner.okText
        onClicked: banner.okClicked()
    }
}

import QtQuick 2.15
import "."

// "Live Stream" (page 4): log in and start a streamed recording, optionally
// with the link of a video stream and resuming an existing stream.
Rectangle {
    id: page

    property bool busy: false
    property string errorText: ""
    property bool loginFailed: false
    property bool linkFailed: false

    function start() {
        log.click("streaming_start")
        errorText = ""
        loginFailed = false
        linkFailed = false
        busy = true
        webApi.login(email.text, password.text)
    }

    color: Colors.loginBackground

    onVisibleChanged: {
        if (visible) {
            email.forceActiveFocusOnTextInput()
        } else {
            // Leaving the page ends its try: no error or red field is left
            // for the next visit.
            busy = false
            errorText = ""
            loginFailed = false
            linkFailed = false
        }
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 80
        spacing: 14
        width: 250

        Item {
            width: parent.width
            height: 40

            VcLabel {
                id: title
                objectName: "streamingTitle"
                anchors.centerIn: parent
                visible: !page.busy && page.errorText.length === 0
                text: qsTr("Live Stream")
                color: Colors.streamingBlue
                font.pixelSize: 22

                VcLabel {
                    anchors.left: parent.right
                    anchors.leftMargin: 2
                    anchors.top: parent.top
                    text: qsTr("BETA")
                    color: Colors.streamingBlue
                    font.pixelSize: 10
                }
            }
            LoadingDots {
                objectName: "streamingDots"
                anchors.centerIn: parent
                visible: page.busy
            }
            VcLabel {
                objectName: "streamingError"
                anchors.fill: parent
                visible: !page.busy && page.errorText.length > 0
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
                text: page.errorText
                color: Colors.red
            }
        }

        VcTextField {
            id: email
            objectName: "streamingEmail"
            width: parent.width
            placeholderText: qsTr("Email")
            imageSource: "qrc:/images/mail.png"
            error: page.loginFailed
            handlesTab: true
            onTabPressed: password.forceActiveFocusOnTextInput()
            onBacktabPressed: link.forceActiveFocusOnTextInput()
        }
        VcTextField {
            id: password
            objectName: "streamingPassword"
            width: parent.width
            placeholderText: qsTr("Password")
            imageSource: "qrc:/images/password.png"
            echoMode: TextInput.Password
            error: page.loginFailed
            handlesTab: true
            onTabPressed: link.forceActiveFocusOnTextInput()
            onBacktabPressed: email.forceActiveFocusOnTextInput()
        }
        VcTextField {
            id: link
            objectName: "streamingLink"
            width: parent.width
            placeholderText: qsTr("Add link to Video Stream")
            imageSource: "qrc:/images/youtube.png"
            error: page.linkFailed
            handlesTab: true
            onTabPressed: email.forceActiveFocusOnTextInput()
            onBacktabPressed: password.forceActiveFocusOnTextInput()
            onReturnPressed: if (!page.busy) page.start()
        }
        VcCheckboxNew {
            id: resume
            objectName: "streamingResume"
            text: qsTr("Connect to existing stream")
            onClicked: checked = !checked
        }
        VcButton {
            objectName: "streamingStart"
            width: parent.width
            enabled: !page.busy
            backgroundColor: Colors.streamingButton
            textSize: 18
            text: qsTr("Start Streaming")
            onClicked: page.start()
        }
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 30
        spacing: 6

        LinkLabel {
            objectName: "streamingHangoutLink"
            anchors.horizontalCenter: parent.horizontalCenter
            linkText: qsTr("How to create a Hangout On Air?")
            logKey: "streaming_hangout_help"
            url: webApi.siteUrl("/how-to-create-hangout-on-air")
            font.pixelSize: Colors.smallFont
        }
        VcLabel {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("For video streaming you can use Hangout On Air or YouTube Live Events.")
            color: Colors.greyOnLight
            font.pixelSize: 13
        }
    }

    Connections {
        target: webApi
        function onLoginSuccess() {
            if (!page.visible || !page.busy)
                return
            recorder.startStreaming(link.text, resume.checked)
        }
        function onLoginError(errorString) {
            if (!page.visible)
                return
            page.errorText = errorString
            page.loginFailed = true
            page.busy = false
        }
    }

    Connections {
        target: signalMapper
        function onStreamingStarted() {
            page.busy = false
            page.errorText = ""
        }
        function onStreamingError(errorString) {
            page.errorText = errorString
            page.linkFailed = true
            page.busy = false
        }
    }
}

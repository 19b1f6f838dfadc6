import QtQuick 2.15
import "."

// The login form over the main panel, opened when an upload needs an
// account; the outcome comes back from the service client.
Rectangle {
    id: login

    property var presentation: null
    property bool busy: false
    property string errorText: ""

    function open(forPresentation) {
        presentation = null
        presentation = forPresentation
        // Each opening starts clean: an error belongs to the try that made it.
        busy = false
        errorText = ""
        visible = true
        email.forceActiveFocusOnTextInput()
    }

    function close() {
        busy = false
        errorText = ""
        presentation = null
        visible = false
    }

    function submit() {
        log.click("login_login")
        errorText = ""
        busy = true
        webApi.login(email.text, password.text)
    }

    visible: false
    color: Colors.loginBackground

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel.accepted = true
    }

    Item {
        objectName: "loginBack"
        width: 19
        height: 35
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 20

        VcImage {
            anchors.fill: parent
            source: "qrc:/images/back-grey.png"
        }
        VcMouseArea {
            accessibleName: qsTr("Back")
            onClicked: {
                log.click("login_back")
                login.close()
            }
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 14
        width: 250

        // The title, the loading dots or the error share one place.
        Item {
            width: parent.width
            height: 40

            VcLabel {
                objectName: "loginTitle"
                anchors.centerIn: parent
                visible: !login.busy && login.errorText.length === 0
                text: qsTr("Login")
                color: Colors.blue
                font.pixelSize: 22
            }
            LoadingDots {
                objectName: "loginDots"
                anchors.centerIn: parent
                visible: login.busy
            }
            VcLabel {
                objectName: "loginError"
                anchors.fill: parent
                visible: !login.busy && login.errorText.length > 0
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
                text: login.errorText
                color: Colors.red
            }
        }

        VcTextField {
            id: email
            objectName: "loginEmail"
            width: parent.width
            placeholderText: qsTr("Email")
            imageSource: "qrc:/images/mail.png"
            handlesTab: true
            onTabPressed: password.forceActiveFocusOnTextInput()
            onBacktabPressed: password.forceActiveFocusOnTextInput()
            onReturnPressed: if (loginButton.enabled) login.submit()
        }
        VcTextField {
            id: password
            objectName: "loginPassword"
            width: parent.width
            placeholderText: qsTr("Password")
            imageSource: "qrc:/images/password.png"
            echoMode: TextInput.Password
            handlesTab: true
            onTabPressed: email.forceActiveFocusOnTextInput()
            onBacktabPressed: email.forceActiveFocusOnTextInput()
            onReturnPressed: if (loginButton.enabled) login.submit()
        }

        VcButton {
            id: loginButton
            objectName: "loginButton"
            width: parent.width
            enabled: !login.busy
            text: qsTr("<b>Login</b>")
            onClicked: login.submit()
        }
        VcButton {
            objectName: "loginFacebookButton"
            width: parent.width
            enabled: !login.busy
            backgroundColor: Colors.facebookBlue
            text: qsTr("<b>Login via Facebook</b>")
            onClicked: {
                log.click("login_login_facebook")
                login.errorText = ""
                login.busy = true
                webApi.loginWithFacebook()
            }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 20

            LinkLabel {
                objectName: "loginForgotPassword"
                linkText: qsTr("Forgot password?")
                logKey: "login_forgot_password"
                url: webApi.siteUrl("/lost_password?ref=app_login")
                font.pixelSize: Colors.smallFont
            }
            LinkLabel {
                objectName: "loginRegister"
                linkText: qsTr("Don't have an account yet?")
                logKey: "login_dont_have_an_account_yet"
                url: webApi.siteUrl("/register?ref=app_login")
                font.pixelSize: Colors.smallFont
            }
        }
    }

    Connections {
        target: webApi
        function onLoginSuccess() {
            if (!login.visible)
                return
            if (login.presentation)
                login.presentation.startUpload()
            login.close()
        }
        function onLoginError(errorString) {
            // Only the answer to this screen's own try: the Live Stream page
            // logs in through the same client.
            if (!login.visible || !login.busy)
                return
            login.errorText = errorString
            login.busy = false
        }
    }

    Connections {
        target: recorder
        function onActiveChanged() { login.close() }
    }
}

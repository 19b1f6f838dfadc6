import QtQuick 2.15
import "."

// Microphone, proxy and capture mode; every choice takes effect at once.
Rectangle {
    id: page
    color: Colors.white

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.margins: 20
        anchors.bottomMargin: 20 + version.height + 10
        contentHeight: sections.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: sections
            width: flick.width
            spacing: 15

            Column {
                spacing: 8
                width: parent.width

                VcLabel {
                    text: qsTr("Microphone")
                    color: Colors.blue
                    font.pixelSize: Colors.bigFont
                }

                Row {
                    objectName: "noMicrophoneNotice"
                    visible: !audioSettings.available
                    spacing: 15

                    VcImage {
                        source: "qrc:/images/no-micro.png"
                    }
                    VcLabel {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("You have no microphone connected.\nOuch. Your voice can not be recorded\nand your story will not be complete!")
                        font.pixelSize: 13
                        color: Colors.greyOnLight
                    }
                }

                Repeater {
                    objectName: "microphones"
                    model: audioSettings.deviceCount
                    VcRadioButtonNew {
                        objectName: "microphone" + index
                        text: audioSettings.deviceName(index)
                        checked: index === audioSettings.deviceIndex
                        onClicked: {
                            audioSettings.device = audioSettings.deviceAt(index)
                            log.click("settings_microphone")
                        }
                    }
                }
            }

            Column {
                spacing: 8
                width: parent.width

                VcLabel {
                    text: qsTr("Proxy server")
                    color: Colors.blue
                    font.pixelSize: Colors.bigFont
                }
                VcRadioButtonNew {
                    objectName: "proxyNone"
                    text: qsTr("No proxy server")
                    checked: networkSettings.useNoProxy
                    onClicked: {
                        networkSettings.useNoProxy = true
                        log.logEvent("settings_no_proxy")
                    }
                }
                VcRadioButtonNew {
                    objectName: "proxySystem"
                    text: qsTr("Use system proxy server")
                    checked: networkSettings.useSystemProxy
                    onClicked: {
                        networkSettings.useSystemProxy = true
                        log.logEvent("settings_system_proxy")
                    }
                }
                VcRadioButtonNew {
                    objectName: "proxySocks5"
                    text: qsTr("Use custom SOCKS5 proxy server")
                    checked: networkSettings.useSocks5Proxy
                    onClicked: {
                        networkSettings.useSocks5Proxy = true
                        log.logEvent("settings_socks5_proxy")
                    }
                }
                VcRadioButtonNew {
                    objectName: "proxyHttp"
                    text: qsTr("Use custom HTTP proxy server")
                    checked: networkSettings.useHttpProxy
                    onClicked: {
                        networkSettings.useHttpProxy = true
                        log.logEvent("settings_http_proxy")
                    }
                }

                Column {
                    objectName: "proxyFields"
                    visible: networkSettings.useSocks5Proxy || networkSettings.useHttpProxy
                    spacing: 6

                    ProxyField {
                        label: qsTr("Host:")
                        fieldName: "proxyHost"
                        text: networkSettings.proxyHost
                        onEdited: networkSettings.proxyHost = text
                    }
                    ProxyField {
                        label: qsTr("Port:")
                        fieldName: "proxyPort"
                        // Digits only; a number above 65535 is marked and not taken.
                        validator: RegExpValidator { regExp: /[0-9]{0,5}/ }
                        error: text.length > 0 && parseInt(text, 10) > 65535
                        text: networkSettings.proxyPort > 0 ? networkSettings.proxyPort : ""
                        onEdited: {
                            var port = parseInt(text, 10) || 0
                            if (port <= 65535)
                                networkSettings.proxyPort = port
                        }
                    }
                    ProxyField {
                        label: qsTr("Username:")
                        fieldName: "proxyUsername"
                        text: networkSettings.proxyUsername
                        onEdited: networkSettings.proxyUsername = text
                    }
                    ProxyField {
                        label: qsTr("Password:")
                        fieldName: "proxyPassword"
                        echoMode: TextInput.Password
                        text: networkSettings.proxyPassword
                        onEdited: networkSettings.proxyPassword = text
                    }
                }
            }

            Column {
                spacing: 8
                width: parent.width

                VcLabel {
                    text: qsTr("Screen recording")
                    color: Colors.blue
                    font.pixelSize: Colors.bigFont
                }
                // Three exclusive choices; screen changes wins over the
                // other two, which keep their own setting beneath it.
                // A Wayland session shows no program the keys given to
                // others: there, slides always follow the screens.
                VcRadioButtonNew {
                    objectName: "captureGlobalEvents"
                    visible: !accessibilityHelper.wayland
                    text: qsTr("Use global events")
                    checked: recordingSettings.useGlobalEvents && !recordingSettings.captureOnScreenChanges
                    onClicked: {
                        recordingSettings.captureOnScreenChanges = false
                        recordingSettings.useGlobalEvents = true
                        log.logEvent("settings_global_events")
                    }
                }
                VcRadioButtonNew {
                    objectName: "captureInterval"
                    text: qsTr("Use interval recording")
                    checked: recordingSettings.useIntervalRecording && !recordingSettings.captureOnScreenChanges
                    onClicked: {
                        recordingSettings.captureOnScreenChanges = false
                        recordingSettings.useIntervalRecording = true
                        log.logEvent("settings_interval_recording")
                    }
                }
                VcRadioButtonNew {
                    objectName: "captureScreenChanges"
                    text: qsTr("On screen changes")
                    checked: recordingSettings.captureOnScreenChanges
                             || (accessibilityHelper.wayland && recordingSettings.useGlobalEvents)
                    onClicked: {
                        recordingSettings.captureOnScreenChanges = true
                        log.logEvent("settings_screen_changes")
                    }
                }
            }
        }
    }

    VcLabel {
        id: version
        objectName: "versionLine"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 20
        font.pixelSize: Colors.smallFont
        color: Colors.greyOnLight
        text: qsTr("Version: %1 (build: %2, build date: %3)").arg(signalMapper.version()).arg(signalMapper.buildNumber()).arg(signalMapper.buildDate())
    }
}

import QtQuick 2.15
import "."

// One row of "My presentations": the title, the slide count and what the
// presentation's state offers (edit, upload, stop, watch online) or shows
// (recording, waiting, uploading with its progress).
Rectangle {
    id: row

    readonly property string rowState: presentationState
    readonly property bool uploaded: rowState === "uploaded"
    readonly property bool waiting: rowState === "waiting"
    readonly property bool uploading: rowState === "uploading" || rowState === "uploading_again"
    readonly property bool live: rowState === "recording" || rowState === "streaming"
    readonly property bool editable: rowState === "recorded" || rowState === "recorded_uploaded"
                                     || rowState === "streamed" || uploaded
    readonly property bool hovered: rowMouse.containsMouse || uploadButton.hovered || watchButton.hovered
                                    || editMouse.containsMouse || stopMouse.containsMouse
    readonly property bool highlight: hovered && !waiting && !uploading && !recorder.active
    readonly property color lightBlue: Qt.lighter(Colors.blue, 2.0)

    // Set while the list keeps the row aside for reuse (its reuseItems): the
    // row is hidden and answers to no name, so it is never taken for the
    // row it showed last.
    property bool pooled: false

    objectName: pooled ? "" : "presentationRow_" + title
    visible: !pooled
    height: uploadButton.height + 20
    enabled: !recorder.active && !signalMapper.saveDialogVisible
    color: highlight ? (uploaded ? Qt.lighter(Colors.blue, 1.93) : Colors.lighterGrey)
                     : (uploaded ? lightBlue : Colors.white)
    // A reused row takes its new row's colour at once instead of fading
    // from the last one's: the roles change before `reused` is emitted.
    Behavior on color { enabled: !row.pooled; ColorAnimation { duration: 300 } }

    ListView.onPooled: pooled = true
    ListView.onReused: pooled = false

    MouseArea {
        id: rowMouse
        anchors.fill: parent
        hoverEnabled: true
        onDoubleClicked: {
            if (!row.editable)
                return
            log.click("presentation_list_double_click")
            signalMapper.editPresentation(presentationObject)
        }
    }

    Rectangle {
        objectName: "rowProgress"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: uploadProgress * row.width
        visible: row.uploading
        color: Qt.lighter(Colors.blue, 1.9)
    }

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 20
        anchors.right: actions.left
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        spacing: 7
        clip: true

        VcLabel {
            objectName: "rowTitle"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - (slides.visible ? slides.width + 7 : 0)
                            - (errorIcon.visible ? errorIcon.width + 7 : 0)
                            - (screens.visible ? screens.width + 7 : 0))
            elide: Text.ElideRight
            text: title
            color: row.uploaded ? Colors.blue : Colors.greyOnLight
        }
        VcLabel {
            id: slides
            objectName: "rowSlides"
            anchors.verticalCenter: parent.verticalCenter
            visible: row.width > 400
            text: qsTr("(%n slide(s))", "", slideCount)
            color: Colors.greyOnDark
            font.pixelSize: 13
        }
        Item {
            id: errorIcon
            objectName: "rowError"
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            visible: errorString.length > 0

            VcImage {
                anchors.fill: parent
                source: "qrc:/images/ico-error.png"
            }
            MouseArea {
                id: errorMouse
                anchors.fill: parent
                hoverEnabled: true
            }
            VcTooltip {
                objectName: "rowErrorTooltip"
                target: errorIcon
                shown: errorMouse.containsMouse
                text: errorString
            }
        }
        PresentationEditScreens {
            id: screens
            objectName: "rowScreens"
            anchors.verticalCenter: parent.verticalCenter
            small: true
            visible: row.rowState === "streaming"
            presentation: row.rowState === "streaming" ? presentationObject : null
            selected: presentationObject ? presentationObject.screen : 0
            onChosen: presentationObject.screen = index
        }
    }

    Row {
        id: actions
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        spacing: 20

        // Recording, streaming: a blinking dot and the state.
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            visible: row.live

            Rectangle {
                objectName: "rowDot"
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                color: Colors.liveRed
                opacity: blink.on ? 1.0 : 0.0

                Timer {
                    id: blink
                    property bool on: true
                    interval: 1000
                    repeat: true
                    running: row.live
                    onTriggered: on = !on
                    onRunningChanged: on = true
                }
            }
            VcLabel {
                objectName: "rowLiveLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: row.rowState === "streaming" ? qsTr("STREAMING") : qsTr("RECORDING")
                color: Colors.liveRed
                font.pixelSize: 13
                font.bold: true
            }
        }

        // Waiting, uploading: the state with moving dots, the percentage, stop.
        VcLabel {
            objectName: "rowUploadLabel"
            anchors.verticalCenter: parent.verticalCenter
            width: 135
            visible: row.waiting || row.uploading
            property int dots: 0
            text: (row.waiting ? qsTr("Waiting") : qsTr("UPLOADING")) + ".".repeat(dots)
            color: Colors.blue
            font.pixelSize: 13
            font.bold: true

            Timer {
                interval: 500
                repeat: true
                running: parent.visible
                onTriggered: parent.dots = (parent.dots + 1) % 4
                onRunningChanged: parent.dots = 0
            }
        }
        VcLabel {
            objectName: "rowPercent"
            anchors.verticalCenter: parent.verticalCenter
            visible: row.uploading
            text: qsTr("%1%").arg(Math.round(uploadProgress * 100))
            color: Colors.blue
            font.pixelSize: 13
        }
        Item {
            objectName: "rowStop"
            anchors.verticalCenter: parent.verticalCenter
            width: 21
            height: 21
            visible: row.waiting || row.uploading

            VcImage {
                anchors.centerIn: parent
                source: "qrc:/images/stop.png"
            }
            VcMouseArea {
                id: stopMouse
                accessibleName: qsTr("Stop uploading %1").arg(title)
                onClicked: {
                    log.click("presentation_list_stop_upload")
                    signalMapper.stopPresentationUpload(presentationObject)
                }
            }
        }

        VcLabel {
            objectName: "rowEdit"
            anchors.verticalCenter: parent.verticalCenter
            visible: row.editable
            text: qsTr("Edit")
            font.pixelSize: 13
            color: editMouse.containsMouse ? Colors.blue : Colors.greyOnLight

            VcMouseArea {
                id: editMouse
                accessibleName: qsTr("Edit %1").arg(title)
                anchors.margins: -6
                onClicked: {
                    log.click("presentation_list_edit")
                    signalMapper.editPresentation(presentationObject)
                }
            }
        }
        VcButton {
            id: watchButton
            objectName: "rowWatch"
            anchors.verticalCenter: parent.verticalCenter
            visible: row.uploaded || row.rowState === "streaming"
            text: qsTr("<b>Watch Online</b>")
            onClicked: {
                log.click("presentation_list_watch")
                Qt.openUrlExternally(webApi.siteUrl("/" + presentationId + "?ref=app_presentation_list"))
            }
        }
        VcButton {
            id: uploadButton
            objectName: "rowUpload"
            anchors.verticalCenter: parent.verticalCenter
            visible: row.editable && !row.uploaded
            text: qsTr("<b>Upload &amp; Sync</b>")
            onClicked: {
                log.click("presentation_list_upload")
                signalMapper.uploadPresentation(presentationObject)
            }

            VcTooltip {
                target: uploadButton
                shown: uploadButton.hovered
                text: qsTr("Upload presentation to Vellumcast account")
            }
        }
    }

    Rectangle {
        objectName: "rowCover"
        anchors.fill: parent
        color: Colors.darkBackground
        opacity: 0.95
        visible: signalMapper.saveDialogVisible || (recorder.active && !row.live)
    }
}

import QtQuick 2.15
import QtMultimedia 5.15
import QtQuick.Window 2.15
import "."
import "EditLayout.js" as EditLayout

// The editor of one presentation over the whole window: listen to it with
// the matching slide, trim its beginning and end, rename it, pick the screen
// that carried the slides, attach external sources, delete it.
Rectangle {
    id: editor

    property var presentation: null
    property bool changedSources: false
    property bool loaded: false
    property bool noAudio: false
    property int selectedScreen: 0
    property bool sourcesOpen: false
    property bool resumeAfterBeginDrag: false
    readonly property bool playing: audio.playbackState === Audio.PlayingState
    readonly property bool questionShown: advanced.shown || deleteQuestion.shown || closeQuestion.shown
    readonly property bool changed: presentation !== null && (
        (titleField.text.length > 0 && titleField.text !== presentation.title)
        || (player.audioBegin !== -1 && player.audioBegin !== presentation.begin)
        || (player.audioEnd !== -1 && player.audioEnd !== presentation.end)
        || selectedScreen !== presentation.screen
        || useAudio.checked !== presentation.useApplicationAudio
        || useBegin.checked !== presentation.useApplicationBegin
        || alwaysNew.checked !== presentation.alwaysCreateNew
        || replaceVideo.checked !== presentation.replaceWithoutSync)

    signal closed()

    color: Colors.darkBackground

    onPresentationChanged: {
        audio.stop()
        audio.source = ""
        preview.source = ""
        sourcesOpen = false
        deleteQuestion.visible = false
        closeQuestion.visible = false
        advanced.visible = false
        dropLayer.visible = false
        player.audioBegin = -1
        player.audioEnd = -1
        player.audioPosition = -1
        player.audioDuration = -1
        loaded = false
        noAudio = false
        changedSources = false
        if (!presentation) {
            titleField.text = ""
            sources.load([], false)
            return
        }
        titleField.text = presentation.title
        useAudio.checked = presentation.useApplicationAudio
        useBegin.checked = presentation.useApplicationBegin
        alwaysNew.checked = presentation.alwaysCreateNew
        replaceVideo.checked = presentation.replaceWithoutSync
        selectedScreen = presentation.screen
        sources.load(presentation.externalSources, presentation.mergeVideo)
        sourcesOpen = sources.count > 0
        audio.source = presentation.audioPath
        // The audio's length is known only once it is open. The recording's
        // times give it closely enough to decode the middle slide meanwhile;
        // audioReady() then shows the exact one, most often the same picture.
        var recordedMs = presentation.recordingEnd - presentation.recordingStart
        if (recordedMs > 0)
            showSlide(recordedMs / 2)
    }

    function showSlide(time) {
        if (presentation)
            preview.source = presentation.slideFor(selectedScreen, time)
    }

    // The first successful open of this presentation's audio: a missing end
    // becomes the audio's duration, the timeline takes the stored trim.
    function audioReady() {
        if (!presentation || audio.duration <= 0)
            return
        noAudio = false
        player.audioDuration = audio.duration
        if (!loaded) {
            if (presentation.end < 0)
                presentation.end = audio.duration
            player.audioBegin = presentation.begin
            player.audioEnd = presentation.end
            showSlide(audio.duration / 2)
            loaded = true
        }
        audio.seek(player.audioBegin)
    }

    function audioFailed() {
        if (!presentation)
            return
        noAudio = true
        showSlide(0)
    }

    function close() {
        audio.stop()
        presentation = null
        closed()
    }

    function save() {
        var p = presentation
        if (titleField.text.length > 0)
            p.title = titleField.text
        p.begin = player.audioBegin
        p.end = player.audioEnd
        p.screen = selectedScreen
        p.externalSources = sources.names()
        p.mergeVideo = sources.merge
        p.useApplicationAudio = useAudio.checked
        p.useApplicationBegin = useBegin.checked
        p.alwaysCreateNew = alwaysNew.checked
        p.replaceWithoutSync = replaceVideo.checked
        p.save()
    }

    function back() {
        if (advanced.visible && !advanced.fadingOut) {
            log.click("edit_advanced_back")
            advanced.hide()
        } else if (deleteQuestion.visible && !deleteQuestion.fadingOut) {
            log.click("edit_back_delete")
            deleteQuestion.hide()
        } else if (changed || changedSources) {
            log.click("edit_back_confirm")
            closeQuestion.show()
        } else {
            log.click("edit_back")
            close()
        }
    }

    function togglePlay() {
        if (noAudio || !loaded)
            return
        log.click("edit_current_slide")
        if (playing) {
            audio.pause()
            return
        }
        var wasStopped = audio.playbackState === Audio.StoppedState
        audio.play()
        if (wasStopped)
            audio.seek(player.audioBegin)
    }

    Audio {
        id: audio
        objectName: "editorAudio"
        autoLoad: true
        onStatusChanged: {
            if (status === Audio.Loaded || status === Audio.Buffered)
                editor.audioReady()
            else if (status === Audio.InvalidMedia)
                editor.audioFailed()
        }
        onDurationChanged: if (status === Audio.Loaded || status === Audio.Buffered) editor.audioReady()
        onError: editor.audioFailed()
        onPositionChanged: {
            if (player.audioEnd >= 0 && position > player.audioEnd && playbackState === Audio.PlayingState)
                stop()
        }
        onStopped: seek(player.audioBegin)
    }

    // While playing, the timeline follows the audio at a pace of about one
    // pixel per step.
    Timer {
        id: follow
        running: editor.playing
        repeat: true
        triggeredOnStart: true
        interval: Math.max(15, Math.min(1000, player.maxValue > 0 ? audio.duration / player.maxValue : 1000))
        onTriggered: {
            if (player.draggingBegin)
                return
            player.audioPosition = audio.position
            if (player.audioEnd >= 0 && audio.position > player.audioEnd) {
                audio.pause()
                audio.seek(player.audioBegin)
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel.accepted = true
    }

    // Top bar.
    Rectangle {
        id: topBar
        anchors.left: parent.left
        anchors.right: parent.right
        height: 60
        color: Colors.darkBackground
        z: 2

        Rectangle {
            id: backButton
            objectName: "editorBack"
            width: 60
            height: 60
            color: backMouse.containsMouse ? Qt.darker(Colors.blue, 1.2) : Colors.blue

            VcImage { anchors.centerIn: parent; source: "qrc:/images/back-white.png" }
            VcMouseArea {
                id: backMouse
                accessibleName: qsTr("Back")
                onClicked: editor.back()
            }
            VcTooltip {
                target: backButton
                shown: backMouse.containsMouse
                text: editor.questionShown ? qsTr("Back") : qsTr("Back to My Presentations without saving changes")
            }
        }

        VcTextField {
            id: titleField
            objectName: "editorTitleField"
            anchors.left: backButton.right
            anchors.right: editor.questionShown ? parent.right : deleteButton.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            radius: 0
            border.width: 0
            color: Colors.white
            fontSize: Colors.bigFont
            textPadding: 24
            placeholderText: qsTr("Presentation title")

            MouseArea {
                id: titleHover
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.NoButton
            }
            VcTooltip {
                target: titleField
                shown: titleHover.containsMouse
                text: qsTr("Change presentation title")
            }
        }

        Rectangle {
            id: deleteButton
            objectName: "editorDelete"
            anchors.right: cancelButton.left
            width: 60
            height: 60
            visible: !editor.questionShown
            color: deleteMouse.containsMouse ? Colors.lighterGrey : Colors.white
            border.width: 1
            border.color: Colors.lighterGrey

            VcImage { anchors.centerIn: parent; source: "qrc:/images/bin.png" }
            VcMouseArea {
                id: deleteMouse
                accessibleName: qsTr("Delete presentation")
                onClicked: {
                    log.click("edit_delete")
                    deleteQuestion.show()
                }
            }
            VcTooltip {
                target: deleteButton
                shown: deleteMouse.containsMouse
                text: qsTr("Remove presentation from your device")
            }
        }

        VcButton {
            id: cancelButton
            objectName: "editorCancel"
            anchors.right: saveButton.left
            height: 60
            radius: 0
            visible: !editor.questionShown
            backgroundColor: Colors.darkGrey
            text: qsTr("<b>CANCEL<b>")
            Accessible.name: qsTr("Cancel")
            onClicked: {
                log.click("edit_cancel")
                editor.close()
            }
            VcTooltip {
                target: cancelButton
                shown: cancelButton.hovered
                text: qsTr("Go back to My Presentations without saving changes")
            }
        }

        VcButton {
            id: saveButton
            objectName: "editorSave"
            anchors.right: parent.right
            width: 120
            height: 60
            radius: 0
            visible: !editor.questionShown
            text: qsTr("<b>SAVE</b>")
            Accessible.name: qsTr("Save")
            onClicked: {
                log.click("edit_save")
                editor.save()
                editor.close()
            }
            VcTooltip {
                target: saveButton
                shown: saveButton.hovered
                text: qsTr("Save changes and go back to My Presentations")
            }
        }
    }

    // Everything below the top bar; files dropped here become sources.
    Item {
        id: body
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        Item {
            id: middle
            objectName: "editorMiddle"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: timeline.top
            anchors.margins: 20

            // The picture's own proportions: it is decoded to fit this area
            // (sourceSize below), keeping them.
            readonly property real slideAspect: preview.status === Image.Ready && preview.implicitHeight > 0
                                                ? preview.implicitWidth / preview.implicitHeight : 4 / 3
            readonly property real selectorHeight: screensRow.visible ? screensRow.height + 10 : 0
            readonly property var sizes: EditLayout.compute(width, height, selectorHeight, slideAspect,
                                                            editor.sourcesOpen)

            Rectangle {
                id: slideFrame
                objectName: "editorSlide"
                x: 0
                y: editor.sourcesOpen ? middle.selectorHeight : 0
                width: middle.sizes.slideWidth
                height: middle.sizes.slideHeight
                color: Colors.black
                Behavior on width { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                Behavior on height { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                Behavior on y { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }

                Image {
                    id: preview
                    objectName: "editorPreview"
                    anchors.fill: parent
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    cache: false
                    smooth: true
                    // A full-HD slide is shown a third of its size: decoded to
                    // fit the middle area, its texture is a fraction of the
                    // full picture's, which the first frame would upload.
                    // The area, not the frame, whose size animates.
                    sourceSize.width: middle.width * Screen.devicePixelRatio
                    sourceSize.height: middle.height * Screen.devicePixelRatio
                }

                Rectangle {
                    objectName: "editorVeil"
                    anchors.fill: parent
                    color: Colors.black
                    visible: !editor.playing
                    opacity: previewMouse.containsMouse && !editor.noAudio ? 0.75 : 0.55

                    VcImage {
                        anchors.centerIn: parent
                        source: "qrc:/images/play.png"
                        visible: !editor.noAudio
                    }
                }

                VcMouseArea {
                    id: previewMouse
                    objectName: "editorPreviewMouse"
                    cursor: editor.noAudio ? Qt.ArrowCursor : Qt.PointingHandCursor
                    accessibleName: editor.noAudio ? "" : (editor.playing ? qsTr("Pause") : qsTr("Play"))
                    onClicked: editor.togglePlay()
                }
            }

            Rectangle {
                id: sourceWindow
                objectName: "editorSourceWindow"
                x: slideFrame.width + 15
                y: slideFrame.y
                width: middle.sizes.windowWidth
                height: middle.sizes.windowHeight
                visible: width > 1
                color: Colors.black
                border.width: 1
                border.color: Colors.darkGrey
                Behavior on width { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                Behavior on height { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }

                VcLabel {
                    anchors.centerIn: parent
                    width: parent.width - 20
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: qsTr("Your video or audio is matched to the slides after the upload.")
                    color: Colors.greyOnDark
                    font.pixelSize: Colors.smallFont
                }
            }

            Column {
                id: screensRow
                objectName: "editorScreensColumn"
                x: editor.sourcesOpen ? 0 : slideFrame.width + 20
                y: 0
                spacing: 8
                visible: editor.presentation !== null && screens.indices.length > 1

                VcLabel {
                    objectName: "editorScreensLabel"
                    visible: !editor.sourcesOpen
                    width: Math.max(0, middle.width - slideFrame.width - 20)
                    wrapMode: Text.WordWrap
                    text: qsTr("      You recorded multiple screens. Select the right one.")
                    color: Colors.greyOnDark
                    font.pixelSize: Colors.smallFont

                    VcImage {
                        y: 2
                        width: 14
                        height: 14
                        source: "qrc:/images/screens.png"
                    }
                }
                PresentationEditScreens {
                    id: screens
                    objectName: "editorScreens"
                    presentation: editor.presentation
                    selected: editor.selectedScreen
                    onChosen: {
                        editor.selectedScreen = index
                        editor.showSlide(player.audioDuration > 0 ? player.audioDuration / 2 : 0)
                    }
                }
            }

            VcLabel {
                objectName: "editorSlidesHint"
                x: slideFrame.width + 20
                anchors.bottom: slideFrame.bottom
                width: Math.max(0, middle.width - slideFrame.width - 20)
                visible: !editor.sourcesOpen
                wrapMode: Text.WordWrap
                text: qsTr("Do you need to edit your slides? You can do it later in the online editor.")
                color: Colors.greyOnDark
                font.pixelSize: Colors.smallFont
            }
        }

        Item {
            id: timeline
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: bottomPanel.top
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            height: 70

            PresentationEditPlayer {
                id: player
                objectName: "editorPlayer"
                anchors.fill: parent
                visible: !editor.noAudio
                onAudioPositionChanged: if (audioPosition >= 0) editor.showSlide(audioPosition)
                onSeekRequested: {
                    audioPosition = position
                    audio.seek(position)
                }
                onBeginDragStarted: {
                    editor.resumeAfterBeginDrag = editor.playing
                    audio.pause()
                }
                onBeginDragFinished: {
                    audio.seek(audioBegin)
                    if (editor.resumeAfterBeginDrag)
                        audio.play()
                }
            }

            VcLabel {
                objectName: "editorNoAudio"
                anchors.centerIn: parent
                visible: editor.noAudio
                text: qsTr("No audio found. Upload this presentation and we will help you to fix it.")
                color: Colors.greyOnDark
            }
        }

        Item {
            id: bottomPanel
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 130

            PresentationEditExternalServices {
                id: sources
                objectName: "editorSources"
                anchors.fill: parent
                visible: editor.sourcesOpen
                onAdded: {
                    editor.changedSources = true
                    editor.sourcesOpen = true
                    confirmation.pop(type === "video" || type === "audio" || type === "youtube")
                }
                onEdited: editor.changedSources = true
                onMergeChanged: if (editor.presentation && merge !== editor.presentation.mergeVideo) editor.changedSources = true
                onAdvancedClicked: advanced.show()
            }

            PresentationEditTeaser {
                id: teaser
                objectName: "editorTeaser"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: parent.height * 0.8
                visible: !editor.sourcesOpen
                onToggleSources: editor.sourcesOpen = !editor.sourcesOpen
                onAdvancedClicked: advanced.show()
            }
        }

        // Confirms an added source: up after 500 ms, down and away after a
        // second.
        VcImage {
            id: confirmation
            objectName: "editorConfirmation"
            anchors.horizontalCenter: parent.horizontalCenter
            property real baseY: parent.height / 2 - 60
            y: baseY
            opacity: 0
            visible: opacity > 0
            z: 5

            function pop(ok) {
                source = ok ? "qrc:/images/add-ok.png" : "qrc:/images/aoo-error2.png"
                popUp.restart()
            }

            SequentialAnimation {
                id: popUp
                PropertyAction { target: confirmation; property: "y"; value: confirmation.baseY }
                PropertyAction { target: confirmation; property: "opacity"; value: 0 }
                PauseAnimation { duration: 500 }
                NumberAnimation { target: confirmation; property: "opacity"; to: 1; duration: 200 }
                PauseAnimation { duration: 1000 }
                ParallelAnimation {
                    NumberAnimation { target: confirmation; property: "opacity"; to: 0; duration: 200 }
                    NumberAnimation { target: confirmation; property: "y"; to: confirmation.baseY + 200; duration: 200 }
                }
            }
        }

        DropArea {
            id: drop
            objectName: "editorDropArea"
            anchors.fill: parent
            enabled: editor.presentation !== null
            onEntered: dropLayer.show()
            onExited: dropLayer.hide()
            onDropped: {
                dropLayer.hide()
                if (!drop.hasUrls)
                    return
                log.logEvent("edit_drop", drop.urls.length)
                signalMapper.dropExternalSources(drop.urls)
                drop.acceptProposedAction()
            }
        }

        EditOverlay {
            id: advanced
            objectName: "editorAdvanced"
            anchors.fill: parent

            Column {
                anchors.fill: parent
                anchors.margins: 60
                spacing: 24

                VcLabel {
                    text: qsTr("<b>Advanced settings</b>")
                    textFormat: Text.StyledText
                    color: Colors.white
                    font.pixelSize: Colors.bigFont
                }
                VcCheckbox {
                    id: useAudio
                    objectName: "advancedAudio"
                    text: qsTr("Use original sound from Vellumcast application.\nSometimes you have better sound from your laptop than your camera.")
                    onClicked: log.click("edit_advanced_audio", checked)
                }
                VcCheckbox {
                    id: useBegin
                    objectName: "advancedBegin"
                    text: qsTr("Use original begin and end of presentation from Vellumcast application.\nBecause we use your video beginning and end by default.")
                    onClicked: log.click("edit_advanced_begin", checked)
                }
                VcCheckbox {
                    id: alwaysNew
                    objectName: "advancedAlwaysCreate"
                    visible: false
                    text: qsTr("Always create new presentation and do not replace already existing one.")
                    onClicked: log.click("edit_advanced_always_create", checked)
                }
                VcCheckbox {
                    id: replaceVideo
                    objectName: "advancedReplaceVideo"
                    text: qsTr("Replace video without sync if presentation already exists.\nWorks only with one video per presentation.")
                    onClicked: log.click("edit_advanced_replace_video", checked)
                }
            }
        }

        EditOverlay {
            id: deleteQuestion
            objectName: "editorDeleteQuestion"
            anchors.fill: parent
            escapeButton: deleteCancel

            VcLabel {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.verticalCenter
                anchors.bottomMargin: 30
                text: qsTr("Are you sure you want to delete this presentation?")
                color: Colors.white
                font.pixelSize: Colors.bigFont
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: parent.verticalCenter
                spacing: 20

                VcButton {
                    id: deleteCancel
                    objectName: "editorDeleteCancel"
                    backgroundColor: "transparent"
                    backgroundColorHover: Colors.darkGrey
                    border.width: 1
                    border.color: Colors.greyOnDark
                    text: qsTr("<b>Cancel</b>")
                    onClicked: {
                        log.click("edit_delete_cancel")
                        deleteQuestion.hide()
                    }
                }
                VcButton {
                    objectName: "editorDeleteYes"
                    backgroundColor: Colors.red
                    text: qsTr("<b>Yes, delete</b>")
                    onClicked: {
                        log.click("edit_delete_yes")
                        var doomed = editor.presentation
                        audio.stop()
                        audio.source = ""
                        presentationModelOne.removePresentation(doomed)
                        editor.close()
                    }
                }
            }
        }

        PresentationEditCloseDialog {
            id: closeQuestion
            objectName: "editorCloseQuestion"
            anchors.fill: parent
            onDiscard: editor.close()
            onSave: {
                editor.save()
                editor.close()
            }
        }

        EditOverlay {
            id: dropLayer
            objectName: "editorDropLayer"
            anchors.fill: parent

            Column {
                anchors.centerIn: parent
                spacing: 20

                VcImage {
                    anchors.horizontalCenter: parent.horizontalCenter
                    source: "qrc:/images/file.png"
                }
                VcLabel {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Drop me here...")
                    color: Colors.white
                    font.pixelSize: Colors.bigFont
                }
            }
        }
    }

    Connections {
        target: signalMapper
        function onAddExternalSource(source) {
            if (editor.presentation && editor.visible)
                sources.addSource(source)
        }
    }
}

import QtQuick 2.15
import "."

// The external sources of a presentation: a strip of tiles (videos, audio
// files, video links) with the ways to add more (Browse, a link field) and
// the merge choice.
Rectangle {
    id: panel

    property bool merge: false
    readonly property int maxSources: 20
    readonly property alias count: sources.count

    // A source was appended, with its type; the sources changed.
    signal added(string type)
    signal edited()
    signal advancedClicked()

    function typeOf(name) { return signalMapper.externalSourceType(name) }

    function load(list, mergeVideo) {
        sources.clear()
        for (var i = 0; i < list.length; ++i)
            sources.append({ name: list[i], type: typeOf(list[i]) })
        merge = mergeVideo
        mergeBox.checked = mergeVideo
    }

    function addSource(name) {
        if (!name || name.length === 0 || sources.count >= maxSources)
            return false
        var type = typeOf(name)
        sources.append({ name: name, type: type })
        tiles.positionViewAtEnd()
        added(type)
        return true
    }

    // The list as the presentation stores it: last tile first.
    function names() {
        var list = []
        for (var i = sources.count - 1; i >= 0; --i)
            list.push(sources.get(i).name)
        return list
    }

    color: Colors.black

    ListModel {
        id: sources
    }

    Item {
        id: strip
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: toolBar.top
        anchors.margins: 10

        // From the tiles' count, not the list's size, which depends on it.
        readonly property bool scrolls: sources.count * (80 + tiles.spacing) - tiles.spacing > width

        Rectangle {
            id: scrollLeft
            objectName: "sourcesScrollLeft"
            width: 40
            height: parent.height
            color: Colors.darkGrey
            visible: strip.scrolls

            VcImage { anchors.centerIn: parent; source: "qrc:/images/scroll-left.png" }
            VcMouseArea {
                accessibleName: qsTr("Scroll left")
                onClicked: tiles.scrollBy(-1)
            }
        }

        ListView {
            id: tiles
            objectName: "sourcesTiles"
            anchors.left: strip.scrolls ? scrollLeft.right : parent.left
            anchors.right: strip.scrolls ? scrollRight.left : parent.right
            anchors.leftMargin: strip.scrolls ? 5 : 0
            anchors.rightMargin: strip.scrolls ? 5 : 0
            height: parent.height
            orientation: ListView.Horizontal
            spacing: 10
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: sources

            function scrollBy(tilesToMove) {
                var target = contentX + tilesToMove * (80 + spacing)
                scroll.to = Math.max(originX, Math.min(originX + contentWidth - width, target))
                scroll.start()
            }

            NumberAnimation {
                id: scroll
                target: tiles
                property: "contentX"
                duration: 300
                easing.type: Easing.InOutQuad
            }

            delegate: Rectangle {
                id: tile
                objectName: "sourceTile" + index
                width: 80
                height: 60
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                color: tileMouse.containsMouse ? Colors.darkGrey : Colors.darkBackground
                radius: 2

                VcImage {
                    anchors.centerIn: parent
                    source: model.type === "video" ? "qrc:/images/add-video.png"
                          : model.type === "audio" ? "qrc:/images/add-audio.png"
                          : model.type === "youtube" ? "qrc:/images/add-youtube.png"
                          : "qrc:/images/add-fail.png"
                }
                MouseArea {
                    id: tileMouse
                    anchors.fill: parent
                    hoverEnabled: true
                }
                Item {
                    objectName: "sourceRemove" + index
                    anchors.top: parent.top
                    anchors.right: parent.right
                    width: 20
                    height: 20

                    VcImage { anchors.centerIn: parent; source: "qrc:/images/remove.png" }
                    VcMouseArea {
                        accessibleName: qsTr("Remove %1").arg(model.name)
                        onClicked: {
                            log.click("edit_external_remove")
                            sources.remove(index)
                            panel.edited()
                        }
                    }
                }
                VcTooltip {
                    objectName: "sourceTooltip" + index
                    target: tile
                    shown: tileMouse.containsMouse
                    text: panel.tooltipFor(model.type, model.name)
                }
            }
        }

        Rectangle {
            id: scrollRight
            objectName: "sourcesScrollRight"
            anchors.right: parent.right
            width: 40
            height: parent.height
            color: Colors.darkGrey
            visible: strip.scrolls

            VcImage { anchors.centerIn: parent; source: "qrc:/images/scroll-right.png" }
            VcMouseArea {
                accessibleName: qsTr("Scroll right")
                onClicked: tiles.scrollBy(1)
            }
        }
    }

    function tooltipFor(type, name) {
        switch (type) {
        case "video":
        case "audio":
            return qsTr("Path: %1").arg(name)
        case "youtube":
            return qsTr("Link: %1").arg(name)
        case "NAV":
            return qsTr("Not a video nor an audio file!\nPath: %1").arg(name)
        case "NONE":
            return qsTr("File not found!\nPath: %1").arg(name)
        case "BAD_LINK":
            return qsTr("Broken link!\nLink: %1").arg(name)
        default:
            return qsTr("Unknown source!\nPath: %1").arg(name)
        }
    }

    Row {
        id: toolBar
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 10
        spacing: 12
        height: 34

        VcButton {
            objectName: "sourcesBrowse"
            height: parent.height
            text: qsTr("<b>Browse<b>")
            onClicked: {
                log.click("edit_external_browse")
                var files = signalMapper.getOpenFileName()
                if (files.length > 0)
                    signalMapper.dropExternalSources(files)
            }
        }
        VcImage {
            anchors.verticalCenter: parent.verticalCenter
            source: "qrc:/images/youtube.png"
        }
        VcTextField {
            id: link
            objectName: "sourcesLink"
            height: parent.height
            // What the other controls leave, up to 300 px.
            width: Math.max(120, Math.min(300, panel.width - 20 - 300 - rightColumn.width - 12))
            placeholderText: qsTr("https://www.youtube.com/watch?v=dQw4w9WgXcQ")
            onReturnPressed: panel.addLink()
        }
        VcButton {
            objectName: "sourcesAdd"
            height: parent.height
            text: qsTr("<b>Add<b>")
            onClicked: {
                log.click("edit_external_add")
                panel.addLink()
            }
        }
    }

    // The merge choice above the advanced settings, at the tool bar's right.
    Column {
        id: rightColumn
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: toolBar.verticalCenter
        spacing: 4

        VcCheckbox {
            id: mergeBox
            objectName: "sourcesMerge"
            anchors.right: parent.right
            visible: sources.count > 1
            checked: panel.merge
            spacing: 8
            text: qsTr("Merge video files into one presentation")
            textSize: Colors.smallFont
            onClicked: {
                log.click("edit_external_merge", checked)
                panel.merge = checked
                panel.edited()
            }
        }
        VcLabel {
            objectName: "sourcesAdvanced"
            anchors.right: parent.right
            textFormat: Text.StyledText
            text: qsTr("<b>Advanced settings</b>")
            color: Colors.greyOnDark
            font.pixelSize: Colors.smallFont

            VcMouseArea {
                accessibleName: qsTr("Advanced settings")
                onClicked: {
                    log.click("edit_advanced_2")
                    panel.advancedClicked()
                }
            }
        }
    }

    function addLink() {
        panel.addSource(link.text.trim())
        link.text = ""
    }
}

import QtQuick 2.15
import QtQuick.Window 2.15
import "."

// The first window: loading dots on black until the main scene, loaded in
// the background, fills it.
Window {
    id: window

    property bool firstFrameReported: false

    width: 780
    height: 550
    minimumWidth: 620
    minimumHeight: 460
    visible: true
    title: qsTr("Vellumcast")
    color: Colors.black

    // Start-up figures for the diagnostics (and the start-up benchmark).
    onFrameSwapped: {
        if (!firstFrameReported) {
            firstFrameReported = true
            console.info("init: first frame")
        }
    }

    LoadingDots {
        objectName: "initLoadingDots"
        anchors.centerIn: parent
        visible: mainLoader.status !== Loader.Ready
    }

    Loader {
        id: mainLoader
        objectName: "mainLoader"
        // The scene's keyboard focus (the record button first) reaches it
        // through the loader.
        focus: true
        anchors.fill: parent
        asynchronous: true
        source: "main"
        onLoaded: console.info("init: main loaded")
    }

    Connections {
        target: trayIcon
        function onShowClicked() {
            window.showNormal()
            window.raise()
            window.requestActivate()
        }
    }
}

import QtQuick 2.15

// Whether the microphone works: at once when it delivers a level, and not
// any more only after it has been silent for 2000 ms without a break, so that
// a short drop neither flashes the banner nor dims the meter.
QtObject {
    id: state

    readonly property bool deliversLevel: recorder.audioLevel > -90 && audioSettings.available
    property bool working: true

    onDeliversLevelChanged: update()
    Component.onCompleted: update()

    function update() {
        if (deliversLevel) {
            silence.stop()
            working = true
        } else if (!silence.running) {
            silence.restart()
        }
    }

    property Timer silence: Timer {
        interval: 2000
        onTriggered: state.working = state.deliversLevel
    }
}

import QtQuick 2.15
import "."
import "Meter.js" as Meter

// The microphone icon with five level dots; hovering names the input device.
Item {
    id: meter

    property bool working: true
    property real level: recorder.audioLevel

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    Row {
        id: row
        spacing: 8

        VcImage {
            objectName: "meterIcon"
            anchors.verticalCenter: parent.verticalCenter
            source: meter.working ? "qrc:/images/micro-on.png" : "qrc:/images/micro-off.png"
        }

        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            visible: meter.working

            Repeater {
                model: Meter.dotCount
                Rectangle {
                    objectName: "meterDot" + index
                    property bool lit: Meter.isLit(index, meter.level)
                    width: 6
                    height: 6
                    radius: 3
                    color: !lit ? Colors.greyOnDark : index < 3 ? Colors.meterGreen : index === 3 ? Colors.meterYellow : Colors.meterRed
                }
            }
        }
    }

    VcMouseArea {
        id: hover
        cursor: Qt.ArrowCursor
    }

    VcTooltip {
        objectName: "meterTooltip"
        target: meter
        shown: hover.containsMouse
        text: audioSettings.available ? audioSettings.deviceName(audioSettings.deviceIndex) : qsTr("No microphone")
    }
}

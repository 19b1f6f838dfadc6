pragma Singleton
import QtQuick 2.15

// The palette and font sizes every scene shares.
QtObject {
    readonly property color darkBackground: "#21242D"
    readonly property color darkGrey: "#333333"
    readonly property color greyOnDark: "#aaaaaa"
    readonly property color greyOnLight: "#555555"
    readonly property color blue: "#0F74E8"
    readonly property color red: "#D84937"
    readonly property color lighterGrey: "#e0e0e0"
    readonly property color white: "white"
    readonly property color black: "black"
    readonly property int smallFont: 13
    readonly property int normalFont: 15
    readonly property int bigFont: 20

    // Colours of single places, kept here so that no scene repeats a literal:
    // scenes write colours only as entries of this palette ("transparent",
    // no colour at all, excepted).
    readonly property color panelBackground: "#15181D"
    readonly property color loginBackground: "#F0F1F3"
    readonly property color facebookBlue: "#38558C"
    readonly property color stopRed: "#D3493E"
    readonly property color meterGreen: "#0FBD28"
    readonly property color dotCurrent: "#0F82F6"
    readonly property color dotOther: "#7AB6F5"
    readonly property color meterYellow: "yellow"
    readonly property color meterRed: "red"
    readonly property color liveRed: "#DA4936"
    readonly property color playerKept: "#EA0606"
    readonly property color endHandleRest: "#E9E9E9"
    readonly property color streamingBlue: "#0083FF"
    readonly property color streamingButton: "#017BF6"
    readonly property color permissionShade: Qt.rgba(0, 0, 0, 0.9)
}

import QtQuick 2.15

// Artwork drawn at twice its display size, shown at half its natural size
// so that it stays sharp on high-density screens.
Image {
    property bool retina: true

    asynchronous: true
    width: retina && status === Image.Ready ? sourceSize.width / 2 : implicitWidth
    height: retina && status === Image.Ready ? sourceSize.height / 2 : implicitHeight
    smooth: true
    mipmap: true
}

import QtQuick
import QtQuick.Controls
import Pelarin

// The window's snack bar: floating near the bottom, white on near-black.
Rectangle {
    id: bar

    required property Messenger messenger

    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 16
    width: parent.width - 32
    height: Math.max(48, label.implicitHeight + 28)
    radius: 4
    color: Theme.snackBar
    visible: messenger.showing
    z: 1000

    Label {
        id: label
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        color: "white"
        font.pixelSize: 14
        text: bar.messenger.text
    }
}

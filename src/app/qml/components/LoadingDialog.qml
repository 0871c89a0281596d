import QtQuick
import QtQuick.Controls
import Pelarin

// A spinner with a message while an operation runs.
Rectangle {
    id: dialog

    required property LoadingDialogState controller

    width: 180
    height: content.implicitHeight + 48
    radius: 4
    color: Theme.background

    Column {
        id: content
        anchors.centerIn: parent
        spacing: 12

        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: dialog.visible
        }

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: dialog.controller.message
            color: "white"
        }
    }
}

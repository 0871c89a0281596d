import QtQuick
import QtQuick.Controls
import Pelarin

// A spinner with a message while an operation runs.
Item {
    id: dialog

    required property LoadingDialogState controller

    anchors.fill: parent

    Rectangle {
        anchors.centerIn: parent
        width: Math.max(180, content.implicitWidth + 48)
        height: content.implicitHeight + 48
        radius: 4
        color: Theme.background

        MouseArea {
            anchors.fill: parent
        }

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
}

import QtQuick
import QtQuick.Controls
import Pelarin

// A newer release: its notes, and upgrade or cancel (quit when mandatory).
AppDialog {
    id: dialog

    required property ReleaseDialogState controller

    content: Component {
        Column {
            spacing: 12

            Label {
                objectName: "releaseTitle"
                width: parent.width
                text: dialog.controller.title
                color: "white"
                font.pixelSize: 18
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "description"
                width: parent.width
                text: dialog.controller.description
                color: "#9E9E9E"
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
        }
    }

    actions: [
        Button {
            objectName: "cancel"
            text: dialog.controller.cancelText
            small: true
            onClicked: dialog.controller.cancel()
        },
        Button {
            objectName: "upgrade"
            text: dialog.controller.upgradeText
            small: true
            primary: true
            onClicked: dialog.controller.upgrade()
        }
    ]
}

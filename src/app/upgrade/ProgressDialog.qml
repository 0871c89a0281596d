import QtQuick
import QtQuick.Controls
import Pelarin

// The installer's download: a bar, the percentage and one button.
AppDialog {
    id: dialog

    required property ProgressDialogState controller

    title: dialog.controller.title

    content: Component {
        Column {
            spacing: 8

            ProgressBar {
                objectName: "bar"
                width: parent.width
                from: 0
                to: 1
                value: dialog.controller.fraction
            }
            Label {
                objectName: "percent"
                width: parent.width
                horizontalAlignment: Text.AlignRight
                text: dialog.controller.percentText
                color: "white"
                font.pixelSize: 14
            }
        }
    }

    actions: [
        Button {
            objectName: "progressButton"
            text: dialog.controller.buttonText
            small: true
            onClicked: dialog.controller.press()
        }
    ]
}

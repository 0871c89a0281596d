import QtQuick
import QtQuick.Controls
import Pelarin

// Offers a membership: closes with true for "充值会员".
AppDialog {
    id: dialog

    required property DialogState controller

    content: Label {
        wrapMode: Text.Wrap
        text: "您当前的使用时间已到期，您还可以通过充值会员继续使用"
        color: "white"
        font.pixelSize: 16
    }

    actions: [
        Button {
            objectName: "cancel"
            text: "取消"
            small: true
            onClicked: dialog.controller.close()
        },
        Button {
            objectName: "buy"
            text: "充值会员"
            small: true
            primary: true
            onClicked: dialog.controller.close(true)
        }
    ]
}

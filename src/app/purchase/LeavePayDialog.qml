import QtQuick
import QtQuick.Controls
import Pelarin

// Leaving the payment page: true for "确定".
AppDialog {
    id: dialog

    required property DialogState controller

    title: "放弃支付吗?"

    actions: [
        Button {
            objectName: "cancel"
            text: "取消"
            small: true
            onClicked: dialog.controller.close(false)
        },
        Button {
            objectName: "confirm"
            text: "确定"
            small: true
            primary: true
            onClicked: dialog.controller.close(true)
        }
    ]
}

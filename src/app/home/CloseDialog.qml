import QtQuick
import QtQuick.Controls
import Pelarin

// Asked when the window closes while connected.
AppDialog {
    id: dialog

    required property CloseDialogState controller

    title: "断开连接并退出？"

    actions: [
        Button {
            objectName: "cancel"
            text: "取消"
            small: true
            onClicked: dialog.controller.close(false)
        },
        Button {
            objectName: "quit"
            text: "退出"
            small: true
            primary: true
            onClicked: dialog.controller.quit()
        }
    ]
}

import QtQuick
import QtQuick.Controls
import Pelarin

AppDialog {
    id: dialog

    required property StartupPageState controller

    content: Column {
        spacing: 8

        Label {
            width: parent.width
            wrapMode: Text.Wrap
            text: "应用缺少必要权限，请在设置中打开以下权限"
            color: "white"
        }
        Label {
            text: "• 文件和媒体"
            color: "white"
            font.bold: true
        }
    }

    actions: [
        Button {
            text: "退出"
            small: true
            onClicked: dialog.controller.leave()
        },
        Button {
            text: "设置"
            small: true
            primary: true
            onClicked: dialog.controller.openSettings()
        }
    ]
}

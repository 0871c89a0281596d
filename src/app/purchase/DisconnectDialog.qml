import QtQuick
import QtQuick.Controls
import Pelarin

// Paying through the proxy can fail at the provider: closes with true for "断开并支付".
AppDialog {
    id: dialog

    required property DialogState controller

    content: Label {
        wrapMode: Text.Wrap
        text: "为了获得更好的支付体验，请断开VPN连接"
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
            objectName: "disconnectAndPay"
            text: "断开并支付"
            small: true
            primary: true
            onClicked: dialog.controller.close(true)
        }
    ]
}

import QtQuick
import QtQuick.Controls
import Pelarin

// The order is paid: "ok" back to the plans, "orders" to the order records.
AppDialog {
    id: dialog

    required property DialogState controller

    title: "支付成功"
    content: Label {
        wrapMode: Text.Wrap
        text: "为防止您的账户丢失，请妥善保管好您的订单号"
        color: "white"
        font.pixelSize: 16
    }

    actions: [
        Button {
            objectName: "ok"
            text: "好的"
            small: true
            onClicked: dialog.controller.close("ok")
        },
        Button {
            objectName: "orders"
            text: "查看订单"
            small: true
            primary: true
            onClicked: dialog.controller.close("orders")
        }
    ]
}

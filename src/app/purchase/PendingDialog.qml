import QtQuick
import QtQuick.Controls
import Pelarin

// Not paid yet, as far as the service knows: "orders" opens the order records.
AppDialog {
    id: dialog

    required property DialogState controller

    content: Label {
        wrapMode: Text.Wrap
        text: "订单支付遇到问题？请确认是否支付成功或者稍后在订单记录里查看订单状态"
        color: "white"
        font.pixelSize: 16
    }

    actions: [
        Button {
            objectName: "ok"
            text: "好的"
            small: true
            onClicked: dialog.controller.close()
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

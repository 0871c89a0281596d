import QtQuick
import QtQuick.Controls
import Pelarin

// Paying an order: the QR code to scan, or the provider's page outside the client.
AppPage {
    id: page

    required property PayPageState controller

    pageTitle: "支付"

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true

        Column {
            id: column
            y: 24
            width: parent.width
            spacing: 16

            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: page.controller.name
                color: "white"
                font.pixelSize: 24
                font.bold: true
            }
            Label {
                objectName: "amount"
                anchors.horizontalCenter: parent.horizontalCenter
                text: page.controller.amount
                color: "white"
                font.pixelSize: 20
            }

            // h5: the payment happens in the browser or the provider's app.
            Item {
                visible: page.controller.h5
                width: 1
                height: 200
            }
            Label {
                visible: page.controller.h5
                anchors.horizontalCenter: parent.horizontalCenter
                text: "请在浏览器或APP中完成支付"
                color: "white"
                font.pixelSize: 16
            }

            Label {
                objectName: "heading"
                visible: !page.controller.h5
                anchors.horizontalCenter: parent.horizontalCenter
                text: page.controller.heading
                color: "white"
                font.pixelSize: 16
            }
            QrCode {
                objectName: "qrCode"
                visible: !page.controller.h5
                anchors.horizontalCenter: parent.horizontalCenter
                width: 200
                height: 200
                text: page.controller.h5 ? "" : page.controller.data
                foreground: "white"
                background: Theme.background
            }

            Button {
                objectName: "payWithApp"
                visible: page.controller.h5
                anchors.horizontalCenter: parent.horizontalCenter
                fixedWidth: 260
                primary: true
                text: page.controller.appButtonText
                onClicked: page.controller.payWithApp()
            }
            Button {
                objectName: "payWithBrowser"
                visible: page.controller.h5
                anchors.horizontalCenter: parent.horizontalCenter
                fixedWidth: 260
                text: "使用浏览器付款"
                onClicked: page.controller.payWithBrowser()
            }
            Label {
                objectName: "note"
                visible: !page.controller.h5
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width - 48, 420)
                wrapMode: Text.Wrap
                text: "若您已支付成功，5分钟后还未收到支付成功的提示，请点击“已完成付款”按钮刷新或者联系客服。"
                color: Theme.subtitle
                font.pixelSize: 13
            }
            Button {
                objectName: "paid"
                anchors.horizontalCenter: parent.horizontalCenter
                fixedWidth: 260
                text: "已完成付款"
                onClicked: page.controller.checkNow()
            }
        }
    }
}

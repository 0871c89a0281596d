import QtQuick
import Pelarin

// A message's QR code, white modules, as large as the page allows.
AppPage {
    id: page

    required property QrcodePageState controller

    pageTitle: "二维码"

    QrCode {
        objectName: "qrcode"
        anchors.centerIn: parent
        width: Math.max(0, Math.min(parent.width, parent.height) - 32)
        height: width
        text: page.controller.text
        foreground: "white"
        background: "transparent"
    }
}

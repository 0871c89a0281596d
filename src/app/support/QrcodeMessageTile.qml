import QtQuick
import Pelarin

// The QR code of the message's text, white modules, 200 across.
Item {
    id: tile

    required property string text

    width: parent ? parent.width : 200
    height: 200

    QrCode {
        objectName: "qrcode"
        width: 200
        height: 200
        text: tile.text
        foreground: "white"
        background: "transparent"
    }
}

import QtQuick
import QtQuick.Controls

// A link: underlined, opened outside the client by a tap on its card.
Label {
    width: parent ? parent.width : implicitWidth
    wrapMode: Text.WrapAnywhere
    textFormat: Text.PlainText
    color: "#8AB4F8"
    font.pixelSize: 15
    font.underline: true

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}

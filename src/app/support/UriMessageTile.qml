import QtQuick
import QtQuick.Controls
import Pelarin

// A link: underlined, opened outside the client by a tap on its card.
Label {
    id: link

    // The pointer is over the text itself.
    readonly property bool hovered: hover.hovered

    width: parent ? parent.width : implicitWidth
    wrapMode: Text.WrapAnywhere
    textFormat: Text.PlainText
    color: "#8AB4F8"
    font.pixelSize: 15
    font.underline: true

    HoverHandler {
        id: hover
    }
}

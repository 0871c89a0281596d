import QtQuick
import Pelarin

// A card of setting tiles with an inset divider between each two.
Item {
    id: setting

    property alias tiles: tileColumn.children

    implicitHeight: card.height + 16
    width: parent ? parent.width : 0
    height: implicitHeight

    Rectangle {
        id: card
        y: 8
        width: parent.width
        height: tileColumn.height
        color: Theme.card

        Column {
            id: tileColumn
            width: parent.width
            spacing: 1
        }

        Repeater {
            model: Math.max(0, setting.tiles.length - 1)

            Rectangle {
                required property int index
                objectName: "divider"
                x: 16
                width: card.width - 32
                height: 1
                y: setting.tiles[index + 1].y - 1
                // Only between two tiles that show.
                visible: setting.tiles[index + 1].visible && setting.tiles[index + 1].y > 0
                color: Theme.background
            }
        }
    }
}

import QtQuick
import QtQuick as Q
import QtQuick.Controls
import Pelarin

// A row of a Setting card: title, subtitle and a trailing control.
ItemDelegate {
    id: tile

    property string title
    property string subtitle
    property Component trailing

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(64, texts.implicitHeight + 16)
    background: null
    // The texts and the control lie on the tile itself, outside the content
    // item the control builds late.
    contentItem: Item {}

    Column {
        id: texts
        x: tile.leftPadding
        width: tile.width - tile.leftPadding - tile.rightPadding - trailingLoader.width
        anchors.verticalCenter: parent.verticalCenter

        Label {
            text: tile.title
            color: "white"
            font.pixelSize: 16
        }
        Label {
            width: parent.width
            visible: text.length > 0
            text: tile.subtitle
            color: Theme.subtitle
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
    }

    Q.Loader {
        id: trailingLoader
        anchors.right: parent.right
        anchors.rightMargin: tile.rightPadding
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: tile.trailing
    }
}

import QtQuick
import QtQuick.Controls
import Pelarin

// A picture from the web: a placeholder while it loads, a broken picture
// when it cannot be had or its address is not a web address (empty).
Item {
    id: tile

    required property url address
    readonly property bool refused: String(address) === ""
    readonly property bool ready: picture.status === Image.Ready
    // Pixels across the picture is decoded to: the tile's width, and only
    // ever larger (a narrower tile shows the picture it has). Never changed
    // while the picture loads: Qt 6.4 may then leave it loading for ever.
    property int decodeWidth: 0
    // Set once the first width is in place, so that the load begins with it.
    property bool started: false

    function fitDecoding() {
        if (!parent || width <= 0 || picture.status === Image.Loading)
            return
        const wanted = Math.ceil(width * Screen.devicePixelRatio)
        if (wanted > decodeWidth)
            decodeWidth = wanted
        started = true
    }

    width: parent ? parent.width : 200
    height: ready ? picture.height : 100
    onWidthChanged: fitDecoding()
    Component.onCompleted: fitDecoding()

    Image {
        id: picture
        objectName: "picture"
        width: Math.min(tile.width, implicitWidth > 0 ? implicitWidth : tile.width)
        height: implicitWidth > 0 ? width * implicitHeight / implicitWidth : 0
        visible: tile.ready
        source: tile.started ? tile.address : ""
        // Decoded no larger than the tile shows it, whatever the picture's own
        // size. The item keeps the picture's proportions itself: with a fill
        // mode that does, Qt would also enlarge a small picture to this width.
        sourceSize.width: tile.decodeWidth
        asynchronous: true
        onStatusChanged: tile.fitDecoding()
    }

    PictureIcon {
        objectName: "placeholder"
        visible: !tile.refused && (picture.status === Image.Loading || picture.status === Image.Null)
        width: 100
        height: 100

        BusyIndicator {
            anchors.centerIn: parent
            running: parent.visible
            width: 40
            height: 40
        }
    }

    PictureIcon {
        objectName: "broken"
        visible: tile.refused || picture.status === Image.Error
        broken: true
        width: 100
        height: 100
    }
}

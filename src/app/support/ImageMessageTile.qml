import QtQuick
import QtQuick.Controls
import Pelarin

// A picture from the web: a placeholder while it loads, a broken picture
// when it cannot be had.
Item {
    id: tile

    required property string address
    readonly property bool ready: picture.status === Image.Ready

    width: parent ? parent.width : 200
    height: ready ? picture.height : 100

    Image {
        id: picture
        objectName: "picture"
        width: Math.min(tile.width, implicitWidth > 0 ? implicitWidth : tile.width)
        height: implicitWidth > 0 ? width * implicitHeight / implicitWidth : 0
        visible: tile.ready
        source: tile.address
        fillMode: Image.PreserveAspectFit
        asynchronous: true
    }

    PictureIcon {
        objectName: "placeholder"
        visible: picture.status === Image.Loading || picture.status === Image.Null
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
        visible: picture.status === Image.Error
        broken: true
        width: 100
        height: 100
    }
}

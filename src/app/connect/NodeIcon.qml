import QtQuick
import QtQuick.Shapes
import Pelarin

// A node's 24 × 24 icon: the picture at its address, a picture symbol
// while that cannot be shown, a globe when the node has no address.
Item {
    id: root

    property string uri

    width: 24
    height: 24

    Image {
        id: picture
        anchors.fill: parent
        visible: root.uri.length > 0 && status === Image.Ready
        source: root.uri
        sourceSize.width: 48
        sourceSize.height: 48
        fillMode: Image.PreserveAspectFit
        asynchronous: true
    }

    // The picture symbol: a framed landscape.
    Shape {
        anchors.fill: parent
        visible: root.uri.length > 0 && picture.status !== Image.Ready
        ShapePath {
            strokeColor: "#9E9E9E"
            strokeWidth: 2
            fillColor: "transparent"
            startX: 3; startY: 4
            PathLine { x: 21; y: 4 }
            PathLine { x: 21; y: 20 }
            PathLine { x: 3; y: 20 }
            PathLine { x: 3; y: 4 }
            PathMove { x: 5; y: 17 }
            PathLine { x: 10; y: 11 }
            PathLine { x: 14; y: 15 }
            PathLine { x: 16; y: 13 }
            PathLine { x: 19; y: 17 }
        }
    }

    // The globe.
    Shape {
        anchors.fill: parent
        visible: root.uri.length === 0
        ShapePath {
            strokeColor: "white"
            strokeWidth: 1.5
            fillColor: "transparent"
            startX: 12; startY: 2
            PathArc { x: 12; y: 22; radiusX: 10; radiusY: 10 }
            PathArc { x: 12; y: 2; radiusX: 10; radiusY: 10 }
            PathArc { x: 12; y: 22; radiusX: 4.5; radiusY: 10 }
            PathArc { x: 12; y: 2; radiusX: 4.5; radiusY: 10 }
            PathMove { x: 2; y: 12 }
            PathLine { x: 22; y: 12 }
            PathMove { x: 4; y: 7 }
            PathLine { x: 20; y: 7 }
            PathMove { x: 4; y: 17 }
            PathLine { x: 20; y: 17 }
        }
    }
}

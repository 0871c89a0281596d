import QtQuick
import QtQuick.Shapes

// An area whose top edge arches up between its two sides, which sit `dip`
// px down; the rest of the area is filled to the bottom.
Item {
    id: root

    property real dip: 0
    property color color: "#363133"
    readonly property real e: width * 137.5 / 375

    // The arch rises above the top for small dips.
    clip: true

    Shape {
        anchors.fill: parent
        // Multisampled where the GPU draws it; the software renderer
        // antialiases by itself and draws layers unreliably.
        antialiasing: true
        layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
        layer.samples: 4

        ShapePath {
            fillColor: root.color
            strokeColor: "transparent"
            strokeWidth: 0
            startX: 0
            startY: 0

            PathLine {
                x: root.width
                y: root.dip
            }
            PathLine {
                x: root.width
                y: root.height
            }
            PathLine {
                x: 0
                y: root.height
            }
            PathLine {
                x: 0
                y: root.dip
            }
            PathCubic {
                x: root.width
                y: root.dip
                control1X: root.e
                control1Y: -16
                control2X: root.width - root.e
                control2Y: -16
            }
            PathLine {
                x: 0
                y: 0
            }
        }
    }
}

import QtQuick
import QtQuick.Shapes

// The resting panel: its top corners rounded, with a half-round notch of
// radius `notchRadius` in the middle of the top edge for the button.
Item {
    id: root

    property color color: "#363133"
    property real cornerRadius: 10
    property real notchRadius: 70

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
            startY: root.cornerRadius

            PathArc {
                x: root.cornerRadius
                y: 0
                radiusX: root.cornerRadius
                radiusY: root.cornerRadius
            }
            PathLine {
                x: root.width / 2 - root.notchRadius
                y: 0
            }
            PathArc {
                x: root.width / 2 + root.notchRadius
                y: 0
                radiusX: root.notchRadius
                radiusY: root.notchRadius
                direction: PathArc.Counterclockwise
            }
            PathLine {
                x: root.width - root.cornerRadius
                y: 0
            }
            PathArc {
                x: root.width
                y: root.cornerRadius
                radiusX: root.cornerRadius
                radiusY: root.cornerRadius
            }
            PathLine {
                x: root.width
                y: root.height
            }
            PathLine {
                x: 0
                y: root.height
            }
        }
    }
}

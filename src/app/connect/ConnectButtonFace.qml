import QtQuick
import QtQuick.Shapes
import Pelarin

// The round face of the connect button: white with a yellow power symbol,
// yellow with a white one when connected, and a spinner instead of the
// symbol while connecting or disconnecting.
Item {
    id: root

    required property ConnectButtonState controller
    readonly property bool connected: controller.connected
    readonly property bool busy: controller.busy

    width: 98
    height: 98

    Connections {
        target: root.controller
        function onGlyphHidden() {
            fadeIn.stop();
            glyph.opacity = 0;
        }
        function onGlyphFadeIn() {
            fadeIn.start();
        }
    }

    Rectangle {
        objectName: "face"
        anchors.fill: parent
        radius: width / 2
        color: root.connected ? Theme.primary : "white"
        antialiasing: true
    }

    // A quarter-and-a-bit arc turning once a second.
    Item {
        id: spinner
        objectName: "spinner"
        anchors.fill: parent
        visible: root.busy

        Shape {
            anchors.fill: parent
            // Multisampled where the GPU draws it; the software renderer
            // antialiases by itself and draws layers unreliably.
            antialiasing: true
            layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
            layer.samples: 4
            layer.smooth: true

            ShapePath {
                strokeColor: Theme.primary
                strokeWidth: 4
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap

                PathAngleArc {
                    centerX: 49
                    centerY: 49
                    radiusX: 47
                    radiusY: 47
                    startAngle: -90
                    sweepAngle: 110
                }
            }
        }

        RotationAnimation on rotation {
            running: spinner.visible
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }

    // The power symbol: an open ring and a bar through its gap. Hidden it
    // drops to transparent, so it fades in after every busy phase.
    Item {
        id: glyph
        objectName: "glyph"
        anchors.centerIn: parent
        width: 40
        height: 40
        visible: root.controller.glyphShown

        NumberAnimation {
            id: fadeIn
            target: glyph
            property: "opacity"
            from: 0
            to: 1
            duration: root.controller.glyphFadeDuration
        }

        Shape {
            anchors.fill: parent
            // Multisampled where the GPU draws it; the software renderer
            // antialiases by itself and draws layers unreliably.
            antialiasing: true
            layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
            layer.samples: 4
            layer.smooth: true

            ShapePath {
                strokeColor: root.connected ? "white" : Theme.primary
                strokeWidth: 4
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap

                PathAngleArc {
                    centerX: 20
                    centerY: 22
                    radiusX: 15
                    radiusY: 15
                    startAngle: -55
                    sweepAngle: 290
                }
                PathMove {
                    x: 20
                    y: 4
                }
                PathLine {
                    x: 20
                    y: 20
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import Pelarin

// The share button of the home page's app bar: a blinking hint and the icon
// that opens the share page through the hosting page.
Row {
    id: button

    // Each period the hint fades to half and back twice.
    property int blinkInterval: 5000
    property int fadeDuration: 500
    // A fade moves in steps this far apart, one frame each, rather than a
    // frame at every refresh of the display.
    property int fadeStep: 50
    required property ShareButtonState controller

    spacing: 0

    Image {
        id: hint
        objectName: "hint"
        anchors.verticalCenter: parent.verticalCenter
        width: 78
        height: 26
        source: "qrc:/assets/images/share_tips.png"
        fillMode: Image.PreserveAspectFit
        horizontalAlignment: Image.AlignRight
    }

    ToolButton {
        objectName: "share"
        anchors.verticalCenter: parent.verticalCenter
        focusPolicy: Qt.NoFocus
        icon.source: "qrc:/assets/images/share.png"
        icon.width: 24
        icon.height: 24
        // The picture's own colours.
        icon.color: "transparent"
        onClicked: button.controller.open()
    }

    Timer {
        id: fade

        readonly property int steps: Math.max(1, Math.round(button.fadeDuration / button.fadeStep))
        property real from: 1
        property real to: 1
        property int step: 0

        interval: Math.max(1, Math.round(button.fadeDuration / steps))
        repeat: true
        onTriggered: {
            step += 1
            hint.opacity = from + (to - from) * step / steps
            if (step >= steps) {
                stop()
                button.controller.fadeEnded()
            }
        }
    }

    Connections {
        target: button.controller
        function onHintOpacityChanged() {
            fade.from = hint.opacity
            fade.to = button.controller.hintOpacity
            fade.step = 0
            fade.restart()
        }
    }

    // Goes with the button.
    Timer {
        objectName: "blinkTimer"
        interval: button.blinkInterval
        repeat: true
        running: true
        onTriggered: button.controller.tick()
    }
}

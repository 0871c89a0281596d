import QtQuick

// A ring that pulses out of a 98 x 98 area: after `delay` it grows from
// `startRadius` to `endRadius` over `duration` while fading out, and again
// for as long as `animating` holds. Nothing is drawn between pulses.
Item {
    id: root

    property bool animating: false
    property color color: "white"
    property real startRadius: 49
    property real endRadius: 70
    property int duration: 2000
    property int delay: 2000
    property int curve: Easing.OutQuad

    // The pulse's raw progress and the same passed through `curve`.
    property real progress: 0
    property real eased: 0

    width: 98
    height: 98

    SequentialAnimation {
        id: pulse
        objectName: "pulse"
        running: root.animating
        loops: Animation.Infinite

        PropertyAction {
            target: root
            property: "progress"
            value: 0
        }
        PauseAnimation {
            duration: root.delay
        }
        ParallelAnimation {
            NumberAnimation {
                target: root
                property: "progress"
                from: 0
                to: 1
                duration: root.duration
            }
            NumberAnimation {
                target: root
                property: "eased"
                from: 0
                to: 1
                duration: root.duration
                easing.type: root.curve
            }
        }
    }

    // Stroke 2 centred on the radius.
    Rectangle {
        id: ring
        objectName: "ring"
        readonly property real radiusNow: root.startRadius + (root.endRadius - root.startRadius) * root.eased
        visible: root.animating && root.progress > 0 && root.progress < 1
        x: root.width / 2 - width / 2
        y: root.height / 2 - height / 2
        width: 2 * radiusNow + 2
        height: width
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: root.color
        opacity: 1 - root.eased
        antialiasing: true
    }
}

import QtQuick
import QtQuick.Controls
import Pelarin

// The round switch at the bottom of the home page: tapped or slid up by
// 104 px it asks to connect, back down to disconnect. Anchor it by its
// bottom edge: it grows upwards with the slide, the panel under it
// stretching. A pulsing ring invites a tap while disconnected; the labels
// below show the state and, when connected, the expiry time.
Item {
    id: root

    // Index of the proxy state: 0 disconnected, 1 connecting, 2 connected,
    // 3 disconnecting.
    property int proxyState: 0
    // False: the switch moves, but reaching an end calls nothing.
    property bool actionable: true
    property string expiryPrefix
    // The formatted expiry time; no line without one.
    property string expiryLabel

    readonly property ConnectButtonState controller: switchState

    // The switch reached the other end by the user's hand.
    signal tapped

    implicitWidth: 375
    implicitHeight: panel.y + panel.height

    ConnectButtonState {
        id: switchState
        objectName: "switchState"
        state: root.proxyState
        actionable: root.actionable
        expiryLabel: root.expiryLabel
        onTapped: root.tapped()
    }

    Item {
        id: panel
        objectName: "panel"
        // Under the button's centre.
        y: 49
        width: root.width
        height: switchState.panelHeight

        CustomClipPath {
            objectName: "stretchedPanel"
            anchors.fill: parent
            visible: !switchState.holeShown
            dip: switchState.dip
            color: Theme.card
        }

        HolePainter {
            objectName: "restingPanel"
            anchors.fill: parent
            visible: switchState.holeShown
            color: Theme.card
        }
    }

    AnimatedCircle {
        objectName: "ring"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 0
        animating: switchState.ringAnimating
        color: Theme.primary
        startRadius: switchState.pulseStartRadius
        endRadius: switchState.pulseEndRadius
        duration: switchState.pulseDuration
        delay: switchState.pulseDelay
    }

    ConnectGestureArea {
        objectName: "gestureArea"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 0
        width: 98
        height: 98
        controller: switchState
        Accessible.role: Accessible.Button
        Accessible.name: switchState.stateLabel
        Accessible.onPressAction: switchState.tap()

        ConnectButtonFace {
            anchors.fill: parent
            controller: switchState
        }
    }

    Label {
        objectName: "stateLabel"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 157 - height
        visible: switchState.stateLabelShown
        text: switchState.stateLabel
        color: "white"
        font.pixelSize: 18
    }

    Row {
        objectName: "expiryLine"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 207 - height
        visible: switchState.expiryShown

        Label {
            text: root.expiryPrefix
            color: "white"
            font.pixelSize: 18
        }
        Label {
            text: root.expiryLabel
            color: Theme.primary
            font.pixelSize: 18
        }
    }
}

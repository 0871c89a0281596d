import QtQuick
import QtQuick.Controls
import Pelarin

// The connect panel: banner, node button, the big switch, the plan shortcut.
Item {
    id: panel

    required property ConnectState controller

    clip: true

    Image {
        anchors.fill: parent
        source: "qrc:/assets/images/background.png"
        sourceSize.width: panel.width
        fillMode: Image.PreserveAspectCrop
        verticalAlignment: Image.AlignTop
    }

    Loader {
        anchors.fill: parent
        loaderState: panel.controller.loader
        content: Component {
            Item {
                Column {
                    id: top
                    width: parent.width
                    topPadding: 8

                    AdBanner {
                        controller: panel.controller.banner
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(parent.width - 40, 450)
                    }

                    // The banner's space below it, as above it.
                    Item {
                        width: 1
                        height: 8
                    }

                    NodeButton {
                        anchors.horizontalCenter: parent.horizontalCenter
                        topPadding: 4
                        onPressed: panel.controller.selectNode()
                    }
                }

                // What the connection carries and the mode in force, over the switch while
                // connected, where the local client tells (and so decides by the mode itself).
                Column {
                    objectName: "trafficFigures"
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: connectButton.top
                    anchors.bottomMargin: 16
                    spacing: 2
                    visible: panel.controller.trafficRate !== ""

                    Label {
                        objectName: "modeLabel"
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: text !== ""
                        text: panel.controller.modeText
                        color: "white"
                        opacity: 0.7
                        font.pixelSize: 12
                    }
                    Label {
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: text !== ""
                        text: panel.controller.trafficRate
                        color: "white"
                        font.pixelSize: 14
                    }
                    Label {
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: text !== ""
                        text: panel.controller.trafficTotal
                        color: "white"
                        opacity: 0.7
                        font.pixelSize: 12
                    }
                }

                ConnectButton {
                    id: connectButton
                    objectName: "connectButton"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    proxyState: panel.controller.buttonState
                    actionable: panel.controller.actionable
                    expiryPrefix: panel.controller.expiryPrefix
                    expiryLabel: panel.controller.expiryLabel
                    onTapped: panel.controller.switchVpn()
                }

                PlanButton {
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 271
                    onPressed: panel.controller.openPlans()
                }
            }
        }
    }
}

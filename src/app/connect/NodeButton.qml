import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Pelarin

// The chosen node (the smart node when none is chosen) in an outlined
// button that opens the node list.
Item {
    id: root

    signal pressed()
    property real topPadding: 0

    implicitWidth: 240
    implicitHeight: button.height + topPadding + 12

    T.Button {
        id: button
        objectName: "nodeButton"
        y: root.topPadding
        width: 240
        height: 48
        focusPolicy: Qt.NoFocus
        onClicked: root.pressed()

        background: Rectangle {
            color: button.down ? "#22FFFFFF" : "transparent"
            border.color: "white"
            border.width: 1
            radius: 4
        }

        contentItem: Item {
            NodeIcon {
                id: icon
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                uri: NodeModel.iconUri
            }
            Label {
                objectName: "nodeName"
                anchors.left: icon.right
                anchors.right: chevron.left
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: NodeModel.name
                color: "white"
                font.pixelSize: 18
                elide: Text.ElideRight
            }
            Image {
                id: chevron
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                source: "qrc:/assets/images/next.png"
                sourceSize: Qt.size(40, 40)
            }
        }
    }
}

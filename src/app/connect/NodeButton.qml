import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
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

        // Without ids inside: the control builds its content item late.
        contentItem: RowLayout {
            spacing: 8

            NodeIcon {
                Layout.leftMargin: 12
                Layout.alignment: Qt.AlignVCenter
                uri: NodeModel.iconUri
            }
            Label {
                objectName: "nodeName"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                text: NodeModel.name
                color: "white"
                font.pixelSize: 18
                elide: Text.ElideRight
            }
            Image {
                Layout.rightMargin: 12
                Layout.alignment: Qt.AlignVCenter
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                source: "qrc:/assets/images/next.png"
                sourceSize.width: 40
                sourceSize.height: 40
            }
        }
    }
}

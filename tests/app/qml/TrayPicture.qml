import QtQuick
import Pelarin

// The tray as a desktop draws it, for the smoke pictures only: the native
// menu and tooltip cannot be drawn offscreen, so the controller's entries
// and tooltip are laid out here in a desktop menu's look. Top: the three
// pictures at tray sizes on a dark and a light panel, the shown one marked.
Rectangle {
    id: root

    required property TrayState controller
    readonly property var pictures: ["tray-disconnected.svg", "tray-connecting.svg", "tray-connected.svg"]

    width: 440
    height: 300
    color: "#3A3A3A"

    Column {
        x: 16
        y: 12
        spacing: 6

        Repeater {
            model: ["#202020", "#E8E8E8"]
            delegate: Rectangle {
                required property string modelData
                width: 368
                height: 56
                color: modelData
                radius: 4

                Row {
                    anchors.centerIn: parent
                    spacing: 18

                    Repeater {
                        model: root.pictures
                        delegate: Row {
                            id: sizes
                            required property string modelData
                            required property int index
                            spacing: 4

                            Repeater {
                                model: [16, 22, 32]
                                delegate: Rectangle {
                                    required property int modelData
                                    width: modelData + 6
                                    height: modelData + 6
                                    anchors.verticalCenter: parent.verticalCenter
                                    color: "transparent"
                                    border.color: sizes.index === root.controller.status ? "#FDD904" : "transparent"
                                    radius: 3

                                    Image {
                                        anchors.centerIn: parent
                                        source: "qrc:/assets/images/" + sizes.modelData
                                        sourceSize.width: parent.modelData
                                        sourceSize.height: parent.modelData
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // The menu, as it opens under the icon.
    Rectangle {
        x: 16
        y: 142
        width: 170
        height: menu.height + 12
        color: "#262626"
        border.color: "#4A4A4A"
        radius: 6

        Column {
            id: menu
            x: 1
            y: 6
            width: parent.width - 2

            Repeater {
                model: root.controller.entries
                delegate: Rectangle {
                    required property var modelData
                    required property int index
                    width: menu.width
                    height: 34
                    color: index === 1 && modelData.enabled ? "#3D3A1A" : "transparent"

                    Text {
                        x: 14
                        anchors.verticalCenter: parent.verticalCenter
                        text: parent.modelData.title
                        color: parent.modelData.enabled ? "#FFFFFF" : "#777777"
                        font.pixelSize: 14
                    }
                }
            }
        }
    }

    // The tooltip, as it shows on hovering the icon.
    Rectangle {
        x: 200
        y: 142
        width: tip.implicitWidth + 20
        height: tip.implicitHeight + 14
        color: "#F2F2F2"
        border.color: "#9A9A9A"
        radius: 4

        Text {
            id: tip
            anchors.centerIn: parent
            text: root.controller.tooltip
            color: "#202020"
            font.pixelSize: 12
            lineHeight: 1.2
        }
    }
}

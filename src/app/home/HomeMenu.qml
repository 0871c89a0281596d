import QtQuick
import QtQuick.Controls
import Pelarin

// The drawer's menu: white, entries from the top, the last one at the bottom.
Rectangle {
    id: root

    required property MenuState menu

    color: "white"

    component EntryRow: ItemDelegate {
        id: row

        required property var modelData

        objectName: "menuEntry"
        width: root.width
        height: 56
        focusPolicy: Qt.NoFocus
        background: Rectangle {
            color: row.down ? "#EEEEEE" : "transparent"
        }
        onClicked: root.menu.activate(row.modelData.key)

        contentItem: Row {
            leftPadding: 16
            spacing: 16

            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 32
                source: row.modelData.icon
                sourceSize.width: 64
                sourceSize.height: 64
                fillMode: Image.PreserveAspectFit
            }
            // The badge follows its title closely.
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.modelData.title
                    color: "black"
                    font.pixelSize: 16
                }
                Label {
                    objectName: "badge"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.modelData.badge.length > 0
                    leftPadding: 6
                    rightPadding: 6
                    topPadding: 2
                    bottomPadding: 2
                    text: row.modelData.badge
                    color: "white"
                    font.pixelSize: 12
                    background: Rectangle {
                        color: "red"
                    }
                }
            }
        }
    }

    // The entries start 128 px down and the footer ends 48 px above the
    // bottom; in a short window the space above the entries gives way first
    // (never into the footer), then the menu scrolls.
    readonly property real bottomMargin: 48
    readonly property real topMargin: Math.max(24, Math.min(128, height - bottomMargin - entryColumn.height
                                                            - footerColumn.height))

    Flickable {
        id: flick
        objectName: "menuFlick"
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, root.topMargin + entryColumn.height + footerColumn.height + root.bottomMargin)
        interactive: contentHeight > height
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: entryColumn
            y: root.topMargin
            width: root.width

            Repeater {
                model: root.menu.entries

                delegate: EntryRow {}
            }
        }

        // The version entry sits at the bottom.
        Column {
            id: footerColumn
            y: flick.contentHeight - root.bottomMargin - height
            width: root.width

            Repeater {
                model: root.menu.footer

                delegate: EntryRow {
                    objectName: "footerEntry"
                }
            }
        }
    }
}

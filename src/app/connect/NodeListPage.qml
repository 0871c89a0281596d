import QtQuick
import QtQuick.Controls
import Pelarin

// The service's nodes; the one current when the list opened is yellow. Each
// card shows the node's round trip as measured from here.
AppPage {
    id: page

    required property NodeListPageState controller

    pageTitle: "选择节点"

    // The members-only badge is a glyph of our icon font, loaded with the page.
    FontLoader {
        id: icons
        source: "qrc:/assets/fonts/CustomIcons.ttf"
    }
    actions: [
        ToolButton {
            objectName: "refresh"
            focusPolicy: Qt.NoFocus
            text: "\ue801"
            font.family: icons.font.family
            font.pixelSize: 22
            onClicked: page.controller.refresh(true)
        }
    ]

    Loader {
        anchors.fill: parent
        loaderState: page.controller.loader
        content: Component {
            Item {
                Empty {
                    visible: page.controller.rows.length === 0
                    subject: "数据"
                }

                ListView {
                    objectName: "nodeList"
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 8
                    clip: true
                    model: page.controller.rows

                    delegate: Rectangle {
                        id: card

                        required property int index
                        required property var modelData
                        readonly property bool selected: modelData.selected

                        objectName: "nodeRow"
                        width: ListView.view.width
                        height: 64
                        radius: 4
                        color: selected ? Theme.primary : Theme.card

                        NodeIcon {
                            id: icon
                            x: 16
                            anchors.verticalCenter: parent.verticalCenter
                            uri: card.modelData.iconUri
                        }

                        Column {
                            anchors.left: icon.right
                            anchors.leftMargin: 16
                            anchors.right: latency.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter

                            Row {
                                spacing: 8
                                Label {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: card.modelData.name
                                    color: card.selected ? "black" : "white"
                                    font.pixelSize: 16
                                }
                                Text {
                                    objectName: "vipBadge"
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: card.modelData.badge
                                    text: "\ue800"
                                    font.family: icons.name
                                    font.pixelSize: 25
                                    color: Theme.primary
                                }
                            }
                            Label {
                                visible: card.modelData.features.length > 0
                                text: card.modelData.features
                                color: card.selected ? "black" : "white"
                                opacity: 0.54
                                font.pixelSize: 14
                            }
                        }

                        // The measured round trip in its band's colour; the
                        // service's figure, dimmed, until it arrives.
                        Label {
                            id: latency

                            readonly property var figure: page.controller.figures[String(card.modelData.id)]
                            readonly property int band: figure ? figure.band : 0

                            objectName: "latency"
                            anchors.right: parent.right
                            anchors.rightMargin: 16
                            anchors.verticalCenter: parent.verticalCenter
                            text: figure ? figure.text : ""
                            font.pixelSize: 14
                            opacity: band === 0 ? 0.54 : 1
                            // Light shades on the dark card, deep ones on the yellow.
                            color: (card.selected ? ["", "#1B5E20", "#E65100", "#B71C1C"]
                                                  : ["", "#66BB6A", "#FFA726", "#EF5350"])[band]
                                   || (card.selected ? "black" : "white")
                        }

                        MouseArea {
                            anchors.fill: parent
                            onClicked: page.controller.pick(card.index)
                        }
                    }
                }
            }
        }
    }
}

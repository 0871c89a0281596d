import QtQuick
import QtQuick.Controls
import Pelarin

// The account's orders, each with its payment state on a ribbon.
AppPage {
    id: page

    required property OrderListPageState controller

    pageTitle: "订单记录"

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
                    objectName: "orderList"
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 20
                    clip: true
                    model: page.controller.rows
                    delegate: Rectangle {
                        id: card

                        required property var modelData

                        objectName: "orderCard"
                        width: ListView.view.width
                        height: 84
                        radius: 4
                        color: "white"
                        clip: true

                        Column {
                            anchors.left: parent.left
                            anchors.leftMargin: 16
                            anchors.right: price.left
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 6
                            Label {
                                width: parent.width
                                text: card.modelData.name
                                color: "black"
                                font.pixelSize: 18
                                elide: Text.ElideRight
                            }
                            Label {
                                text: card.modelData.createdAt
                                color: "#C4C4C4"
                                font.pixelSize: 13
                            }
                        }
                        Label {
                            id: price
                            anchors.right: parent.right
                            anchors.rightMargin: 32
                            anchors.verticalCenter: parent.verticalCenter
                            text: card.modelData.price
                            color: "black"
                            font.pixelSize: 25
                        }
                        // Across the upper right corner, clipped by the card.
                        Rectangle {
                            objectName: "ribbon"
                            // Centred 22 in from the corner along the diagonal.
                            x: parent.width - 22 - width / 2
                            y: 22 - height / 2
                            width: 79
                            height: 20
                            rotation: 45
                            color: card.modelData.paid ? Theme.primary : "#C4C4C4"
                            Label {
                                anchors.centerIn: parent
                                text: card.modelData.label
                                color: "black"
                                font.pixelSize: 12
                            }
                        }
                    }
                }
            }
        }
    }
}

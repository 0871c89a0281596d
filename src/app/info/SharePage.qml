import QtQuick
import QtQuick.Controls
import Pelarin

// The invitation page: the user's code, the QR code of the download address,
// the invitation text to copy and the reward rules. The pictures have fixed
// boxes, so the layout is the same whatever their own sizes.
AppPage {
    id: page

    required property SharePageState controller

    pageTitle: ""

    Loader {
        anchors.fill: parent
        loaderState: page.controller.loader
        content: Component {
            Flickable {
                id: scroller

                readonly property var info: page.controller.info

                clip: true
                contentWidth: width
                contentHeight: column.height
                boundsBehavior: Flickable.StopAtBounds

                Column {
                    id: column
                    width: scroller.width
                    bottomPadding: 24

                    Image {
                        width: parent.width
                        height: 74
                        source: "qrc:/assets/images/share_title.png"
                        fillMode: Image.PreserveAspectFit
                    }

                    Item {
                        width: 1
                        height: 36
                    }

                    // The invitation card; the person stands over its right edge.
                    Item {
                        id: card
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(parent.width - 48, 450)
                        height: 108 + box.height

                        Column {
                            x: 8
                            spacing: 4

                            Label {
                                text: "我的邀请码:"
                                color: "white"
                                font.pixelSize: 18
                            }

                            Row {
                                spacing: 8

                                Label {
                                    objectName: "inviteCode"
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: page.controller.inviteCode
                                    color: "#FF8668"
                                    font.pixelSize: 30
                                }
                                Image {
                                    objectName: "copyCode"
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 24
                                    height: 24
                                    source: "qrc:/assets/images/copy.png"
                                    fillMode: Image.PreserveAspectFit

                                    MouseArea {
                                        anchors.fill: parent
                                        anchors.margins: -8
                                        cursorShape: Qt.PointingHandCursor
                                        onClicked: page.controller.copyCode()
                                    }
                                }
                            }
                        }

                        Rectangle {
                            id: box
                            y: 108
                            width: parent.width
                            height: 224
                            radius: 15
                            color: "white"
                            border.color: "#EDB36E"
                            border.width: 2

                            Row {
                                x: 24
                                y: 20
                                spacing: 8

                                QrCode {
                                    objectName: "qrCode"
                                    width: 110
                                    height: 110
                                    text: scroller.info.url || ""
                                }

                                Item {
                                    width: box.width - 48 - 110 - 8
                                    height: 110

                                    // Stops short of the person standing over the card's edge.
                                    Label {
                                        width: parent.width - 60
                                        text: scroller.info.description || ""
                                        wrapMode: Text.Wrap
                                        maximumLineCount: 3
                                        elide: Text.ElideRight
                                        color: "#C4C4C4"
                                        font.pixelSize: 14
                                    }

                                    Row {
                                        anchors.bottom: parent.bottom
                                        spacing: 12

                                        Image {
                                            anchors.verticalCenter: parent.verticalCenter
                                            width: 32
                                            height: 32
                                            source: "qrc:/assets/images/share_hand.png"
                                            fillMode: Image.PreserveAspectFit
                                        }
                                        Label {
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: "扫码下载"
                                            color: "#333333"
                                            font.pixelSize: 20
                                        }
                                    }
                                }
                            }

                            Button {
                                objectName: "copyMessage"
                                anchors.bottom: parent.bottom
                                anchors.bottomMargin: 20
                                anchors.horizontalCenter: parent.horizontalCenter
                                fixedWidth: parent.width - 48
                                text: "点击复制您的邀请链接"
                                primary: true
                                small: true
                                onClicked: page.controller.copyMessage()
                            }
                        }

                        Image {
                            anchors.right: parent.right
                            anchors.rightMargin: 16
                            anchors.verticalCenter: parent.verticalCenter
                            width: 100
                            height: 115
                            source: "qrc:/assets/images/share_person.png"
                            fillMode: Image.PreserveAspectFit
                            horizontalAlignment: Image.AlignRight
                        }
                    }

                    Item {
                        width: 1
                        height: 26
                    }

                    // The reward rules on their background picture.
                    Item {
                        id: rules
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(parent.width - 20, 450)
                        height: width / 1.2233676975945018

                        Image {
                            anchors.fill: parent
                            source: "qrc:/assets/images/share_bg.png"
                            fillMode: Image.Stretch
                        }

                        Label {
                            width: parent.width
                            height: parent.height * 0.156
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            text: "奖励规则"
                            color: "white"
                            font.pixelSize: 20
                        }

                        Label {
                            y: parent.height * 0.156 + 12
                            x: 25
                            width: parent.width - 50
                            height: parent.height * 0.844 - 12
                            text: scroller.info.rules || ""
                            wrapMode: Text.Wrap
                            lineHeight: 1.0
                            elide: Text.ElideRight
                            color: "white"
                            font.pixelSize: 14
                        }
                    }
                }
            }
        }
    }
}

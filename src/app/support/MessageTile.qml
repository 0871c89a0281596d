import QtQuick
import QtQuick as Q
import QtQuick.Controls
import Pelarin

// One message as a card: who wrote it, its delivery state or time, and its
// content by kind. A long press copies the content; a tap on a failed
// message offers to send it again.
Rectangle {
    id: tile

    required property SupportPageState controller
    required property int index
    required property string content
    required property int type
    required property int direction
    required property int delivery
    required property var createdAt

    readonly property bool fromSupport: direction !== 0
    readonly property int kind: controller.kind(type)
    // Set while the list keeps the tile for reuse. Reused, it takes the new
    // message's properties one at a time: a picture still built then would
    // fetch the text or link of a message of another kind.
    property bool pooled: false

    ListView.onPooled: pooled = true
    ListView.onReused: pooled = false

    objectName: "messageTile"
    implicitWidth: 360
    implicitHeight: column.implicitHeight + 24
    radius: 8
    color: Theme.card

    Column {
        id: column
        x: 12
        y: 12
        width: tile.width - 24
        spacing: 8

        Item {
            width: parent.width
            height: 28

            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                Image {
                    objectName: "supportLogo"
                    visible: tile.fromSupport
                    width: 28
                    height: 28
                    source: "qrc:/assets/images/support.png"
                    sourceSize.width: 56
                    fillMode: Image.PreserveAspectFit
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: tile.fromSupport ? "客服" : "我"
                    color: tile.fromSupport ? Theme.primary : "white"
                    font.pixelSize: 15
                }
            }

            // Only the mark of the message's state is built: a spinner while
            // it is sent, its time, or the offer to send it again.
            Q.Loader {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: [sendingMark, timeMark, failedMark][tile.delivery]
            }
        }

        Q.Loader {
            id: body
            objectName: "messageBody"
            width: parent.width
            // A single binding: with the pool's check in a binding of its
            // own, the picture could be built between the two updates.
            sourceComponent: tile.pooled && tile.kind === SupportPageState.PictureKind
                             ? null : [textTile, uriTile, imageTile, qrcodeTile][tile.kind]
        }
    }

    Component {
        id: sendingMark
        BusyIndicator {
            objectName: "sending"
            width: 16
            height: 16
            padding: 0
        }
    }
    Component {
        id: timeMark
        Label {
            objectName: "timeLabel"
            text: tile.controller.timeLabel(tile.createdAt)
            color: "#BDBDBD"
            font.pixelSize: 12
        }
    }
    Component {
        id: failedMark
        Row {
            objectName: "failed"
            spacing: 4
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: "重新发送"
                color: Theme.error
                font.pixelSize: 12
            }
            // The error outline: a red ring with an exclamation mark.
            Rectangle {
                width: 18
                height: 18
                radius: 9
                color: "transparent"
                border.color: Theme.error
                border.width: 2
                Text {
                    anchors.centerIn: parent
                    text: "!"
                    color: Theme.error
                    font.pixelSize: 12
                    font.bold: true
                }
            }
        }
    }
    Component {
        id: textTile
        TextMessageTile {
            text: tile.content
        }
    }
    Component {
        id: uriTile
        UriMessageTile {
            text: tile.content
        }
    }
    Component {
        id: imageTile
        ImageMessageTile {
            address: tile.controller.pictureAddress(tile.content)
        }
    }
    Component {
        id: qrcodeTile
        QrcodeMessageTile {
            text: tile.content
        }
    }

    MouseArea {
        objectName: "tileArea"
        anchors.fill: parent
        onPressAndHold: tile.controller.copy(tile.index)
        onClicked: mouse => {
            const inside = body.item && body.item.contains(body.item.mapFromItem(tile, mouse.x, mouse.y))
            if (inside && tile.kind === SupportPageState.LinkKind)
                tile.controller.openLink(tile.content)
            else if (inside && tile.kind === SupportPageState.PictureKind && body.item.ready)
                tile.controller.openImage(tile.content)
            else if (inside && tile.kind === SupportPageState.QrcodeKind)
                tile.controller.openQrcode(tile.content)
            else if (tile.delivery === 2)
                tile.controller.resend(tile.index)
        }
    }
}

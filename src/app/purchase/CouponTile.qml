import QtQuick
import QtQuick.Controls
import Pelarin

// One coupon: the panel's look (expiry, selection mark) or the dialog's
// (description, "立即使用" block).
Item {
    id: tile

    // title, description, discount, threshold, expiry, selected
    required property var coupon
    property bool listLook: false
    property bool selectable: false
    signal tapped

    implicitHeight: 72
    implicitWidth: 320

    Rectangle {
        id: body
        anchors.left: parent.left
        anchors.right: tile.listLook ? trailing.left : parent.right
        anchors.rightMargin: tile.listLook ? 4 : 0
        height: parent.height
        radius: 5
        clip: true
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#FDFBF7" }
            GradientStop { position: 0.3; color: "#F5E9D7" }
            GradientStop { position: 1.0; color: "#DEA96C" }
        }

        Column {
            id: amount
            x: tile.listLook ? 8 : 24
            width: 80
            anchors.verticalCenter: parent.verticalCenter
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                Label {
                    text: tile.coupon.discount
                    color: "#A56D35"
                    font.pixelSize: 24
                    font.bold: true
                }
                Label {
                    anchors.baseline: parent.children[0].baseline
                    text: "元"
                    color: "#A56D35"
                    font.pixelSize: 16
                    font.bold: true
                }
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: tile.coupon.threshold
                color: "#A56D35"
                font.pixelSize: 12
            }
        }

        Column {
            anchors.left: amount.right
            anchors.right: mark.left
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Label {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: tile.coupon.title
                color: "#A56D35"
                font.pixelSize: 12
                elide: Text.ElideRight
            }
            Label {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: tile.listLook ? tile.coupon.description : tile.coupon.expiry
                color: "#A56D35"
                font.pixelSize: 12
                elide: Text.ElideRight
            }
        }

        Rectangle {
            id: mark
            visible: !tile.listLook && tile.selectable
            width: visible ? 20 : 0
            height: 20
            radius: 10
            anchors.right: parent.right
            anchors.rightMargin: visible ? 16 : 0
            anchors.verticalCenter: parent.verticalCenter
            color: tile.coupon.selected ? "#A56D35" : "transparent"
            border.color: "#A56D35"
            border.width: 1.5
            Label {
                anchors.centerIn: parent
                visible: tile.coupon.selected
                text: "✓"
                color: "white"
                font.pixelSize: 13
            }
        }

        // The corner ribbon "券".
        Rectangle {
            x: -15
            y: -2
            width: 54
            height: 25
            rotation: -45
            color: "#DEA96C"
            Label {
                anchors.centerIn: parent
                text: "券"
                color: "white"
                font.pixelSize: 12
            }
        }
    }

    Rectangle {
        id: trailing
        visible: tile.listLook
        width: visible ? 72 : 0
        height: 72
        anchors.right: parent.right
        radius: 5
        color: "#D9A061"
        Row {
            anchors.centerIn: parent
            Label {
                text: "立即\n使用"
                color: "white"
                font.pixelSize: 16
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: "›"
                color: "white"
                font.pixelSize: 20
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: tile.tapped()
    }
}

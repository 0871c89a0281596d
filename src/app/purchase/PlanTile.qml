import QtQuick
import QtQuick.Controls
import Pelarin

// One plan. A recommended plan is drawn larger with its offer's countdown,
// which ticks only while this tile exists.
Item {
    id: tile

    required property int index
    required property var modelData
    required property PlanPageState state_
    readonly property bool selected: modelData.selected
    readonly property bool recommended: modelData.recommended
    property string countdown: state_.countdown(index)

    objectName: "planTile"
    implicitHeight: recommended ? 41 + 75 + 39 : 75

    FontLoader {
        id: digits
        source: tile.recommended ? "qrc:/assets/fonts/Crashnumberingserif.ttf" : ""
    }

    Timer {
        running: tile.recommended
        repeat: true
        interval: 1000
        onTriggered: tile.countdown = tile.state_.countdown(tile.index)
    }

    Image {
        visible: tile.recommended
        height: 60
        fillMode: Image.PreserveAspectFit
        source: tile.recommended ? "qrc:/assets/images/sale.png" : ""
    }

    Rectangle {
        id: card
        y: tile.recommended ? 41 : 0
        width: parent.width
        height: 75
        radius: 5
        color: "white"
        border.width: 2
        border.color: tile.selected ? "#F08E71" : "white"
        Behavior on border.color {
            ColorAnimation { duration: 100 }
        }

        Label {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: tile.modelData.name
            color: tile.selected ? "#F08E71" : "black"
            font.pixelSize: tile.selected ? 25 : 18
            font.bold: tile.selected
            Behavior on font.pixelSize {
                NumberAnimation { duration: 100 }
            }
        }
        Label {
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: tile.modelData.price
            color: tile.selected ? "#F08E71" : "black"
            font.pixelSize: tile.selected ? 25 : 18
            font.bold: tile.selected
            Behavior on font.pixelSize {
                NumberAnimation { duration: 100 }
            }
        }

        // The tag in the upper right corner.
        Rectangle {
            visible: tile.modelData.label !== ""
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 2
            width: Math.max(74, tag.implicitWidth + 16)
            height: 20
            color: Theme.primary
            Label {
                id: tag
                anchors.centerIn: parent
                text: tile.modelData.label
                color: "black"
                font.pixelSize: 14
            }
        }

        MouseArea {
            anchors.fill: parent
            onClicked: tile.state_.selectPlan(tile.index)
        }
    }

    Rectangle {
        visible: tile.recommended
        anchors.top: card.bottom
        width: parent.width
        height: 39
        color: "#F08E71"
        radius: 5
        // Square upper corners: the strip hangs from the card.
        Rectangle {
            width: parent.width
            height: 5
            color: parent.color
        }
        Label {
            objectName: "countdown"
            anchors.centerIn: parent
            text: "倒计时 " + tile.countdown
            color: "white"
            font.pixelSize: 15
            font.family: digits.font.family
        }
    }
}

import QtQuick
import QtQuick.Controls
import Pelarin

// New coupons on their red card; a tap on one opens the plan page instead.
Item {
    id: dialog

    required property CouponDialogState controller

    Item {
        id: card
        objectName: "couponCard"
        anchors.centerIn: parent
        width: Math.min(450, parent.width - 32)
        height: width / (66 / 47)

        Image {
            anchors.fill: parent
            source: "qrc:/assets/images/coupon_bg.png"
            fillMode: Image.PreserveAspectFit
        }

        // The lower 66% of the card holds the coupons.
        Item {
            id: area
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: parent.width * 0.06
            anchors.rightMargin: parent.width * 0.06
            height: parent.height * 0.66 - 36
            anchors.bottomMargin: 18

            CouponTile {
                visible: dialog.controller.coupons.length === 1
                width: parent.width
                anchors.verticalCenter: parent.verticalCenter
                coupon: dialog.controller.coupons[0] ?? ({})
                listLook: true
                selectable: true
                onTapped: dialog.controller.openPlans()
            }

            ListView {
                objectName: "couponList"
                visible: dialog.controller.coupons.length > 1
                anchors.fill: parent
                spacing: 12
                clip: true
                model: dialog.controller.coupons.length > 1 ? dialog.controller.coupons : []
                delegate: CouponTile {
                    required property var modelData
                    width: ListView.view.width
                    coupon: modelData
                    listLook: true
                    selectable: true
                    onTapped: dialog.controller.openPlans()
                }
            }
        }

        RoundButton {
            objectName: "closeCoupons"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 8
            width: 32
            height: 32
            padding: 0
            background: Rectangle {
                radius: 16
                color: "#F8B54D"
            }
            contentItem: Label {
                text: "✕"
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 16
            }
            onClicked: dialog.controller.close()
        }
    }
}

import QtQuick
import Pelarin

// The coupons of one tab of the coupon panel.
Item {
    id: list

    property var coupons: []
    property bool selectable: false
    signal tapped(int index)

    Empty {
        visible: list.coupons.length === 0
        subject: "优惠券"
    }

    ListView {
        anchors.fill: parent
        spacing: 12
        clip: true
        model: list.coupons
        delegate: CouponTile {
            required property int index
            required property var modelData
            width: ListView.view.width
            coupon: modelData
            selectable: list.selectable
            onTapped: {
                if (list.selectable)
                    list.tapped(index);
            }
        }
    }
}

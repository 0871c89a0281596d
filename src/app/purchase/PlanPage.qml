import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pelarin

// Membership plans: pick one, let the best coupon apply (or pick one), pay.
AppPage {
    id: page

    required property PlanPageState controller

    pageTitle: "会员充值"
    actions: [
        ToolButton {
            objectName: "orders"
            focusPolicy: Qt.NoFocus
            // A word, not an icon: it keeps the page's margin from the edge.
            leftPadding: 8
            rightPadding: 16
            contentItem: Label {
                text: "订单记录"
                color: Theme.primary
                font.pixelSize: 14
            }
            onClicked: page.controller.openOrders()
        }
    ]

    Loader {
        anchors.fill: parent
        loaderState: page.controller.loader
        content: Component {
            Item {
                Empty {
                    visible: page.controller.plans.length === 0
                    subject: "数据"
                }

                ColumnLayout {
                    anchors.fill: parent
                    visible: page.controller.plans.length > 0
                    spacing: 0

                    ListView {
                        objectName: "planList"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        leftMargin: 16
                        rightMargin: 16
                        topMargin: 16
                        bottomMargin: 16
                        spacing: 21
                        clip: true
                        model: page.controller.plans
                        delegate: PlanTile {
                            width: ListView.view.width - 32
                            state_: page.controller
                        }
                    }

                    // The amount payable, the coupon button and "立即支付".
                    Rectangle {
                        objectName: "planBottom"
                        Layout.fillWidth: true
                        implicitHeight: bottomColumn.implicitHeight + 32
                        color: "#363133"

                        ColumnLayout {
                            id: bottomColumn
                            anchors.fill: parent
                            anchors.margins: 16
                            spacing: 8

                            RowLayout {
                                Label {
                                    text: "需付："
                                    color: "white"
                                    font.pixelSize: 18
                                }
                                Label {
                                    objectName: "price"
                                    text: page.controller.price
                                    color: "#F08E71"
                                    font.pixelSize: 25
                                }
                                Item {
                                    Layout.fillWidth: true
                                }
                                AbstractButton {
                                    objectName: "couponButton"
                                    contentItem: Label {
                                        text: page.controller.couponText + "  ›"
                                        color: "white"
                                        font.pixelSize: 16
                                    }
                                    onClicked: couponPanel.open()
                                }
                            }
                            Button {
                                objectName: "pay"
                                Layout.fillWidth: true
                                text: "立即支付"
                                primary: true
                                onClicked: page.controller.pay()
                            }
                        }
                    }
                }
            }
        }
    }

    // The coupons in two tabs; the counts are those of the moment it opens.
    Popup {
        id: couponPanel
        objectName: "couponPanel"

        property int availableCount: 0
        property int unavailableCount: 0

        parent: Overlay.overlay
        x: 0
        y: parent ? parent.height - height : 0
        width: parent ? parent.width : 0
        height: 423
        modal: true
        padding: 0
        onAboutToShow: {
            availableCount = page.controller.available;
            unavailableCount = page.controller.unavailable;
            tabs.currentIndex = 0;
        }
        background: Rectangle {
            color: "white"
            radius: 12
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 12
                color: "white"
            }
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 8

            Item {
                Layout.fillWidth: true
                implicitHeight: 32
                Label {
                    anchors.centerIn: parent
                    text: "套餐优惠"
                    color: "black"
                    font.pixelSize: 18
                }
                ToolButton {
                    objectName: "closeCoupons"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    contentItem: Label {
                        text: "✕"
                        color: "black"
                        font.pixelSize: 18
                    }
                    onClicked: couponPanel.close()
                }
            }

            TabBar {
                id: tabs
                Layout.fillWidth: true
                background: null
                Repeater {
                    model: ["可用优惠券(" + couponPanel.availableCount + ")", "不可用优惠券(" + couponPanel.unavailableCount + ")"]
                    TabButton {
                        id: tab
                        required property string modelData
                        required property int index
                        contentItem: Label {
                            text: tab.modelData
                            horizontalAlignment: Text.AlignHCenter
                            color: tabs.currentIndex === tab.index ? "#F08E71" : "#707070"
                            font.pixelSize: 15
                        }
                        background: Rectangle {
                            anchors.bottom: parent.bottom
                            width: parent.width
                            height: 2
                            color: tabs.currentIndex === tab.index ? "#F08E71" : "transparent"
                        }
                    }
                }
            }

            StackLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: tabs.currentIndex

                CouponList {
                    objectName: "usableCoupons"
                    coupons: page.controller.availableCoupons
                    selectable: true
                    onTapped: index => page.controller.toggleCoupon(index)
                }
                CouponList {
                    objectName: "unusableCoupons"
                    coupons: page.controller.unavailableCoupons
                    selectable: false
                }
            }
        }
    }
}

import QtQuick
import QtQuick as Q
import QtQuick.Controls
import Pelarin

// The common components on one page, for a person to look at.
AppPage {
    id: page

    required property PageState controller
    property LoaderState failed: null

    pageTitle: "组件"
    busy: true

    Column {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Row {
            spacing: 8
            width: parent.width

            Button {
                text: "立即支付"
                primary: true
                fixedWidth: (parent.width - 24) / 4
            }
            Button {
                text: "取消"
                fixedWidth: (parent.width - 24) / 4
            }
            Button {
                text: "复制"
                primary: true
                small: true
                fixedWidth: (parent.width - 24) / 4
            }
            Button {
                text: "禁用"
                enabled: false
                fixedWidth: (parent.width - 24) / 4
            }
        }

        Setting {
            tiles: [
                SettingTile {
                    title: "开机启动"
                    subtitle: "登录系统后自动运行"
                    trailing: Component {
                        Switch {
                            checked: true
                        }
                    }
                },
                SettingTile {
                    title: "智能模式"
                    subtitle: "仅代理需要的网站"
                }
            ]
        }

        Item {
            width: parent.width
            height: 219

            Empty {
                subject: "优惠券"
            }
        }

        Q.Loader {
            width: parent.width
            height: 260
            active: page.failed !== null
            sourceComponent: Loader {
                loaderState: page.failed
            }
        }
    }
}

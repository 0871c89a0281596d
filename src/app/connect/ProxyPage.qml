import QtQuick
import QtQuick.Controls
import Pelarin

// Smart or global routing: two switches, always opposite.
AppPage {
    id: page

    required property ProxyPageState controller

    pageTitle: "代理设置"

    Setting {
        tiles: [
            SettingTile {
                title: "智能模式"
                subtitle: "便捷省心速度快"
                trailing: Component {
                    Switch {
                        objectName: "smartSwitch"
                        checked: !page.controller.global
                        onToggled: page.controller.toggle()
                    }
                }
            },
            SettingTile {
                title: "全局模式"
                subtitle: "代理所有流量，安全性更强，但访问中国大陆网站可能会慢"
                trailing: Component {
                    Switch {
                        objectName: "globalSwitch"
                        checked: page.controller.global
                        onToggled: page.controller.toggle()
                    }
                }
            }
        ]
    }
}

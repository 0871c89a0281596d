import QtQuick
import QtQuick.Controls
import Pelarin

// "设置": how the client starts, and the way to the proxy mode.
AppPage {
    id: page

    required property SettingsPageState controller

    pageTitle: "设置"

    Flickable {
        id: scroller
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: cards.height
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: cards
            width: scroller.width

            Setting {
                tiles: [
                    SettingTile {
                        visible: page.controller.startAtLoginOffered
                        title: "开机启动"
                        subtitle: "登录系统后自动启动，并最小化到托盘"
                        trailing: Component {
                            Switch {
                                objectName: "startAtLoginSwitch"
                                checked: page.controller.startAtLogin
                                onToggled: page.controller.setStartAtLogin(checked)
                            }
                        }
                    },
                    SettingTile {
                        title: "启动后自动连接"
                        subtitle: "使用上次选择的节点，没有时使用推荐节点"
                        trailing: Component {
                            Switch {
                                objectName: "connectOnStartSwitch"
                                checked: page.controller.connectOnStart
                                onToggled: page.controller.setConnectOnStart(checked)
                            }
                        }
                    }
                ]
            }

            Setting {
                tiles: [
                    SettingTile {
                        objectName: "proxyModeRow"
                        title: "代理设置"
                        subtitle: page.controller.proxyModeName
                        onClicked: page.controller.openProxyMode()
                        trailing: Component {
                            Image {
                                width: 20
                                height: 20
                                rotation: 180
                                source: "qrc:/assets/images/back.png"
                                sourceSize.width: 40
                                sourceSize.height: 40
                                opacity: 0.7
                            }
                        }
                    },
                    SettingTile {
                        objectName: "proxyLinesRow"
                        visible: page.controller.proxyLinesOffered
                        title: "复制代理环境变量"
                        subtitle: "当前桌面不使用系统代理，粘贴到终端即可使用"
                        onClicked: page.controller.copyProxyLines()
                        trailing: Component {
                            Image {
                                width: 20
                                height: 20
                                source: "qrc:/assets/images/copy.png"
                                sourceSize.width: 40
                                sourceSize.height: 40
                            }
                        }
                    }
                ]
            }
        }
    }
}

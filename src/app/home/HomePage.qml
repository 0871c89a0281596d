import QtQuick
import QtQuick.Controls
import Pelarin

// The main screen: the connect panel under an app bar, the menu in the
// side drawer beneath it.
Item {
    id: page

    required property HomePageState controller

    InnerDrawer {
        anchors.fill: parent
        drawer: page.controller.drawer
        drawerContent: Component {
            HomeMenu {
                menu: page.controller.menu
            }
        }
        mainContent: Component {
            Rectangle {
                color: Theme.background

                ToolBar {
                    id: appBar
                    width: parent.width
                    height: 56
                    background: Rectangle {
                        color: Theme.background
                    }

                    ToolButton {
                        objectName: "menuButton"
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        focusPolicy: Qt.NoFocus
                        onClicked: page.controller.toggle()
                        contentItem: Item {
                            implicitWidth: 24
                            implicitHeight: 24
                            Repeater {
                                model: 3
                                Rectangle {
                                    required property int index
                                    x: 3
                                    y: 5 + index * 6
                                    width: 18
                                    height: 2
                                    color: "white"
                                }
                            }
                        }
                    }

                    ShareButton {
                        controller: page.controller.shareButton
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }

                ConnectPanel {
                    anchors.top: appBar.bottom
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    controller: page.controller.panel
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import Pelarin

// The signed-in account: its id (tap to copy) with the membership badge,
// the password prompt for a member without one, its time and the way to
// buy membership.
Column {
    id: panel

    required property AccountPanelState panelState

    padding: 16
    spacing: 0

    // The membership badge is a glyph of our icon font.
    FontLoader {
        id: icons
        source: "qrc:/assets/fonts/CustomIcons.ttf"
    }

    Label {
        text: "帐户信息："
        color: "white"
        font.pixelSize: 16
        bottomPadding: 8
    }

    Row {
        width: panel.width - 2 * panel.padding
        height: Math.max(56, titles.height)
        spacing: 16

        Image {
            anchors.verticalCenter: parent.verticalCenter
            width: 48
            height: 48
            source: "qrc:/assets/images/user.png"
            sourceSize.width: 96
            sourceSize.height: 96
        }

        Column {
            id: titles
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 64
            spacing: 4

            Row {
                spacing: 4

                Label {
                    objectName: "username"
                    text: panel.panelState.username
                    color: "white"
                    font.pixelSize: 16
                    font.bold: true

                    TapHandler {
                        onTapped: panel.panelState.copyUsername()
                    }
                }
                Label {
                    objectName: "badge"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: panel.panelState.isVip
                    text: "\ue800"
                    font.family: icons.font.family
                    font.pixelSize: 16
                    color: Theme.primary
                }
            }

            Row {
                objectName: "passwordPrompt"
                visible: panel.panelState.asksForPassword

                Label {
                    text: "为了保护您的会员权益，请"
                    color: "#BDBDBD"
                    font.pixelSize: 14
                }
                Label {
                    objectName: "passwordLink"
                    text: "设置密码"
                    color: Theme.primary
                    font.pixelSize: 14
                    font.bold: true
                    font.underline: true

                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                    }
                    TapHandler {
                        onTapped: panel.panelState.setPassword()
                    }
                }
            }
        }
    }

    Item {
        width: 1
        height: 12
    }
    Rectangle {
        width: panel.width - 2 * panel.padding
        height: 1
        color: "#363133"
    }
    Item {
        width: 1
        height: 12
    }

    Label {
        objectName: "durationInfo"
        leftPadding: 16
        text: panel.panelState.durationInfo
        color: "white"
        font.pixelSize: 14
    }

    Item {
        width: 1
        height: 32
    }

    Button {
        objectName: "topUp"
        width: panel.width - 2 * panel.padding
        primary: true
        text: "充值会员"
        onClicked: panel.panelState.topUp()
    }
}

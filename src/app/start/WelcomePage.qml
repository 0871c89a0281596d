import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Pelarin

// The landing page: one tap to a free account, or the way to sign in.
Rectangle {
    id: page

    required property WelcomePageState controller

    color: Theme.background
    clip: true

    Image {
        objectName: "backdrop"
        anchors.centerIn: parent
        width: parent.width
        height: implicitWidth > 0 ? width * implicitHeight / implicitWidth : parent.height
        source: "qrc:/assets/images/welcome.jpg"
        // Decoded at the size shown, not at the picture's own, and on a
        // thread while the rest of the page is made (it fades in meanwhile).
        sourceSize.width: page.width
        asynchronous: true
        fillMode: Image.PreserveAspectFit
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        y: parent.height * 0.16
        spacing: 0

        // The picture carries its rounded corners (radius 10 at this size).
        Image {
            objectName: "logo"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 100
            height: 100
            source: "qrc:/assets/images/logo.png"
            sourceSize.width: 200
            sourceSize.height: 200
        }

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: 44
            bottomPadding: 16
            text: page.controller.appName
            color: "white"
            font.pixelSize: 48
            font.bold: true
            // A Latin face for a Latin name: the Chinese bold face costs 2 MB
            // of memory for these few letters. Other scripts fall back as usual.
            font.family: "DejaVu Sans"
        }

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "迅速连接  极致体验"
            color: "white"
            font.pixelSize: 18
        }
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 128
        width: Math.min(parent.width - 32, 253)
        spacing: 8

        T.Button {
            id: register
            objectName: "register"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 253
            height: 52
            onClicked: page.controller.register_()

            background: Rectangle {
                radius: 26
                color: register.down ? Qt.darker(Theme.primary, 1.1) : Theme.primary
            }
            contentItem: Item {
                Row {
                    anchors.centerIn: parent
                    spacing: 8

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "免费账号快速注册"
                        color: "black"
                        font.pixelSize: 18
                    }
                    Image {
                        anchors.verticalCenter: parent.verticalCenter
                        height: 24
                        width: 24
                        source: "qrc:/assets/images/next.png"
                        sourceSize.width: 48
                        sourceSize.height: 48
                    }
                }
            }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter

            Label {
                text: "已有帐号？"
                color: "white"
                font.pixelSize: 18
            }
            Label {
                objectName: "signIn"
                text: "点击登录"
                color: Theme.primary
                font.pixelSize: 18
                font.underline: true

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.controller.signIn()
                }
            }
        }
    }
}

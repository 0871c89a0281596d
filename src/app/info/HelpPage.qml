import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Pelarin

// Frequently asked questions: one panel per question; tapping a header
// opens it and closes the open one.
AppPage {
    id: page

    required property HelpPageState controller

    pageTitle: "常见问题"

    actions: [
        ToolButton {
            objectName: "exportLogs"
            focusPolicy: Qt.NoFocus
            text: "导出日志"
            font.pixelSize: 14
            rightPadding: 12
            onClicked: folderDialog.open()
        }
    ]

    FolderDialog {
        id: folderDialog
        title: "导出日志"
        onAccepted: page.controller.exportLogs(selectedFolder)
    }

    Loader {
        anchors.fill: parent
        loaderState: page.controller.loader
        content: Component {
            ListView {
                objectName: "helps"
                clip: true
                model: page.controller.items
                boundsBehavior: Flickable.StopAtBounds

                footer: Label {
                    objectName: "attribution"
                    width: ListView.view.width
                    padding: 16
                    text: page.controller.attribution
                    wrapMode: Text.Wrap
                    color: "#757575"
                    font.pixelSize: 12
                }

                delegate: Column {
                    id: panel

                    required property int index
                    required property var modelData
                    readonly property bool open: page.controller.openIndex === index

                    width: ListView.view.width

                    Rectangle {
                        width: parent.width
                        height: 1
                        visible: panel.index > 0
                        color: Theme.background
                    }

                    Rectangle {
                        width: parent.width
                        height: header.height + body.height
                        color: Theme.card

                        Item {
                            id: header
                            objectName: "header"
                            width: parent.width
                            height: Math.max(56, title.implicitHeight + 24)

                            Label {
                                id: title
                                anchors.left: parent.left
                                anchors.right: chevron.left
                                anchors.leftMargin: 16
                                anchors.rightMargin: 8
                                anchors.verticalCenter: parent.verticalCenter
                                text: panel.modelData.header
                                wrapMode: Text.Wrap
                                color: "#E0E0E0"
                                font.pixelSize: 16
                                font.bold: true
                            }

                            // A chevron that points down when closed and up when open.
                            Item {
                                id: chevron
                                anchors.right: parent.right
                                anchors.rightMargin: 20
                                anchors.verticalCenter: parent.verticalCenter
                                width: 12
                                height: 12
                                rotation: panel.open ? 180 : 0

                                Behavior on rotation {
                                    NumberAnimation {
                                        duration: 200
                                    }
                                }

                                Rectangle {
                                    x: 0
                                    y: 4
                                    width: 8
                                    height: 2
                                    rotation: 45
                                    antialiasing: true
                                    color: "#9E9E9E"
                                }
                                Rectangle {
                                    x: 5
                                    y: 4
                                    width: 8
                                    height: 2
                                    rotation: -45
                                    antialiasing: true
                                    color: "#9E9E9E"
                                }
                            }

                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: page.controller.toggle(panel.index)
                            }
                        }

                        Item {
                            id: body
                            anchors.top: header.bottom
                            width: parent.width
                            height: panel.open ? answer.implicitHeight : 0
                            clip: true

                            Behavior on height {
                                NumberAnimation {
                                    duration: 200
                                    easing.type: Easing.InOutQuad
                                }
                            }

                            Label {
                                id: answer
                                objectName: "answer"
                                width: parent.width
                                leftPadding: 16
                                rightPadding: 16
                                bottomPadding: 16
                                text: panel.modelData.answer
                                wrapMode: Text.Wrap
                                color: "#9E9E9E"
                                font.pixelSize: 14
                            }
                        }
                    }
                }
            }
        }
    }
}

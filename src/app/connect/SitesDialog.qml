import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pelarin

// Sites worth opening once connected; a tap opens one outside the client.
AppDialog {
    id: dialog

    required property SitesDialogState controller

    content: ColumnLayout {
        spacing: 0

        Row {
            spacing: 8
            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 18
                source: "qrc:/assets/images/sites.png"
                sourceSize.width: 36
                sourceSize.height: 36
                fillMode: Image.PreserveAspectFit
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: "推荐网站（需开启VPN才可打开）"
                color: Theme.primary
                font.pixelSize: 14
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 28
            Layout.bottomMargin: 12

            Repeater {
                model: dialog.controller.sites

                delegate: Item {
                    id: site
                    required property int index
                    required property var modelData
                    objectName: "site"
                    Layout.fillWidth: true
                    implicitHeight: siteColumn.implicitHeight + 8

                    Column {
                        id: siteColumn
                        anchors.centerIn: parent
                        spacing: 8
                        Image {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 36
                            height: 36
                            source: site.modelData.picture
                            sourceSize.width: 72
                            sourceSize.height: 72
                            fillMode: Image.PreserveAspectFit
                        }
                        Label {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: site.modelData.label
                            color: "white"
                            font.pixelSize: 12
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: dialog.controller.open(site.index)
                    }
                }
            }
        }
    }

    actions: [
        Button {
            objectName: "ok"
            text: "确定"
            small: true
            primary: true
            fixedWidth: 120
            Layout.alignment: Qt.AlignHCenter
            onClicked: dialog.controller.close()
        }
    ]
}

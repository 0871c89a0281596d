import QtQuick
import QtQuick.Controls
import Pelarin

// A legal text packaged with the client, section by section.
AppPage {
    id: page

    required property ProtocolPageState controller

    pageTitle: controller.title

    Loader {
        anchors.fill: parent
        loaderState: page.controller.loader
        content: Component {
            ListView {
                objectName: "sections"
                clip: true
                leftMargin: 16
                rightMargin: 16
                topMargin: 16
                bottomMargin: 16
                model: page.controller.items
                boundsBehavior: Flickable.StopAtBounds

                delegate: Column {
                    id: section

                    required property var modelData

                    width: ListView.view.width - 32

                    Label {
                        width: parent.width
                        topPadding: 8
                        bottomPadding: 8
                        text: section.modelData.title
                        wrapMode: Text.Wrap
                        color: "white"
                        font.pixelSize: 22
                    }
                    Label {
                        width: parent.width
                        text: section.modelData.content
                        wrapMode: Text.Wrap
                        color: "#9E9E9E"
                        font.pixelSize: 14
                        lineHeight: 1.3
                    }
                }
            }
        }
    }
}

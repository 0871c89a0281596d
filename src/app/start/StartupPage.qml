import QtQuick
import QtQuick as Q
import QtQuick.Controls
import Pelarin

// A spinner while the start-up checks run; their error, if any, with a
// button that runs them again.
Rectangle {
    id: page

    required property StartupPageState controller

    readonly property bool failed: page.controller.errorText !== ""

    color: Theme.background

    BusyIndicator {
        anchors.centerIn: parent
        visible: !page.failed
        running: page.visible && visible
    }

    // Made only for an error: the first frame lays out no text.
    Q.Loader {
        anchors.centerIn: parent
        active: page.failed
        sourceComponent: Column {
            spacing: 0

            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                bottomPadding: 16
                text: page.controller.errorText
                color: "white"
            }

            Button {
                objectName: "retry"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "重试"
                primary: true
                small: true
                fixedWidth: 120
                onClicked: page.controller.retry()
            }
        }
    }
}

import QtQuick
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

    Column {
        anchors.centerIn: parent
        visible: page.failed
        spacing: 0

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            bottomPadding: 16
            text: page.controller.errorText
            color: "white"
        }

        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "重试"
            primary: true
            small: true
            fixedWidth: 120
            onClicked: page.controller.retry()
        }
    }
}

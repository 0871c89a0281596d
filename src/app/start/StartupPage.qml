import QtQuick
import QtQuick.Controls
import Pelarin

// A spinner while the start-up checks run.
Rectangle {
    id: page

    required property StartupPageState controller

    color: Theme.background

    BusyIndicator {
        anchors.centerIn: parent
        running: page.visible
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pelarin

ApplicationWindow {
    id: window

    title: PelarinApp.title
    minimumWidth: 360
    minimumHeight: 600
    color: Theme.background

    Material.theme: Material.Dark
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.background
    Material.foreground: "white"

    RouteStack {
        anchors.fill: parent
        navigator: PelarinApp.navigator
    }

    SnackBar {
        messenger: PelarinApp.messenger
    }

    Shortcut {
        sequences: [StandardKey.Back, "Esc", "Back"]
        context: Qt.ApplicationShortcut
        onActivated: PelarinApp.navigator.back()
    }
}

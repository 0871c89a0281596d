import QtQuick
import QtQuick as Q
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

    // Made when the first message comes: no text work before the first frame.
    Q.Loader {
        anchors.fill: parent
        z: 1000
        active: PelarinApp.messenger.serial > 0
        sourceComponent: SnackBar {
            messenger: PelarinApp.messenger
        }
    }
}

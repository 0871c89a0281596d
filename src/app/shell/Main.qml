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

    // The pages live in C++; their views are made again after a rest in the tray.
    Q.Loader {
        anchors.fill: parent
        focus: true
        active: !PelarinApp.resting
        sourceComponent: RouteStack {
            navigator: PelarinApp.navigator
        }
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

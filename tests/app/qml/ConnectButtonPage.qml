import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pelarin

// The connect button at the bottom of a phone-sized window, as the home
// page holds it; counts its taps.
ApplicationWindow {
    id: window

    property int taps: 0
    property int initialState: 0

    width: 375
    height: 420
    visible: true
    color: Theme.background

    Material.theme: Material.Dark
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.foreground: "white"

    ConnectButton {
        id: button
        objectName: "connectButton"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        proxyState: window.initialState
        expiryPrefix: button.controller.durationPrefix(true)
        onTapped: window.taps++
    }
}

import QtQuick
import Pelarin

// The connect panel alone.
AppPage {
    id: page

    required property DemoPageState controller

    pageTitle: PelarinApp.title

    ConnectPanel {
        anchors.fill: parent
        controller: page.controller.panel
    }
}

import QtQuick
import Qt.labs.platform as Platform
import Pelarin

// The icon in the desktop's tray; shown only where a tray host exists.
Platform.SystemTrayIcon {
    id: tray

    required property TrayState controller

    visible: available
    icon.source: controller.iconSource
    tooltip: controller.tooltip
    Component.onCompleted: {
        controller.available = available
        if (available)
            tray.menu = menuComponent.createObject(tray)
        // The icon holds no children: its balloon is wired here.
        controller.messageRequested.connect((title, body) => tray.showMessage(title, body))
    }

    onActivated: reason => {
        if (reason === Platform.SystemTrayIcon.Trigger)
            tray.controller.iconActivated()
    }

    // Made only where a tray host can show it: without one there is no
    // native menu to make either.
    readonly property Component menuComponent: Component {
        Platform.Menu {
            id: menu

            Instantiator {
                model: tray.controller.entries
                delegate: Platform.MenuItem {
                    required property var modelData
                    text: modelData.title
                    enabled: modelData.enabled
                    onTriggered: tray.controller.activate(modelData.key)
                }
                onObjectAdded: (index, object) => menu.insertItem(index, object)
                onObjectRemoved: (index, object) => menu.removeItem(object)
            }
        }
    }
}
